// Speed and size of fwgui's codec beside zlib and libdeflate, in one
// process, on the benchmark's data set (data_set.h: text, program code,
// bitmaps, tiles, palettes, fonts, archives and GUI data, made by
// generators), on the GUI files of tests/data, and on inputs that stress
// the match search. For every input:
//   decode:   fwgui's decoder, zlib's inflate and libdeflate's decompressor,
//             each on its own format of the input (zlib -6, libdeflate -6);
//             and libdeflate on zlib -6's DEFLATE with a 2 KiB window, the
//             window of fwgui's format (a parse of about as many items);
//   exact:    fwgui's compressor (the exact block) beside zlib -6 and
//             libdeflate -6;
//   smallest: fwgui's smallest-block compressor beside libdeflate -12 (not
//             on the stress inputs of the match search, which have stress
//             inputs of their own for it: shapes of data on which its time
//             may grow faster than libdeflate's, measured only there).
// Each benchmark runs in several repetitions, interleaved at random with
// every other benchmark's, and the summary takes the fastest repetition of
// each (CPU time, MB/s of uncompressed data): on a shared machine the
// fastest is the one least disturbed. Then it prints, per input and as
// geometric means per kind, fwgui's speed as a multiple of libdeflate's,
// and the sizes. libdeflate codes raw DEFLATE (no checksum, as fwgui has
// none); zlib's one-call functions add their Adler-32.
//
//   fwgui_bench [benchmark flags] [DATA_DIR]
//
// DATA_DIR holds tests/data's GUI files (the source tree's by default).
// Unless given, the flags are --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true --benchmark_min_time=0.05.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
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

#include "data_set.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Input {
    std::string kind;
    std::string name;  // kind/name, unique
    Bytes data;
    bool slow = true;  // the smallest-block compressor and libdeflate -12 run on it too
    bool smallest_only = false;  // and nothing else does
};

Bytes read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Inputs that stress the match search: long runs, periodic data with breaks,
// long matches at two distances, random bytes.
std::vector<Input> stress_inputs()
{
    std::mt19937 rng(1);
    std::vector<Input> inputs;
    auto add = [&](const char* name, Bytes data) { inputs.push_back({"stress", std::string("stress/") + name, std::move(data), false}); };
    add("zeros-16M", Bytes((1 << 24) - 1, 0));
    Bytes periodic(1 << 22);
    for (std::size_t i = 0; i < periodic.size(); ++i)
        periodic[i] = i % 100003 == 0 ? 0xFF : "abcdefghijk"[i % 11];
    add("periodic-4M", periodic);
    Bytes runs;
    while (runs.size() < (1 << 20))
        runs.insert(runs.end(), 3 + rng() % 600, static_cast<std::uint8_t>(rng() % 3));
    add("runs-1M", runs);
    Bytes twice(1 << 18);  // 700-byte stretches repeated at distances 1024 and 2048
    for (std::size_t i = 0; i < twice.size(); ++i)
        twice[i] = static_cast<std::uint8_t>(i % 1024 < 700 ? (i % 1024) * 7 + (i / 2048 % 2) * (i % 1024 > 300)
                                                           : rng());
    add("two-distances-256K", twice);
    Bytes random(1 << 16);
    for (auto& b : random)
        b = static_cast<std::uint8_t>(rng());
    add("random-64K", random);
    return inputs;
}

