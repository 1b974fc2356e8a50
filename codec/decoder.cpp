// Decoder for the compressed GUI-data block.
//
// Each tree is read into two child tables indexed by internal node id (ids
// below the alphabet size are symbols; internal nodes are numbered in
// pre-order from the alphabet size up, so the root gets the first id), and,
// as it is read, into a decode table indexed by the next bits of the stream
// (12 for literals and lengths, 13 for distances), which gives, for every
// code that short, its symbol and length in one step; a longer code finds a
// link there to a subtable indexed by the bits that follow (see
// add_subtables, which the child tables serve). The subtables of a tree
// share a fixed budget of entries: a code that reaches past them is followed
// through the child tables a bit at a time, so no tree, however deep, makes
// the decoder allocate more than fixed tables. Where a literal's code and the
// code after it fit the literal/length table's bits together, its entry
// holds both (two literals, or a literal and a match length), so that the
// hot loop takes the pair in one look-up (join_literal_pairs).
//
// Bits come from a 64-bit buffer, most significant bit next, refilled eight
// bytes at a time while eight bytes remain in the stream and a byte at a time
// near its end. Past the end the buffer is fed zero bytes and counts them, so
// the hot loop needs no bounds test for codes that fit the lookup table:
// after each symbol that may have run past the end (every symbol near the
// end, every long code anywhere) the stream is checked for having used more
// bits than it holds.
//
// Two kinds of tree have no internal node: a single leaf (written for an
// alphabet in which one symbol occurs) decodes as a code of length 0, and an
// empty stream (written for an alphabet that never occurs) holds no tree.
// Trees are therefore read when their first symbol is needed, so that a block
// without matches never asks for its absent distance tree.
//
// Every failure is reported with the same reason, in the same order, as by
// the plain decoder in the tests that checks every bound at every bit; the
// decoder fuzzer holds the two to it. Nothing is written past the declared
// size, whatever room the destination has.
#include <fwgui/gui_block.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "byte_order.h"
#include "format.h"

