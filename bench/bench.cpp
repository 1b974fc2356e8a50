// Speed of fwgui's compressor and decoder against zlib (deflate levels 1 and
// 6, inflate) and libdeflate (levels 1 and 6, its decompressor) on the same
// inputs, in one run; on the GUI files also fwgui's smallest-block
// compressor and libdeflate -12. After Google Benchmark's own table it prints
// a summary: MB/s of uncompressed data for each codec, and fwgui's speed as a
// multiple of libdeflate's and zlib's; then, for the GUI files, the sizes of
// the exact and the smallest block beside zlib -9, libdeflate -6 and
// libdeflate -12 (each in its own format), and the smallest mode's MB/s. libdeflate codes raw DEFLATE (no checksum, as
// fwgui has none); zlib's one-call functions add their Adler-32.
//
//   fwgui_bench [benchmark flags] [DATA_DIR]
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fwgui/compressor.h>
#include <fwgui/gui_block.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Input {
    std::string name;
    Bytes data;
    bool gui = false;  // one of the GUI files: the slow compressors run on it too
};

Bytes read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Inputs that stress the match search: long runs, periodic data with breaks,
// long matches at two distances, random bytes.
std::vector<Input> adversarial_inputs()
{
    std::mt19937 rng(1);
    std::vector<Input> inputs;
    inputs.push_back({"zeros-16M", Bytes((1 << 24) - 1, 0)});
    Bytes periodic(1 << 22);
    for (std::size_t i = 0; i < periodic.size(); ++i)
        periodic[i] = i % 100003 == 0 ? 0xFF : "abcdefghijk"[i % 11];
    inputs.push_back({"periodic-4M", periodic});
    Bytes runs;
    while (runs.size() < (1 << 20))
        runs.insert(runs.end(), 3 + rng() % 600, static_cast<std::uint8_t>(rng() % 3));
    inputs.push_back({"runs-1M", runs});
    Bytes twice(1 << 18);  // 700-byte stretches repeated at distances 1024 and 2048
    for (std::size_t i = 0; i < twice.size(); ++i)
        twice[i] = static_cast<std::uint8_t>(i % 1024 < 700 ? (i % 1024) * 7 + (i / 2048 % 2) * (i % 1024 > 300)
                                                           : rng());
    inputs.push_back({"two-distances-256K", twice});
    Bytes random(1 << 16);
    for (auto& b : random)
        b = static_cast<std::uint8_t>(rng());
    inputs.push_back({"random-64K", random});
    return inputs;
}

using Compress = fwgui::Result<std::uint32_t> (*)(std::span<std::uint8_t>, std::span<const std::uint8_t>);

Bytes fwgui_compress(const Bytes& data, Compress compress = fwgui::compress_gui_data)
{
    Bytes out(fwgui::kBlockCapacity);
    const fwgui::Result<std::uint32_t> r = compress(out, data);
    out.resize(r.ok() ? r.value : 0);
    return out;
}

// Timed loops reuse one output buffer, as fwgui's does: allocating and
// clearing it at every call would be charged to the codec.
std::size_t zlib_compress_into(Bytes& out, const Bytes& data, int level)
{
    uLongf size = static_cast<uLongf>(out.size());
    compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level);
    return size;
}

Bytes zlib_compress(const Bytes& data, int level)
{
    Bytes out(compressBound(static_cast<uLong>(data.size())));
    out.resize(zlib_compress_into(out, data, level));
    return out;
}

struct FreeCompressor {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct FreeDecompressor {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

Bytes libdeflate_compress(libdeflate_compressor* compressor, const Bytes& data)
{
    Bytes out(libdeflate_deflate_compress_bound(compressor, data.size()));
    out.resize(libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(), out.size()));
    return out;
}

void report(benchmark::State& state, std::size_t raw, std::size_t compressed)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw));
    state.counters["ratio"] = compressed ? static_cast<double>(raw) / static_cast<double>(compressed) : 0;
}