// Inputs for the smallest-block compressor alone, beside libdeflate -12:
// shapes of data far from GUI data, on which its time could grow faster than
// libdeflate's. Each block fits the format's streams: random bytes (as many
// as fit), random bytes of 4 values, runs of 230 bytes of 3 values (shorter
// than the matches the parse takes whole), data of a period of 256 and of
// 1000 bytes, and GUI data (the data set's, one file after another) cut at
// 1 MiB and a byte past, where the input stops fitting one stretch of the
// parse.
std::vector<Input> smallest_stress_inputs(const std::vector<Input>& data_set)
{
    std::mt19937 rng(2);
    std::vector<Input> inputs;
    auto add = [&](const std::string& name, Bytes data) {
        inputs.push_back({"stress", "stress/smallest-" + name, std::move(data), true, true});
    };
    Bytes random(200 << 10);
    for (auto& b : random)
        b = static_cast<std::uint8_t>(rng());
    add("random-200K", random);
    Bytes four(800 << 10);
    for (auto& b : four)
        b = static_cast<std::uint8_t>("ACGT"[rng() % 4]);
    add("4-symbols-800K", four);
    Bytes runs;
    while (runs.size() < (1 << 20))
        runs.insert(runs.end(), 230, static_cast<std::uint8_t>(rng() % 3));
    runs.resize(1 << 20);
    add("runs-230-1M", runs);
    for (const std::size_t period : {256, 1000}) {
        Bytes periodic(1 << 20);
        for (std::size_t i = 0; i < periodic.size(); ++i)
            periodic[i] = i < period ? static_cast<std::uint8_t>(rng()) : periodic[i - period];
        add("period-" + std::to_string(period) + "-1M", periodic);
    }
    Bytes gui;
    for (const Input& input : data_set)
        if (input.kind == "gui")
            gui.insert(gui.end(), input.data.begin(), input.data.end());
    if (gui.size() > (1 << 20)) {
        add("gui-1M", Bytes(gui.begin(), gui.begin() + (1 << 20)));
        add("gui-1M+1", Bytes(gui.begin(), gui.begin() + (1 << 20) + 1));
    }
    return inputs;
}

using Compress = fwgui::Result<std::uint32_t> (*)(std::span<std::uint8_t>, std::span<const std::uint8_t>);

// Output buffers take the longest block the format allows, so that a block
// over the tool's kBlockCapacity (1 MiB of GUI data makes one) is measured
// too.
Bytes fwgui_compress(const Bytes& data, Compress compress = fwgui::compress_gui_data)
{
    Bytes out(fwgui::compress_gui_data_bound(data.size()));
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

// Raw DEFLATE from zlib -6 with a window of 2^window_bits bytes: with 11,
// the 2 KiB window of fwgui's format, so that a decoder's speed can be set
// beside libdeflate's on parses of about as many items as fwgui's.
Bytes zlib_raw_deflate(const Bytes& data, int window_bits)
{
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, -window_bits, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

struct FreeCompressor {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct FreeDecompressor {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

Bytes libdeflate_compress(int level, const Bytes& data)
{
    const std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(libdeflate_alloc_compressor(level));
    Bytes out(libdeflate_deflate_compress_bound(compressor.get(), data.size()));
    out.resize(libdeflate_deflate_compress(compressor.get(), data.data(), data.size(), out.data(), out.size()));
    return out;
}

void report(benchmark::State& state, std::size_t raw)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw));
}

// The lambdas hold what they use by value, or refer to the inputs, which
// live until the benchmarks have run.
void register_fwgui_compress(const Input& input, const std::string& codec, Compress compress)
{
    const Bytes& data = input.data;
    benchmark::RegisterBenchmark(("compress/" + codec + "/" + input.name).c_str(),
                                 [&data, compress](benchmark::State& state) {
                                     Bytes out(fwgui::compress_gui_data_bound(data.size()));
                                     for (auto _ : state) {
                                         const fwgui::Result<std::uint32_t> r = compress(out, data);
                                         if (!r.ok()) {
                                             state.SkipWithError(fwgui::error_message(r.error));
                                             return;
                                         }
                                         benchmark::DoNotOptimize(out.data());
                                     }
                                     report(state, data.size());
                                 });
}

void register_fwgui(const Input& input)
{
    const Bytes& data = input.data;
    if (input.slow)
        register_fwgui_compress(input, "fwgui-smallest", fwgui::compress_gui_data_smallest);
    if (input.smallest_only)
        return;
    register_fwgui_compress(input, "fwgui", fwgui::compress_gui_data);
    const Bytes block = fwgui_compress(data);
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
        report(state, data.size());
    });
}

