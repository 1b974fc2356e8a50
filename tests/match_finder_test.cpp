#include <gtest/gtest.h>

#include <array>
#include <random>

#include "match_finder.h"
#include "reference_codec.h"

namespace fwgui {
namespace {

using test::Bytes;

// The greedy parse as (distance, length) pairs with lengths cut to 258;
// literals are (0, 1).
std::vector<std::pair<std::uint32_t, std::uint32_t>> parse_of(const Bytes& data)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> items;
    MatchFinder finder = match_finder_over(data);
    for (std::uint32_t pos = 0; pos < data.size();) {
        const Match m = find_longest_match(finder, pos);
        const std::uint32_t length = m.distance ? std::min(m.length, kMaxMatch) : 1;
        items.emplace_back(m.distance, length);
        pos += length;
    }
    return items;
}

TEST(MatchFinder, FindsTheLongestNearestMatchWithUncappedLength)
{
    using Items = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    Items example = {{0, 1}, {0, 1}, {0, 1}, {3, 3}, {0, 1}, {4, 3}, {0, 1}, {10, 6}, {6, 5}, {0, 1}, {10, 4}};
    EXPECT_EQ(parse_of(test::bytes_of("abcabcXabcYbcabcXbcabcYabcX")), example);

    const Items tie = parse_of(test::bytes_of("abcXabcYabc"));
    EXPECT_EQ(tie.back(), (std::pair<std::uint32_t, std::uint32_t>{4, 3}));

    Bytes run = test::bytes_of("ABCDEFGHIJKLMNOPQRST");
    run.resize(320, 'z');
    Items expected(20, {0, 1});
    expected.insert(expected.end(), {{0, 1}, {1, 258}, {1, 41}});
    EXPECT_EQ(parse_of(run), expected);

    // 300 matching bytes at distance 600 beat 260 at distance 300, although
    // both are coded as 258.
    Bytes far = test::random_bytes(1200, 3);
    Bytes body = test::random_bytes(300, 4);
    std::copy(body.begin(), body.end(), far.begin());
    std::copy(body.begin(), body.begin() + 260, far.begin() + 300);
    std::copy(body.begin(), body.end(), far.begin() + 600);
    MatchFinder finder = match_finder_over(far);
    const Match m = find_longest_match(finder, 600);
    EXPECT_EQ(m.distance, 600u);
    EXPECT_EQ(m.length, 300u);
}

// The exhaustive search's answer at every position at once, distance by
// distance (the match at x is one longer than at x + 1, or none), in time
// that does not grow with the matches' lengths.
std::vector<Match> longest_matches(const Bytes& data)
{
    const auto n = static_cast<std::uint32_t>(data.size());
    std::vector<Match> best(n);
    for (std::uint32_t distance = 1; distance <= kWindowSize && distance < n; ++distance) {
        std::uint32_t length = 0;
        for (std::uint32_t x = n; x-- > distance;) {
            length = data[x] == data[x - distance] ? length + 1 : 0;
            if (length >= kMinMatch && length > best[x].length)
                best[x] = Match{.length = length, .distance = distance};
        }
    }
    return best;
}

// Long repeats at many distances, each broken by a random byte or by one that
// another distance continues past the break, with random stretches between.
Bytes long_repeats(std::uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes data = test::random_bytes(2500, seed);
    const std::uint32_t distances[] = {1, 2, 3, 7, 64, 500, 1000, 1500, 2047, 2048};
    const std::uint32_t lengths[] = {100, 1900, 2047, 2048, 2049, 2300, 4200};
    for (int segment = 0; segment < 24; ++segment) {
        const std::uint32_t distance = distances[rng() % std::size(distances)];
        const std::uint32_t length = lengths[rng() % std::size(lengths)];
        for (std::uint32_t i = 0; i < length; ++i)
            data.push_back(data[data.size() - distance]);
        switch (rng() % 3) {
        case 0:  // a break that no distance continues, most likely
            data.push_back(static_cast<std::uint8_t>(rng()));
            break;
        case 1:  // a break that another distance continues for a while
            for (std::uint32_t i = 0, other = 1 + static_cast<std::uint32_t>(rng() % kWindowSize); i < 40; ++i)
                data.push_back(data[data.size() - other]);
            break;
        default:  // random bytes
            for (std::uint32_t i = 0, count = static_cast<std::uint32_t>(rng() % 300); i < count; ++i)
                data.push_back(static_cast<std::uint8_t>(rng()));
        }
    }
    return data;
}

// A repeat of `length` bytes at distance `period` that a far distance
// continues past its end: the repeat's last `tail` bytes, the byte that
// breaks it and 300 bytes more come from `far` bytes before, where a shorter
// repeat of the same bytes stood (far > length). Inside the repeat the
// nearer distance is longer at first, then the far one.
void append_far_continuation(Bytes& data, std::uint32_t period, std::uint32_t far, std::uint32_t tail,
                             std::uint32_t length, std::uint32_t seed)
{
    const Bytes pattern = test::random_bytes(period, seed);
    const auto u = static_cast<std::uint32_t>(data.size());
    for (std::uint32_t i = 0; i < tail; ++i)
        data.push_back(pattern[i % period]);
    data.push_back(static_cast<std::uint8_t>(pattern[tail % period] ^ 0x5A));
    const Bytes gap = test::random_bytes(u + tail + far - length - data.size(), seed + 1);
    data.insert(data.end(), gap.begin(), gap.end());
    while (data.size() < u + tail + far)
        data.push_back(pattern[(data.size() - u + period * far - far) % period]);
    for (int i = 0; i < 300; ++i)
        data.push_back(data[data.size() - far]);
}

TEST(MatchFinder, AgreesInsideRepeatsLongerThanTheWindow)
{
    // Searches inside a long match take it from the search that found it
    // when no other distance can do better: at every position, and at the
    // positions the parse searches.
    std::vector<Bytes> inputs;
    for (const std::uint32_t seed : {1u, 2u, 3u})
        inputs.push_back(long_repeats(seed));
    // Repeats just short of a window, at distances just past them.
    Bytes far = test::random_bytes(2500, 4);
    for (const auto [period, distance, tail, length] :
         {std::array<std::uint32_t, 4>{7, 1800, 600, 1500}, {7, 2048, 100, 2047}, {1, 2000, 300, 1990},
          {64, 2048, 700, 2040}, {3, 2048, 1000, 2046}, {2, 1100, 500, 1000}})
        append_far_continuation(far, period, distance, tail, length, period + distance);
    inputs.push_back(far);
    for (std::uint32_t seed = 0; seed < inputs.size(); ++seed) {
        const Bytes& input = inputs[seed];
        const std::vector<Match> expected = longest_matches(input);
        MatchFinder every = match_finder_over(input);
        for (std::uint32_t pos = 0; pos < input.size(); ++pos) {
            const Match m = find_longest_match(every, pos);
            ASSERT_EQ(m.distance, expected[pos].distance) << seed << " " << pos;
            ASSERT_EQ(m.length, expected[pos].length) << seed << " " << pos;
        }
        MatchFinder parse = match_finder_over(input);
        for (std::uint32_t pos = 0; pos < input.size();) {
            const Match m = find_longest_match(parse, pos);
            ASSERT_EQ(m.distance, expected[pos].distance) << seed << " " << pos;
            ASSERT_EQ(m.length, expected[pos].length) << seed << " " << pos;
            pos += m.distance != 0 ? std::min(m.length, kMaxMatch) : 1;
        }
    }
}

TEST(MatchFinder, AgreesWithTheExhaustiveSearchAtEveryPosition)
{
    for (const Bytes& input : test::search_stress_inputs()) {
        MatchFinder finder = match_finder_over(input);
        for (std::uint32_t pos = 0; pos < input.size(); ++pos) {
            const Match fast = find_longest_match(finder, pos);
            const Match slow = test::reference_find_longest_match(input, pos);
            ASSERT_EQ(fast.distance, slow.distance) << pos;
            ASSERT_EQ(fast.length, slow.length) << pos;
        }
    }
}

TEST(MatchFinder, AgreesAcrossRunsLongerThanTheWindow)
{
    Bytes runs;
    for (int length : {2500, 5, 2047, 1, 2049, 3, 300, 2048, 4, 700, 2046, 2100}) {
        runs.insert(runs.end(), length, 0);
        runs.push_back(static_cast<std::uint8_t>(length % 5 + 1));
    }
    MatchFinder finder = match_finder_over(runs);
    // The exhaustive search is slow on long runs: sample, but densely around
    // every break in the runs.
    for (std::uint32_t pos = 0; pos < runs.size(); ++pos) {
        const bool near_break = runs[pos] != 0 || (pos >= 5 && runs[pos - 5] != 0) ||
                                (pos + 5 < runs.size() && runs[pos + 5] != 0);
        if (!near_break && pos % 29 != 0)
            continue;
        const Match fast = find_longest_match(finder, pos);
        const Match slow = test::reference_find_longest_match(runs, pos);
        ASSERT_EQ(fast.distance, slow.distance) << pos;
        ASSERT_EQ(fast.length, slow.length) << pos;
    }
}

TEST(MatchFinder, AgreesOnTheLastBytesOfEveryInput)
{
    // Every ending within the last 20 bytes: runs that stop just short of
    // the end, reach it, or are followed by bytes seen before, and matches
    // that end with the input. The screened walks stop 16 bytes short of
    // the end and the plain walk takes over.
    const Bytes base = test::random_bytes(600, 11, 3);
    for (std::size_t tail = 0; tail <= 20; ++tail) {
        for (const std::uint8_t filler : {std::uint8_t{0}, std::uint8_t{1}}) {
            Bytes input = base;
            input.insert(input.end(), 40, filler);                     // a run, met again below
            input.insert(input.end(), base.begin(), base.begin() + 30);  // a long match
            input.insert(input.end(), tail, filler);                   // a run cut short by the end
            MatchFinder finder = match_finder_over(input);
            for (std::uint32_t pos = 0; pos < input.size(); ++pos) {
                const Match fast = find_longest_match(finder, pos);
                const Match slow = test::reference_find_longest_match(input, pos);
                ASSERT_EQ(fast.distance, slow.distance) << tail << " " << pos;
                ASSERT_EQ(fast.length, slow.length) << tail << " " << pos;
            }
        }
    }
}

}  // namespace
}  // namespace fwgui
