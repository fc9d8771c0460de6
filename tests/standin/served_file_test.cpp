#include "standin/served_file.h"

#include <string>

#include <gtest/gtest.h>

namespace quellbrook::standin {
namespace {

RecordedRequest Get(std::string range)
{
    RecordedRequest request;
    request.method = "GET";
    request.target = request.path = "/dl/file.bin";
    request.version = "HTTP/1.1";
    if (!range.empty())
        request.headers.emplace_back("Range", std::move(range));
    return request;
}

TEST(ServedFile, AnswersASingleRangeWith206AndAnythingElseWithTheWholeFile)
{
    const std::string file = "0123456789";
    struct Case {
        const char* range;
        const char* status;
        const char* contentRange;  // empty: none
        const char* body;
    };
    const Case cases[] = {
        {"", "HTTP/1.1 200 OK", "", "0123456789"},
        {"bytes=4-", "HTTP/1.1 206 Partial Content", "bytes 4-9/10", "456789"},
        {"bytes=2-5", "HTTP/1.1 206 Partial Content", "bytes 2-5/10", "2345"},
        {"bytes=8-100", "HTTP/1.1 206 Partial Content", "bytes 8-9/10", "89"},
        {"bytes=-3", "HTTP/1.1 206 Partial Content", "bytes 7-9/10", "789"},
        {"bytes=10-", "HTTP/1.1 416 Range Not Satisfiable", "bytes */10", ""},
        {"bytes=0-1,4-5", "HTTP/1.1 200 OK", "", "0123456789"},
        {"bytes=5-2", "HTTP/1.1 200 OK", "", "0123456789"},
        {"items=1-2", "HTTP/1.1 200 OK", "", "0123456789"},
        {"bytes=x-", "HTTP/1.1 200 OK", "", "0123456789"},
    };
    const Handler serve = ServeFile(file);
    for (const Case& c : cases) {
        const Reply reply = serve(Get(c.range));
        const std::string wire = reply.wireBytes();
        EXPECT_TRUE(wire.starts_with(std::string(c.status) + "\r\n")) << c.range << ": " << wire;
        const std::string contentRange = std::string("\r\nContent-Range: ") + c.contentRange + "\r\n";
        EXPECT_EQ(wire.find(contentRange) != std::string::npos, *c.contentRange != '\0') << c.range << ": " << wire;
        EXPECT_EQ(reply.bodyBytes(), c.body) << c.range;
    }
}

TEST(ServedFile, CanIgnoreRangeAndCanBeCutMidBody)
{
    ServedFileOptions options;
    options.honourRange = false;
    options.resetAfterBodyBytes = 4;
    const Reply reply = ServeFile("0123456789", options)(Get("bytes=4-"));
    const std::string wire = reply.wireBytes();

    EXPECT_TRUE(wire.starts_with("HTTP/1.1 200 OK\r\n")) << wire;
    EXPECT_EQ(reply.bodyBytes(), "0123456789");
    ASSERT_TRUE(reply.delivery().resetAfter.has_value());
    EXPECT_EQ(*reply.delivery().resetAfter, wire.size() - 6);
}

}  // namespace
}  // namespace quellbrook::standin