void register_zlib(const Input& input)
{
    if (input.smallest_only)
        return;
    const Bytes& data = input.data;
    benchmark::RegisterBenchmark(("compress/zlib-6/" + input.name).c_str(), [&data](benchmark::State& state) {
        Bytes out(compressBound(static_cast<uLong>(data.size())));
        for (auto _ : state)
            benchmark::DoNotOptimize(zlib_compress_into(out, data, 6));
        report(state, data.size());
    });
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
                                     report(state, data.size());
                                 });
}

void register_libdeflate(const Input& input)
{
    const Bytes& data = input.data;
    std::vector<int> levels;
    if (!input.smallest_only)
        levels.push_back(6);
    if (input.slow)
        levels.push_back(12);
    for (int level : levels) {
        benchmark::RegisterBenchmark(("compress/libdeflate-" + std::to_string(level) + "/" + input.name).c_str(),
                                     [&data, level](benchmark::State& state) {
                                         const std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(
                                             libdeflate_alloc_compressor(level));
                                         Bytes out(libdeflate_deflate_compress_bound(compressor.get(), data.size()));
                                         for (auto _ : state)
                                             benchmark::DoNotOptimize(libdeflate_deflate_compress(
                                                 compressor.get(), data.data(), data.size(), out.data(), out.size()));
                                         report(state, data.size());
                                     });
    }
    if (input.smallest_only)
        return;
    for (const bool small_window : {false, true}) {
        const std::string name = (small_window ? "decompress/libdeflate-2K/" : "decompress/libdeflate/") + input.name;
        Bytes deflated = small_window ? zlib_raw_deflate(data, 11) : libdeflate_compress(6, data);
        benchmark::RegisterBenchmark(name.c_str(), [&data, deflated = std::move(deflated)](benchmark::State& state) {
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
            report(state, data.size());
        });
    }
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

constexpr const char* kLongCodes = "decompress/fwgui/stress/long-codes-4M";

void register_long_codes()
{
    auto decoded = std::make_shared<Bytes>();
    auto block = std::make_shared<Bytes>(long_code_block(*decoded));
    benchmark::RegisterBenchmark(kLongCodes, [decoded, block](benchmark::State& state) {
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
        report(state, decoded->size());
    });
}

// Keeps each benchmark's fastest repetition (MB/s by CPU time) for the
// summary, and shows one line per benchmark: its median.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median")
                    shown.push_back(run);
                continue;
            }
            if (run.error_occurred || run.iterations == 0 || run.cpu_accumulated_time <= 0)
                continue;
            const double rate = run.counters.at("bytes_per_second") / 1e6;
            double& best = speeds[run.run_name.function_name];
            best = std::max(best, rate);
            if (run.repetitions <= 1)
                shown.push_back(run);
        }
        if (!shown.empty())
            ConsoleReporter::ReportRuns(shown);
    }
    std::map<std::string, double> speeds;
};