// The lambdas hold what they use by value, or refer to the inputs, which
// live until the benchmarks have run.
void register_fwgui_compress(const Input& input, const std::string& name, Compress compress)
{
    const Bytes& data = input.data;
    benchmark::RegisterBenchmark(("compress/" + name + "/" + input.name).c_str(),
                                 [&data, compress, block_size = fwgui_compress(data, compress).size()](
                                     benchmark::State& state) {
                                     Bytes out(fwgui::kBlockCapacity);
                                     for (auto _ : state) {
                                         const fwgui::Result<std::uint32_t> r = compress(out, data);
                                         if (!r.ok()) {
                                             state.SkipWithError(fwgui::error_message(r.error));
                                             return;
                                         }
                                         benchmark::DoNotOptimize(out.data());
                                     }
                                     report(state, data.size(), block_size);
                                 });
}

void register_fwgui(const Input& input)
{
    const Bytes& data = input.data;
    const Bytes block = fwgui_compress(data);
    register_fwgui_compress(input, "fwgui", fwgui::compress_gui_data);
    if (input.gui)
        register_fwgui_compress(input, "fwgui-smallest", fwgui::compress_gui_data_smallest);
    if (block.empty())
        return;
    benchmark::RegisterBenchmark(("decompress/fwgui/" + input.name).c_str(), [&data, block](benchmark::State& state) {
        Bytes out(data.size());
        for (auto _ : state) {
            const fwgui::Result<std::uint32_t> r = fwgui::decompress_gui_data(out, block);
            benchmark::DoNotOptimize(r);
        }
        if (out != data)
            state.SkipWithError("decoded data differs");
        report(state, data.size(), block.size());
    });
}

void register_zlib(const Input& input)
{
    const Bytes& data = input.data;
    for (int level : {1, 6}) {
        benchmark::RegisterBenchmark(("compress/zlib-" + std::to_string(level) + "/" + input.name).c_str(),
                                     [&data, level](benchmark::State& state) {
                                         Bytes out(compressBound(static_cast<uLong>(data.size())));
                                         std::size_t size = 0;
                                         for (auto _ : state)
                                             size = zlib_compress_into(out, data, level);
                                         report(state, data.size(), size);
                                     });
    }
    benchmark::RegisterBenchmark(("decompress/zlib/" + input.name).c_str(),
                                 [&data, deflated = zlib_compress(data, 6)](benchmark::State& state) {
                                     Bytes out(data.size());
                                     for (auto _ : state) {
                                         uLongf size = static_cast<uLongf>(out.size());
                                         uncompress(out.data(), &size, deflated.data(),
                                                    static_cast<uLong>(deflated.size()));
                                         benchmark::DoNotOptimize(out.data());
                                     }
                                     if (out != data)
                                         state.SkipWithError("decoded data differs");
                                     report(state, data.size(), deflated.size());
                                 });
}

void register_libdeflate(const Input& input)
{
    const Bytes& data = input.data;
    std::vector<int> levels = {1, 6};
    if (input.gui)
        levels.push_back(12);
    for (int level : levels) {
        benchmark::RegisterBenchmark(("compress/libdeflate-" + std::to_string(level) + "/" + input.name).c_str(),
                                     [&data, level](benchmark::State& state) {
                                         const std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(
                                             libdeflate_alloc_compressor(level));
                                         Bytes out(libdeflate_deflate_compress_bound(compressor.get(), data.size()));
                                         std::size_t size = 0;
                                         for (auto _ : state)
                                             size = libdeflate_deflate_compress(compressor.get(), data.data(), data.size(),
                                                                                out.data(), out.size());
                                         report(state, data.size(), size);
                                     });
    }
    const std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(libdeflate_alloc_compressor(6));
    benchmark::RegisterBenchmark(
        ("decompress/libdeflate/" + input.name).c_str(),
        [&data, deflated = libdeflate_compress(compressor.get(), data)](benchmark::State& state) {
            const std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor(
                libdeflate_alloc_decompressor());
            Bytes out(data.size());
            for (auto _ : state) {
                const libdeflate_result r = libdeflate_deflate_decompress(
                    decompressor.get(), deflated.data(), deflated.size(), out.data(), out.size(), nullptr);
                benchmark::DoNotOptimize(r);
            }
            if (out != data)
                state.SkipWithError("decoded data differs");
            report(state, data.size(), deflated.size());
        });
}

