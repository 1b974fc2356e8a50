#include <gtest/gtest.h>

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