// A figure, or "-" where the benchmark did not run (filtered out, failed).
std::string figure(double value, int decimals = 1)
{
    if (value <= 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::uint32_t crc32_of(const Bytes& bytes, std::uint32_t crc = 0)
{
    return static_cast<std::uint32_t>(crc32(crc, bytes.data(), static_cast<uInt>(bytes.size())));
}

struct Summary {
    const std::vector<Input>& inputs;
    const std::map<std::string, double>& speeds;
    mutable std::map<std::string, std::size_t> smallest_sizes;

    std::size_t smallest_size(const Input& input) const
    {
        auto [it, added] = smallest_sizes.emplace(input.name, 0);
        if (added)
            it->second = fwgui_compress(input.data, fwgui::compress_gui_data_smallest).size();
        return it->second;
    }

    double speed(const std::string& name) const
    {
        const auto it = speeds.find(name);
        return it == speeds.end() ? 0.0 : it->second;
    }

    // Geometric means of a column's ratios by kind (inputs without the
    // figure left out), then over the data set (the stress inputs and
    // tests/data apart).
    template <typename Ratio>
    void print_means(const char* what, Ratio ratio) const
    {
        std::map<std::string, std::pair<double, int>> by_kind;
        std::pair<double, int> set{0, 0};
        for (const Input& input : inputs) {
            const double r = ratio(input);
            if (r <= 0)
                continue;
            auto& [sum, count] = by_kind[input.kind];
            sum += std::log(r);
            ++count;
            if (input.kind != "stress" && input.kind != "tests-data") {
                set.first += std::log(r);
                ++set.second;
            }
        }
        std::printf("  geometric means of %s:", what);
        for (const auto& [kind, mean] : by_kind)
            std::printf(" %s %.2f", kind.c_str(), std::exp(mean.first / mean.second));
        if (set.second > 0)
            std::printf("; data set %.2f", std::exp(set.first / set.second));
        std::printf("\n");
    }

    void print() const
    {
        const auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
        std::printf("\nMB/s of uncompressed data, each the fastest repetition (CPU time)\n");
        std::printf("\nDecode (each codec its own format: fwgui's exact block, libdeflate -6, zlib -6; and libdeflate\n"
                    "on zlib -6 with a 2 KiB window, as fwgui's format has)\n");
        std::printf("%-34s %9s | %9s %9s %9s %9s | %7s %7s %7s\n", "input", "bytes", "fwgui", "libdeflate", "inflate",
                    "ldef 2K", "x ldef", "x infl", "x ld 2K");
        for (const Input& input : inputs) {
            if (input.smallest_only)
                continue;
            const double f = speed("decompress/fwgui/" + input.name);
            const double l = speed("decompress/libdeflate/" + input.name);
            const double z = speed("decompress/zlib/" + input.name);
            const double w = speed("decompress/libdeflate-2K/" + input.name);
            std::printf("%-34s %9zu | %9s %9s %9s %9s | %7s %7s %7s\n", input.name.c_str(), input.data.size(),
                        figure(f).c_str(), figure(l).c_str(), figure(z).c_str(), figure(w).c_str(),
                        figure(ratio(f, l), 2).c_str(), figure(ratio(f, z), 2).c_str(), figure(ratio(f, w), 2).c_str());
        }
        std::printf("%-34s %9u | %9s\n", "stress/long-codes-4M", 4u << 20, figure(speed(kLongCodes)).c_str());
        print_means("fwgui / libdeflate", [&](const Input& i) {
            return ratio(speed("decompress/fwgui/" + i.name), speed("decompress/libdeflate/" + i.name));
        });
        print_means("fwgui / libdeflate on a 2 KiB window", [&](const Input& i) {
            return ratio(speed("decompress/fwgui/" + i.name), speed("decompress/libdeflate-2K/" + i.name));
        });

        std::printf("\nCompress: fwgui's exact block beside libdeflate -6 and zlib -6; sizes in bytes\n");
        std::printf("%-34s | %9s %9s %9s | %7s | %9s %9s %9s\n", "input", "fwgui", "ldef -6", "zlib -6", "x ldef6",
                    "exact", "ldef -6", "zlib -6");
        for (const Input& input : inputs) {
            if (input.smallest_only)
                continue;
            const double f = speed("compress/fwgui/" + input.name);
            const double l = speed("compress/libdeflate-6/" + input.name);
            const double z = speed("compress/zlib-6/" + input.name);
            std::printf("%-34s | %9s %9s %9s | %7s | %9zu %9zu %9zu\n", input.name.c_str(), figure(f).c_str(),
                        figure(l).c_str(), figure(z).c_str(), figure(ratio(f, l), 2).c_str(),
                        fwgui_compress(input.data).size(), libdeflate_compress(6, input.data).size(),
                        zlib_compress(input.data, 6).size());
        }
        print_means("fwgui / libdeflate -6", [&](const Input& i) {
            return ratio(speed("compress/fwgui/" + i.name), speed("compress/libdeflate-6/" + i.name));
        });

        std::printf("\nSmallest block beside libdeflate -12; sizes in bytes, saving against the exact block\n");
        std::printf("%-34s | %9s %9s | %8s | %9s %9s %7s %9s\n", "input", "smallest", "ldef -12", "x ldef12",
                    "exact", "smallest", "saved", "ldef -12");
        for (const Input& input : inputs) {
            if (!input.slow)
                continue;
            const double f = speed("compress/fwgui-smallest/" + input.name);
            const double l = speed("compress/libdeflate-12/" + input.name);
            const std::size_t exact = fwgui_compress(input.data).size();
            const std::size_t smallest = smallest_size(input);
            const double saved = exact > 0 && smallest > 0
                                     ? 100 * (static_cast<double>(exact) - static_cast<double>(smallest)) /
                                           static_cast<double>(exact)
                                     : 0;
            std::printf("%-34s | %9s %9s | %8s | %9zu %9zu %6.2f%% %9zu\n", input.name.c_str(), figure(f, 2).c_str(),
                        figure(l, 2).c_str(), figure(ratio(f, l), 2).c_str(), exact, smallest, saved,
                        libdeflate_compress(12, input.data).size());
        }
        print_means("fwgui smallest / libdeflate -12", [&](const Input& i) {
            return ratio(speed("compress/fwgui-smallest/" + i.name), speed("compress/libdeflate-12/" + i.name));
        });
        print_means("the smallest block's saving (exact / smallest)", [&](const Input& i) {
            if (!i.slow)
                return 0.0;
            const double exact = static_cast<double>(fwgui_compress(i.data).size());
            const double smallest = static_cast<double>(smallest_size(i));
            return exact > 0 && smallest > 0 ? exact / smallest : 0.0;
        });
    }
};

}  // namespace

int main(int argc, char** argv)
{
    // Defaults first: flags given on the command line come later and win.
    std::vector<char*> args(argv, argv + argc);
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    static char min_time[] = "--benchmark_min_time=0.05";
    args.insert(args.begin() + 1, {repetitions, interleaving, min_time});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    const std::filesystem::path data_dir = count > 1 ? args[1] : FWGUI_TEST_DATA;

    std::vector<Input> inputs;
    std::uint32_t set_crc = 0;
    std::size_t set_bytes = 0;
    for (fwgui::bench::DataFile& file : fwgui::bench::make_data_set()) {
        set_crc = crc32_of(file.bytes, set_crc);
        set_bytes += file.bytes.size();
        inputs.push_back({file.kind, file.kind + "/" + file.name, std::move(file.bytes), true});
    }
    std::printf("data set: %zu files, %zu bytes, CRC-32 %08x\n", inputs.size(), set_bytes, set_crc);
    bool found = false;
    for (const char* name : {"gui1.bin", "gui2.bin", "gui3.bin"})
        if (std::filesystem::exists(data_dir / name)) {
            inputs.push_back({"tests-data", std::string("tests-data/") + name, read_file(data_dir / name), true});
            found = true;
        }
    if (!found)
        std::fprintf(stderr, "fwgui_bench: no GUI data files in %s\n", data_dir.string().c_str());
    for (Input& input : smallest_stress_inputs(inputs))
        inputs.push_back(std::move(input));
    for (Input& input : stress_inputs())
        inputs.push_back(std::move(input));
    for (const Input& input : inputs) {
        register_fwgui(input);
        register_zlib(input);
        register_libdeflate(input);
    }
    register_long_codes();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    Summary{inputs, reporter.speeds, {}}.print();
    benchmark::Shutdown();
}
