#include "cli/download/piece_plan.h"

#include <gtest/gtest.h>

#include "cli/download/byte_ranges.h"
#include "cli/download/rate_limit.h"

namespace quellbrook::download {
namespace {

using Span = ByteRanges::Span;

TEST(ByteRanges, MeltsTouchingAndOverlappingSpansAndNamesTheHoles)
{
    ByteRanges ranges;
    ranges.Add(10, 20);
    ranges.Add(30, 40);
    ranges.Add(20, 25);  // touches the first
    ranges.Add(5, 5);    // empty
    EXPECT_EQ(ranges.spans(), (std::vector<Span>{{10, 25}, {30, 40}}));
    ranges.Add(24, 31);  // bridges both
    EXPECT_EQ(ranges.spans(), (std::vector<Span>{{10, 40}}));
    EXPECT_EQ(ranges.Count(), 30u);
    EXPECT_TRUE(ranges.Covers(12, 40));
    EXPECT_FALSE(ranges.Covers(9, 12));
    EXPECT_EQ(ranges.MissingBelow(50), (std::vector<Span>{{0, 10}, {40, 50}}));
    EXPECT_EQ(ranges.MissingBelow(30), (std::vector<Span>{{0, 10}}));
    EXPECT_EQ(ByteRanges().MissingBelow(7), (std::vector<Span>{{0, 7}}));
}

TEST(ByteRanges, ReadsBackOnlyWhatItWrites)
{
    ByteRanges ranges;
    ranges.Add(0, 100);
    ranges.Add(200, 301);
    EXPECT_EQ(ranges.Text(), "0-99,200-300");
    EXPECT_EQ(ByteRanges::Parse(ranges.Text(), 301), ranges);
    EXPECT_EQ(ByteRanges::Parse("none", 5), ByteRanges());

    const char* refused[] = {"",     "0-99,",   ",0-99",        "0-99,100-120",  // touching spans are one span
                             "5-4",  "0-300",   "200-300,0-99", "01-5",
                             "0-5 ", "-5",      "0--5",         "0-18446744073709551615",
                             "x-1",  "0-9,5-20"};
    for (const char* text : refused)
        EXPECT_FALSE(ByteRanges::Parse(text, 300)) << text;
}

TEST(PiecePlan, CutsTheFileForEachNewConnectionWhereMostIsLeft)
{
    PiecePlan plan(1000, ByteRanges(), 100);
    ASSERT_EQ(plan.Take(), 0u);
    ASSERT_EQ(plan.Take(), 1u);  // the second half of the first
    EXPECT_EQ(plan.piece(0).end, 500u);
    EXPECT_EQ(plan.piece(1).next, 500u);
    EXPECT_EQ(plan.piece(1).end, 1000u);
    EXPECT_EQ(plan.Reserve(0, 300), 300u);  // the first connection is ahead now
    ASSERT_EQ(plan.Take(), 2u);             // so the second one's piece is cut
    EXPECT_EQ(plan.piece(1).end, 750u);
    EXPECT_EQ(plan.piece(2).next, 750u);
    // No piece holds two owners' bytes, and no byte is left out.
    EXPECT_EQ(plan.Remaining(), 700u);
    EXPECT_EQ(plan.Taken(), 3u);
}

TEST(PiecePlan, ASplitNeverLeavesAPieceSmallerThanTheSmallestSplit)
{
    PiecePlan plan(399, ByteRanges(), 200);
    ASSERT_EQ(plan.Take(), 0u);
    EXPECT_FALSE(plan.Take());
    EXPECT_EQ(plan.Reserve(0, 1000), 399u);  // never past the piece's end
    EXPECT_EQ(plan.Reserve(0, 1), 0u);
}

TEST(PiecePlan, ResumesOnlyTheHolesAndGivesBackWhatALeavingConnectionLeft)
{
    ByteRanges done;
    done.Add(0, 100);
    done.Add(300, 400);
    PiecePlan plan(500, done, 1000);
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan.Starting(100), 0u);
    EXPECT_EQ(plan.Starting(400), 1u);
    EXPECT_EQ(plan.Remaining(), 300u);

    plan.TakeExactly(0);
    EXPECT_EQ(plan.Take(), 1u);
    EXPECT_EQ(plan.Reserve(1, 30), 30u);
    plan.Release(1);
    EXPECT_EQ(plan.Take(), 1u);  // taken up where it was left
    EXPECT_EQ(plan.piece(1).next, 430u);
    EXPECT_FALSE(plan.Take());
}

TEST(PiecePlan, AnAnswerThatRunsOnTakesOverTheFreePiecesRightAfterIts)
{
    PiecePlan plan(1000, ByteRanges(), 100);
    plan.Take();
    plan.Take();
    plan.Release(1);
    EXPECT_EQ(plan.Reserve(0, 600), 500u);
    EXPECT_TRUE(plan.Extend(0));
    EXPECT_EQ(plan.piece(0).end, 1000u);
    EXPECT_EQ(plan.Reserve(0, 600), 500u);
    EXPECT_EQ(plan.Remaining(), 0u);
    EXPECT_FALSE(plan.Take());

    PiecePlan held(1000, ByteRanges(), 100);
    held.Take();
    held.Take();  // its owner still works on it
    EXPECT_FALSE(held.Extend(0));
    EXPECT_EQ(held.piece(0).end, 500u);
}

TEST(RateLimit, ReadsCurlsAndWgetsSpelling)
{
    const struct {
        const char* text;
        std::optional<std::uint64_t> rate;
    } cases[] = {
        {"500K", 512'000},
        {"500k", 512'000},
        {"2M", 2'097'152},
        {"1g", 1'073'741'824},
        {"1.5M", 1'572'864},
        {"1000", 1000},
        {"0", 0},
        {"", std::nullopt},
        {"K", std::nullopt},
        {"2MB", std::nullopt},
        {"-1M", std::nullopt},
        {"1.M", std::nullopt},
        {".5M", std::nullopt},
        {"1e3", std::nullopt},
        {" 2M", std::nullopt},
        {"9999999999999999999", std::nullopt},
        {"99999999999G", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseRate(c.text), c.rate) << c.text;
}

TEST(RateLimit, SharesTheCapBetweenTheConnectionsAndKeepsReadsWithinASecond)
{
    EXPECT_EQ(ConnectionRate(0, 4), 0u);  // no cap
    EXPECT_EQ(ConnectionRate(2'000'000, 4), 500'000u);
    EXPECT_EQ(ConnectionRate(2'000'000, 1), 2'000'000u);
    EXPECT_EQ(ConnectionRate(3, 4), 1u);  // never 0, which would lift the cap
    EXPECT_EQ(ReceiveBufferBytes(0, 1 << 20), 1 << 20);
    EXPECT_EQ(ReceiveBufferBytes(100'000, 1 << 20), 100'000);
    EXPECT_EQ(ReceiveBufferBytes(1000, 1 << 20), 16 * 1024);
    EXPECT_EQ(ReceiveBufferBytes(5'000'000, 1 << 20), 1 << 20);
}

}  // namespace
}  // namespace quellbrook::download
