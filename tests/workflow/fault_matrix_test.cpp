// Every way a server can misbehave, each run through the whole workflow (analyse, image, extract)
// with one of the three endpoints replaced: what the user gets, what the current share holds and
// whether the temporary image is left behind. The other endpoints behave.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "current_directory.h"
#include "hostile_answers.h"
#include "short_limits.h"
#include "standin/fake_file_host.h"
#include "standin/stand_in_host.h"
#include "workflow/extraction_session.h"
#include "workflow/workflow_error.h"

namespace quellbrook {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using standin::RecordedRequest;
using standin::Reply;
using standin::StandInHost;

enum class Endpoint { Page, Image, Form };
enum class Step { None, Analyse, Image, Extract };

constexpr std::string_view kEarlierHashKey = "earlier-key";
constexpr std::string_view kEarlierFileId = "11111111";

std::string PathOf(Endpoint endpoint)
{
    switch (endpoint) {
        case Endpoint::Page:
            return "/file/" + kSample.fileId;
        case Endpoint::Image:
            return "/randcodeV2.php";
        case Endpoint::Form:
            return "/guest_loginV2.php";
    }
    return {};
}

// What a well-behaved endpoint answers, for the end of a redirect chain.
Reply Behaving(Endpoint endpoint)
{
    switch (endpoint) {
        case Endpoint::Page:
            return Reply::Html(SharePage(SampleDescription(), kSample.hashKey));
        case Endpoint::Image:
            return Reply::Status(200).header("Content-Type", "image/png").body(GoodPng());
        case Endpoint::Form:
            return Reply::Html(LinksAnswer());
    }
    return Reply::Status(500);
}

// How the replaced endpoint is served; empty means nothing listens there at all.
using Serve = std::function<void(StandInHost&, Endpoint)>;

Serve Answer(Reply reply)
{
    return [reply = std::move(reply)](StandInHost& host, Endpoint at) {
        host.on(PathOf(at), [reply](const RecordedRequest&) { return reply; });
    };
}

// The endpoint redirects to /hop/1, which goes on to /hop/2 ... until `redirects` in all were
// sent, then the behaving answer comes.
Serve Chain(int redirects)
{
    return [redirects](StandInHost& host, Endpoint at) {
        host.on(PathOf(at), [](const RecordedRequest&) { return Reply::Redirect(302, "/hop/1"); });
        host.onAny([redirects, at](const RecordedRequest& request) {
            const int hop = std::stoi(request.path.substr(5));
            return hop < redirects ? Reply::Redirect(302, "/hop/" + std::to_string(hop + 1)) : Behaving(at);
        });
    };
}

// Redirects once to a relative address, which then answers as usual.
Serve RelativeRedirect()
{
    return [](StandInHost& host, Endpoint at) {
        const std::string path = PathOf(at);
        const std::string relative = "./" + path.substr(path.rfind('/') + 1) + "?moved";
        host.on(path, [at, relative](const RecordedRequest& request) {
            return request.query == "moved" ? Behaving(at) : Reply::Redirect(302, relative);
        });
    };
}

// A redirect read to the close, then an answer whose first header line is a folded one.
Serve RedirectThenFoldedHeader()
{
    return [](StandInHost& host, Endpoint at) {
        host.on(PathOf(at), [](const RecordedRequest& request) {
            return request.query.empty() ? Reply::Raw("HTTP/1.1 302 Found\r\nLocation: ?folded\r\n\r\n")
                                         : Reply::Raw("HTTP/1.1 200 OK\r\n :\r\nContent-Length: 2\r\n\r\nok");
        });
    };
}

// Built when served, since compressing the chunks takes a moment every test would pay for.
Serve TextChunkBomb()
{
    return [](StandInHost& host, Endpoint at) {
        Answer(Reply::Status(200).body(PngWithAncillaryChunks(GoodPng(), "zTXt", 7, 7'900'000)))(host, at);
    };
}

// Redirects to the same stand-in host under the name "localhost", which is another host to a client.
Serve RedirectToLocalhost(int code)
{
    return [code](StandInHost& host, Endpoint at) {
        const std::string elsewhere = "http://localhost:" + std::to_string(host.port()) + PathOf(at);
        host.on(PathOf(at), [code, at, elsewhere](const RecordedRequest& request) {
            return request.header("Host").starts_with("localhost") ? Behaving(at) : Reply::Redirect(code, elsewhere);
        });
    };
}

Serve Dripped(Endpoint endpoint)
{
    // Pieces every 100 ms, ten times quicker than the stall limit, for about half a second.
    return Answer(Behaving(endpoint).drip(Behaving(endpoint).wireBytes().size() / 5 + 1, 100ms));
}

// A head that promises more than ever comes, then silence or a close.
Reply ShortOf(std::string body, std::size_t missing)
{
    const std::size_t promised = body.size() + missing;
    Reply reply = Reply::Status(200).header("Content-Type", "text/html; charset=utf-8");
    reply.header("Content-Length", std::to_string(promised)).body(std::move(body));
    return reply;
}

const std::string kBadChunk =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n"
    "zz\r\nhello\r\n0\r\n\r\n";

struct Links {
    std::optional<std::string> plain = std::nullopt;
    std::optional<std::string> thunder = std::nullopt;
    std::optional<std::string> xuanfeng = std::nullopt;
    std::optional<std::string> flashget = std::nullopt;
};

Links AllLinks()
{
    return {kSample.plainAddress, "thunder://QUFodHRwOi8vaC9hLnppcFpa",
            "qqdl://" + standin::Base64(kSample.plainAddress), "flashget://W0ZMQVNIR0VUXWh0dHA=&abc"};
}

// What the run should come to. The defaults are a run that goes through untouched.
struct Expected {
    Step failsAt = Step::None;
    std::string message = {};  // a part of the failure's text, wherever libcurl's wording may vary
    bool recognised = true;
    std::optional<std::string> status = SampleStatus();
    Links links = AllLinks();  // only looked at when the extraction ran
    std::string hashKey = kSample.hashKey;
    std::optional<std::string> leftImage = std::nullopt;  // what "yzm.png" holds afterwards, if it is there
};

struct FaultCase {
    const char* name;
    Endpoint at;
    Serve serve;
    Expected expected;
};

// Fails before the page is read: the share keeps the earlier key and no image is fetched.
Expected PageFails(std::string message)
{
    return {.failsAt = Step::Analyse, .message = std::move(message), .hashKey = std::string(kEarlierHashKey)};
}

Expected PageUnrecognised()
{
    return {.recognised = false, .status = std::string(kAnalysisFailedText), .hashKey = std::string(kEarlierHashKey)};
}

Expected ImageFails(std::string message, std::optional<std::string> leftImage = std::nullopt)
{
    return {.failsAt = Step::Image, .message = std::move(message), .leftImage = std::move(leftImage)};
}

Expected ExtractFails(std::string message) { return {.failsAt = Step::Extract, .message = std::move(message)}; }

Expected Finds(Links links) { return {.links = std::move(links)}; }

const std::string kStalled = "The server stopped sending for 1 s";
const std::string kOverCap = "The server's answer is larger than 64 KiB";
const std::string kReset = "Connection reset by peer";
const std::string kTooManyRedirects = "Maximum (14) redirects followed";
const std::string kPngTruncated = "PNG data ends unexpectedly";
const std::string kBadChunkText = "Illegal or missing hexadecimal sequence in chunked-encoding";

const std::string kNuls = std::string("\0\0", 2);
const std::string kGbkPage = Encode(SharePage(SampleDescription(), kSample.hashKey), "GBK");
// glibc decodes UCS-4 values past U+10FFFF into bytes that are not UTF-8 at all; U+0001 marks
// where the file name gets one.
std::string Ucs4PageBeyondUnicode()
{
    std::string page = Encode(SharePage(SampleDescription("\x01"
                                                          "a"),
                                        kSample.hashKey),
                              "UCS-4");
    return page.replace(page.find(std::string("\0\0\0\x01", 4)), 4, std::string("\x00\x11\x00\x00", 4));
}

const FaultCase kCases[] = {
    // Connections that fail.
    {"PageConnectionRefused", Endpoint::Page, nullptr, PageFails("Couldn't connect to server")},
    {"ImageConnectionRefused", Endpoint::Image, nullptr, ImageFails("Couldn't connect to server")},
    {"PageResetBeforeStatusLine", Endpoint::Page, Answer(Behaving(Endpoint::Page).resetAfter(0)), PageFails(kReset)},
    {"ImageResetBeforeStatusLine", Endpoint::Image, Answer(Behaving(Endpoint::Image).resetAfter(0)),
     ImageFails(kReset)},
    {"PageResetMidBody", Endpoint::Page, Answer(Behaving(Endpoint::Page).resetAfter(200)), PageFails(kReset)},
    {"FormResetMidBody", Endpoint::Form, Answer(Behaving(Endpoint::Form).resetAfter(150)), ExtractFails(kReset)},
    {"PageNeverAnswers", Endpoint::Page, Answer(Reply::NeverAnswer()), PageFails(kStalled)},
    {"FormNeverAnswers", Endpoint::Form, Answer(Reply::NeverAnswer()), ExtractFails(kStalled)},
    {"PageSlowDripCompletes", Endpoint::Page, Dripped(Endpoint::Page), {}},
    {"ImageSlowDripCompletes", Endpoint::Image, Dripped(Endpoint::Image), {}},
    {"PageStallsMidBody", Endpoint::Page, Answer(ShortOf("<html>", 100).thenStall()), PageFails(kStalled)},
    {"ImageStallsMidBody", Endpoint::Image, Answer(ShortOf(TruncatedPng(), 100).thenStall()), ImageFails(kStalled)},

    // Redirects: the page client ends a long chain with an empty page, the form client fails.
    {"PageFifteenRedirects", Endpoint::Page, Chain(15), PageUnrecognised()},
    {"PageFourteenRedirects", Endpoint::Page, Chain(14), {}},
    {"ImageFifteenRedirects", Endpoint::Image, Chain(15), ImageFails(kTooManyRedirects)},
    {"PageHundredRedirects", Endpoint::Page, Chain(100), PageUnrecognised()},
    {"FormHundredRedirects", Endpoint::Form, Chain(100), ExtractFails(kTooManyRedirects)},
    {"PageRedirectLoop", Endpoint::Page, Answer(Reply::Redirect(302, PathOf(Endpoint::Page))), PageUnrecognised()},
    {"ImageRedirectLoop", Endpoint::Image, Answer(Reply::Redirect(302, PathOf(Endpoint::Image))),
     ImageFails(kTooManyRedirects)},
    {"PageRedirectToFile", Endpoint::Page, Answer(Reply::Redirect(302, "file:///etc/passwd")),
     PageFails("Only http and https addresses can be fetched, not file:///etc/passwd")},
    {"ImageRedirectToFile", Endpoint::Image, Answer(Reply::Redirect(302, "file:///etc/passwd")),
     ImageFails("Refused to follow a redirect to file:///etc/passwd")},
    {"PageRedirectToFtp", Endpoint::Page, Answer(Reply::Redirect(302, "ftp://127.0.0.1/x")),
     PageFails("Only http and https addresses can be fetched, not ftp://127.0.0.1/x")},
    {"FormRedirectToFtp", Endpoint::Form, Answer(Reply::Redirect(302, "ftp://127.0.0.1/x")),
     ExtractFails("Refused to follow a redirect to ftp://127.0.0.1/x")},
    // The form client stays on the server it was sent to, so the code and hash key go nowhere else.
    {"FormRedirect307ToAnotherHost", Endpoint::Form, RedirectToLocalhost(307),
     ExtractFails("Refused to follow a redirect to another server, http://localhost:")},
    {"ImageRedirect302ToAnotherHost", Endpoint::Image, RedirectToLocalhost(302),
     ImageFails("Refused to follow a redirect to another server, http://localhost:")},
    {"PageRelativeRedirect", Endpoint::Page, RelativeRedirect(), {}},
    // Once read a freed header inside libcurl 7.88 when the page client reused its handle per hop.
    {"PageRedirectThenFoldedHeader", Endpoint::Page, RedirectThenFoldedHeader(),
     PageFails("A libcurl function was given a bad argument")},
    {"ImageRelativeRedirect", Endpoint::Image, RelativeRedirect(), {}},

    // Statuses: the page client fails with the status line, the form client hands the body on.
    {"Page304", Endpoint::Page, Answer(Reply::Status(304)), PageFails("HTTP/1.1 304 Not Modified")},
    {"Image304", Endpoint::Image, Answer(Reply::Status(304)), ImageFails(kPngTruncated, "")},
    {"PageRedirectWithoutLocation", Endpoint::Page, Answer(Reply::Status(302).body("<html>")),
     PageFails("HTTP/1.1 302 Found")},
    {"FormRedirectWithoutLocation", Endpoint::Form, Answer(Reply::Status(302).body(LinksAnswer())), {}},
    {"Page404", Endpoint::Page, Answer(Reply::Status(404).body(SharePage(SampleDescription(), "k"))),
     PageFails("HTTP/1.1 404 Not Found")},
    {"Page500", Endpoint::Page, Answer(Reply::Status(500)), PageFails("HTTP/1.1 500 Internal Server Error")},
    {"Image404", Endpoint::Image, Answer(Reply::Status(404).body(GoodPng())), {}},
    {"Form404", Endpoint::Form, Answer(Reply::Status(404).body(LinksAnswer())), {}},
    {"Form500", Endpoint::Form, Answer(Reply::Status(500).body(LinksAnswer())), {}},

    // Broken framing and sizes.
    {"PageShorterThanContentLength", Endpoint::Page, Answer(ShortOf("<html>", 100).closeAfter()),
     PageFails("transfer closed with 100 bytes remaining to read")},
    {"FormShorterThanContentLength", Endpoint::Form, Answer(ShortOf(LinksAnswer(), 100).closeAfter()),
     ExtractFails("transfer closed with 100 bytes remaining to read")},
    {"PageBadChunkSize", Endpoint::Page, Answer(Reply::Raw(kBadChunk)), PageFails(kBadChunkText)},
    {"FormBadChunkSize", Endpoint::Form, Answer(Reply::Raw(kBadChunk)), ExtractFails(kBadChunkText)},
    {"PageEndlessBody", Endpoint::Page, Answer(Reply::Html("x").endlessBody()), PageFails(kOverCap)},
    {"ImageEndlessBody", Endpoint::Image, Answer(Reply::Status(200).body(GoodPng()).endlessBody()),
     ImageFails(kOverCap)},
    {"PageEmptyBody", Endpoint::Page, Answer(Reply::Html("")), PageUnrecognised()},
    {"ImageEmptyBody", Endpoint::Image, Answer(Reply::Status(200)), ImageFails(kPngTruncated, "")},
    {"FormEmptyBody", Endpoint::Form, Answer(Reply::Html("")), Finds({})},

    // What the bytes hold.
    {"PageWithNulBytes",
     Endpoint::Page,
     Answer(Reply::Html(kNuls + SharePage(SampleDescription("a" + kNuls + "b"), kSample.hashKey) + kNuls)),
     {.status = SampleStatus("a" + kNuls + "b")}},
    {"FormWithNulBytes", Endpoint::Form, Answer(Reply::Html(kNuls + LinksAnswer() + kNuls)), {}},
    {"PageInvalidUtf8UnderUtf8",
     Endpoint::Page,
     Answer(Reply::Html(SharePage(SampleDescription("\xff\xc0"
                                                    "a\xe4\xb8"),
                                  "\x80" + kSample.hashKey))),
     {.status = SampleStatus("\uFFFD\uFFFDa\uFFFD\uFFFD"), .hashKey = "\uFFFD" + kSample.hashKey}},
    {"PageGbk", Endpoint::Page, Answer(Reply::Html(kGbkPage, "text/html; charset=gbk")), {}},
    {"PageGb2312ReadAsGbk", Endpoint::Page, Answer(Reply::Html(kGbkPage, "text/html; charset=GB2312")), {}},
    {"PageUcs4BeyondUnicode",
     Endpoint::Page,
     Answer(Reply::Html(Ucs4PageBeyondUnicode(), "text/html; charset=ucs-4")),
     {.status = SampleStatus("\uFFFD\uFFFD\uFFFD\uFFFDa")}},  // one for each of its four bytes
    // Without a charset the page is UTF-8 when its bytes are, Latin-1 otherwise: the ASCII
    // patterns still find the description, the Chinese wording of the name and size cannot match.
    {"PageUndeclaredCharsetUtf8",
     Endpoint::Page,
     Answer(Reply::Html(SharePage(SampleDescription(), kSample.hashKey), "text/html")),
     {}},
    {"PageUndeclaredCharsetGbk", Endpoint::Page, Answer(Reply::Html(kGbkPage, "text/html")), {.status = std::nullopt}},
    // Read as Latin-1, the byte 0x85 inside "免" is a line break, so the description no longer
    // stands on one line.
    {"PageUnknownCharset", Endpoint::Page,
     Answer(Reply::Html(SharePage(SampleDescription(), kSample.hashKey), "text/html; charset=x-unheard-of")),
     PageUnrecognised()},
    {"FormUnknownCharset", Endpoint::Form, Answer(Reply::Html(LinksAnswer(), "text/html; charset=x-unheard-of")), {}},

    // Verification images that are not what they claim; each stays on disk for the next fetch.
    {"ImageNotAPng", Endpoint::Image, Answer(Reply::Html("<html>busy</html>")),
     ImageFails("Not a PNG file", "<html>busy</html>")},
    {"ImageTruncated", Endpoint::Image, Answer(Reply::Status(200).body(TruncatedPng())),
     ImageFails(kPngTruncated, TruncatedPng())},
    {"ImageBadCrc", Endpoint::Image, Answer(Reply::Status(200).body(BadCrcPng())),
     ImageFails("IHDR: CRC error", BadCrcPng())},
    {"ImageChunkClaimsTwoGigabytes", Endpoint::Image, Answer(Reply::Status(200).body(SpltClaimingTwoGigabytes())),
     ImageFails(kPngTruncated, SpltClaimingTwoGigabytes())},
    // Seven text chunks of 7.9 MB each once inflated, in a 54 KB file: skipped unread.
    {"ImageTextChunkBomb", Endpoint::Image, TextChunkBomb(), {}},
    {"ImageMillionByMillion", Endpoint::Image, Answer(Reply::Status(200).body(PngHeaderOnly(1'000'000, 1'000'000))),
     ImageFails("The verification image is too large: 1000000 × 1000000", PngHeaderOnly(1'000'000, 1'000'000))},

    // The guest form's answer.
    {"FormNoLinks", Endpoint::Form, Answer(Reply::Html("<script>alert('验证码输入错误');</script>")), Finds({})},
    {"FormOnlyThunder", Endpoint::Form, Answer(Reply::Html("thunderHref=\"thunder://QUFh\">迅雷")),
     Finds({.thunder = "thunder://QUFh"})},
    {"FormAllLinks", Endpoint::Form, Answer(Behaving(Endpoint::Form)), {}},
    {"FormGarbageBase64", Endpoint::Form, Answer(Reply::Html(LinksAnswer("*&^%$#@!////"))),
     Finds({.plain = "\uFFFD\uFFFD\uFFFD",
            .thunder = AllLinks().thunder,
            .xuanfeng = "qqdl://*&^%$#@!////",
            .flashget = AllLinks().flashget})},
    // Handed to the window as it came; the window's opener refuses the file scheme.
    {"FormThunderLinkToFile", Endpoint::Form,
     Answer(Reply::Html(LinksAnswer(standin::Base64(kSample.plainAddress), "file:///etc/passwd"))),
     Finds({.plain = kSample.plainAddress,
            .thunder = "file:///etc/passwd",
            .xuanfeng = AllLinks().xuanfeng,
            .flashget = AllLinks().flashget})},
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

void PrintTo(Step step, std::ostream* os)
{
    constexpr const char* kNames[] = {"no step", "the analysis", "the image", "the extraction"};
    *os << kNames[static_cast<int>(step)];
}

struct Outcome {
    Step failedAt = Step::None;
    std::string message;
    SharePageInfo info;
    DownloadAddresses addresses;
};

class FaultMatrix : public testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override
    {
        fileHost.addShare({.fileId = std::string(kEarlierFileId), .hashKey = std::string(kEarlierHashKey)});
        fileHost.addShare(kSample);
        host.on(PathOf(Endpoint::Form), [](const RecordedRequest&) { return Behaving(Endpoint::Form); });
    }

    // Analyse, image and extract as the window runs them, stopping at the first failure.
    Outcome RunWorkflow(ExtractionSession& session, const std::string& pageUrl)
    {
        Outcome run;
        Step step = Step::Analyse;
        try {
            run.info = session.Analyse(pageUrl);
            if (!run.info.recognised)
                return run;
            step = Step::Image;
            session.FetchVerificationImage();
            step = Step::Extract;
            run.addresses = session.ExtractAddresses("1234");
        } catch (const WorkflowError& error) {
            run.failedAt = step;
            run.message = error.what();
        }
        return run;
    }

    ScratchDirectory directory;
    StandInHost host;
    standin::FakeFileHost fileHost{host, 5u};
};

std::optional<std::string> FileContent(const std::filesystem::path& path)
{
    if (!std::filesystem::exists(path))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_P(FaultMatrix, EndsAsExpected)
{
    const FaultCase& c = GetParam();
    const Expected& expected = c.expected;

    const std::string nowhere = "http://127.0.0.1:" + std::to_string(standin::UnusedLoopbackPort());
    const bool refused = !c.serve;
    const std::string server = refused && c.at != Endpoint::Page ? nowhere : host.url();
    const std::string pageUrl = (refused && c.at == Endpoint::Page ? nowhere : host.url()) + PathOf(Endpoint::Page);

    ExtractionSession session(server, {ShortLimits()});
    ASSERT_TRUE(session.Analyse(fileHost.shareUrl(kEarlierFileId)).recognised);
    if (!refused)
        c.serve(host, c.at);

    const Outcome run = RunWorkflow(session, pageUrl);

    EXPECT_EQ(run.failedAt, expected.failsAt) << run.message;
    if (expected.failsAt != Step::None) {
        EXPECT_NE(run.message.find(expected.message), std::string::npos) << run.message;
    }
    if (run.failedAt != Step::Analyse) {
        EXPECT_EQ(run.info.recognised, expected.recognised);
        EXPECT_EQ(run.info.statusText, expected.status);
    }
    if (run.failedAt == Step::None && run.info.recognised) {
        EXPECT_EQ(run.addresses.plain, expected.links.plain);
        EXPECT_EQ(run.addresses.thunder, expected.links.thunder);
        EXPECT_EQ(run.addresses.xuanfeng, expected.links.xuanfeng);
        EXPECT_EQ(run.addresses.flashget, expected.links.flashget);
    }

    EXPECT_EQ(session.share().PageUrl, pageUrl);
    EXPECT_EQ(session.share().FileId, kSample.fileId);
    EXPECT_EQ(session.share().HashKey, expected.hashKey);
    EXPECT_EQ(FileContent(directory.path() / "yzm.png"), expected.leftImage);
}

INSTANTIATE_TEST_SUITE_P(HostileServers, FaultMatrix, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quellbrook
