// Speed of fwgui's compressor and decoder against zlib (deflate levels 1 and
// 6, inflate) on the same inputs, in one run. After Google Benchmark's own
// table it prints a summary: MB/s of uncompressed data for each codec and
// fwgui's speed as a multiple of zlib's.
//
//   fwgui_bench [benchmark flags] [DATA_DIR]
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "compressor.h"
#include "gui_block.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kBlockBuffer = 0x40000;

struct Input {
    std::string name;
    Bytes data;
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

Bytes fwgui_compress(const Bytes& data)
{
    Bytes out(kBlockBuffer);
    const fwgui::Result<std::uint32_t> r = fwgui::compress_gui_data(out, data);
    out.resize(r.ok() ? r.value : 0);
    return out;
}

Bytes zlib_compress(const Bytes& data, int level)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level);
    out.resize(size);
    return out;
}

void report(benchmark::State& state, std::size_t raw, std::size_t compressed)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw));
    state.counters["ratio"] = compressed ? static_cast<double>(raw) / static_cast<double>(compressed) : 0;
}

void register_input(const Input& input)
{
    const Bytes& data = input.data;
    const Bytes block = fwgui_compress(data);
    const Bytes deflated = zlib_compress(data, 6);
    benchmark::RegisterBenchmark(("compress/fwgui/" + input.name).c_str(), [&data, &block](benchmark::State& state) {
        Bytes out(kBlockBuffer);
        for (auto _ : state) {
            const fwgui::Result<std::uint32_t> r = fwgui::compress_gui_data(out, data);
            if (!r.ok()) {
                state.SkipWithError(r.error);
                return;
            }
            benchmark::DoNotOptimize(out.data());
        }
        report(state, data.size(), block.size());
    });
    for (int level : {1, 6}) {
        benchmark::RegisterBenchmark(("compress/zlib-" + std::to_string(level) + "/" + input.name).c_str(),
                                     [&data, level](benchmark::State& state) {
                                         std::size_t size = 0;
                                         for (auto _ : state)
                                             size = zlib_compress(data, level).size();
                                         report(state, data.size(), size);
                                     });
    }
    if (!block.empty()) {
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
    benchmark::RegisterBenchmark(("decompress/zlib/" + input.name).c_str(), [&data, deflated](benchmark::State& state) {
        Bytes out(data.size());
        for (auto _ : state) {
            uLongf size = static_cast<uLongf>(out.size());
            uncompress(out.data(), &size, deflated.data(), static_cast<uLong>(deflated.size()));
            benchmark::DoNotOptimize(out.data());
        }
        report(state, data.size(), deflated.size());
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
    std::printf("\n%-20s %9s %9s %9s %7s %7s | %9s %9s %7s\n", "input (MB/s)", "fwgui", "zlib-1", "zlib-6",
                "x zl-1", "x zl-6", "fw-dec", "inflate", "x infl");
    for (const Input& input : inputs) {
        const double c = speed("compress/fwgui/" + input.name);
        const double z1 = speed("compress/zlib-1/" + input.name);
        const double z6 = speed("compress/zlib-6/" + input.name);
        const double d = speed("decompress/fwgui/" + input.name);
        const double zi = speed("decompress/zlib/" + input.name);
        std::printf("%-20s %9.1f %9.1f %9.1f %7.2f %7.2f | %9.1f %9.1f %7.2f\n", input.name.c_str(), c, z1, z6,
                    z1 ? c / z1 : 0, z6 ? c / z6 : 0, d, zi, zi ? d / zi : 0);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const std::filesystem::path data_dir = argc > 1 ? argv[1] : FWGUI_SHARED_DATA;
    std::vector<Input> inputs;
    for (const char* name : {"gui1.bin", "gui2.bin", "gui3.bin"})
        if (std::filesystem::exists(data_dir / name))
            inputs.push_back({name, read_file(data_dir / name)});
    if (inputs.empty())
        std::fprintf(stderr, "fwgui_bench: no GUI data files in %s\n", data_dir.c_str());
    for (Input& input : adversarial_inputs())
        inputs.push_back(std::move(input));
    for (const Input& input : inputs)
        register_input(input);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary(inputs, reporter.speeds);
    benchmark::Shutdown();
}