void register_input(const Input& input)
{
    register_fwgui(input);
    register_zlib(input);
    register_libdeflate(input);
}

// Collects bits most significant first.
struct BitSink {
    Bytes bytes;
    unsigned pending = 0;
    void put(unsigned n, std::uint64_t value)
    {
        for (unsigned i = n; i-- > 0;) {
            if (pending == 0)
                bytes.push_back(0);
            bytes.back() |= static_cast<std::uint8_t>((value >> i & 1) << (7 - pending));
            pending = (pending + 1) % 8;
        }
    }
};

// A block no compressor of ours writes but any decoder must take: 4 MiB of
// literals whose codes are 20 to 32 bits long. The literal/length tree is a
// right spine 19 deep (lengths on its left, never used), then a staircase of
// complete subtrees of literals.
Bytes long_code_block(Bytes& decoded)
{
    constexpr unsigned kSpine = 19;
    constexpr unsigned kHeights[] = {0, 1, 2, 3, 4, 5, 5, 5};
    BitSink tree;
    std::vector<std::pair<std::uint8_t, std::pair<unsigned, std::uint64_t>>> codes;  // literal, length, bits
    std::uint64_t path = 0;
    for (unsigned d = 0; d < kSpine; ++d, path = path << 1 | 1) {
        tree.put(1, 1);
        tree.put(10, 256 + d);  // a leaf: 0 and a length symbol
    }
    unsigned literal = 0;
    for (unsigned j = 0; j < std::size(kHeights); ++j, path = path << 1 | 1) {
        tree.put(1, 1);  // the spine goes on
        const unsigned h = kHeights[j];
        for (unsigned leaf = 0; leaf < (1u << h); ++leaf) {
            for (unsigned level = 0; level < h; ++level)  // the complete subtree in pre-order
                if ((leaf & ((1u << (h - level)) - 1)) == 0)
                    tree.put(1, 1);
            tree.put(10, literal);
            codes.push_back({static_cast<std::uint8_t>(literal), {kSpine + j + 1 + h, (path << 1) << h | leaf}});
            literal += 2;  // every other byte value
        }
    }
    tree.put(10, literal);  // the spine's last right child
    codes.push_back({static_cast<std::uint8_t>(literal), {kSpine + std::size(kHeights), path}});

    std::mt19937 rng(7);
    decoded.resize(4 << 20);
    BitSink& stream1 = tree;
    for (auto& byte : decoded) {
        const auto& [value, code] = codes[rng() % codes.size()];
        byte = value;
        stream1.put(code.first, code.second);
    }
    while (stream1.bytes.size() % 4 != 0)
        stream1.bytes.push_back(0);
    const std::uint32_t total = static_cast<std::uint32_t>(12 + stream1.bytes.size());
    const std::uint32_t size = static_cast<std::uint32_t>(decoded.size());
    BitSink block;  // the header: length * 4 little endian, the marks, then big-endian fields
    for (unsigned shift : {0, 8, 16})
        block.put(8, (total * 4) >> shift & 0xFF);
    block.put(16, 0x8080);
    block.put(24, size);
    block.put(32, total);  // stream 2 offset: no stream 2
    block.bytes.resize(total);
    std::copy(stream1.bytes.begin(), stream1.bytes.end(), block.bytes.begin() + 12);
    return block.bytes;
}

void register_long_codes()
{
    auto decoded = std::make_shared<Bytes>();
    auto block = std::make_shared<Bytes>(long_code_block(*decoded));
    benchmark::RegisterBenchmark("decompress/fwgui/long-codes-4M", [decoded, block](benchmark::State& state) {
        Bytes out(decoded->size());
        for (auto _ : state) {
            const fwgui::Result<std::uint32_t> r = fwgui::decompress_gui_data(out, *block);
            benchmark::DoNotOptimize(r);
            if (!r.ok()) {
                state.SkipWithError(fwgui::error_message(r.error));
                return;
            }
        }
        if (out != *decoded)
            state.SkipWithError("decoded data differs");
        report(state, decoded->size(), block->size());
    });
}

