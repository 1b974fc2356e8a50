// The match search. It must return exactly what an exhaustive search of all
// 2048 distances would: the longest match, its length not capped at 258, and
// the smallest distance among equally long ones. It walks a hash chain of
// earlier positions with the same 3-byte hash, nearest first, and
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
// Searches inside a long match follow it. Say a search at q0 found the
// match of distance d0 that runs from q0 to e (data[x] == data[x - d0] for
// x in [s, e), s <= q0, and not at e), and a later search at q lies inside
// it, with d0 <= e - q. Then d0 offers e - q bytes at q, and
//   - no distance k <= e - s offers more: data[e] == data[e - k] would give
//     data[e] == data[e - k - d0] (at e - k, which lies in [s, e), d0
//     matches) == data[e - d0] (at e - d0, which lies in [q, e], k matches);
//   - no distance k < d0 offers as many: from x = q - 1 down to q0,
//     data[x] == data[x + d0] == data[x + d0 - k] == data[x - k] (k
//     matching at x + d0 by the step before), so k would have matched e - q0
//     bytes or more at q0, and the search there would have chosen it.
// So where e - s is a window or more, or e is the end of the input, the
// answer is d0's e - q bytes (if 3 or more) with no search at all (q0 is a
// window or more into the input, so that the second argument has every
// distance at q0). Periodic data and long repeats are searched about once a
// window, not once an item. Where e - s is shorter, only candidates farther
// than e - s can beat d0: the walk passes over the nearer ones unread (rows
// of a bitmap repeated at the distance of a row, above all). s starts at q0
// and is pushed back, once for each match followed, as far as the window
// needs. A search settled so links nothing: the positions of a long repeat
// more than a window before the next search that walks are never linked.
//
// The screens read 16 bytes past the search position (or past its run).
// Where fewer are left, at the end of the input, the plain search walks the
// chain and measures every candidate: there the candidates are short.
//
// Bytes are compared as little-endian words on every host (byte_order.h),
// so the first differing byte is the lowest differing one of the word.
#include "match_finder.h"

#include <bit>

