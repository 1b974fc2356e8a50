#include "test_support.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace fwgui::test {

Bytes bytes_of(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::optional<Bytes> bench_file(const std::string& name)
{
    const std::filesystem::path path = std::filesystem::path(FWGUI_SHARED_DATA) / name;
    if (!std::filesystem::exists(path))
        return std::nullopt;
    return read_file(path);
}

Bytes random_bytes(std::size_t size, std::uint32_t seed, unsigned symbols)
{
    std::mt19937 rng(seed);
    Bytes bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(rng() % symbols);
    return bytes;
}

Bytes make_image(std::size_t size, std::uint32_t offset, const Bytes& block)
{
    Bytes image = random_bytes(size, offset ^ 0x5eed);
    image[0x16] = static_cast<std::uint8_t>(offset / 8);
    image[0x17] = static_cast<std::uint8_t>(offset / 8 >> 8);
    std::copy(block.begin(), block.end(), image.begin() + offset);
    return image;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "fwgui-test-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

RunResult run_fwgui(const std::vector<std::string>& args)
{
    TempDir scratch;
    std::ostringstream command;
    command << FWGUI_EXE;
    for (const std::string& arg : args)
        command << " '" << arg << "'";
    command << " >" << (scratch / "out").string() << " 2>" << (scratch / "err").string()
            << " </dev/null";
    const int raw = std::system(command.str().c_str());
    RunResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const Bytes out = read_file(scratch / "out");
    const Bytes err = read_file(scratch / "err");
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
}

}  // namespace fwgui::test