// Keeps every run's speed so that the summary can set them side by side.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred)
                speeds[run.benchmark_name()] = run.counters.at("bytes_per_second") / 1e6;
    }
    std::map<std::string, double> speeds;
};

void print_summary(const std::vector<Input>& inputs, const std::map<std::string, double>& speeds)
{
    auto speed = [&](const std::string& name) {
        const auto it = speeds.find(name);
        return it == speeds.end() ? 0.0 : it->second;
    };
    auto ratio = [](double a, double b) { return b != 0 ? a / b : 0.0; };
    std::printf("\nMB/s of uncompressed data\n");
    std::printf("%-20s %8s %8s %8s %8s %8s %6s %6s | %8s %8s %8s %6s %6s\n", "input", "fwgui", "zlib-1", "zlib-6",
                "ldef-1", "ldef-6", "x ld6", "x zl6", "fw-dec", "inflate", "ldef-d", "x ldd", "x inf");
    for (const Input& input : inputs) {
        const double c = speed("compress/fwgui/" + input.name);
        const double z1 = speed("compress/zlib-1/" + input.name);
        const double z6 = speed("compress/zlib-6/" + input.name);
        const double l1 = speed("compress/libdeflate-1/" + input.name);
        const double l6 = speed("compress/libdeflate-6/" + input.name);
        const double d = speed("decompress/fwgui/" + input.name);
        const double zi = speed("decompress/zlib/" + input.name);
        const double ld = speed("decompress/libdeflate/" + input.name);
        std::printf("%-20s %8.1f %8.1f %8.1f %8.1f %8.1f %6.2f %6.2f | %8.1f %8.1f %8.1f %6.2f %6.2f\n",
                    input.name.c_str(), c, z1, z6, l1, l6, ratio(c, l6), ratio(c, z6), d, zi, ld, ratio(d, ld),
                    ratio(d, zi));
    }
    std::printf("\nGUI files: block sizes in bytes (zlib and libdeflate in their own formats), and the smallest "
                "mode's MB/s\n");
    std::printf("%-10s %8s %8s %7s %8s %8s %8s %9s %9s\n", "input", "exact", "smallest", "saved", "zlib-9", "ldef-6",
                "ldef-12", "MB/s", "ldef-12");
    for (const Input& input : inputs) {
        if (!input.gui)
            continue;
        const std::size_t exact = fwgui_compress(input.data).size();
        const std::size_t smallest = fwgui_compress(input.data, fwgui::compress_gui_data_smallest).size();
        std::size_t deflated[2] = {};
        for (int i = 0; i < 2; ++i) {
            const std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(
                libdeflate_alloc_compressor(i == 0 ? 6 : 12));
            deflated[i] = libdeflate_compress(compressor.get(), input.data).size();
        }
        std::printf("%-10s %8zu %8zu %6.2f%% %8zu %8zu %8zu %9.2f %9.2f\n", input.name.c_str(), exact, smallest,
                    exact ? 100.0 * (static_cast<double>(exact) - static_cast<double>(smallest)) / static_cast<double>(exact) : 0.0,
                    zlib_compress(input.data, 9).size(), deflated[0], deflated[1],
                    speed("compress/fwgui-smallest/" + input.name), speed("compress/libdeflate-12/" + input.name));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const std::filesystem::path data_dir = argc > 1 ? argv[1] : FWGUI_TEST_DATA;
    std::vector<Input> inputs;
    for (const char* name : {"gui1.bin", "gui2.bin", "gui3.bin"})
        if (std::filesystem::exists(data_dir / name))
            inputs.push_back({name, read_file(data_dir / name), true});
    if (inputs.empty())
        std::fprintf(stderr, "fwgui_bench: no GUI data files in %s\n", data_dir.c_str());
    for (Input& input : adversarial_inputs())
        inputs.push_back(std::move(input));
    for (const Input& input : inputs)
        register_input(input);
    register_long_codes();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary(inputs, reporter.speeds);
    benchmark::Shutdown();
}
