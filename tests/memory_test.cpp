// The codec's promises about memory, in an executable of their own because
// it replaces the global operator new and delete: every allocation made
// through them (the codec's vectors, above all) is counted, and can be made
// to fail.
//   - A decode allocates at most kDecoderMemoryBound bytes, whatever the
//     block: the deepest trees and the trees with the most subtables are
//     tried.
//   - The exact compressor allocates under 2 MiB for the largest inputs of
//     every kind (and so less than kCompressorMemoryBound).
//   - When an allocation fails, decode and compress return
//     Error::out_of_memory instead of throwing, whichever allocation it is;
//     so does every operation of the image layer (ImageError::out_of_memory),
//     which never answers "not an image", or any other reason, for want of
//     memory; and so does every function of the C interface.
//   - Checking an image allocates no more for a block that declares 16 MiB
//     than for one that declares a few bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include <fwgui/compressor.h>
#include <fwgui/fwgui.h>
#include <fwgui/gui_block.h>
#include <fwgui/image.h>

#include "bit_stream.h"
#include "block_builder.h"
#include "shaped_trees.h"
#include "test_support.h"

namespace {

// Bytes requested and not yet freed, their highest level since the last
// reset, and a countdown to an allocation that fails.
struct Allocations {
    std::size_t live = 0;
    std::size_t peak = 0;
    std::size_t count = 0;
    std::size_t fail_at = 0;  // the count at which allocation fails; 0: never
};
Allocations allocations;

// Each block carries its size in front of it, for operator delete.
constexpr std::size_t kPrefix = alignof(std::max_align_t);

void* allocate(std::size_t size)
{
    ++allocations.count;
    if (allocations.count == allocations.fail_at)
        throw std::bad_alloc();
    void* const block = std::malloc(size + kPrefix);
    if (block == nullptr)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    allocations.live += size;
    allocations.peak = std::max(allocations.peak, allocations.live);
    return static_cast<char*>(block) + kPrefix;
}

void release(void* pointer) noexcept
{
    if (pointer == nullptr)
        return;
    void* const block = static_cast<char*>(pointer) - kPrefix;
    allocations.live -= *static_cast<std::size_t*>(block);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { release(pointer); }

namespace fwgui {
namespace {

using test::Bytes;
using test::Shape;
using test::make_shaped_tree;
using test::symbol_range;

// The most the call allocated at once, beyond what was live before it.
template <typename Call>
std::size_t peak_allocation(Call call)
{
    const std::size_t before = allocations.live;
    allocations.peak = before;
    call();
    return allocations.peak - before;
}

TEST(Memory, DecodingAllocatesAtMostTheStatedBound)
{
    const std::vector<std::uint32_t> all_litlen = symbol_range(0, kLitLenSymbols);
    const std::vector<std::uint32_t> all_distance = symbol_range(0, kDistanceSymbols);
    struct Case {
        const char* name;
        test::ShapedTree litlen;
        test::ShapedTree distance;
    };
    const Case cases[] = {
        // Spines as deep as the format allows: a subtable at every 12 levels.
        {"deepest spines", make_shaped_tree(symbol_range(0, 262, 1), Shape::right_spine, 9, 1),
         make_shaped_tree(symbol_range(0, 262), Shape::right_spine, 11, 2)},
        // Every spine crosses the first table's depth with a deep subtree.
        {"spines from a balanced top", make_shaped_tree(all_litlen, Shape::brooms, 9, 3),
         make_shaped_tree(all_distance, Shape::brooms, 11, 4)},
        {"random shapes", make_shaped_tree(all_litlen, Shape::random, 9, 5),
         make_shaped_tree(all_distance, Shape::random, 11, 6)},
        {"balanced", make_shaped_tree(all_litlen, Shape::balanced, 9, 7),
         make_shaped_tree(all_distance, Shape::balanced, 11, 8)},
    };
    for (const Case& c : cases) {
        // A few items and a few hundred: the trees cost the same.
        for (const int items : {4, 300}) {
            // Not a structured binding: clang 14 lambdas cannot capture one.
            const std::pair<Bytes, Bytes> coded = test::block_with_trees(c.litlen, c.distance, 1, items);
            const Bytes& block = coded.first;
            const Bytes& expected = coded.second;
            Bytes dest(expected.size());
            Result<std::uint32_t> produced;
            const std::size_t peak = peak_allocation([&] { produced = decompress_gui_data(dest, block); });
            ASSERT_TRUE(produced.ok()) << c.name << ": " << error_message(produced.error);
            EXPECT_EQ(dest, expected) << c.name;
            EXPECT_LE(peak, kDecoderMemoryBound) << c.name;
        }
    }
}

// A block's declared size is only a field: checking an image (which keeps
// no GUI data), recognising one and injecting into one must not allocate it. Two small blocks declare sizes from a
// few bytes to 16 MiB - 1: the worked example, which fails once its streams
// run out, and a block whose literal/length tree is a single literal (codes
// of no bits), which decodes to the declared size whatever it is.
TEST(Memory, CheckingRecognisingAndInjectingDoNotAllocateTheDeclaredSize)
{
    Bytes stream1(4);  // the tree: a leaf (0) and its symbol, then padding
    BitWriter lone_literal_tree = bit_writer_over(stream1);
    bit_writer_put(lone_literal_tree, 1, 0);
    bit_writer_put(lone_literal_tree, kLitLenSymbolBits, 'a');
    for (const std::uint32_t declared : {27u, 4096u, kMaxDecodedSize}) {
        Bytes example = test::kExampleBlock;
        example[5] = static_cast<std::uint8_t>(declared >> 16);
        example[6] = static_cast<std::uint8_t>(declared >> 8);
        example[7] = static_cast<std::uint8_t>(declared);
        const Bytes lone = test::assemble_block(stream1, {}, declared);
        for (const Bytes* block : {static_cast<const Bytes*>(&example), &lone}) {
            const Bytes image = test::make_image(0x1000, 0x200, *block);
            ExtractResult result;
            const std::size_t peak = peak_allocation([&] { result = check_image(image); });
            EXPECT_LE(peak, kDecoderMemoryBound + 16 * 1024) << "declared " << declared;
            // Nor does telling whether a file is an image (also where only
            // decoding tells: no marks), nor injecting into it.
            Bytes unmarked = image;
            unmarked[0x200 + 3] = unmarked[0x200 + 4] = 0;
            EXPECT_LE(peak_allocation([&] { (void)recognise_firmware_image(unmarked); }), kDecoderMemoryBound + 16 * 1024)
                << "declared " << declared;
            EXPECT_LE(peak_allocation([&] { (void)inject_gui_block(image, test::kExampleBlock); }),
                      kDecoderMemoryBound + 16 * 1024)
                << "declared " << declared;
            if (block == &lone) {
                ASSERT_EQ(result.error, ImageError::none) << result.message;
                EXPECT_EQ(result.report.decoded_size, declared);
            } else {
                EXPECT_EQ(result.error == ImageError::none, declared == 27) << result.message;
            }
        }
    }
}

TEST(Memory, CompressingTheLargestInputsAllocatesUnder2MiB)
{
    constexpr std::size_t kTypicalBound = 2 * 1024 * 1024;
    static_assert(kTypicalBound < kCompressorMemoryBound);
    const Bytes gui = test::gui_data_file("gui1.bin");
    const struct {
        const char* name;
        Bytes data;
    } cases[] = {
        {"zeros", Bytes(kMaxInputSize)},
        {"random bytes", test::random_bytes(kMaxInputSize, 1)},
        {"random bytes of 2 values", test::random_bytes(kMaxInputSize, 2, 2)},
        {"random bytes of 16 values", test::random_bytes(kMaxInputSize, 3, 16)},
        {"random letters", test::random_bytes(kMaxInputSize, 4, 26)},
        {"GUI data over and over", [&] {
             Bytes data(kMaxInputSize);
             for (std::size_t i = 0; i < data.size(); ++i)
                 data[i] = gui[i % gui.size()];
             return data;
         }()},
        {"runs of 230 bytes", [] {
             Bytes data(kMaxInputSize);
             for (std::size_t i = 0; i < data.size(); ++i)
                 data[i] = static_cast<std::uint8_t>(i / 230);
             return data;
         }()},
    };
    Bytes block(kBlockCapacity);
    for (const auto& c : cases) {
        Result<std::uint32_t> length;
        const std::size_t peak = peak_allocation([&] { length = compress_gui_data(block, c.data); });
        EXPECT_LE(peak, kTypicalBound) << c.name << ": " << error_name(length.error);
    }
}

// Fails the first allocation of the call, then the second, and so on,
// until the call makes no more: each time it must report out_of_memory, and
// leave nothing allocated. Where the call may do without the memory (the
// standard library's stable sort falls back to sorting in place), it may
// also succeed: the call then checks its own result, and reports any fault
// as an Error.
template <typename Call>
void fail_each_allocation(Call call, bool may_do_without = false)
{
    for (std::size_t k = 1;; ++k) {
        const std::size_t live = allocations.live;
        const std::size_t count = allocations.count;
        allocations.fail_at = count + k;
        const Error error = call();
        const bool reached = allocations.count >= count + k;
        allocations.fail_at = 0;
        EXPECT_EQ(allocations.live, live) << "allocation " << k;
        if (!reached) {
            EXPECT_EQ(error, Error::none);
            EXPECT_GT(k, 1u) << "the call allocates";
            return;
        }
        if (may_do_without && error == Error::none)
            continue;
        ASSERT_EQ(error, Error::out_of_memory) << "allocation " << k << ": " << error_message(error);
    }
}

TEST(Memory, DecodeReportsEveryFailedAllocation)
{
    const Bytes data = test::gui_data_file("gui1.bin");
    Bytes block(kBlockCapacity);
    const Result<std::uint32_t> length = compress_gui_data(block, data);
    ASSERT_TRUE(length.ok());
    block.resize(length.value);
    Bytes dest(data.size());
    fail_each_allocation([&] { return decompress_gui_data(dest, block).error; });
    // Trees deep enough for subtables and walks.
    const std::pair<Bytes, Bytes> deep = test::block_with_trees(
        make_shaped_tree(symbol_range(0, kLitLenSymbols), Shape::brooms, 9, 1),
        make_shaped_tree(symbol_range(0, kDistanceSymbols), Shape::brooms, 11, 2), 3);
    Bytes deep_dest(deep.second.size());
    fail_each_allocation([&] { return decompress_gui_data(deep_dest, deep.first).error; });
}

TEST(Memory, CompressReportsEveryFailedAllocation)
{
    Bytes data = test::random_bytes(20000, 1, 16);
    std::copy(data.begin(), data.begin() + 3000, data.begin() + 9000);
    Bytes block(kBlockCapacity);
    fail_each_allocation([&] { return compress_gui_data(block, data).error; });
    // The smallest block sorts its matches with std::stable_sort, which does
    // without its buffer when none is to be had: its block must then decode
    // to the data.
    Bytes decoded(data.size());
    fail_each_allocation(
        [&] {
            const Result<std::uint32_t> length = compress_gui_data_smallest(block, data);
            if (!length.ok())
                return length.error;
            // The decoder reports a failed allocation of its own as such.
            const Result<std::uint32_t> produced = decompress_gui_data(decoded, std::span(block).first(length.value));
            if (!produced.ok())
                return produced.error;
            return decoded == data ? Error::none : Error::stream_size_mismatch;
        },
        true);
}

// ---- The image operations ---------------------------------------------------
//
// Every entry point of the image layer, with each of its allocations failing
// in turn: it returns out_of_memory, with a message, or, where it could do
// without the memory, exactly what it returns when nothing fails; it never
// throws (the functions are noexcept: a throw would end the test), never
// gives another reason, and leaves nothing allocated.

// What a run gave: its error, whether it was exactly what the call gives
// when nothing fails, and whether an out_of_memory came with a message.
struct Outcome {
    ImageError error = ImageError::none;
    bool as_without_failure = false;
    bool message_given = true;
};

bool same_report(const ImageReport& a, const ImageReport& b)
{
    return a.offset == b.offset && a.state == b.state && a.decoded_size == b.decoded_size &&
           a.old_block_length == b.old_block_length && a.new_block_length == b.new_block_length &&
           a.crc_computed == b.crc_computed && a.room == b.room && a.old_block == b.old_block &&
           a.old_blank == b.old_blank && a.new_block == b.new_block && a.new_blank == b.new_blank &&
           a.grown == b.grown && a.overwritten == b.overwritten && a.warnings == b.warnings;
}

bool same(const ExtractResult& a, const ExtractResult& b)
{
    return a.error == b.error && a.message == b.message && a.gui_data == b.gui_data && same_report(a.report, b.report);
}
bool same(const BlockResult& a, const BlockResult& b)
{
    return a.error == b.error && a.message == b.message && a.block == b.block && a.warnings == b.warnings;
}
bool same(const InjectResult& a, const InjectResult& b)
{
    return a.error == b.error && a.message == b.message && a.image == b.image && same_report(a.report, b.report) &&
           a.gui_data_warnings == b.gui_data_warnings;
}
bool same(const ImageRecognition& a, const ImageRecognition& b)
{
    return a.error == b.error && a.message == b.message && a.offset == b.offset && a.slot == b.slot;
}
bool same(const Refusal& a, const Refusal& b)
{
    return a.error == b.error && a.message == b.message;
}

template <typename Result>
Outcome run_of(const Result& got, const Result& reference)
{
    return {got.error, same(got, reference), got.error != ImageError::out_of_memory || !got.message.empty()};
}
// The functions that give only a string give an empty one for out_of_memory.
Outcome run_of(const std::string& got, const std::string& reference)
{
    return {got.empty() ? ImageError::out_of_memory : ImageError::none, got == reference};
}
// is_firmware_image says false where memory ran out: for an image, that is
// its out_of_memory.
Outcome run_of(bool got, bool reference)
{
    return {got == reference ? ImageError::none : ImageError::out_of_memory, got == reference};
}

// A copy made outside the count, for an argument taken by value (which the
// caller copies).
Bytes uncounted_copy(const Bytes& bytes)
{
    const std::size_t count = allocations.count;
    const std::size_t fail_at = allocations.fail_at;
    allocations.fail_at = 0;
    Bytes copy = bytes;
    allocations.count = count;
    allocations.fail_at = fail_at;
    return copy;
}

struct ImageCase {
    std::string name;
    std::function<Outcome()> run;
};

// A case of the table: the call, and what it gives when nothing fails.
template <typename Call>
ImageCase image_case(std::string name, Call call)
{
    auto reference = call();
    return {std::move(name), [call, reference] { return run_of(call(), reference); }};
}

TEST(Memory, TheImageOperationsReportEveryFailedAllocation)
{
    // Small GUI data, its blocks, and images of them: sound, damaged, blank,
    // and with data right after the block (so that a longer one overwrites it).
    Bytes gui = test::random_bytes(20000, 1, 16);
    std::copy(gui.begin(), gui.begin() + 3000, gui.begin() + 9000);
    const BlockResult exact = make_gui_block(gui);
    const BlockResult smallest = make_gui_block(gui, Compression::smallest);
    ASSERT_TRUE(exact.ok() && smallest.ok());
    const Bytes image = test::make_image(0x10000, 0x2000, smallest.block);
    Bytes damaged = image;
    damaged[kGuiCrcField] ^= 1;
    Bytes blank(0x10000, 0xFF);
    std::fill(blank.begin(), blank.begin() + 0x200, 0);
    blank[kGuiOffsetField + 1] = 0x2000 / 8 >> 8;
    // Known only by decoding its block: its marks are gone, its length says where it ends.
    Bytes unmarked = image;
    unmarked[0x2000 + 3] = unmarked[0x2000 + 4] = 0;
    // A picture whose slot is decoded before it is found to be none.
    Bytes picture = test::random_bytes(0x8000, 2, 16);
    picture[0x16] = 0x00;
    picture[0x17] = 0x02;  // 0x1000
    picture[0x1000 + 8] = 0;
    picture[0x1000 + 9] = 0;
    picture[0x1000 + 10] = 0;
    picture[0x1000 + 11] = 12;  // stream 2 at 12: the decoder gets to work
    Bytes png = gui;
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::copy(std::begin(signature), std::end(signature), png.begin());
    Bytes no_repeats(256);
    for (std::size_t i = 0; i < no_repeats.size(); ++i)
        no_repeats[i] = static_cast<std::uint8_t>(i);
    const Bytes uniform(5000, 7);
    const ExtractResult extracted = extract_gui_data(image);
    ASSERT_TRUE(extracted.ok());

    const ImageCase cases[] = {
        image_case("extract a sound image", [&] { return extract_gui_data(image); }),
        image_case("extract a damaged image", [&] { return extract_gui_data(damaged); }),
        image_case("extract a blank slot", [&] { return extract_gui_data(blank); }),
        image_case("check an image", [&] { return check_image(image); }),
        image_case("check an image known by decoding", [&] { return check_image(unmarked); }),
        image_case("recognise an image known by decoding", [&] { return recognise_firmware_image(unmarked); }),
        image_case("recognise GUI data", [&] { return recognise_firmware_image(gui); }),
        image_case("recognise a picture", [&] { return recognise_firmware_image(picture); }),
        image_case("is an image", [&] { return is_firmware_image(unmarked); }),
        image_case("is no image", [&] { return is_firmware_image(picture); }),
        image_case("make the exact block", [&] { return make_gui_block(gui); }),
        image_case("make the smallest block", [&] { return make_gui_block(gui, Compression::smallest); }),
        image_case("make a block of a picture", [&] { return make_gui_block(png); }),
        image_case("make a block of an image", [&] { return make_gui_block(image); }),
        image_case("make the smallest block without repeats",
                   [&] { return make_gui_block(no_repeats, Compression::smallest); }),
        image_case("make the exact block of one value", [&] { return make_gui_block(uniform); }),
        image_case("inject a longer block over data", [&] { return inject_gui_block(uncounted_copy(image), exact.block); }),
        image_case("inject into a damaged image", [&] { return inject_gui_block(uncounted_copy(damaged), exact.block); }),
        image_case("inject into a blank slot", [&] { return inject_gui_block(uncounted_copy(blank), smallest.block); }),
        image_case("inject a malformed block", [&] { return inject_gui_block(uncounted_copy(image), gui); }),
        image_case("inject GUI data", [&] { return inject_gui_data(image, gui); }),
        image_case("inject a picture", [&] { return inject_gui_data(blank, png, Compression::smallest); }),
        image_case("inject into no image", [&] { return inject_gui_data(picture, gui); }),
        image_case("refuse an image by its size", [&] { return image_size_refusal(kMaxImageSize + 1); }),
        image_case("refuse GUI data by its size", [&] { return gui_data_size_refusal(kMaxGuiDataSize + 1); }),
        image_case("the extract result line", [&] { return extract_result_line(extracted.report); }),
        image_case("the inject result line", [&] { return inject_result_line(exact.block.size()); }),
        image_case("the picture's warning", [&] { return other_file_warning(png); }),
    };
    for (const ImageCase& c : cases) {
        for (std::size_t k = 1;; ++k) {
            const std::size_t live = allocations.live;
            const std::size_t count = allocations.count;
            allocations.fail_at = count + k;
            const Outcome run = c.run();
            const bool reached = allocations.count >= count + k;
            allocations.fail_at = 0;
            ASSERT_EQ(allocations.live, live) << c.name << ", allocation " << k << " failing";
            if (!reached) {
                EXPECT_TRUE(run.as_without_failure) << c.name << " without failure";
                EXPECT_GT(k, 1u) << c.name << ": the call allocates";
                break;
            }
            if (run.as_without_failure)  // it could do without that memory
                continue;
            ASSERT_EQ(run.error, ImageError::out_of_memory)
                << c.name << ", allocation " << k << " failing: " << image_error_name(run.error);
            EXPECT_TRUE(run.message_given) << c.name << ", allocation " << k << " failing";
        }
    }
}

// ---- The C interface ----------------------------------------------------------
//
// Every function of the C interface, with each allocation failing in turn:
// FWGUI_OUT_OF_MEMORY (with a message, where there is a report), or exactly
// the status and the outputs it gives when nothing fails; an image is left
// as it was by every call that fails.

// What a call gave: its status, a digest of its outputs (the bytes written,
// the sizes stored, the report), and whether the checks of the call held.
struct CCall {
    int status = FWGUI_OK;
    std::uint64_t digest = 0;
    bool checks_hold = true;
};

// FNV-1a, over anything, without allocating.
struct Digest {
    std::uint64_t value = 0xcbf29ce484222325u;
    Digest& add(const void* bytes, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) {
            value ^= static_cast<const std::uint8_t*>(bytes)[i];
            value *= 0x100000001b3u;
        }
        return *this;
    }
    template <typename T>
    Digest& add(const T& object)
    {
        return add(&object, sizeof object);
    }
};

struct CCase {
    std::string name;
    std::function<CCall()> call;
};

TEST(Memory, TheCInterfaceReportsEveryFailedAllocation)
{
    Bytes gui = test::random_bytes(20000, 1, 16);
    std::copy(gui.begin(), gui.begin() + 3000, gui.begin() + 9000);
    Bytes png = gui;
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::copy(std::begin(signature), std::end(signature), png.begin());
    const BlockResult block = make_gui_block(gui, Compression::smallest);
    ASSERT_TRUE(block.ok());
    const Bytes image = test::make_image(0x10000, 0x2000, block.block);
    Bytes damaged = image;
    damaged[kGuiCrcField] ^= 1;
    // Room for every output, taken before the count.
    Bytes out(kMaxGuiDataSize);
    Bytes work(image.size());

    const auto extract = [&](const Bytes& from, bool data) {
        return [&from, &out, data] {
            fwgui_report report;
            std::size_t size = 0;
            const int status = fwgui_extract(from.data(), from.size(), data ? out.data() : nullptr, out.size(),
                                             &size, &report);
            return CCall{status, Digest().add(out.data(), data ? size : 0).add(size).add(report).value,
                         status != FWGUI_OUT_OF_MEMORY || report.message[0] != '\0'};
        };
    };
    const auto inject = [&](const Bytes& into, const Bytes& data, int smallest) {
        return [&into, &data, &work, smallest] {
            std::copy(into.begin(), into.end(), work.begin());
            fwgui_report report;
            const int status = fwgui_inject(work.data(), work.size(), data.data(), data.size(), smallest, &report);
            const bool intact = status == FWGUI_OK || std::equal(work.begin(), work.end(), into.begin());
            return CCall{status, Digest().add(work.data(), work.size()).add(report).value,
                         intact && (status != FWGUI_OUT_OF_MEMORY || report.message[0] != '\0')};
        };
    };
    const auto compress = [&](int smallest, bool into) {
        return [&gui, &out, smallest, into] {
            std::size_t size = 0;
            const int status =
                fwgui_compress(gui.data(), gui.size(), smallest, into ? out.data() : nullptr, out.size(), &size);
            return CCall{status, Digest().add(out.data(), into && status == FWGUI_OK ? size : 0).add(size).value};
        };
    };
    const auto decompress = [&](bool into) {
        return [&block, &out, into] {
            std::size_t size = 0;
            const int status = fwgui_decompress(block.block.data(), block.block.size(), into ? out.data() : nullptr,
                                                out.size(), &size);
            return CCall{status, Digest().add(out.data(), into && status == FWGUI_OK ? size : 0).add(size).value};
        };
    };
    const CCase cases[] = {
        {"fwgui_extract", extract(image, true)},
        {"fwgui_extract of a damaged image", extract(damaged, true)},
        {"fwgui_extract asking the size", extract(image, false)},
        {"fwgui_check",
         [&] {
             fwgui_report report;
             const int status = fwgui_check(image.data(), image.size(), &report);
             return CCall{status, Digest().add(report).value,
                          status != FWGUI_OUT_OF_MEMORY || report.message[0] != '\0'};
         }},
        {"fwgui_inject", inject(image, gui, 0)},
        {"fwgui_inject of the smallest block", inject(image, gui, 1)},
        {"fwgui_inject of a picture into a damaged image", inject(damaged, png, 0)},
        {"fwgui_inject of an image", inject(image, image, 0)},
        {"fwgui_compress", compress(0, true)},
        {"fwgui_compress asking the length", compress(0, false)},
        {"fwgui_compress of the smallest block", compress(1, true)},
        {"fwgui_decompress", decompress(true)},
        {"fwgui_decompress asking the size", decompress(false)},
    };
    for (const CCase& c : cases) {
        const CCall reference = c.call();
        ASSERT_NE(reference.status, FWGUI_OUT_OF_MEMORY) << c.name;
        for (std::size_t k = 1;; ++k) {
            const std::size_t live = allocations.live;
            const std::size_t count = allocations.count;
            allocations.fail_at = count + k;
            const CCall call = c.call();
            const bool reached = allocations.count >= count + k;
            allocations.fail_at = 0;
            ASSERT_EQ(allocations.live, live) << c.name << ", allocation " << k << " failing";
            EXPECT_TRUE(call.checks_hold) << c.name << ", allocation " << k << " failing";
            const bool as_without_failure = call.status == reference.status && call.digest == reference.digest;
            if (!reached) {
                EXPECT_TRUE(as_without_failure) << c.name << " without failure";
                EXPECT_TRUE(k > 1 || c.name.find("asking") != std::string::npos) << c.name << ": the call allocates";
                break;
            }
            if (as_without_failure)
                continue;
            ASSERT_EQ(call.status, FWGUI_OUT_OF_MEMORY)
                << c.name << ", allocation " << k << " failing: " << fwgui_status_name(call.status);
        }
    }
}

}  // namespace
}  // namespace fwgui