namespace fwgui {
namespace {

// Lookup table index widths: literal/length codes are mostly short; the
// distance alphabet is four times larger and its codes run longer.
constexpr unsigned kLitLenTableBits = 12;
constexpr unsigned kDistanceTableBits = 13;
// A table entry is a symbol, or (for codes longer than the table's bits) a
// link to the subtable that the next bits index, or a walk:
//   symbol: bits 0-7 the code's length at this level, bits 8-19 the symbol,
//           so that a literal entry is below 256 << 8 and the hot loop takes
//           one comparison to tell it, and one shift by the entry's low byte
//           to consume it;
//   link:   bit 31 set, bits 0-3 the subtable's index bits, bits 4-29 where
//           the subtable starts;
//   walk:   bits 31 and 30 set, bits 4-29 the internal node the code has
//           reached, from which it is followed a bit at a time.
// A link or a walk takes all the bits that index its table.
constexpr std::uint32_t kEntryLengthMask = 0xFF;
constexpr unsigned kEntrySymbolShift = 8;
constexpr std::uint32_t kEntryLink = 0x80000000u;
constexpr std::uint32_t kEntryWalk = 0x40000000u;
constexpr std::uint32_t kLinkBitsMask = 0xF;
// The literal/length tree's entries say what to write rather than which
// symbol: a symbol entry of its tables holds one literal, one match length,
// or (in the first table, where the codes fit its bits together) a literal
// and the symbol after it:
//   bits 0-7 the bits of the whole entry, bits 8-15 a literal, bits 16-23 a
//   second literal or a match's length - 3, bits 24-25 how many literals
//   the entry writes (0 to 2), bits 26-29 the first code's length (in a
//   subtable, its length at that level), bit 30 set where the entry ends
//   with a match.
// So every entry below kLitEntryMatch writes only literals, two bytes at
// once: the second byte of a lone literal is overwritten by the next item.
constexpr unsigned kLitEntryCountShift = 24;
constexpr std::uint32_t kLitEntryCountMask = 3;
constexpr unsigned kLitEntryFirstShift = 26;
constexpr std::uint32_t kLitEntryFirstMask = 0xF;
constexpr std::uint32_t kLitEntryMatch = 1u << 30;
static_assert(kLitEntryMatch == kEntryWalk && kLitEntryMatch < kEntryLink,
              "links are told first; a match's entry is not one");
static_assert(kMaxMatch - kMinMatch <= 0xFF && kFirstLengthSymbol + 0xFF < kLitLenSymbols + 1);
constexpr unsigned kLinkOffsetShift = 4;
constexpr std::uint32_t kLinkOffsetMask = (1u << 26) - 1;
// Subtables index at most 12 bits: a code of n bits past the first table
// takes about n / 12 more look-ups. A subtable indexes no more bits than its
// subtree is deep.
constexpr unsigned kSubtableBits = 12;
// The subtables of one tree hold at most this many entries in all. Trees
// that Huffman's construction gives from real data need few or none (a
// code as long as the first table and a subtable is one symbol in millions
// or more); a tree made to need more, deep spines above all, has its
// deepest codes followed bit by bit instead of its tables growing with it.
constexpr std::uint32_t kSubtableBudget = 1u << 13;

// A refill leaves at least this many valid bits in the buffer.
constexpr unsigned kRefillBits = 56;

// Symbols fit an entry's bits below the link bit.
static_assert(kDistanceSymbols - 1 <= (kEntryLink - 1) >> kEntrySymbolShift);
// A table look-up, and a tree node (its bit and a symbol), come from one refill.
static_assert(kLitLenTableBits <= kRefillBits && kDistanceTableBits <= kRefillBits);
static_assert(1 + kDistanceSymbolBits <= kRefillBits && 1 + kLitLenSymbolBits <= kRefillBits);
// A code's length at one level fits an entry's low byte; a link's fields fit
// theirs: a level's bits in 4, the end of the subtables, and every internal
// node id, in 26; a symbol stays below the walk bit.
static_assert(kDistanceTableBits <= kEntryLengthMask && kSubtableBits <= kLinkBitsMask);
static_assert((1u << kDistanceTableBits) + kSubtableBudget <= kLinkOffsetMask);
static_assert(2 * kDistanceSymbols <= kLinkOffsetMask);
static_assert(kDistanceSymbols - 1 <= (kEntryWalk - 1) >> kEntrySymbolShift);
static_assert(kSubtableBits <= kRefillBits);

struct StreamErrors {
    Error tree_truncated;
    Error too_many_nodes;
    Error too_deep;
    Error codes_truncated;
};

constexpr StreamErrors kLitLenErrors{
    Error::litlen_tree_truncated,
    Error::litlen_tree_too_many_nodes,
    Error::litlen_tree_too_deep,
    Error::stream1_truncated,
};
constexpr StreamErrors kDistanceErrors{
    Error::distance_tree_truncated,
    Error::distance_tree_too_many_nodes,
    Error::distance_tree_too_deep,
    Error::stream2_truncated,
};

// What a match copied in whole words may write past the match's end.
constexpr std::uint32_t kCopySlack = 40;

// Output room the hot loop keeps ahead of it: the longest match plus what a
// copy in whole words may write past its end.
constexpr std::uint32_t kSafeRoom = kMaxMatch + 64;
static_assert(kSafeRoom >= kMaxMatch + kCopySlack, "the hot loop's copies must always have their room");

struct BitBuffer {
    const std::uint8_t* start = nullptr;
    const std::uint8_t* next = nullptr;
    const std::uint8_t* end = nullptr;
    std::uint64_t bits = 0;        // the next bit in bit 63
    unsigned count = 0;            // valid bits in `bits`, at most 63
    std::uint32_t zero_bytes = 0;  // zeros fed past the end of the stream
};

// Leaves at least 56 valid bits. The fast path may also leave, below the
// valid bits, some bits of the following byte: those are the stream's true
// bits, so loading them again later changes nothing. With count below 64,
// count | 56 is count plus the 8 bits of each whole byte that fits.
static_assert(kRefillBits == 56, "refill_unchecked's arithmetic rests on 56 = 0b111000");
inline void refill_unchecked(BitBuffer& in)
{
    in.bits |= load_be64(in.next) >> in.count;
    in.next += (63 - in.count) >> 3;
    in.count |= kRefillBits;
}

inline void refill(BitBuffer& in)
{
    if (in.end - in.next >= 8) {
        refill_unchecked(in);
        return;
    }
    while (in.count < kRefillBits) {
        std::uint64_t byte = 0;
        if (in.next < in.end)
            byte = *in.next++;
        else
            ++in.zero_bytes;
        in.bits |= byte << (kRefillBits - in.count);
        in.count += 8;
    }
}

inline void consume(BitBuffer& in, unsigned n)
{
    in.bits <<= n;
    in.count -= n;
}

// Bits taken from the stream so far, zeros fed past its end included.
inline std::uint64_t bits_taken(const BitBuffer& in)
{
    const std::uint64_t fed = static_cast<std::uint64_t>(in.next - in.start) + in.zero_bytes;
    return fed * 8 - in.count;
}

inline bool overran(const BitBuffer& in)
{
    return in.zero_bytes != 0 && bits_taken(in) > static_cast<std::uint64_t>(in.end - in.start) * 8;
}

// Bytes of the stream that hold bits taken from it so far.
std::uint32_t bytes_used(const BitBuffer& in)
{
    return static_cast<std::uint32_t>((bits_taken(in) + 7) / 8);
}

// An allocator that leaves new elements uninitialized, for tables in which
// every entry is written before it is read: a tree read from the stream is
// full (every internal node has two children), so its leaves and links cover
// every index of every table.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// One alphabet's decode table: the tree's child tables and the table of
// entries by the next bits, and the view of them that the loops read. The
// hot loop keeps each stream's BitBuffer in a local variable and hands it to
// the slow paths by value, so that the compiler can keep it in registers:
// stores of output bytes could otherwise alias it.
struct DecodeTable {
    std::uint32_t first_internal_id = 0;
    unsigned symbol_width = 0;
    const StreamErrors* errors = nullptr;
    // The children of internal node id at 2 (id - first_internal_id), left
    // then right, and after them a slot for the root; allocated when the tree
    // is read and not cleared, as every entry read is written first.
    std::vector<std::uint32_t, UninitializedAllocator<std::uint32_t>> children;
    unsigned table_bits = 0;
    // By the next table_bits bits, then the subtables: allocated once, with
    // room for the subtable budget, so that it never moves.
    std::vector<std::uint32_t, UninitializedAllocator<std::uint32_t>> table;
    std::uint32_t internal_end = 0;      // one past the last internal id read
    unsigned shortest = 0;               // the shortest code's length
};

// Where read_tree puts the root.
std::uint32_t root_slot_of(const DecodeTable& tables)
{
    return 2 * tables.first_internal_id;
}

// A child (side 0 left, 1 right) of internal node id.
std::uint32_t child_of(const DecodeTable& tables, std::uint32_t id, unsigned side)
{
    return tables.children[2 * (id - tables.first_internal_id) + side];
}

struct CodeView {
    unsigned table_bits = 0;
    const std::uint32_t* table = nullptr;
    const std::uint32_t* children = nullptr;  // for walks
    std::uint32_t first_internal_id = 0;
};

void set_up(DecodeTable& tables, std::uint32_t size, unsigned width, unsigned table_bits,
            const StreamErrors& errors)
{
    tables.first_internal_id = size;
    tables.table_bits = table_bits;
    tables.symbol_width = width;
    tables.errors = &errors;
}

BitBuffer bit_buffer_over(std::span<const std::uint8_t> stream)
{
    BitBuffer in;
    in.start = in.next = stream.data();
    in.end = stream.data() + stream.size();
    return in;
}

// The entry of a symbol whose code takes `depth` bits at its table's level,
// in its alphabet's form.
inline std::uint32_t symbol_entry(std::uint32_t alphabet, std::uint32_t symbol, unsigned depth)
{
    if (alphabet != kLitLenSymbols)
        return symbol << kEntrySymbolShift | depth;
    // The code's length at this level also goes where a joined entry keeps
    // its first code's (for join_literal_pairs).
    const std::uint32_t first = depth << kLitEntryFirstShift;
    if (symbol < kFirstLengthSymbol)
        return symbol << kEntrySymbolShift | 1u << kLitEntryCountShift | first | depth;
    return (symbol - kFirstLengthSymbol) << 16 | kLitEntryMatch | first | depth;
}

// Puts a leaf reached at `depth` by `code` into a table of `bits` index bits:
// it covers every index that starts with its code.
void place_leaf(std::uint32_t* table, unsigned bits, std::uint32_t alphabet, std::uint32_t symbol, unsigned depth,
                std::uint32_t code)
{
    const unsigned spare = bits - depth;
    std::fill_n(table + (code << spare), std::size_t{1} << spare, symbol_entry(alphabet, symbol, depth));
}

// Fills the first table's entries for one leaf, which in pre-order come
// right after those of the leaf before: whole groups of kFillGroup entries
// are written, so that leaves deep in the table (one to four entries each,
// most of them) take the same path whatever their depth; entries written past
// the leaf's own belong to nodes that come later and are overwritten by
// them, and the table has kFillGroup - 1 entries of room past its end.
constexpr std::size_t kFillGroup = 8;

inline void fill_first_table(std::uint32_t* first, std::size_t count, std::uint32_t entry)
{
    std::size_t k = 0;
    do {
        for (std::size_t j = 0; j < kFillGroup; ++j)
            first[k + j] = entry;
        k += kFillGroup;
    } while (k < count);
}

// A node whose subtree goes on past a table: its link goes in `slot`.
struct SubtableRoot {
    std::uint32_t node;
    std::uint32_t slot;
};

// Rebuilds the child tables from the pre-order serialization and returns the
// root (a symbol for a lone leaf).
//
// Each node is read into a slot that its parent left for it: the stack holds
// the slots still to be filled, with the depth of the node that fills each,
// and the next node takes the top one. An internal node stacks its right
// child's slot, then its left child's, which the next node fills. So a leaf
// costs one pop, where settling the pending entries of the format's own
// reader (each completed node settles its parent) takes a loop whose length
// the tree decides at every leaf. That reader's stack holds, before each
// node, two entries for each ancestor whose left subtree the node is in and
// one for each whose right subtree it is in: the node's depth plus the slots
// stacked here. Its limit is applied to that sum, so that both readers
// refuse the same trees.
//
// The first table is filled as the nodes arrive. In pre-order, the nodes
// that end a path within the table's bits (leaves at most that deep, and
// internal nodes exactly that deep) come in the order of their codes, and
// each covers the indexes that start with its code: so each takes the next
// 2^(bits - depth) entries, and together they fill the table exactly. An
// internal node at the table's depth leaves its entry, the link to its
// subtable, to add_subtables, and is listed in `deep`.
Result<std::uint32_t> read_tree(DecodeTable& tables, BitBuffer& in, std::vector<SubtableRoot>& deep)
{
    const StreamErrors& errors = *tables.errors;
    const unsigned bits = tables.table_bits;
    const std::uint32_t first = tables.first_internal_id;
    std::uint32_t* const table = tables.table.data();
    std::uint32_t* const children = tables.children.data();
    const std::uint32_t root_slot = root_slot_of(tables);
    std::uint32_t filled = 0;
    std::uint32_t slots[kPendingStackSize];
    std::uint16_t depths[kPendingStackSize];
    slots[0] = root_slot;
    depths[0] = 0;
    unsigned stacked = 1;
    std::uint32_t next_id = first;
    const unsigned leaf_bits = 1 + tables.symbol_width;
    unsigned shortest = ~0u;
    while (stacked > 0) {
        --stacked;
        const std::uint32_t slot = slots[stacked];
        const unsigned depth = depths[stacked];
        // Each node is read whole from a buffer holding at least its bits: an
        // internal node's 1, or a leaf's 0 and symbol in one step. A node cut
        // short is reported the same either way: a missing bit reads as 0.
        if (in.count < leaf_bits)
            refill(in);
        if (in.bits >> 63) {
            consume(in, 1);
            if (overran(in))
                return failure<std::uint32_t>(errors.tree_truncated);
            if (next_id >= 2 * first)
                return failure<std::uint32_t>(errors.too_many_nodes);
            if (depth + stacked + 2 > kPendingStackSize)
                return failure<std::uint32_t>(errors.too_deep);
            if (depth == bits) {
                if (deep.capacity() == 0)  // each internal node is listed at most once, here or by add_subtables
                    deep.reserve(first);
                deep.push_back(SubtableRoot{next_id, filled++});
            }
            const std::uint32_t left_slot = 2 * (next_id - first);
            slots[stacked] = left_slot + 1;
            slots[stacked + 1] = left_slot;
            depths[stacked] = depths[stacked + 1] = static_cast<std::uint16_t>(depth + 1);
            stacked += 2;
            children[slot] = next_id++;
            continue;
        }
        const std::uint32_t value = static_cast<std::uint32_t>(in.bits >> (64 - leaf_bits));  // the 0 bit is on top
        consume(in, leaf_bits);
        if (overran(in))
            return failure<std::uint32_t>(errors.tree_truncated);
        shortest = std::min(shortest, depth);
        if (depth <= bits) {
            fill_first_table(table + filled, std::size_t{1} << (bits - depth), symbol_entry(first, value, depth));
            filled += 1u << (bits - depth);
        }
        children[slot] = value;
    }
    tables.internal_end = next_id;
    tables.shortest = shortest;
    return success(children[root_slot]);
}
static_assert(kPendingStackSize < 0x10000, "a node's depth fits its stack entry");

// Heights of the internal nodes (by id - first): children come after their
// parent in pre-order, so one backward pass settles them.
std::vector<std::uint16_t> node_heights(const DecodeTable& tables)
{
    const std::uint32_t first = tables.first_internal_id;
    std::vector<std::uint16_t> heights(tables.internal_end - first);
    const auto height = [&](std::uint32_t node) { return node < first ? 0 : heights[node - first]; };
    for (std::uint32_t id = tables.internal_end; id-- > first;)
        heights[id - first] =
            static_cast<std::uint16_t>(1 + std::max(height(child_of(tables, id, 0)), height(child_of(tables, id, 1))));
    return heights;
}

// Gives every node that reaches past a table a subtable, indexed by as many
// of the next bits as its subtree is deep (at most kSubtableBits), filled as
// the first table is: leaves cover the indexes that start with their code,
// nodes that reach further get links of their own. Every look-up then takes
// up to kSubtableBits bits of a long code at once. The nodes are taken in
// the order they are found, so shallower ones (more frequent codes) first,
// while the budget lasts; a node past it gets a walk entry instead.
void add_subtables(DecodeTable& tables, std::vector<SubtableRoot>& roots)
{
    const std::uint32_t first = tables.first_internal_id;
    const std::vector<std::uint16_t> heights = node_heights(tables);
    const std::size_t budget_end = (std::size_t{1} << tables.table_bits) + kSubtableBudget;
    struct Step {
        std::uint32_t node;
        std::uint32_t code;
        unsigned depth;
    };
    // The walk of a subtable's nodes keeps at most one node a level.
    std::array<Step, kSubtableBits + 1> stack;
    for (std::size_t next = 0; next < roots.size(); ++next) {
        const SubtableRoot root = roots[next];
        const unsigned bits = std::min<unsigned>(kSubtableBits, heights[root.node - first]);
        const auto offset = static_cast<std::uint32_t>(tables.table.size());
        if (offset + (std::size_t{1} << bits) > budget_end) {
            tables.table[root.slot] = kEntryLink | kEntryWalk | root.node << kLinkOffsetShift;
            continue;
        }
        tables.table.resize(offset + (std::size_t{1} << bits));  // inside the capacity: the table stays put
        tables.table[root.slot] = kEntryLink | offset << kLinkOffsetShift | bits;
        stack[0] = Step{root.node, 0, 0};
        for (std::size_t stacked = 1; stacked > 0;) {
            const Step step = stack[--stacked];
            for (const std::uint32_t side : {0u, 1u}) {
                const std::uint32_t child = child_of(tables, step.node, side);
                const std::uint32_t code = step.code << 1 | side;
                const unsigned depth = step.depth + 1;
                if (child < first)
                    place_leaf(tables.table.data() + offset, bits, first, child, depth, code);
                else if (depth == bits)
                    roots.push_back(SubtableRoot{child, offset + code});  // inside the capacity reserved
                else
                    stack[stacked++] = Step{child, code, depth};
            }
        }
    }
}

// Joins, in the literal/length tree's first table, each literal with the
// symbol after it where both codes fit the table's bits. A literal of l bits
// fills the 2^(bits - l) entries from a multiple of that number, and the
// entry at its k-th holds, after the literal's code, the code that starts
// with the bits of k: the one of the entry at k << l, whenever that code
// takes at most the bits left. An entry joined already still holds its first
// symbol where a lone one has it, and that symbol's length in bits 26-29 as
// every entry of the first table does. Only literals that leave room for the
// shortest code are visited, and their entries with no branch on what the
// next code is: those come in no order a predictor could learn.
void join_literal_pairs(DecodeTable& tables)
{
    std::uint32_t* const table = tables.table.data();
    const unsigned bits = tables.table_bits;
    const std::uint32_t size = 1u << bits;
    for (std::uint32_t i = 0; i < size;) {
        const std::uint32_t entry = table[i];
        if (entry & kEntryLink) {
            ++i;
            continue;
        }
        const unsigned first = entry & kEntryLengthMask;
        const std::uint32_t run = 1u << (bits - first);
        if (entry >= kLitEntryMatch || first == 0 || first + tables.shortest > bits) {
            i += run;
            continue;
        }
        const std::uint32_t literal = (entry & 0xFF00) | first << kLitEntryFirstShift;
        for (std::uint32_t k = 0; k < run; ++k) {
            const std::uint32_t next = table[k << first];
            const unsigned second = next >> kLitEntryFirstShift & kLitEntryFirstMask;
            const bool joins = (next & kEntryLink) == 0 && first + second <= bits;
            const bool literal_next = (next >> kLitEntryCountShift & kLitEntryCountMask) != 0;
            const std::uint32_t pair =
                literal | (first + second) |
                (literal_next ? (next & 0xFF00) << 8 | 2u << kLitEntryCountShift
                              : (next & 0xFF0000) | kLitEntryMatch | 1u << kLitEntryCountShift);
            table[i + k] = joins ? pair : entry;
        }
        i += run;
    }
}
static_assert(kLitLenTableBits <= kLitEntryFirstMask && kSubtableBits <= kLitEntryFirstMask,
              "a code's length at its level fits its field");

struct TreeLoad {
    BitBuffer in;
    CodeView view;
    Error error = Error::none;
};

[[gnu::noinline]] TreeLoad load_tree(DecodeTable& tables, BitBuffer in)
{
    TreeLoad load;
    const std::size_t first_table = std::size_t{1} << tables.table_bits;
    tables.children.resize(root_slot_of(tables) + 1);
    tables.table.reserve(first_table + kSubtableBudget);
    tables.table.resize(first_table + kFillGroup - 1);
    std::vector<SubtableRoot> deep;
    const Result<std::uint32_t> root = read_tree(tables, in, deep);
    load.in = in;
    if (!root.ok()) {
        load.error = root.error;
        return load;
    }
    tables.table.resize(first_table);  // subtables go right after the first table
    if (!deep.empty())
        add_subtables(tables, deep);
    if (tables.first_internal_id == kLitLenSymbols)
        join_literal_pairs(tables);
    load.view = CodeView{tables.table_bits, tables.table.data(), tables.children.data(), tables.first_internal_id};
    return load;
}
static_assert(kSubtableBudget >= kFillGroup - 1, "the first table's fill may run into the subtables' room");

// The most a decode allocates: each tree's child tables and decode table,
// and, while a tree is read, its list of subtable roots and the heights of
// its internal nodes (at most one of each per symbol of the alphabet).
constexpr std::size_t tree_bytes(std::size_t symbols, unsigned table_bits)
{
    const std::size_t children = 2 * symbols + 1;
    const std::size_t entries = (std::size_t{1} << table_bits) + kSubtableBudget;
    return (children + entries) * sizeof(std::uint32_t);
}
constexpr std::size_t reading_bytes(std::size_t symbols)
{
    return symbols * (sizeof(SubtableRoot) + sizeof(std::uint16_t));
}
static_assert(tree_bytes(kLitLenSymbols, kLitLenTableBits) + tree_bytes(kDistanceSymbols, kDistanceTableBits) +
                      std::max(reading_bytes(kLitLenSymbols), reading_bytes(kDistanceSymbols)) <=
                  kDecoderMemoryBound,
              "the promise in gui_block.h holds");

// Reads the tree the first time its alphabet is needed. The buffer goes to
// the cold path by value, so that the hot loop's copy never has its address
// taken.
inline Error ensure_tree(DecodeTable& tables, BitBuffer& in, CodeView& view)
{
    if (view.table != nullptr) [[likely]]
        return Error::none;
    const TreeLoad load = load_tree(tables, in);
    if (load.error != Error::none)
        return load.error;
    in = load.in;
    view = load.view;
    return Error::none;
}

// Symbols are looked up from a buffer holding at least table_bits bits; the
// caller checks the stream for overrun afterwards. (Refilling before every
// symbol, rather than when the buffer runs low, spares the hot loop a branch
// that no predictor can learn.)
inline std::uint32_t peek_entry(const CodeView& code, const BitBuffer& in)
{
    return code.table[in.bits >> (64 - code.table_bits)];
}

// Follows a code from the internal node of a walk entry, a bit at a time;
// gives the symbol's entry, whose bits are all taken.
std::uint32_t walk_entry(const CodeView& code, std::uint32_t entry, BitBuffer& in)
{
    std::uint32_t node = entry >> kLinkOffsetShift & kLinkOffsetMask;
    while (node >= code.first_internal_id) {
        if (in.count == 0)
            refill(in);
        const auto bit = static_cast<std::uint32_t>(in.bits >> 63);
        consume(in, 1);
        node = code.children[2 * (node - code.first_internal_id) + bit];
    }
    return symbol_entry(code.first_internal_id, node, 0);
}

// Follows links through subtables to the symbol entry of a long code. Past
// the stream's end the buffer reads zeros; the caller checks for overrun.
inline std::uint32_t long_code_entry(const CodeView& code, std::uint32_t entry, BitBuffer& in)
{
    unsigned taken = code.table_bits;
    do {
        consume(in, taken);
        if (entry & kEntryWalk)
            return walk_entry(code, entry, in);
        taken = entry & kLinkBitsMask;
        if (in.count < taken)
            refill(in);
        entry = code.table[(entry >> kLinkOffsetShift & kLinkOffsetMask) + (in.bits >> (64 - taken))];
    } while (entry & kEntryLink);
    return entry;
}

// The symbol of a looked-up entry, taking its bits from the buffer.
inline std::uint32_t symbol_of(const CodeView& code, std::uint32_t entry, BitBuffer& in)
{
    if (entry & kEntryLink) [[unlikely]]
        entry = long_code_entry(code, entry, in);
    if (code.first_internal_id == kLitLenSymbols) {
        const std::uint32_t count = entry >> kLitEntryCountShift & kLitEntryCountMask;
        if (count == 0) {
            consume(in, entry & kEntryLengthMask);
            return kFirstLengthSymbol + (entry >> 16 & 0xFF);
        }
        const bool joined = count == 2 || (entry & kLitEntryMatch);
        consume(in, joined ? entry >> kLitEntryFirstShift & kLitEntryFirstMask : entry & kEntryLengthMask);
        return entry >> kEntrySymbolShift & 0xFF;
    }
    consume(in, entry & kEntryLengthMask);
    return entry >> kEntrySymbolShift;
}

inline std::uint32_t next_symbol(const CodeView& code, BitBuffer& in)
{
    refill(in);
    return symbol_of(code, peek_entry(code, in), in);
}

// Once the fast loop stops, the careful loop takes this many items before
// the fast loop is tried again: a block made of codes deeper than the fast
// loop decodes would otherwise pay for its entry and exit at every item.
constexpr std::uint32_t kCarefulItems = 32;

struct FastState {
    BitBuffer in1;
    BitBuffer in2;
    std::uint32_t pos;
    Error error;
};

// A distance d below 8 repeats a pattern of d bytes: the eight bytes from
// the match's start are that pattern over and over, and a word of them can
// be stored at every multiple of d. kPatternStep[d] is the largest multiple
// of d that a word covers.
constexpr std::uint8_t kPatternStep[8] = {0, 8, 8, 6, 8, 5, 6, 7};
// Output a copy in whole words needs before it (see repeated_pattern).
constexpr std::uint32_t kPatternRoom = 8;

// The eight bytes of the period-d pattern whose first d bytes are the d
// bytes before dst (little-endian order), d from 1 to 7: the pattern is
// doubled until it fills the word. They are taken from the word that ends
// at dst, which needs eight bytes of output before dst: a load of the bytes
// from dst on would overlap the stores just made there (a literal's, a
// copy's overshoot), and a load that overlaps a recent store only in part
// waits for it to be written. A shift by 8d is at most 56 bits; shifts
// chained past 63 bits leave zero, which ORs in nothing.
inline std::uint64_t repeated_pattern(const std::uint8_t* dst, unsigned distance)
{
    const unsigned bits = 8 * distance;
    std::uint64_t word = load_le64(dst - 8) >> (64 - bits);
    word |= word << bits;                        // 2d bytes
    word |= word << bits << bits;                // 4d bytes
    word |= word << bits << bits << bits << bits;  // 8d bytes
    return word;
}

// The rest of a long match at a short distance: two words at a time, as one
// 16-byte store where they are the same (d of 1, 2 or 4: runs, above all).
inline void copy_pattern_on(std::uint8_t* dst, const std::uint8_t* end, std::uint64_t word, unsigned step)
{
    if (step == 8) {
        std::uint8_t pair[16];
        store_le64(pair, word);
        store_le64(pair + 8, word);
        for (; dst < end; dst += sizeof pair)
            std::memcpy(dst, pair, sizeof pair);
        return;
    }
    for (; dst < end; dst += 2 * step) {
        store_le64(dst, word);
        store_le64(dst + step, word);
    }
}

// Copies a match inside the hot loop, where the output has room for the
// longest match plus kCopySlack: whole 8-byte words are stored, and bytes
// past the match's end are overwritten later. A distance of 8 or more copies
// words that are already complete, the first kFirstCopyWords of them
// whatever the length: most matches are shorter, and their copy then takes
// no loop branch, whose exit a predictor misses at nearly every change of
// length. A shorter distance stores its repeated pattern (built as a
// little-endian word on every host), the first four words whatever the
// length, with no branch on the distance itself (short distances are common
// in pixel data, and mixed with long ones).
constexpr unsigned kFirstCopyWords = 5;
constexpr unsigned kFirstPatternWords = 4;
static_assert(kCopySlack >= 8 * kFirstCopyWords, "the first words may end 37 bytes past a match of 3");
static_assert(kCopySlack >= 8 * (kFirstPatternWords - 1) + 8, "the first pattern words may end 29 bytes past");

inline void copy_match_fast(std::uint8_t* dst, std::uint32_t length, std::uint32_t distance)
{
    const std::uint8_t* src = dst - distance;
    std::uint8_t* const end = dst + length;
    if (distance >= 8) {
        for (unsigned word = 0; word < kFirstCopyWords; ++word)
            std::memcpy(dst + 8 * word, src + 8 * word, 8);
        for (dst += 8 * kFirstCopyWords, src += 8 * kFirstCopyWords; dst < end; dst += 8, src += 8)
            std::memcpy(dst, src, 8);
    } else {
        const std::uint64_t word = repeated_pattern(dst, distance);
        const unsigned step = kPatternStep[distance];
        for (unsigned k = 0; k < kFirstPatternWords; ++k)
            store_le64(dst + k * step, word);
        dst += kFirstPatternWords * step;
        if (dst < end) [[unlikely]]
            copy_pattern_on(dst, end, word, step);
    }
}
static_assert(kCopySlack >= 16, "a pattern's loop may end its stores 15 bytes past the match");

// Copies a match whose bounds have been checked, byte by byte in effect (a
// source that overlaps the destination repeats its last `distance` bytes):
// in whole words where the room past the match allows, else a byte at a
// time, so that nothing is written past `room`.
inline void copy_match(std::uint8_t* out, std::size_t written, std::size_t room, std::uint32_t length,
                       std::uint32_t distance)
{
    if (room >= length + kCopySlack && written >= kPatternRoom) {
        copy_match_fast(out, length, distance);
        return;
    }
    const std::uint8_t* from = out - distance;
    for (std::uint32_t k = 0; k < length; ++k)
        out[k] = from[k];
}

// Up to three literals are decoded from one refill: each takes at most the
// first table's bits, and the look-up after the third still has its bits.
constexpr unsigned kLiteralsPerRefill = 3;
static_assert((kLiteralsPerRefill + 1) * kLitLenTableBits <= kRefillBits);

// The entry that a link in the first table leads to, for the code at the top
// of `bits`, with the first table's bits added to its length: a symbol, or a
// link for a code that goes on past the subtable; a walk stays as it is.
inline std::uint32_t subtable_entry(const CodeView& code, std::uint32_t link, std::uint64_t bits)
{
    if (link & kEntryWalk)  // no subtable: the careful loop follows it
        return link;
    const unsigned index_bits = link & kLinkBitsMask;
    const std::uint32_t entry = code.table[(link >> kLinkOffsetShift & kLinkOffsetMask) +
                                           (bits << code.table_bits >> (64 - index_bits))];
    return entry & kEntryLink ? entry : entry + code.table_bits;
}
static_assert(kDistanceTableBits + kSubtableBits <= kEntryLengthMask);
// A code through one subtable, and the look-up after it, from one refill.
static_assert(kLitLenTableBits + kSubtableBits + kLitLenTableBits <= kRefillBits);
static_assert(kDistanceTableBits + kSubtableBits <= kRefillBits);

// Writes the literals of an entry (one or two, as two bytes) and looks up
// the next entry.
inline void take_literal(std::uint8_t* out, std::uint32_t& pos, std::uint32_t& entry, const CodeView& code,
                         BitBuffer& in)
{
    consume(in, entry & kEntryLengthMask);
    store_le16(out + pos, static_cast<std::uint16_t>(entry >> kEntrySymbolShift));
    pos += entry >> kLitEntryCountShift & kLitEntryCountMask;
    entry = peek_entry(code, in);
}

// The hot loop, for the stretch where stream 1 has eight bytes left before
// each item (so it can neither run dry nor overrun) and the output has room
// for three literals or the longest match plus a copy's overshoot: there only
// the match distance and stream 2, which is read far less often, need checks.
// It stops at the first item for which that no longer holds, and the careful
// loop takes over.
//
// The next literal/length entry is looked up before each refill, from the
// bits left after the current symbol (at least the first table's bits), so
// that the refill's load is not on the path from one look-up to the next.
// The loop is a function of its own, with each stream's buffer in local
// variables, so that the compiler can keep them all in registers.
//
// The caller enters it only with kSafeRoom of output left and kPatternRoom
// bytes written.
[[gnu::noinline]] FastState decode_fast(std::uint8_t* out, std::uint32_t pos, std::uint32_t size,
                                        BitBuffer in1, BitBuffer in2, const std::uint32_t* table1,
                                        const std::uint32_t* table2)
{
    const CodeView code1{kLitLenTableBits, table1};
    const CodeView distance_code{kDistanceTableBits, table2};  // no table until the careful loop reads it
    const std::uint32_t fast_end = size - kSafeRoom;
    const std::uint8_t* const last1 = in1.end - 8;
    refill_unchecked(in1);
    std::uint32_t entry = peek_entry(code1, in1);
    // The next distance's entry is looked up as soon as the one before is
    // taken, so that a match finds it ready. Its bits must be the stream's
    // own (not the zeros fed past its end) and enough for a code through
    // one subtable.
    constexpr unsigned kDistanceLookupBits = kDistanceTableBits + kSubtableBits;
    std::uint32_t entry2 = 0;
    bool have2 = false;
    if (distance_code.table != nullptr && in2.zero_bytes == 0) {
        if (in2.end - in2.next >= 8)
            refill_unchecked(in2);
        have2 = in2.count >= kDistanceLookupBits;
        entry2 = peek_entry(distance_code, in2);
    }
    while (pos <= fast_end && in1.next <= last1) {
        if (entry < kLitEntryMatch) {
            take_literal(out, pos, entry, code1, in1);
            if (entry < kLitEntryMatch) {
                take_literal(out, pos, entry, code1, in1);
                if (entry < kLitEntryMatch)
                    take_literal(out, pos, entry, code1, in1);
            }
            refill_unchecked(in1);
            continue;
        }
        // Codes longer than a first table and one subtable (and codes past
        // the subtable budget, followed bit by bit), the first match (which
        // reads the distance tree) and distances from the last eight bytes
        // of stream 2 are left to the careful loop, which takes the item
        // whole: their calls and loops here would cost the loop its
        // registers. Nothing is consumed before the look-ups show that the
        // item stays here.
        if (entry & kEntryLink) [[unlikely]] {
            entry = subtable_entry(code1, entry, in1.bits);
            if (entry & kEntryLink)
                break;
            if (entry < kLitEntryMatch) {
                take_literal(out, pos, entry, code1, in1);
                refill_unchecked(in1);
                continue;
            }
        }
        if (!have2) [[unlikely]]
            break;
        if (entry2 & kEntryLink) [[unlikely]] {
            entry2 = subtable_entry(distance_code, entry2, in2.bits);
            if (entry2 & kEntryLink)
                break;
        }
        consume(in1, entry & kEntryLengthMask);
        out[pos] = static_cast<std::uint8_t>(entry >> kEntrySymbolShift);  // a literal before the match, if any
        pos += entry >> kLitEntryCountShift & kLitEntryCountMask;
        const std::uint32_t length = (entry >> 16 & 0xFF) + kMinMatch;
        entry = peek_entry(code1, in1);
        refill_unchecked(in1);
        consume(in2, entry2 & kEntryLengthMask);
        const std::uint32_t dist = (entry2 >> kEntrySymbolShift) + 1;
        entry2 = peek_entry(distance_code, in2);
        if (in2.end - in2.next >= 8) [[likely]]
            refill_unchecked(in2);
        have2 = in2.count >= kDistanceLookupBits;
        if (dist > pos) [[unlikely]]
            return {in1, in2, pos, Error::match_before_start};
        copy_match_fast(out + pos, length, dist);
        pos += length;
    }
    return {in1, in2, pos, Error::none};
}

Result<std::uint32_t> decode(std::span<std::uint8_t> dest, std::span<const std::uint8_t> block,
                             std::uint32_t& read_extent)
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

