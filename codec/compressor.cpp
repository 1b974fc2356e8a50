// Compressor: greedy parse, two Huffman codes, two padded streams, header.
//
// The match search must return exactly what an exhaustive search of all 2048
// distances would: the longest match, its length not capped at 258, and the
// smallest distance among equally long ones. It walks a hash chain of earlier
// positions with the same 3-byte hash, nearest first, and
//   - settles a candidate by comparing its first 16 bytes with no branch on
//     the outcome, unless it shares 15 or more (in the walks for positions
//     that do not start a run, and past runs, below);
//   - rejects such a candidate in O(1) unless it matches the four bytes that
//     end at the current best length (it cannot be longer otherwise);
//   - keeps, for every distance, where the last match measured at that
//     distance ended: a match at distance d from p that ends at e also ends at
//     e from every later position below e, so long runs and periodic data are
//     measured once, not once per item;
//   - stops as soon as the best match reaches the end of the input.
// Equal lengths never replace the best, so the nearest candidate wins ties.
//
// Runs of one byte (zeros in tile data, above all) fill the chain of their
// 3-byte key with every position of every run in the window. When the search
// position starts with such a key, each run is settled in O(1) and the walk
// jumps past it: if pos starts a run of r bytes z, a candidate c in a run of
// z that goes on for rc bytes from c matches min(rc, r) bytes, except where
// rc == r, when the match may continue after both runs. So each earlier run
// offers one candidate that can reach r bytes or more (the one r bytes before
// its end); failing that, its farthest position in the window, which is the
// longest shorter match.
//
// Most of that walk would go over runs that cannot beat the run at pos: a
// run of z longer than r offers r bytes and no more, unless the byte after
// it is the byte y after pos's run, and then the match goes on. So before
// the walk, the runs of z followed by y are taken from a chain of their own
// (run ends by the two bytes z, y): the longest of their continuations, if
// any, is the answer. Otherwise no earlier run goes past r, and the walk
// stops at the first run that reaches r.
//
// Symbols are counted during the parse, which is kept as a list of symbols
// (and of the matches' distances) so the coding pass repeats it exactly
// without searching again. Stream sizes follow from counts and code lengths
// before anything is written, and a Shannon bound on the counts so far stops
// hopeless input early.
#include <fwgui/compressor.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <fwgui/gui_block.h>

#include "bit_stream.h"
#include "huffman.h"
#include "match_finder.h"

