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
//     so does the image layer's test of what a firmware image is, which
//     never answers "not an image" for want of memory.
//   - Checking an image allocates no more for a block that declares 16 MiB
//     than for one that declares a few bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include <fwgui/compressor.h>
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
// no GUI data) must not allocate it. Two small blocks declare sizes from a
// few bytes to 16 MiB - 1: the worked example, which fails once its streams
// run out, and a block whose literal/length tree is a single literal (codes
// of no bits), which decodes to the declared size whatever it is.
TEST(Memory, CheckingAnImageDoesNotAllocateTheDeclaredSize)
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

TEST(Memory, RecognisingAnImageReportsEveryFailedAllocation)
{
    // An image known only by decoding its block (its marks are gone, its
    // length says where it ends), GUI data, and a picture whose slot is
    // decoded before it is found to be none.
    Bytes block(kBlockCapacity);
    const Result<std::uint32_t> length = compress_gui_data(block, test::random_bytes(20000, 1, 16));
    ASSERT_TRUE(length.ok());
    block.resize(length.value);
    block[3] = block[4] = 0;
    Bytes picture = test::random_bytes(0x8000, 2, 16);
    picture[0x16] = 0x00;
    picture[0x17] = 0x02;  // 0x1000
    picture[0x1000 + 8] = 0;
    picture[0x1000 + 9] = 0;
    picture[0x1000 + 10] = 0;
    picture[0x1000 + 11] = 12;  // stream 2 at 12: the decoder gets to work
    const std::pair<Bytes, bool> cases[] = {
        {test::make_image(0x10000, 0x200, block), true},
        {test::gui_data_file("gui1.bin"), false},
        {picture, false},
    };
    for (const auto& [bytes, image] : cases)
        fail_each_allocation([&bytes = bytes, image = image] {
            const ImageRecognition recognised = recognise_firmware_image(bytes);
            if (recognised.error == ImageError::out_of_memory)
                return Error::out_of_memory;
            return recognised.ok() == image ? Error::none : Error::stream_size_mismatch;  // a wrong answer
        });
}

}  // namespace
}  // namespace fwgui
