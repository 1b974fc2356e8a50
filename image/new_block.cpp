// New blocks: making one from GUI data, and checking one before it goes
// into an image.
//
// The console reads a block with the format's plain tree reader: bit by bit,
// with a stack of 262 pending entries and child tables of 1024 and 4096
// entries, from the start of each stream, both trees before any data. It
// has no reading for a tree that is a single leaf (it pops an empty stack)
// nor for a stream without a tree (it reads the tree from whatever follows).
// So a block goes into an image only when each stream opens with an
// internal node, both trees are whole within their streams and within the
// reader's limits, and the block decodes in full within the length its
// header states; inject_gui_block checks that of every block it is handed,
// whoever made it, and make_gui_block of every block it makes, which it also
// decodes back and compares with the GUI data, so that a compressor's fault
// stops before anything is written.
//
// GUI data whose block the console cannot read is refused with a reason
// taken from the data: from the exact compressor's parse of it, which has a
// single symbol, no match or a single distance, whichever compressor made
// the block in hand. The same data thus gets the same reason in both modes,
// and where the smallest compressor finds a readable block that fits but
// the exact one does not, the exact mode's refusal says so.
#include <algorithm>
#include <array>
#include <memory>
#include <new>

#include "byte_order.h"
#include "image_internal.h"

