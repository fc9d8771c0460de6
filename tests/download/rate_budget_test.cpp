// The run's speed cap: what it hands out to the readers sharing it, on a clock the test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <vector>

#include "cli/download/rate_budget.h"

namespace quellbrook::download {
namespace {

using namespace std::chrono_literals;
using Clock = RateBudget::Clock;

struct Read {
    std::chrono::milliseconds at;  // when the read came, from the start
    std::uint64_t bytes;
};

struct PacingCase {
    const char* name;
    std::uint64_t rate;
    std::vector<Read> reads;
    std::chrono::milliseconds lastPaid;  // when the last read is paid for, from the start
};

void PrintTo(const PacingCase& c, std::ostream* out) { *out << c.name; }

class Pacing : public ::testing::TestWithParam<PacingCase> {};

// However the reads of the readers fall, by the moment a read is paid for no more bytes have been
// handed out than the cap allows from the first read on.
TEST_P(Pacing, NeverHandsOutMoreThanTheCapSinceTheFirstRead)
{
    const PacingCase& c = GetParam();
    RateBudget budget(c.rate);
    const Clock::time_point start = Clock::now();
    std::uint64_t handedOut = 0;
    Clock::time_point paid;
    for (const Read& read : c.reads) {
        paid = budget.Book(read.bytes, start + read.at);
        handedOut += read.bytes;
        const std::chrono::duration<double> since = paid - start;
        EXPECT_LE(static_cast<double>(handedOut), static_cast<double>(c.rate) * since.count() * 1.000001)
            << read.at.count() << " ms";
        EXPECT_GE(paid, start + read.at);
    }
    EXPECT_EQ(std::chrono::round<std::chrono::milliseconds>(paid - start), c.lastPaid);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Pacing,
    ::testing::Values(
        // One reader: each read waits its own second.
        PacingCase{"OneReader", 100'000, {{0ms, 100'000}, {0ms, 100'000}, {0ms, 100'000}}, 3000ms},
        // Three readers reading at once share one cap: together they take as long as one alone
        // reading all their bytes.
        PacingCase{"ThreeReadersAtOnce",
                   300'000,
                   {{0ms, 100'000}, {0ms, 100'000}, {0ms, 100'000}, {10ms, 100'000}, {10ms, 100'000}, {10ms, 100'000}},
                   2000ms},
        // A pause earns nothing: after idling, reads are paced from when they come, no burst.
        PacingCase{"IdleTimeEarnsNoBurst", 1000, {{0ms, 1000}, {5000ms, 1000}, {5000ms, 1000}}, 7000ms},
        // A large read at a small cap waits long, without the clock arithmetic running over.
        PacingCase{"LargeReadAtTheSmallestCap", 1, {{0ms, 1 << 20}}, std::chrono::milliseconds((1 << 20) * 1000LL)}),
    [](const ::testing::TestParamInfo<PacingCase>& info) { return info.param.name; });

TEST(RateBudget, ANoughtCapIsTheSmallestOneRatherThanNone)
{
    RateBudget budget(0);
    EXPECT_EQ(budget.rate(), 1u);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(budget.Book(2, start) - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace quellbrook::download
