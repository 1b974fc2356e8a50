// The plain decoder, kept to check the fast one: it follows the tree one bit
// at a time and tests every bound at every step.
//
// Each tree is rebuilt into two child tables indexed by internal node id: ids
// below the alphabet size are symbols, ids from the alphabet size up are
// internal nodes, handed out in pre-order so the root gets the first one. A
// symbol is decoded by walking from the root, one bit per step.
//
// Two kinds of tree have no internal node at all: a single leaf (written for
// an alphabet in which one symbol occurs) decodes as a code of length 0, and
// an empty stream (written for an alphabet that never occurs) holds no tree.
// Trees are therefore read only when their first symbol is needed, so that a
// block without matches never asks for its absent distance tree.
//
// Every read is bounded: the header by the block span, stream 1 by the start
// of stream 2, stream 2 by the end of the span; tree size and nesting by the
// child tables and the pending stack; matches by the output produced so far
// and the declared size.
#include "reference_decoder.h"

#include <vector>

#include "bit_reader.h"
#include "byte_order.h"
#include "format.h"

namespace fwgui::test {
namespace {

constexpr std::uint16_t kRightPending = 0x8000;
constexpr std::uint16_t kLeftPending = 0x4000;
constexpr std::uint16_t kPendingIdMask = 0x3FFF;

struct TreeErrors {
    Error truncated;
    Error too_many_nodes;
    Error too_deep;
    Error codes_truncated;
};

constexpr TreeErrors kLitLenErrors{
    Error::litlen_tree_truncated,
    Error::litlen_tree_too_many_nodes,
    Error::litlen_tree_too_deep,
    Error::stream1_truncated,
};
constexpr TreeErrors kDistanceErrors{
    Error::distance_tree_truncated,
    Error::distance_tree_too_many_nodes,
    Error::distance_tree_too_deep,
    Error::stream2_truncated,
};

struct DecodeTree {
    std::uint32_t first_internal_id = 0;
    std::uint32_t root_id = 0;
    std::vector<std::uint32_t> left;   // indexed by internal id
    std::vector<std::uint32_t> right;
    unsigned symbol_width = 0;
    BitReader reader;
    bool loaded = false;
    const TreeErrors* errors = nullptr;
};

DecodeTree make_tree(std::uint32_t alphabet_size, unsigned width, const TreeErrors& errors,
                     std::span<const std::uint8_t> stream)
{
    DecodeTree tree;
    tree.first_internal_id = alphabet_size;
    tree.left.assign(2 * alphabet_size, 0);
    tree.right.assign(2 * alphabet_size, 0);
    tree.symbol_width = width;
    tree.reader = bit_reader_over(stream);
    tree.errors = &errors;
    return tree;
}

// Rebuilds the child tables from the pre-order serialization. The stack holds
// one entry per child still to come; a completed node becomes the value that
// settles its parent's pending entry.
Error read_tree(DecodeTree& tree)
{
    std::uint16_t pending[kPendingStackSize];
    unsigned depth = 0;
    std::uint32_t next_id = tree.first_internal_id;
    for (;;) {
        const std::uint32_t bit = bit_reader_get(tree.reader, 1);
        if (tree.reader.overrun)
            return tree.errors->truncated;
        if (bit == 1) {
            if (next_id >= tree.left.size())
                return tree.errors->too_many_nodes;
            if (depth + 2 > kPendingStackSize)
                return tree.errors->too_deep;
            pending[depth++] = static_cast<std::uint16_t>(next_id | kRightPending);
            pending[depth++] = static_cast<std::uint16_t>(next_id | kLeftPending);
            ++next_id;
            continue;
        }
        std::uint32_t value = bit_reader_get(tree.reader, tree.symbol_width);
        if (tree.reader.overrun)
            return tree.errors->truncated;
        if (depth == 0) {  // a lone leaf: its symbol takes no bits
            tree.root_id = value;
            return Error::none;
        }
        for (;;) {
            const std::uint16_t entry = pending[--depth];
            const std::uint32_t id = entry & kPendingIdMask;
            if (entry & kLeftPending) {
                tree.left[id] = value;
                break;
            }
            tree.right[id] = value;
            if (depth == 0) {
                tree.root_id = id;
                return Error::none;
            }
            value = id;
        }
    }
}

Result<std::uint32_t> decode_symbol(DecodeTree& tree)
{
    if (!tree.loaded) {
        if (const Error error = read_tree(tree); error != Error::none)
            return failure<std::uint32_t>(error);
        tree.loaded = true;
    }
    std::uint32_t node = tree.root_id;
    while (node >= tree.first_internal_id)
        node = bit_reader_get(tree.reader, 1) ? tree.right[node] : tree.left[node];
    if (tree.reader.overrun)
        return failure<std::uint32_t>(tree.errors->codes_truncated);
    return success(node);
}

}  // namespace

Result<std::uint32_t> reference_decompress(std::span<std::uint8_t> dest,
                                           std::span<const std::uint8_t> block)
{
    const Result<std::uint32_t> declared = gui_block_decoded_size(block);
    if (!declared.ok())
        return declared;
    const std::uint32_t size = declared.value;
    if (dest.size() < size)
        return failure<std::uint32_t>(Error::destination_too_small);
    const std::uint32_t stream2_offset = load_be32(block.data() + kStream2OffsetField);
    if (stream2_offset < kHeaderSize || stream2_offset > block.size())
        return failure<std::uint32_t>(Error::stream2_offset_outside_block);

    DecodeTree litlen = make_tree(kLitLenSymbols, kLitLenSymbolBits, kLitLenErrors,
                                  block.subspan(kHeaderSize, stream2_offset - kHeaderSize));
    DecodeTree distance = make_tree(kDistanceSymbols, kDistanceSymbolBits, kDistanceErrors,
                                    block.subspan(stream2_offset));

    std::uint32_t pos = 0;
    while (pos < size) {
        const Result<std::uint32_t> symbol = decode_symbol(litlen);
        if (!symbol.ok())
            return symbol;
        if (symbol.value < kFirstLengthSymbol) {
            dest[pos++] = static_cast<std::uint8_t>(symbol.value);
            continue;
        }
        const Result<std::uint32_t> distance_symbol = decode_symbol(distance);
        if (!distance_symbol.ok())
            return distance_symbol;
        const std::uint32_t length = symbol.value - kLengthSymbolBias;
        const std::uint32_t dist = distance_symbol.value + 1;
        if (dist > pos)
            return failure<std::uint32_t>(Error::match_before_start);
        if (length > size - pos)
            return failure<std::uint32_t>(Error::match_past_declared_size);
        for (std::uint32_t k = 0; k < length; ++k, ++pos)
            dest[pos] = dest[pos - dist];
    }
    return success(pos);
}

}  // namespace fwgui::test