    DecodeTable litlen;
    DecodeTable distance;
    set_up(litlen, kLitLenSymbols, kLitLenSymbolBits, kLitLenTableBits, kLitLenErrors);
    set_up(distance, kDistanceSymbols, kDistanceSymbolBits, kDistanceTableBits, kDistanceErrors);
    BitBuffer in1 = bit_buffer_over(block.subspan(kHeaderSize, stream2_offset - kHeaderSize));
    BitBuffer in2 = bit_buffer_over(block.subspan(stream2_offset));
    CodeView code1;
    CodeView code2;

    std::uint8_t* const out = dest.data();
    std::uint32_t pos = 0;
    std::uint32_t careful_items = 0;  // before the fast loop is tried again
    while (pos < size) {
        if (careful_items > 0) {
            --careful_items;
        } else if (code1.table != nullptr && in1.end - in1.next >= 8 && size - pos >= kSafeRoom &&
                   pos >= kPatternRoom) {
            const FastState fast = decode_fast(out, pos, size, in1, in2, code1.table, code2.table);
            if (fast.error != Error::none)
                return failure<std::uint32_t>(fast.error);
            in1 = fast.in1;
            in2 = fast.in2;
            pos = fast.pos;
            if (pos >= size)
                break;
            careful_items = kCarefulItems;
        }
        if (const Error error = ensure_tree(litlen, in1, code1); error != Error::none)
            return failure<std::uint32_t>(error);
        const std::uint32_t symbol = next_symbol(code1, in1);
        if (overran(in1)) [[unlikely]]
            return failure<std::uint32_t>(kLitLenErrors.codes_truncated);
        if (symbol < kFirstLengthSymbol) {
            out[pos++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        if (const Error error = ensure_tree(distance, in2, code2); error != Error::none)
            return failure<std::uint32_t>(error);
        const std::uint32_t dist = next_symbol(code2, in2) + 1;
        if (overran(in2)) [[unlikely]]
            return failure<std::uint32_t>(kDistanceErrors.codes_truncated);
        const std::uint32_t length = symbol - kLengthSymbolBias;
        if (dist > pos)
            return failure<std::uint32_t>(Error::match_before_start);
        if (length > size - pos)
            return failure<std::uint32_t>(Error::match_past_declared_size);
        copy_match(out + pos, pos, size - pos, length, dist);  // nothing past the declared size
        pos += length;
    }
    read_extent = stream2_offset + bytes_used(in2);
    return success(pos);
}

// The decode without its output: the same steps and checks in the same
// order, so that every block gets the same result, but each item only
// advances the position. A literal/length tree that is a single literal
// takes no bits and makes every item that literal: the rest of the block
// is then settled at once, so no block costs time in its declared size.
Result<std::uint32_t> validate(std::span<const std::uint8_t> block, std::uint32_t& read_extent)
{
    const Result<std::uint32_t> declared = gui_block_decoded_size(block);
    if (!declared.ok())
        return declared;
    const std::uint32_t size = declared.value;
    const std::uint32_t stream2_offset = load_be32(block.data() + kStream2OffsetField);
    if (stream2_offset < kHeaderSize || stream2_offset > block.size())
        return failure<std::uint32_t>(Error::stream2_offset_outside_block);

    DecodeTable litlen;
    DecodeTable distance;
    set_up(litlen, kLitLenSymbols, kLitLenSymbolBits, kLitLenTableBits, kLitLenErrors);
    set_up(distance, kDistanceSymbols, kDistanceSymbolBits, kDistanceTableBits, kDistanceErrors);
    BitBuffer in1 = bit_buffer_over(block.subspan(kHeaderSize, stream2_offset - kHeaderSize));
    BitBuffer in2 = bit_buffer_over(block.subspan(stream2_offset));
    CodeView code1;
    CodeView code2;
    std::uint32_t pos = 0;
    while (pos < size) {
        if (code1.table == nullptr) {
            if (const Error error = ensure_tree(litlen, in1, code1); error != Error::none)
                return failure<std::uint32_t>(error);
            const std::uint32_t first = code1.table[0];
            if ((first & kEntryLengthMask) == 0 && first < kLitEntryMatch)  // a lone literal leaf
                break;
        }
        const std::uint32_t symbol = next_symbol(code1, in1);
        if (overran(in1)) [[unlikely]]
            return failure<std::uint32_t>(kLitLenErrors.codes_truncated);
        if (symbol < kFirstLengthSymbol) {
            ++pos;
            continue;
        }
        if (const Error error = ensure_tree(distance, in2, code2); error != Error::none)
            return failure<std::uint32_t>(error);
        const std::uint32_t dist = next_symbol(code2, in2) + 1;
        if (overran(in2)) [[unlikely]]
            return failure<std::uint32_t>(kDistanceErrors.codes_truncated);
        const std::uint32_t length = symbol - kLengthSymbolBias;
        if (dist > pos)
            return failure<std::uint32_t>(Error::match_before_start);
        if (length > size - pos)
            return failure<std::uint32_t>(Error::match_past_declared_size);
        pos += length;
    }
    read_extent = stream2_offset + bytes_used(in2);
    return success(size);
}

}  // namespace

Result<std::uint32_t> gui_block_decoded_size(std::span<const std::uint8_t> block)
{
    if (block.size() < kHeaderSize)
        return failure<std::uint32_t>(Error::header_truncated);
    return success(load_be24(block.data() + kDecodedSizeOffset));
}

Result<std::uint32_t> gui_block_stated_length(std::span<const std::uint8_t> block)
{
    if (block.size() < kHeaderSize)
        return failure<std::uint32_t>(Error::header_truncated);
    const std::uint32_t field = load_le24(block.data() + kLengthFieldOffset);
    if (field % kLengthFieldUnit != 0)
        return failure<std::uint32_t>(Error::length_field_not_multiple_of_4);
    return success(field / kLengthFieldUnit);
}

Result<std::uint32_t> decompress_gui_data(std::span<std::uint8_t> dest, std::span<const std::uint8_t> block)
{
    std::uint32_t ignored;
    return decompress_gui_data(dest, block, ignored);
}

Result<std::uint32_t> decompress_gui_data(std::span<std::uint8_t> dest, std::span<const std::uint8_t> block,
                                          std::uint32_t& read_extent)
{
    try {
        return decode(dest, block, read_extent);
    } catch (const std::bad_alloc&) {
        return failure<std::uint32_t>(Error::out_of_memory);
    }
}

Result<std::uint32_t> validate_gui_data(std::span<const std::uint8_t> block, std::uint32_t& read_extent)
{
    try {
        return validate(block, read_extent);
    } catch (const std::bad_alloc&) {
        return failure<std::uint32_t>(Error::out_of_memory);
    }
}

}  // namespace fwgui
