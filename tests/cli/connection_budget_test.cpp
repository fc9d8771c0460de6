// ConnectionBudget: downloads side by side keep their connections to one host within the bound,
// and a stopping run ends every wait for it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "cli/connection_budget.h"

namespace quellbrook::cli {
namespace {

using namespace std::chrono_literals;
using Lease = std::optional<ConnectionBudget::Lease>;

TEST(ConnectionBudgetTest, ALeaseWaitsForItsHostOnlyAndTakesAtMostTheBound)
{
    ConnectionBudget budget(16);
    Lease first = budget.Take("files.example", 10);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->connections(), 10);
    // Another host's connections do not count against this one.
    Lease elsewhere = budget.Take("mirror.example", 16);
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(budget.inUse("mirror.example"), 16);

    // 10 + 10 would pass 16: the second waits until the first is given back.
    auto second = std::async(std::launch::async, [&] { return budget.Take("files.example", 10); });
    EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(budget.inUse("files.example"), 10);
    first.reset();
    Lease taken = second.get();
    ASSERT_TRUE(taken);
    EXPECT_EQ(budget.inUse("files.example"), 10);
    taken.reset();
    EXPECT_EQ(budget.inUse("files.example"), 0);

    // Asked for more than the bound, a download gets the bound, and never none.
    Lease greedy = budget.Take("files.example", 64);
    ASSERT_TRUE(greedy);
    EXPECT_EQ(greedy->connections(), 16);
    greedy.reset();
    Lease modest = budget.Take("files.example", 0);
    ASSERT_TRUE(modest);
    EXPECT_EQ(modest->connections(), 1);
}

TEST(ConnectionBudgetTest, ClosingEndsEveryWaitAndRefusesLaterOnes)
{
    ConnectionBudget budget(4);
    Lease held = budget.Take("files.example", 4);
    ASSERT_TRUE(held);
    auto waiting = std::async(std::launch::async, [&] { return budget.Take("files.example", 1); });
    budget.Close();
    EXPECT_FALSE(waiting.get());
    EXPECT_FALSE(budget.Take("other.example", 1));
    held.reset();
    EXPECT_EQ(budget.inUse("files.example"), 0);
}

}  // namespace
}  // namespace quellbrook::cli