namespace fwgui {
namespace {

// Hash table size: up to 2^15 heads, fewer for small inputs, which would
// otherwise spend longer clearing the table than searching. The chains only
// ever hold the 2048 positions of the window: 2^15 heads keep them apart
// (with 2^13, the search on random data takes twice as many mispredicted
// branches, through other keys in its chain), and 2^16 would only touch more
// memory.
constexpr unsigned kMaxHashBits = 15;
constexpr unsigned kMinHashBits = 8;
constexpr unsigned kRunEndHashBits = 12;
constexpr std::uint32_t kWindowMask = kWindowSize - 1;
constexpr std::uint32_t kBoundCheckInterval = 1u << 16;


// The chains are keyed by the three bytes at a position, first byte lowest.
std::uint32_t key3(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}

std::uint32_t hash_of(std::uint32_t key, unsigned shift)
{
    return (key * 2654435761u) >> shift;
}

std::uint32_t hash3(const std::uint8_t* p, unsigned shift)
{
    return hash_of(key3(p), shift);
}

std::uint64_t load64(const std::uint8_t* p)
{
    std::uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Bytes that a[] and b[] have in common, up to limit.
std::uint32_t common_length(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t limit)
{
    std::uint32_t length = 0;
    if constexpr (std::endian::native == std::endian::little) {
        while (length + 8 <= limit) {
            const std::uint64_t diff = load64(a + length) ^ load64(b + length);
            if (diff != 0)
                return length + static_cast<std::uint32_t>(std::countr_zero(diff)) / 8;
            length += 8;
        }
    }
    while (length < limit && a[length] == b[length])
        ++length;
    return length;
}

std::uint32_t load32(const std::uint8_t* p)
{
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// The first three bytes of a load32, in either byte order.
constexpr std::uint32_t kFirstThreeBytes = std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u;

// A candidate can only beat the best match if it has the four bytes that
// end at the best length (before any match, the three bytes of the key):
// one compare rejects nearly every candidate that cannot. The search
// position must have a byte past the best length.
struct Probe {
    std::uint32_t offset;
    std::uint32_t mask;
    std::uint32_t bytes;
};

Probe probe_for(const std::uint8_t* here, std::uint32_t best_length)
{
    if (best_length < 3)
        return Probe{0, kFirstThreeBytes, load32(here) & kFirstThreeBytes};
    return Probe{best_length - 3, ~std::uint32_t{0}, load32(here + best_length - 3)};
}

bool passes(const Probe& probe, const std::uint8_t* candidate)
{
    return (load32(candidate + probe.offset) & probe.mask) == probe.bytes;
}

std::uint32_t run_end_hash(std::uint8_t run_byte, std::uint8_t next_byte)
{
    return hash_of(std::uint32_t{run_byte} << 8 | next_byte, 32 - kRunEndHashBits);
}

// Puts position p, whose three bytes make `key`, at the head of its chain.
inline void add_to_chain(MatchFinder& finder, std::uint32_t p, std::uint32_t key)
{
    std::int32_t& head = finder.head[hash_of(key, finder.hash_shift)];
    finder.prev[p & kWindowMask] = head;
    head = static_cast<std::int32_t>(p);
}

// Links position p (0 < p < n - 2) into the chains, given the count of equal
// bytes before p - 1 in its run; returns the count before p.
inline std::uint32_t link_position(MatchFinder& finder, std::uint32_t p, std::uint32_t run_before)
{
    // The byte before p and the three of its key: one load, inside the input
    // as p - 1 >= 0 and p + 2 < n.
    std::uint32_t window;
    std::memcpy(&window, finder.data.data() + p - 1, sizeof window);
    if constexpr (std::endian::native == std::endian::big)
        window = __builtin_bswap32(window);
    add_to_chain(finder, p, window >> 8);
    // Run boundaries follow the data and defeat a branch predictor, so the
    // run goes on or restarts by a mask, not a branch.
    const auto before = static_cast<std::uint8_t>(window);
    const auto here = static_cast<std::uint8_t>(window >> 8);
    const std::uint32_t run_ended = run_before + 1;  // the length of the run through p - 1
    run_before = run_ended & (0u - static_cast<std::uint32_t>(before == here));
    finder.run_before[p & kWindowMask] = run_before;
    // A run of 3 or more ends at p: run_before is 0 then, and equals
    // run_ended while the run goes on (one compare, one branch).
    if (run_ended - run_before >= kMinMatch) [[unlikely]] {
        std::int32_t& end_head = finder.run_end_head[run_end_hash(before, here)];
        finder.run_end_prev[p & kWindowMask] = end_head;
        end_head = static_cast<std::int32_t>(p);
    }
    return run_before;
}

void insert_range(MatchFinder& finder, std::uint32_t pos)
{
    const std::uint8_t* data = finder.data.data();
    const std::uint32_t last = static_cast<std::uint32_t>(
        std::min<std::size_t>(pos, finder.data.size() >= 3 ? finder.data.size() - 2 : 0));
    std::uint32_t p = finder.inserted;
    if (p >= last)
        return;
    if (p == 0) {  // the first byte starts the first run
        add_to_chain(finder, 0, key3(data));
        finder.run_before[0] = 0;
        p = 1;
    }
    std::uint32_t run_before = finder.run_before[(p - 1) & kWindowMask];
    for (; p < last; ++p)
        run_before = link_position(finder, p, run_before);
    finder.inserted = last;
}

inline void insert_up_to(MatchFinder& finder, std::uint32_t pos)
{
    if (finder.inserted < pos)
        insert_range(finder, pos);
}

// Links the position of a literal, so that the search after it finds
// nothing left to insert. Literals are most items, and this spares them the
// loop, whose exit a predictor misses whenever the item lengths change.
inline void insert_literal(MatchFinder& finder, std::uint32_t pos)
{
    if (finder.inserted == pos && pos != 0 && std::size_t{pos} + 2 < finder.data.size()) [[likely]] {
        link_position(finder, pos, finder.run_before[(pos - 1) & kWindowMask]);
        finder.inserted = pos + 1;
    } else {
        insert_up_to(finder, pos + 1);
    }
}

bool starts_run(const std::uint8_t* p)
{
    return (p[0] == p[1]) & (p[1] == p[2]);  // one branch for the caller, not two
}

// Length of the run of equal bytes that starts at pos, at most limit.
std::uint32_t run_length(MatchFinder& finder, std::uint32_t pos, std::uint32_t limit)
{
    if (pos < finder.run_begin || pos >= finder.run_end) {
        const std::uint8_t* here = finder.data.data() + pos;
        finder.run_begin = pos;
        finder.run_end = pos + 1 + common_length(here, here + 1, limit - 1);
    }
    return finder.run_end - pos;
}

struct Best {
    std::uint32_t length;
    std::uint32_t distance;
};

std::uint32_t match_length(MatchFinder& finder, std::uint32_t pos, std::uint32_t distance,
                           std::uint32_t limit)
{
    std::uint32_t& end = finder.known_end[distance];
    if (end > pos)
        return end - pos;
    const std::uint8_t* here = finder.data.data() + pos;
    const std::uint32_t length = common_length(here - distance, here, limit);
    end = pos + length;
    return length;
}

// The walks screen each candidate by kScreenWidth bytes, with no branch on what
// they find, and measure only those that share kScreenBytes or more: most
// candidates share the key and little more (on the GUI files, 10-15% of
// them share 8 bytes, about 3% share 15), and a branch on each, as the probe
// takes, misses whenever the data turn.
constexpr std::uint32_t kScreenWidth = 16;
constexpr std::uint32_t kScreenBytes = kScreenWidth - 1;

// The best match so far as one number that orders matches as the search
// does, longest first and then nearest: the larger of two keys is the better
// match, so taking the maximum keeps the nearest on a tie.
constexpr unsigned kDistanceBits = 11;
static_assert(kWindowSize == 1u << kDistanceBits, "a key holds every distance of the window");

std::uint64_t match_key(std::uint32_t length, std::uint32_t distance)
{
    return std::uint64_t{length} << kDistanceBits | (kWindowSize - distance);
}

std::uint32_t key_length(std::uint64_t key)
{
    return static_cast<std::uint32_t>(key >> kDistanceBits);
}

std::uint32_t key_distance(std::uint64_t key)
{
    return kWindowSize - static_cast<std::uint32_t>(key & (kWindowSize - 1));
}

// The kScreenWidth bytes of the input that a walk compares its candidates
// with (at the search position, or after its run), as little-endian words.
struct Screen {
    std::uint64_t first;
    std::uint64_t second;
};
static_assert(kScreenWidth == 2 * sizeof(std::uint64_t));

Screen screen_at(const std::uint8_t* p)
{
    return Screen{load64(p), load64(p + 8)};
}

// The bytes that a candidate has in common with the screen's: exact below
// kScreenBytes, and kScreenBytes for that many or more. No branch: the
// second word's count is taken only when the first word is all equal, by
// selection, and the top bit set on the word scanned both keeps the
// processor's bit scan defined and caps the count at kScreenBytes.
std::uint32_t screened_length(const Screen& screen, const std::uint8_t* candidate)
{
    constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;
    const std::uint64_t first_difference = load64(candidate) ^ screen.first;
    const std::uint64_t second_difference = load64(candidate + 8) ^ screen.second;
    // All ones when the first word is all equal: masks, as a compiler turns
    // a choice between the words into a branch.
    const std::uint64_t first_equal = 0 - static_cast<std::uint64_t>(first_difference == 0);
    const std::uint64_t difference = (second_difference & first_equal) | (first_difference & ~first_equal);
    const auto skipped_bits = static_cast<std::uint32_t>(first_equal & 64);
    return (skipped_bits + static_cast<std::uint32_t>(std::countr_zero(difference | kTopBit))) / 8;
}

// The longest match longer than `run` for a position that starts a run of
// `run` bytes z followed by a byte y (run < limit): from the earlier runs of
// z, at least `run` long and followed by y, each aligned to end where pos's
// run ends. Nearest first, so equal lengths keep the nearest. The distance
// is 0 if there is none. This one measures every such run; the one below
// screens them.
Best longest_past_run_measuring(MatchFinder& finder, std::uint32_t pos, std::uint32_t run, std::uint32_t limit,
                                std::uint32_t window_start)
{
    const std::uint8_t* data = finder.data.data();
    const std::uint8_t z = data[pos];
    const std::uint8_t y = data[pos + run];
    Best best{run, 0};
    for (std::int32_t e = finder.run_end_head[run_end_hash(z, y)]; e >= static_cast<std::int64_t>(window_start + run);
         e = finder.run_end_prev[static_cast<std::uint32_t>(e) & kWindowMask]) {
        const auto end = static_cast<std::uint32_t>(e);
        if (data[end - 1] != z || data[end] != y || finder.run_before[(end - 1) & kWindowMask] + 1 < run)
            continue;  // another pair of bytes with the same hash, or a run too short
        const std::uint32_t distance = pos + run - end;
        const std::uint32_t length = match_length(finder, pos, distance, limit);
        if (length > best.length) {
            best = Best{length, distance};
            if (length == limit)
                break;
        }
    }
    return best;
}

// The same, screening each earlier run by the 16 bytes after it: a run of z
// at least `run` long matches all of pos's run, so the match is `run` bytes
// and what the screen counts after them (none where y does not follow).
// Whether the run is long enough is a mask, not a branch: on the GUI files
// about half of the runs on the chain are too short.
Best longest_past_run(MatchFinder& finder, std::uint32_t pos, std::uint32_t run, std::uint32_t limit,
                      std::uint32_t window_start)
{
    if (std::endian::native != std::endian::little || limit - run < kScreenWidth)
        return longest_past_run_measuring(finder, pos, run, limit, window_start);
    const std::uint8_t* data = finder.data.data();
    const std::uint8_t z = data[pos];
    const Screen after_run = screen_at(data + pos + run);
    std::uint64_t best = match_key(run, 1);  // as long as pos's run: no better
    for (std::int32_t e = finder.run_end_head[run_end_hash(z, data[pos + run])];
         e >= static_cast<std::int64_t>(window_start + run);
         e = finder.run_end_prev[static_cast<std::uint32_t>(e) & kWindowMask]) {
        const auto end = static_cast<std::uint32_t>(e);
        // A run of z (not of a byte whose pair with y shares the hash) at
        // least as long as pos's.
        const bool qualifies = (data[end - 1] == z) & (finder.run_before[(end - 1) & kWindowMask] + 1 >= run);
        const std::uint32_t distance = pos + run - end;
        const std::uint32_t after = screened_length(after_run, data + end);
        if (after < kScreenBytes) [[likely]] {
            const std::uint64_t key = match_key(run + after, distance) & (0 - static_cast<std::uint64_t>(qualifies));
            best = std::max(best, key);
            continue;
        }
        if (!qualifies)
            continue;
        const std::uint32_t length = match_length(finder, pos, distance, limit);
        best = std::max(best, match_key(length, distance));
        if (length == limit)
            break;
    }
    if (key_length(best) == run)
        return Best{run, 0};
    return Best{key_length(best), key_distance(best)};
}

// Lower bound, in bits, on coding these counts with any prefix code.
double shannon_bits(std::span<const std::uint32_t> counts)
{
    double total = 0;
    double sum = 0;
    for (const std::uint32_t c : counts) {
        if (c == 0)
            continue;
        total += c;
        sum += c * std::log2(static_cast<double>(c));
    }
    return total == 0 ? 0 : total * std::log2(total) - sum;
}

struct Parse {
    // The literal/length symbols, and the distance symbols of the matches
    // among them: two bytes an item and two a match, where one word for
    // each item would touch half as many pages again.
    std::vector<std::uint16_t> symbols;
    std::vector<std::uint16_t> distances;
    std::vector<std::uint32_t> litlen_counts = std::vector<std::uint32_t>(kLitLenSymbols);
    std::vector<std::uint32_t> distance_counts = std::vector<std::uint32_t>(kDistanceSymbols);
};

// The capacity that these counts already prove will be exceeded, if any:
// no code can beat their entropy.
Error capacity_exceeded(const Parse& parse, std::size_t out_size)
{
    constexpr double kSlack = 64;  // bits, against rounding
    const double bits1 = shannon_bits(parse.litlen_counts);
    const double bits2 = shannon_bits(parse.distance_counts);
    if (bits1 > 8.0 * kStreamCapacity + kSlack)
        return Error::stream1_full;
    if (bits2 > 8.0 * kStreamCapacity + kSlack)
        return Error::stream2_full;
    if ((bits1 + bits2) / 8 + kHeaderSize > static_cast<double>(out_size) + kSlack)
        return Error::block_too_large;
    return Error::none;
}

std::uint32_t padded_stream_bytes(std::uint64_t bits)
{
    const std::uint64_t bytes = (bits + 7) / 8;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>((bytes + 3) / 4 * 4, UINT32_MAX));
}

std::uint64_t coded_bits(std::span<const std::uint32_t> counts, std::span<const CodeEntry> codes)
{
    std::uint64_t bits = 0;
    for (std::size_t s = 0; s < counts.size(); ++s)
        bits += std::uint64_t{counts[s]} * codes[s].length;
    return bits;
}

// The coding pass's output, a BitWriter's work without its call per code:
// the bits gather in a 64-bit word, first bit on top, and after each code
// all its whole bytes are stored at once with one eight-byte store (the bytes
// past them are rewritten later), so no branch depends on the code lengths.
// The sink takes over the writer's pending bits; finish_codes hands the
// position and what is left back to the writer.
struct CodeSink {
    std::uint64_t bits = 0;  // the next bit out in bit 63
    unsigned count = 0;      // bits gathered, fewer than 8 between codes
    std::uint8_t* next = nullptr;
    std::uint8_t* end = nullptr;
    bool overflowed = false;
};

CodeSink code_sink_over(BitWriter& writer)
{
    CodeSink sink;
    sink.count = writer.pending_bits;
    if (sink.count != 0)
        sink.bits = std::uint64_t{writer.partial_byte} << (64 - sink.count);
    sink.next = writer.buffer + writer.bytes_written;
    sink.end = writer.buffer + writer.capacity;
    return sink;
}

// Appends a code of n bits (0 <= n <= 32), right-aligned in `code`.
inline void put_code(CodeSink& sink, unsigned n, std::uint32_t code)
{
    sink.bits |= std::uint64_t{code} << (32 - n) << (32 - sink.count);  // no shift reaches 64
    sink.count += n;  // at most 39
    const unsigned whole_bytes = sink.count / 8;
    if (sink.end - sink.next >= 8) [[likely]] {
        std::uint64_t word = sink.bits;
        if constexpr (std::endian::native == std::endian::little)
            word = __builtin_bswap64(word);
        std::memcpy(sink.next, &word, sizeof word);
        sink.next += whole_bytes;
    } else {  // the last bytes of the stream
        const unsigned stored = std::min(whole_bytes, static_cast<unsigned>(sink.end - sink.next));
        for (unsigned k = 0; k < stored; ++k)
            sink.next[k] = static_cast<std::uint8_t>(sink.bits >> (56 - 8 * k));
        sink.overflowed = sink.overflowed || stored < whole_bytes;
        sink.next += stored;
    }
    sink.bits <<= 8 * whole_bytes;
    sink.count &= 7;
}

void finish_codes(const CodeSink& sink, BitWriter& writer)
{
    writer.overflowed = writer.overflowed || sink.overflowed;
    writer.bytes_written = static_cast<std::uint32_t>(sink.next - writer.buffer);
    writer.pending_bits = 0;
    if (sink.count != 0)
        bit_writer_put(writer, sink.count, static_cast<std::uint32_t>(sink.bits >> (64 - sink.count)));
}

void pad_stream(BitWriter& writer)
{
    bit_writer_put(writer, (8 - writer.pending_bits) % 8, 0);
    while (writer.bytes_written % 4 != 0)
        bit_writer_put(writer, 8, 0);
}

// The header mixes byte orders: the length field is little endian, the
// fields after the marks big endian (the bit writer puts the most
// significant bit first).
void put_byte(BitWriter& writer, std::uint32_t value)
{
    bit_writer_put(writer, 8, value & 0xFF);
}

void put_big_endian(BitWriter& writer, unsigned bytes, std::uint32_t value)
{
    bit_writer_put(writer, 8 * bytes, value);
}

// Measures a chain candidate that passes the probe; true when the best match
// has reached the end of the input and the walk can stop.
inline bool consider(MatchFinder& finder, std::uint32_t pos, std::uint32_t candidate, std::uint32_t limit, Best& best,
                     Probe& probe)
{
    const std::uint8_t* data = finder.data.data();
    if (!passes(probe, data + candidate))
        return false;
    const std::uint32_t length = match_length(finder, pos, pos - candidate, limit);
    if (length <= best.length)
        return false;
    best = Best{length, pos - candidate};
    if (length == limit)
        return true;
    probe = probe_for(data + pos, best.length);
    return false;
}

// The walk for a position that does not start a run, by the probe alone:
// for the input's last bytes, and where words are not little endian.
Match walk_chain_probing(MatchFinder& finder, std::uint32_t pos, std::int32_t c, std::uint32_t window_start,
                         std::uint32_t limit)
{
    Best best{kMinMatch - 1, 0};
    Probe probe = probe_for(finder.data.data() + pos, best.length);
    const std::int32_t* prev = finder.prev.data();
    for (; c >= static_cast<std::int64_t>(window_start); c = prev[static_cast<std::uint32_t>(c) & kWindowMask])
        if (consider(finder, pos, static_cast<std::uint32_t>(c), limit, best, probe))
            break;
    if (best.distance == 0)
        return {};
    return Match{best.distance, best.length};
}

// The walk for a position that does not start a run: every candidate, nearest
// first, from c. Candidates that share fewer than kScreenBytes bytes are
// settled by the screen; the others are measured as the probe allows.
Match walk_chain(MatchFinder& finder, std::uint32_t pos, std::int32_t c, std::uint32_t window_start,
                 std::uint32_t limit)
{
    if (std::endian::native != std::endian::little || limit < kScreenWidth)
        return walk_chain_probing(finder, pos, c, window_start, limit);
    const std::uint8_t* data = finder.data.data();
    const std::uint8_t* here = data + pos;
    const Screen screen = screen_at(here);
    // Shorter than the minimum: a key of distance kWindowSize adds nothing.
    std::uint64_t best = match_key(kMinMatch - 1, kWindowSize);
    const std::int32_t* prev = finder.prev.data();
    for (; c >= static_cast<std::int64_t>(window_start); c = prev[static_cast<std::uint32_t>(c) & kWindowMask]) {
        const auto candidate = static_cast<std::uint32_t>(c);
        const std::uint32_t screened = screened_length(screen, data + candidate);
        if (screened < kScreenBytes) [[likely]] {
            best = std::max(best, match_key(screened, pos - candidate));
            continue;
        }
        const std::uint32_t best_length = key_length(best);
        if (best_length >= kScreenBytes && !passes(probe_for(here, best_length), data + candidate))
            continue;
        const std::uint32_t length = match_length(finder, pos, pos - candidate, limit);
        best = std::max(best, match_key(length, pos - candidate));
        if (length == limit)
            break;
    }
    if (key_length(best) < kMinMatch)
        return {};
    return Match{key_distance(best), key_length(best)};
}

// The match for the input's last three bytes: their nearest earlier
// occurrence, if any, as no match can be longer.
Match last_three_bytes_match(const MatchFinder& finder, std::uint32_t pos, std::uint32_t window_start)
{
    const std::uint8_t* data = finder.data.data();
    for (std::int32_t c = finder.head[hash3(data + pos, finder.hash_shift)]; c >= static_cast<std::int64_t>(window_start);
         c = finder.prev[static_cast<std::uint32_t>(c) & kWindowMask])
        if (std::memcmp(data + c, data + pos, kMinMatch) == 0)
            return Match{pos - static_cast<std::uint32_t>(c), kMinMatch};
    return {};
}

// The search from chain head c, which lies in the window; limit >= 4.
[[gnu::noinline]] Match search_from(MatchFinder& finder, std::uint32_t pos, std::int32_t c, std::uint32_t window_start,
                                    std::uint32_t limit)
{
    const std::uint8_t* data = finder.data.data();
    if (!starts_run(data + pos))
        return walk_chain(finder, pos, c, window_start, limit);
    const std::uint32_t run = run_length(finder, pos, limit);
    if (run < limit) {
        const Best longer = longest_past_run(finder, pos, run, limit, window_start);
        if (longer.distance != 0)
            return Match{longer.distance, longer.length};
    }
    Best best{kMinMatch - 1, 0};
    Probe probe = probe_for(data + pos, best.length);
    while (c >= static_cast<std::int64_t>(window_start)) {
        const std::uint32_t candidate = static_cast<std::uint32_t>(c);
        if (data[candidate] == data[pos] && starts_run(data + candidate)) {
            // The nearest position of an earlier run: its top, where the key
            // still fits, or pos - 1 when that run reaches into pos.
            const std::uint32_t start = std::max(candidate - finder.run_before[candidate & kWindowMask], window_start);
            const std::uint32_t end = candidate == pos - 1 ? pos + run : candidate + 3;
            Best found;
            if (end > candidate + run)  // every position of it lies more than run bytes before its end
                found = Best{run, pos - candidate};
            else if (end >= start + run)
                found = Best{match_length(finder, pos, pos - (end - run), limit), pos - (end - run)};
            else
                found = Best{end - start, pos - start};
            if (found.length > best.length) {
                best = found;
                if (best.length >= run)  // the nearest run that reaches r: no farther one goes past it
                    break;
                probe = probe_for(data + pos, best.length);
            }
            if (start == window_start)
                break;
            c = finder.prev[start & kWindowMask];
            continue;
        }
        if (consider(finder, pos, candidate, limit, best, probe))
            break;
        c = finder.prev[candidate & kWindowMask];
    }
    if (best.distance == 0)
        return {};
    return Match{best.distance, best.length};
}

// The search's first steps, which settle most searches that find nothing:
// small enough to be inlined into the parse, where the walk is not.
inline Match find_match_at(MatchFinder& finder, std::uint32_t pos)
{
    insert_up_to(finder, pos);
    const std::uint32_t n = static_cast<std::uint32_t>(finder.data.size());
    if (n - pos < kMinMatch)
        return {};
    const std::uint32_t limit = n - pos;
    const std::uint32_t window_start = pos > kWindowSize ? pos - kWindowSize : 0;
    if (limit < 4) [[unlikely]]  // a probe loads four bytes
        return last_three_bytes_match(finder, pos, window_start);
    // Most searches that find nothing end here: no position in the window
    // has the key's hash, so none has the key (an earlier run that
    // longest_past_run could offer has positions with pos's key too).
    const std::int32_t c = finder.head[hash3(finder.data.data() + pos, finder.hash_shift)];
    if (c < static_cast<std::int64_t>(window_start))
        return {};
    return search_from(finder, pos, c, window_start, limit);
}

Error parse_input(std::span<const std::uint8_t> data, std::size_t out_size, Parse& parse)
{
    MatchFinder finder = match_finder_over(data);
    const std::uint32_t n = static_cast<std::uint32_t>(data.size());
    std::uint32_t pos = 0;
    while (pos < n) {
        const Match match = find_match_at(finder, pos);
        if (match.distance != 0) {
            const std::uint32_t length = std::min(match.length, kMaxMatch);
            const std::uint32_t symbol = length + kLengthSymbolBias;
            const std::uint32_t distance_symbol = match.distance - 1;
            ++parse.litlen_counts[symbol];
            ++parse.distance_counts[distance_symbol];
            parse.symbols.push_back(static_cast<std::uint16_t>(symbol));
            parse.distances.push_back(static_cast<std::uint16_t>(distance_symbol));
            pos += length;
        } else {
            ++parse.litlen_counts[data[pos]];
            parse.symbols.push_back(data[pos]);
            insert_literal(finder, pos);
            pos += 1;
        }
        if (parse.symbols.size() % kBoundCheckInterval == 0)
            if (const Error error = capacity_exceeded(parse, out_size); error != Error::none)
                return error;
    }
    return Error::none;
}

}  // namespace

MatchFinder match_finder_over(std::span<const std::uint8_t> data)
{
    MatchFinder finder;
    finder.data = data;
    const unsigned bits = std::clamp<unsigned>(static_cast<unsigned>(std::bit_width(data.size())),
                                               kMinHashBits, kMaxHashBits);
    finder.hash_shift = 32 - bits;
    finder.head.assign(std::size_t{1} << bits, -1);
    finder.prev.assign(kWindowSize, -1);
    finder.known_end.assign(kWindowSize + 1, 0);
    finder.run_before.assign(kWindowSize, 0);
    finder.run_end_head.assign(std::size_t{1} << kRunEndHashBits, -1);
    finder.run_end_prev.assign(kWindowSize, -1);
    return finder;
}

Match find_longest_match(MatchFinder& finder, std::uint32_t pos)
{
    return find_match_at(finder, pos);
}

Result<std::uint32_t> compress_gui_data(std::span<std::uint8_t> out,
                                        std::span<const std::uint8_t> data)
{
    if (data.size() > kMaxInputSize)
        return failure<std::uint32_t>(Error::input_too_large);
    Parse parse;
    parse.symbols.reserve(data.size() / 3 + 16);
    parse.distances.reserve(data.size() / 3 + 16);
    if (const Error error = parse_input(data, out.size(), parse); error != Error::none)
        return failure<std::uint32_t>(error);

    const HuffTree litlen_tree = build_huffman_tree(parse.litlen_counts);
    const HuffTree distance_tree = build_huffman_tree(parse.distance_counts);
    std::vector<CodeEntry> litlen_codes(kLitLenSymbols);
    std::vector<CodeEntry> distance_codes(kDistanceSymbols);
    for (const Error error : {fill_code_table(litlen_tree, litlen_codes),
                              fill_code_table(distance_tree, distance_codes)})
        if (error != Error::none)
            return failure<std::uint32_t>(error);

    const std::uint32_t stream1_bytes = padded_stream_bytes(
        tree_bits(litlen_tree, kLitLenSymbolBits) + coded_bits(parse.litlen_counts, litlen_codes));
    const std::uint32_t stream2_bytes = padded_stream_bytes(
        tree_bits(distance_tree, kDistanceSymbolBits) + coded_bits(parse.distance_counts, distance_codes));
    if (stream1_bytes > kStreamCapacity)
        return failure<std::uint32_t>(Error::stream1_full);
    if (stream2_bytes > kStreamCapacity)
        return failure<std::uint32_t>(Error::stream2_full);
    const std::uint32_t block_bytes = kHeaderSize + stream1_bytes + stream2_bytes;
    if (block_bytes > out.size())
        return failure<std::uint32_t>(Error::block_too_large);

    BitWriter header = bit_writer_over(out.first(kHeaderSize));
    BitWriter stream1 = bit_writer_over(out.subspan(kHeaderSize, stream1_bytes));
    BitWriter stream2 = bit_writer_over(out.subspan(kHeaderSize + stream1_bytes, stream2_bytes));
    write_tree(litlen_tree, stream1, kLitLenSymbolBits);
    write_tree(distance_tree, stream2, kDistanceSymbolBits);
    CodeSink sink1 = code_sink_over(stream1);
    CodeSink sink2 = code_sink_over(stream2);
    // The streams are independent: each is coded in a pass of its own, with
    // no branch on the item's kind.
    for (const std::uint16_t symbol : parse.symbols) {
        const CodeEntry& code = litlen_codes[symbol];
        put_code(sink1, code.length, code.code);
    }
    for (const std::uint16_t distance_symbol : parse.distances) {
        const CodeEntry& code = distance_codes[distance_symbol];
        put_code(sink2, code.length, code.code);
    }
    finish_codes(sink1, stream1);
    finish_codes(sink2, stream2);
    pad_stream(stream1);
    pad_stream(stream2);

    const std::uint32_t length_field = block_bytes * 4;
    put_byte(header, length_field);
    put_byte(header, length_field >> 8);
    put_byte(header, length_field >> 16);
    put_big_endian(header, 2, 0x8080);
    put_big_endian(header, 3, static_cast<std::uint32_t>(data.size()));
    put_big_endian(header, 4, kHeaderSize + stream1_bytes);
    if (stream1.overflowed || stream2.overflowed || stream1.bytes_written != stream1_bytes ||
        stream2.bytes_written != stream2_bytes)
        return failure<std::uint32_t>(Error::stream_size_mismatch);
    return success(block_bytes);
}

}  // namespace fwgui
