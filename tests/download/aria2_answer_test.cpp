#include "cli/download/aria2_answer.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

// Every allocation of this test program is counted while a test asks, so a test can tell an
// answer that was refused unread from one that was built first and refused after. The operators
// below allocate with malloc and free with free; GCC, seeing only the new expressions they
// replace, takes the pair for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
std::atomic<bool> gCounting{false};
std::atomic<std::size_t> gAllocatedBytes{0};
}  // namespace

void* operator new(std::size_t size)
{
    if (gCounting.load(std::memory_order_relaxed))
        gAllocatedBytes.fetch_add(size, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace quellbrook::download {
namespace {

using Kind = Aria2Answer::Kind;

// The bytes allocated while the answer is read.
std::size_t AllocatedReading(const std::string& body, Aria2Answer& answer)
{
    gAllocatedBytes = 0;
    gCounting = true;
    answer = ReadAria2Answer(body);
    gCounting = false;
    return gAllocatedBytes.load();
}

TEST(Aria2Answer, ReadsAria2sAnswersAndRefusesTheRest)
{
    struct Case {
        const char* body;
        Kind kind;
        const char* message;
    };
    const Case cases[] = {
        {R"({"id":"quellbrook-1","jsonrpc":"2.0","result":"2089b05ecca3d829"})", Kind::Result, "no message"},
        {R"({"id":"q","jsonrpc":"2.0","error":{"code":1,"message":"Unauthorized"}})", Kind::Error, "Unauthorized"},
        {R"({"error":{"message":5}})", Kind::Error, "no message"},
        {R"({"error":null,"result":1})", Kind::Error, "no message"},
        {R"({"id":"quellbrook-1"})", Kind::NoResult, "no message"},
        {R"([{"result":1}])", Kind::NotJsonRpc, "no message"},
        {R"("result")", Kind::NotJsonRpc, "no message"},
        {R"({"result":1} trailing)", Kind::NotJsonRpc, "no message"},
        {R"({"result":"\xff"})", Kind::NotJsonRpc, "no message"},
        {R"({"result":1 /* aria2 writes no comments */})", Kind::NotJsonRpc, "no message"},
        {"", Kind::NotJsonRpc, "no message"},
        {"<html>a web page</html>", Kind::NotJsonRpc, "no message"},
    };
    for (const Case& c : cases) {
        const Aria2Answer answer = ReadAria2Answer(c.body);
        EXPECT_EQ(answer.kind, c.kind) << c.body;
        EXPECT_EQ(answer.errorMessage, c.message) << c.body;
    }
    EXPECT_EQ(ReadAria2Answer(R"({"result":{"status":"complete"}})").result["status"], "complete");
}

TEST(Aria2Answer, NestingIsRefusedOneLevelPastTheLimitAndNeverBuilt)
{
    const auto nested = [](std::size_t depth) {
        return R"({"result":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    Aria2Answer answer;
    EXPECT_EQ(ReadAria2Answer(nested(kMaxAria2AnswerDepth)).kind, Kind::Result);
    EXPECT_EQ(ReadAria2Answer(nested(kMaxAria2AnswerDepth + 1)).kind, Kind::NotJsonRpc);

    // 500,000 nested arrays take tens of MiB once built; refused while read, they take nothing.
    const std::string deep = std::string(500'000, '[') + std::string(500'000, ']');
    EXPECT_LT(AllocatedReading(deep, answer), std::size_t{64} * 1024);
    EXPECT_EQ(answer.kind, Kind::NotJsonRpc);
    const std::string deepInside = nested(500'000);
    EXPECT_LT(AllocatedReading(deepInside, answer), std::size_t{64} * 1024);
    EXPECT_EQ(answer.kind, Kind::NotJsonRpc);
}

}  // namespace
}  // namespace quellbrook::download