namespace fwgui {
namespace {

struct TreeErrors {
    Error truncated;
    Error too_many_nodes;
    Error too_deep;
};
constexpr TreeErrors kLitLenTreeErrors{Error::litlen_tree_truncated, Error::litlen_tree_too_many_nodes,
                                       Error::litlen_tree_too_deep};
constexpr TreeErrors kDistanceTreeErrors{Error::distance_tree_truncated, Error::distance_tree_too_many_nodes,
                                         Error::distance_tree_too_deep};

// Reads the tree at the start of `stream` as the console's tree reader does:
// each internal node pushes two pending entries (its right child, then its
// left), each leaf settles them, and the tree is whole when the root's
// right child is. Internal ids are handed out from first_id and must stay
// inside the child tables (below 2 * first_id); the stack holds
// kPendingStackSize entries. The stream must open with an internal node.
Error read_tree_as_the_console_does(std::span<const std::uint8_t> stream, std::uint32_t first_id, unsigned width,
                                    const TreeErrors& errors)
{
    const std::uint64_t bits = std::uint64_t{stream.size()} * 8;
    std::uint64_t at = 0;
    const auto take = [&](unsigned n, std::uint32_t& value) {
        if (bits - at < n)
            return false;
        value = 0;
        for (unsigned i = 0; i < n; ++i, ++at)
            value = value << 1 | (stream[static_cast<std::size_t>(at / 8)] >> (7 - at % 8) & 1u);
        return true;
    };
    constexpr std::uint16_t kRightToCome = 0x8000;
    constexpr std::uint16_t kLeftToCome = 0x4000;
    static_assert(2 * kDistanceSymbols <= 0x4000, "an internal id fits the low 14 bits of an entry");
    std::array<std::uint16_t, kPendingStackSize> pending;
    std::size_t stacked = 0;
    std::uint32_t next_id = first_id;
    for (;;) {
        std::uint32_t bit = 0;
        if (!take(1, bit))
            return errors.truncated;
        if (bit == 1) {
            if (next_id >= 2 * first_id)
                return errors.too_many_nodes;
            if (stacked + 2 > pending.size())
                return errors.too_deep;
            pending[stacked++] = static_cast<std::uint16_t>(next_id | kRightToCome);
            pending[stacked++] = static_cast<std::uint16_t>(next_id | kLeftToCome);
            ++next_id;
            continue;
        }
        std::uint32_t symbol = 0;
        if (!take(width, symbol) || stacked == 0)  // a lone leaf: the caller has seen the root is internal
            return errors.truncated;
        for (;;) {
            const std::uint16_t entry = pending[--stacked];
            if (entry & kLeftToCome)
                break;  // the same node's right child comes next
            if (stacked == 0)
                return Error::none;  // the root's right child: the tree is whole
        }
    }
}

// Why the console could not read the block (it holds at least the header):
// each stream must open with a tree whose root is an internal node. Empty
// when it can. `ask` says whether the data may be the wrong file.
struct Unreadable {
    std::string reason;
    bool ask = false;
};

Unreadable unreadable_block_problem(std::span<const std::uint8_t> block)
{
    if (plain_reader_reads_trees(block))
        return {};
    const std::uint32_t decoded_size = gui_block_decoded_size(block).value;
    const std::uint32_t stream2_offset = load_be32(block.data() + kStream2OffsetField);
    if (decoded_size == 0)
        return {"is empty: there is no GUI data in it to inject", false};
    if (stream2_offset <= kHeaderSize || stream2_offset > block.size() || (block[kHeaderSize] & 0x80) == 0)
        return {"is too small or too uniform to inject (" + bytes_text(decoded_size) +
                    " of one value): the console cannot read a block that codes a single symbol",
                false};
    if (block.size() <= stream2_offset)
        return {"never repeats a sequence of 3 bytes or more within 2048 bytes (random or already compressed "
                "data?): the console cannot read a block without repeats",
                true};
    return {"repeats itself at a single distance only (as a run of one byte value does): the console cannot read "
            "a block with a single match distance",
            true};
}

constexpr const char* kAskTheFile = "; is this the right file?";

Result<std::uint32_t> compress_with(Compression compression, std::span<std::uint8_t> out,
                                    std::span<const std::uint8_t> data)
{
    return compression == Compression::smallest ? compress_gui_data_smallest(out, data) : compress_gui_data(out, data);
}

// The smallest block of the data, where it is one the console reads and
// fits kBlockCapacity: its length, else 0.
std::uint32_t readable_smallest_block(std::span<const std::uint8_t> data)
{
    std::vector<std::uint8_t> block(kBlockCapacity);
    const Result<std::uint32_t> length = compress_gui_data_smallest(block, data);
    throw_if_out_of_memory(length.error);
    if (!length.ok())
        return 0;
    block.resize(length.value);
    return plain_reader_reads_trees(block) ? length.value : 0;
}

std::string smallest_hint(std::uint32_t length, const char* what)
{
    return std::string("; the smallest block (--smallest, ") + bytes_text(length) + ") " + what +
           ", and the console can read it: inject that";
}

// The refusal of data whose block would not fit the format's streams or
// kBlockCapacity, for the reason the exact compressor gives.
Refusal incompressible_refusal(std::span<const std::uint8_t> data, Compression compression,
                               Result<std::uint32_t> failed, std::uint32_t& smallest_length)
{
    if (compression == Compression::smallest) {
        std::vector<std::uint8_t> exact(kBlockCapacity);
        const Result<std::uint32_t> exact_length = compress_gui_data(exact, data);
        throw_if_out_of_memory(exact_length.error);
        if (!exact_length.ok())
            failed = exact_length;
    }
    std::string message = "cannot be compressed into a GUI-data block: ";
    if (failed.error == Error::block_too_large)
        message += "its block would take " + bytes_text(failed.value) + ", more than the " +
                   std::to_string(kBlockCapacity) + " a block may take";
    else
        message += error_message(failed.error);
    if (compression == Compression::exact)
        if (const std::uint32_t smallest = readable_smallest_block(data); smallest != 0) {
            smallest_length = smallest;
            return {ImageError::gui_data_incompressible, message + smallest_hint(smallest, "fits")};
        }
    return {ImageError::gui_data_incompressible, message + " (is it already compressed?)"};
}

// The refusal of data whose block (made by `compression`) the console
// cannot read, with the reason of the data's exact block.
Refusal unreadable_refusal(std::span<const std::uint8_t> data, Compression compression,
                           std::span<const std::uint8_t> block, std::uint32_t& smallest_length)
{
    Unreadable problem;
    if (compression == Compression::smallest) {
        std::vector<std::uint8_t> exact(kBlockCapacity);
        const Result<std::uint32_t> length = compress_gui_data(exact, data);
        throw_if_out_of_memory(length.error);
        if (length.ok())
            problem = unreadable_block_problem(std::span(exact).first(length.value));
    }
    if (problem.reason.empty())
        problem = unreadable_block_problem(block);
    if (compression == Compression::exact && problem.ask)
        if (const std::uint32_t smallest = readable_smallest_block(data); smallest != 0) {
            smallest_length = smallest;
            return {ImageError::gui_data_unreadable, problem.reason + smallest_hint(smallest, "uses more than one")};
        }
    return {ImageError::gui_data_unreadable, problem.reason + (problem.ask ? kAskTheFile : "")};
}

}  // namespace

NewBlockCheck check_new_block(std::span<const std::uint8_t> block, bool keep_data)
{
    NewBlockCheck check;
    const auto refuse = [&](Refusal refusal) {
        check.refusal = std::move(refusal);
        return std::move(check);
    };
    const auto malformed = [&](std::string what) {
        check.refusal = {ImageError::gui_data_block_malformed,
                         "gives a GUI-data block the console cannot read as it stands: " + what};
        check.problem = std::move(what);
        return std::move(check);
    };
    const auto size = block.size();
    if (size < kHeaderSize)
        return malformed("it is shorter than its 12-byte header (" + bytes_text(size) + ")");
    if (size > kBlockCapacity)
        return malformed("it takes " + bytes_text(size) + ", more than the " + std::to_string(kBlockCapacity) +
                         " a block may take");
    const std::uint32_t field = load_le24(block.data() + kLengthFieldOffset);
    if (field != size * kLengthFieldUnit)
        return malformed("its length field (" + hex(field) + ") does not state its length (" +
                         bytes_text(size) + ", " + hex(size * kLengthFieldUnit) + " in the field)");
    if (block[kMarksOffset] != kBlockMark || block[kMarksOffset + 1] != kBlockMark)
        return malformed("its bytes 3-4 are not the block's marks 0x80 0x80");
    const std::uint32_t stream2 = load_be32(block.data() + kStream2OffsetField);
    if (stream2 < kHeaderSize || stream2 > size)
        return malformed("its stream 2 offset (" + hex(stream2) + ") lies outside it");
    if (stream2 % kStreamAlignment != 0 || size % kStreamAlignment != 0)
        return malformed("its streams are not padded to whole 4-byte words");
    if (Unreadable problem = unreadable_block_problem(block); !problem.reason.empty()) {
        check.problem = problem.reason;
        return refuse({ImageError::gui_data_unreadable, problem.reason + (problem.ask ? kAskTheFile : "")});
    }
    if (const Error error = read_tree_as_the_console_does(block.subspan(kHeaderSize, stream2 - kHeaderSize),
                                                          kLitLenSymbols, kLitLenSymbolBits, kLitLenTreeErrors);
        error != Error::none)
        return malformed(std::string("the console's tree reader cannot read its literal/length tree (") +
                         error_message(error) + ")");
    if (const Error error = read_tree_as_the_console_does(block.subspan(stream2), kDistanceSymbols,
                                                          kDistanceSymbolBits, kDistanceTreeErrors);
        error != Error::none)
        return malformed(std::string("the console's tree reader cannot read its distance tree (") +
                         error_message(error) + ")");
    Decoded decoded = decode_slot(block, keep_data);
    if (decoded.error != Error::none)
        return malformed(std::string("it does not decode (") + error_message(decoded.error) + ")");
    check.data = std::move(decoded.bytes);
    return check;
}

BlockResult finish_gui_block(std::span<const std::uint8_t> gui_data, Compression compression,
                             std::vector<std::uint8_t> block, std::vector<std::string> warnings)
{
    BlockResult result;
    const auto refuse = [&](Refusal refusal) {
        result.error = refusal.error;
        result.message = std::move(refusal.message);
        return std::move(result);
    };
    if (block.size() >= kHeaderSize && !plain_reader_reads_trees(block))
        return refuse(unreadable_refusal(gui_data, compression, block, result.smallest_block_length));
    NewBlockCheck check = check_new_block(block, true);
    if (!check.refusal.ok())
        return refuse({ImageError::internal_error,
                       "internal error: the compressor made a block the console cannot read as it stands: " +
                           check.problem});
    // Decoding the new block before anything is written catches a
    // compressor fault before it can reach a firmware image.
    if (!std::equal(check.data.begin(), check.data.end(), gui_data.begin(), gui_data.end()))
        return refuse({ImageError::internal_error, "internal error: the new block does not decode to the GUI data"});
    result.block = std::move(block);
    result.warnings = std::move(warnings);
    return result;
}

namespace {

// make_gui_block, throwing std::bad_alloc.
BlockResult make_block(std::span<const std::uint8_t> gui_data, Compression compression)
{
    BlockResult result;
    const auto refuse = [&](Refusal refusal) {
        result.error = refusal.error;
        result.message = std::move(refusal.message);
        return std::move(result);
    };
    if (gui_data.size() > kMaxGuiDataSize)
        return refuse(gui_data_size_refusal(gui_data.size()));
    const Survey survey = survey_image(gui_data, false, false);
    if (survey.ok())
        return refuse({ImageError::gui_data_is_image, "is a firmware image, not GUI data: the image comes first"});
    std::vector<std::string> warnings;
    if (std::string warning = other_file_warning_text(gui_data); !warning.empty())
        warnings.push_back(std::move(warning));
    // The compressor's room is left as allocated where the library can: a
    // block takes a fraction of it, and clearing all of it would touch
    // every page (the page's WebAssembly library clears it).
#if defined(__cpp_lib_smart_ptr_for_overwrite) && __cpp_lib_smart_ptr_for_overwrite >= 202002L
    const std::unique_ptr<std::uint8_t[]> room = std::make_unique_for_overwrite<std::uint8_t[]>(kBlockCapacity);
#else
    const std::unique_ptr<std::uint8_t[]> room = std::make_unique<std::uint8_t[]>(kBlockCapacity);
#endif
    const Result<std::uint32_t> length =
        compress_with(compression, std::span<std::uint8_t>(room.get(), kBlockCapacity), gui_data);
    throw_if_out_of_memory(length.error);
    switch (length.error) {
    case Error::none:
        break;
    case Error::stream_size_mismatch:  // its message says it is an internal error
        return refuse({ImageError::internal_error, error_message(length.error)});
    default:
        return refuse(incompressible_refusal(gui_data, compression, length, result.smallest_block_length));
    }
    std::vector<std::uint8_t> block(room.get(), room.get() + length.value);
    return finish_gui_block(gui_data, compression, std::move(block), std::move(warnings));
}

}  // namespace

BlockResult make_gui_block(std::span<const std::uint8_t> gui_data, Compression compression) noexcept
{
    return guarded<BlockResult>(kNoMemoryToCompress,
                                [&](BlockResult& result) { result = make_block(gui_data, compression); });
}

}  // namespace fwgui