namespace fwgui {
namespace {

// Hash table size: up to 2^15 heads, fewer for small inputs, which would
// otherwise spend longer clearing the table than searching. The chains only
// ever hold the 2048 positions of the window: 2^15 heads keep them apart
// (with 2^13, the search on random data takes far more mispredicted
// branches, through other keys in its chain), and 2^16 would only touch more
// memory.
constexpr unsigned kMaxHashBits = 15;
constexpr unsigned kMinHashBits = 8;

// Bytes that a[] and b[] have in common, up to limit.
std::uint32_t common_length(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t limit)
{
    std::uint32_t length = 0;
    while (length + 8 <= limit) {
        const std::uint64_t diff = load_le64(a + length) ^ load_le64(b + length);
        if (diff != 0)
            return length + static_cast<std::uint32_t>(std::countr_zero(diff)) / 8;
        length += 8;
    }
    while (length < limit && a[length] == b[length])
        ++length;
    return length;
}

// A candidate can only beat the best match if it has the four bytes that
// end at the best length (before any match, the three bytes of the key):
// one compare rejects nearly every candidate that cannot. The search
// position must have a byte past the best length.
struct Probe {
    std::uint32_t offset;
    std::uint32_t mask;
    std::uint32_t bytes;
};

constexpr std::uint32_t kFirstThreeBytes = 0x00FFFFFF;  // of a little-endian load

Probe probe_for(const std::uint8_t* here, std::uint32_t best_length)
{
    if (best_length < kMinMatch)
        return Probe{0, kFirstThreeBytes, load_le32(here) & kFirstThreeBytes};
    return Probe{best_length - 3, ~std::uint32_t{0}, load_le32(here + best_length - 3)};
}

bool passes(const Probe& probe, const std::uint8_t* candidate)
{
    return (load_le32(candidate + probe.offset) & probe.mask) == probe.bytes;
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

std::uint32_t match_length(MatchFinder& finder, std::uint32_t pos, std::uint32_t distance, std::uint32_t limit)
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
// candidates share the key and little more (on the GUI files a small share
// of them reach 15 bytes), and a branch on each, as the probe takes, misses
// whenever the data turn.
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

Match match_of(std::uint64_t key)
{
    return Match{.length = static_cast<std::uint32_t>(key >> kDistanceBits),
                 .distance = kWindowSize - static_cast<std::uint32_t>(key & (kWindowSize - 1))};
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
    return Screen{load_le64(p), load_le64(p + 8)};
}

// The bytes that a candidate has in common with the screen's: exact below
// kScreenBytes, and kScreenBytes for that many or more. No branch: the
// second word's count is taken only when the first word is all equal, by
// selection, and the top bit set on the word scanned both keeps the
// processor's bit scan defined and caps the count at kScreenBytes.
std::uint32_t screened_length(const Screen& screen, const std::uint8_t* candidate)
{
    constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;
    const std::uint64_t first_difference = load_le64(candidate) ^ screen.first;
    const std::uint64_t second_difference = load_le64(candidate + 8) ^ screen.second;
    // All ones when the first word is all equal: masks, as a compiler turns
    // a choice between the words into a branch.
    const std::uint64_t first_equal = 0 - static_cast<std::uint64_t>(first_difference == 0);
    const std::uint64_t difference = (second_difference & first_equal) | (first_difference & ~first_equal);
    const auto skipped_bits = static_cast<std::uint32_t>(first_equal & 64);
    return (skipped_bits + static_cast<std::uint32_t>(std::countr_zero(difference | kTopBit))) / 8;
}

// The search for the input's last bytes, where fewer than kScreenWidth are
// left after the search position or after its run: every candidate on the
// chain from c is measured (they are at most kScreenWidth bytes long there).
Match plain_search(MatchFinder& finder, std::uint32_t pos, std::int32_t c, std::uint32_t window_start,
                   std::uint32_t limit)
{
    Match best{.length = kMinMatch - 1, .distance = 0};
    for (; c >= static_cast<std::int64_t>(window_start); c = finder.prev[static_cast<std::uint32_t>(c) & kWindowMask]) {
        const std::uint32_t distance = pos - static_cast<std::uint32_t>(c);
        const std::uint32_t length = match_length(finder, pos, distance, limit);
        if (length > best.length) {
            best = Match{.length = length, .distance = distance};
            if (length == limit)
                break;
        }
    }
    if (best.distance == 0)
        return {};
    return best;
}

// The longest match longer than `run` for a position that starts a run of
// `run` bytes z followed by a byte y, with kScreenWidth bytes from y on:
// from the earlier runs of z, at least `run` long and followed by y, each
// aligned to end where pos's run ends. Nearest first, so equal lengths keep
// the nearest. The distance is 0 if there is none.
//
// Each earlier run is screened by the 16 bytes after it: a run of z at least
// `run` long matches all of pos's run, so the match is `run` bytes and what
// the screen counts after them (none where y does not follow). Whether the
// run is long enough is a mask, not a branch: on the GUI files about half of
// the runs on the chain are too short.
Match longest_past_run(MatchFinder& finder, std::uint32_t pos, std::uint32_t run, std::uint32_t limit,
                       std::uint32_t window_start)
{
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
    const Match longer = match_of(best);
    if (longer.length == run)
        return {};
    return longer;
}

// Measures a chain candidate that passes the probe; true when the best match
// has reached the end of the input and the walk can stop.
inline bool consider(MatchFinder& finder, std::uint32_t pos, std::uint32_t candidate, std::uint32_t limit,
                     Match& best, Probe& probe)
{
    const std::uint8_t* data = finder.data.data();
    if (!passes(probe, data + candidate))
        return false;
    const std::uint32_t length = match_length(finder, pos, pos - candidate, limit);
    if (length <= best.length)
        return false;
    best = Match{.length = length, .distance = pos - candidate};
    if (length == limit)
        return true;
    probe = probe_for(data + pos, best.length);
    return false;
}

// The walk for a position that does not start a run, with kScreenWidth
// bytes from pos on: every candidate, nearest first, from c. Candidates that
// share fewer than kScreenBytes bytes are settled by the screen; the others
// are measured as the probe allows.
Match walk_chain(MatchFinder& finder, std::uint32_t pos, std::int32_t c, std::uint32_t window_start,
                 std::uint32_t limit, Match known)
{
    const std::uint8_t* data = finder.data.data();
    const std::uint8_t* here = data + pos;
    const Screen screen = screen_at(here);
    std::uint64_t best = match_key(known.length, known.distance);
    const std::int32_t* prev = finder.prev.data();
    for (; c >= static_cast<std::int64_t>(window_start); c = prev[static_cast<std::uint32_t>(c) & kWindowMask]) {
        const auto candidate = static_cast<std::uint32_t>(c);
        const std::uint32_t screened = screened_length(screen, data + candidate);
        if (screened < kScreenBytes) [[likely]] {
            best = std::max(best, match_key(screened, pos - candidate));
            continue;
        }
        const std::uint32_t best_length = match_of(best).length;
        if (best_length >= kScreenBytes && !passes(probe_for(here, best_length), data + candidate))
            continue;
        const std::uint32_t length = match_length(finder, pos, pos - candidate, limit);
        best = std::max(best, match_key(length, pos - candidate));
        if (length == limit)
            break;
    }
    const Match found = match_of(best);
    if (found.length < kMinMatch)
        return {};
    return found;
}

// The walk for a position that starts a run of `run` bytes, with
// kScreenWidth bytes from pos on: earlier runs of the same byte are settled
// in O(1) each (see the top of this file), other candidates by the probe.
Match walk_runs(MatchFinder& finder, std::uint32_t pos, std::int32_t c, std::uint32_t window_start,
                std::uint32_t limit, std::uint32_t run)
{
    const std::uint8_t* data = finder.data.data();
    Match best{.length = kMinMatch - 1, .distance = 0};
    Probe probe = probe_for(data + pos, best.length);
    while (c >= static_cast<std::int64_t>(window_start)) {
        const auto candidate = static_cast<std::uint32_t>(c);
        if (data[candidate] == data[pos] && starts_run(data + candidate)) {
            // The nearest position of an earlier run: its top, where the key
            // still fits, or pos - 1 when that run reaches into pos.
            const std::uint32_t start = std::max(candidate - finder.run_before[candidate & kWindowMask], window_start);
            const std::uint32_t end = candidate == pos - 1 ? pos + run : candidate + 3;
            Match found;
            if (end > candidate + run)  // every position of it lies more than run bytes before its end
                found = Match{.length = run, .distance = pos - candidate};
            else if (end >= start + run)
                found = Match{.length = match_length(finder, pos, pos - (end - run), limit),
                              .distance = pos - (end - run)};
            else
                found = Match{.length = end - start, .distance = pos - start};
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
    return best;
}

// Bytes before pos that equal the bytes `distance` before them, up to limit.
std::uint32_t common_length_before(const std::uint8_t* data, std::uint32_t pos, std::uint32_t distance,
                                   std::uint32_t limit)
{
    std::uint32_t length = 0;
    while (length + 8 <= limit) {
        const std::uint8_t* p = data + pos - length - 8;
        const std::uint64_t diff = load_le64(p) ^ load_le64(p - distance);
        if (diff != 0)
            return length + static_cast<std::uint32_t>(std::countl_zero(diff)) / 8;
        length += 8;
    }
    while (length < limit && data[pos - length - 1] == data[pos - length - 1 - distance])
        ++length;
    return length;
}

}  // namespace

void follow(MatchFinder& finder, std::uint32_t pos, Match found)
{
    // A search from inside the followed match that finds it again keeps it
    // as it was found first, which reaches farther back.
    if (pos < kWindowSize || (found.distance == finder.follow_distance && pos + found.length == finder.follow_end))
        return;
    finder.follow_from = pos;
    finder.follow_start = pos;
    finder.follow_end = pos + found.length;
    finder.follow_distance = found.distance;
    finder.follow_start_final = false;
}

Match follow_whole(MatchFinder& finder, std::uint32_t pos)
{
    const std::uint32_t distance = finder.follow_distance;
    const std::uint32_t end = finder.follow_end;
    if (distance > end - pos || end - pos < kMinMatch)
        return {};
    const Match followed{.length = end - pos, .distance = distance};
    if (end == finder.data.size())
        return followed;
    if (end - finder.follow_start < kWindowSize && !finder.follow_start_final) {
        // As far back as the window needs, and no farther than the input.
        const std::uint32_t want = kWindowSize - (end - finder.follow_start);
        const std::uint32_t room = finder.follow_start - distance;
        finder.follow_start -= common_length_before(finder.data.data(), finder.follow_start, distance,
                                                    std::min(want, room));
        finder.follow_start_final = true;
    }
    if (end - finder.follow_start >= kWindowSize)
        return followed;
    return {};
}

Match follow_part(MatchFinder& finder, std::uint32_t pos, std::int32_t& c, std::uint32_t window_start,
                  std::uint32_t limit)
{
    const std::uint32_t distance = finder.follow_distance;
    const std::uint32_t end = finder.follow_end;
    // follow_whole has pushed follow_start back where it was asked; a reach
    // not pushed back is shorter, which only passes over fewer candidates.
    if (distance > end - pos || end - pos < kMinMatch || limit < kScreenWidth ||
        starts_run(finder.data.data() + pos))
        return {};
    const std::uint32_t reach = end - finder.follow_start;
    // Only distances past the reach can do better: the walk passes over the
    // nearer candidates without reading them.
    while (c >= static_cast<std::int64_t>(window_start) && pos - static_cast<std::uint32_t>(c) <= reach)
        c = finder.prev[static_cast<std::uint32_t>(c) & kWindowMask];
    return Match{.length = end - pos, .distance = distance};
}

Match search_chain(MatchFinder& finder, std::uint32_t pos, std::int32_t c, std::uint32_t window_start,
                   std::uint32_t limit, Match known)
{
    const std::uint8_t* data = finder.data.data();
    // follow_part gives a match to beat only where the plain chain walk
    // applies: one call of the walk, compiled into this function.
    if (known.distance == 0) {
        if (limit < kScreenWidth)
            return plain_search(finder, pos, c, window_start, limit);
        if (starts_run(data + pos)) {
            const std::uint32_t run = run_length(finder, pos, limit);
            if (run < limit) {
                if (limit - run < kScreenWidth)
                    return plain_search(finder, pos, c, window_start, limit);
                const Match longer = longest_past_run(finder, pos, run, limit, window_start);
                if (longer.distance != 0)
                    return longer;
            }
            return walk_runs(finder, pos, c, window_start, limit, run);
        }
        // Shorter than the minimum: a key of distance kWindowSize adds nothing.
        known = Match{.length = kMinMatch - 1, .distance = kWindowSize};
    }
    return walk_chain(finder, pos, c, window_start, limit, known);
}

void link_range(MatchFinder& finder, std::uint32_t pos)
{
    const std::uint8_t* data = finder.data.data();
    const auto last = static_cast<std::uint32_t>(
        std::min<std::size_t>(pos, finder.data.size() >= 3 ? finder.data.size() - 2 : 0));
    std::uint32_t p = finder.inserted;
    if (p >= last)
        return;
    if (last - p > kWindowSize) {
        // Past a followed match: positions a window or more below pos are
        // never candidates again. The run through p - 1 is counted from
        // p - 1: every later window starts at p or after, and a run's count
        // is used only as far back as the window goes.
        p = last - kWindowSize;
        finder.run_before[(p - 1) & kWindowMask] = 0;
    }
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

}  // namespace fwgui
