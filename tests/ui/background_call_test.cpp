// The worker that keeps the window painting: what it hands back, and on which thread, also when
// memory runs out on the worker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>

#include "ui/background_call.h"
#include "workflow/workflow_error.h"

namespace {

// Allocation on a thread other than the test's own fails at the chosen count (1 = the first).
std::thread::id gTestThread;
std::atomic<int> gFailOffTestThreadAt{0};
std::atomic<int> gOffTestThreadAllocations{0};

void* Allocate(std::size_t size)
{
    if (gFailOffTestThreadAt.load() > 0 && std::this_thread::get_id() != gTestThread &&
        gOffTestThreadAllocations.fetch_add(1) + 1 == gFailOffTestThreadAt.load()) {
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace quellbrook {
namespace {

struct FailOffTestThreadAllocation {
    explicit FailOffTestThreadAllocation(int at)
    {
        gOffTestThreadAllocations = 0;
        gFailOffTestThreadAt = at;
    }
    ~FailOffTestThreadAllocation() { gFailOffTestThreadAt = 0; }
};

// Runs one call and the event loop until its outcome arrives.
template <typename Work>
auto RunOne(Work work)
{
    using Value = std::invoke_result_t<Work&>;
    QObject receiver;
    std::optional<Outcome<Value>> received;
    std::thread::id doneOn;
    {
        BackgroundCall call(&receiver);
        call.Start(std::move(work), [&](Outcome<Value> outcome) {
            doneOn = std::this_thread::get_id();
            received = std::move(outcome);
        });
        const QDeadlineTimer patience(10'000);
        while (!received && !patience.hasExpired()) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_EQ(doneOn, gTestThread);
    return received;
}

TEST(BackgroundCall, HandsTheValueBackOnTheReceiversThread)
{
    std::thread::id workedOn;
    const auto received = RunOne([&] {
        workedOn = std::this_thread::get_id();
        return std::string("found");
    });
    ASSERT_TRUE(received);
    EXPECT_EQ(received->value, std::string("found"));
    EXPECT_FALSE(received->failure);
    EXPECT_NE(workedOn, gTestThread);
}

TEST(BackgroundCall, HandsTheFailureBackWithItsKind)
{
    const auto received = RunOne([]() -> int { throw WorkflowError(ErrorKind::Cancelled, "stopped"); });
    ASSERT_TRUE(received);
    EXPECT_FALSE(received->value);
    try {
        std::rethrow_exception(received->failure);
    } catch (const WorkflowError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Cancelled);
        EXPECT_STREQ(e.what(), "stopped");
    }
}

// The worker's first allocation is the work's own: it fails the call, not the process.
TEST(BackgroundCall, MemoryRunningOutInTheWorkIsTheCallsFailure)
{
    std::optional<Outcome<std::string>> received;
    {
        const FailOffTestThreadAllocation failing(1);
        received = RunOne([] { return std::string(1000, 'x'); });
    }
    ASSERT_TRUE(received);
    EXPECT_FALSE(received->value);
    EXPECT_THROW(std::rethrow_exception(received->failure), std::bad_alloc);
}

// Work that allocates nothing leaves the hand-over as the first allocation on the worker; with no
// way to reach the window the program ends, saying why.
TEST(BackgroundCallDeathTest, AnOutcomeThatCannotBeHandedOverEndsTheProgramSayingWhy)
{
    EXPECT_DEATH(
        {
            const FailOffTestThreadAllocation failing(1);
            QObject receiver;
            BackgroundCall call(&receiver);
            call.Start([] { return 7; }, [](const Outcome<int>&) {});
            call.Wait();
        },
        "out of memory handing a finished action back to the window");
}

}  // namespace
}  // namespace quellbrook

int main(int argc, char* argv[])
{
    gTestThread = std::this_thread::get_id();
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
