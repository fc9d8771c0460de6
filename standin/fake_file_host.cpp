#include "standin/fake_file_host.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "standin/png_writer.h"
#include "workflow/ascii_text.h"
#include "workflow/percent_decoding.h"
#include "workflow/text_trim.h"

namespace quellbrook::standin {
namespace {

constexpr std::string_view kSessionCookie = "PHPSESSID";

// The first value of each name in an application/x-www-form-urlencoded body.
std::map<std::string, std::string> ParseForm(std::string_view body)
{
    std::map<std::string, std::string> fields;
    while (!body.empty()) {
        std::size_t amp = body.find('&');
        std::string_view pair = body.substr(0, amp);
        body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
        std::size_t eq = pair.find('=');
        std::string name = PercentDecode(pair.substr(0, eq), PlusSign::Space);
        std::string value =
            eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1), PlusSign::Space);
        fields.emplace(std::move(name), std::move(value));
    }
    return fields;
}

// The session cookie's value from any Cookie header of the request, or empty.
std::string SessionOf(const RecordedRequest& request)
{
    for (const auto& [name, value] : request.headers) {
        if (!EqualsIgnoringAsciiCase(name, "Cookie"))
            continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            std::size_t semi = rest.find(';');
            std::string_view pair = TrimSpacesAndTabs(rest.substr(0, semi));
            rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
            if (pair.starts_with(kSessionCookie) && pair.size() > kSessionCookie.size() &&
                pair[kSessionCookie.size()] == '=') {
                return std::string(pair.substr(kSessionCookie.size() + 1));
            }
        }
    }
    return {};
}

// ---- the verification image -------------------------------------------------------------------

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kScale = 3;
constexpr int kGap = 4;
constexpr int kMargin = 4;
constexpr int kDigits = 4;
constexpr int kImageWidth = 2 * kMargin + kDigits * kGlyphWidth * kScale + (kDigits - 1) * kGap;  // 80
constexpr int kImageHeight = 30;

// Rows of five bits, leftmost pixel in the high bit.
constexpr std::array<std::array<std::uint8_t, kGlyphHeight>, 10> kGlyphs = {{
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
}};

int Draw(std::mt19937& random, int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

// Dark digits on a pale ground with scattered grey dots and a little jitter, easy for a person to read.
std::string DrawCode(std::string_view code, std::mt19937& random)
{
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kImageWidth) * kImageHeight * 4);
    auto paint = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        std::size_t at = (static_cast<std::size_t>(y) * kImageWidth + static_cast<std::size_t>(x)) * 4;
        rgba[at] = r;
        rgba[at + 1] = g;
        rgba[at + 2] = b;
        rgba[at + 3] = 255;
    };
    for (int y = 0; y < kImageHeight; ++y) {
        for (int x = 0; x < kImageWidth; ++x) {
            if (Draw(random, 0, 11) == 0) {
                auto grey = static_cast<std::uint8_t>(Draw(random, 150, 215));
                paint(x, y, grey, grey, grey);
            } else {
                paint(x, y, 245, 243, 235);
            }
        }
    }
    for (int d = 0; d < kDigits; ++d) {
        const auto& glyph = kGlyphs[static_cast<std::size_t>(code[static_cast<std::size_t>(d)] - '0')];
        int left = kMargin + d * (kGlyphWidth * kScale + kGap) + Draw(random, -1, 1);
        int top = Draw(random, 2, kImageHeight - kGlyphHeight * kScale - 2);
        auto r = static_cast<std::uint8_t>(Draw(random, 0, 90));
        auto g = static_cast<std::uint8_t>(Draw(random, 0, 90));
        auto b = static_cast<std::uint8_t>(Draw(random, 40, 140));
        for (int row = 0; row < kGlyphHeight; ++row) {
            for (int column = 0; column < kGlyphWidth; ++column) {
                if ((glyph[static_cast<std::size_t>(row)] >> (kGlyphWidth - 1 - column) & 1) == 0)
                    continue;
                for (int dy = 0; dy < kScale; ++dy) {
                    for (int dx = 0; dx < kScale; ++dx) {
                        int x = std::clamp(left + column * kScale + dx, 0, kImageWidth - 1);
                        paint(x, top + row * kScale + dy, r, g, b);
                    }
                }
            }
        }
    }
    return EncodeRgbaPng(kImageWidth, kImageHeight, rgba);
}

// ---- pages ------------------------------------------------------------------------------------

std::string SharePage(const SampleShare& share)
{
    return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\" />\n<title>" + share.fileName +
           " 下载</title>\n<meta name=\"description\" content=\"" + share.fileName + " 免费高速下载，文件大小：" +
           share.fileSize + "，文件上传于2026-12-01\" />\n</head>\n<body>\n<h1>" + share.fileName +
           "</h1>\n<form method=\"post\" action=\"/guest_loginV2.php\">\n<input type=\"hidden\" name=\"file_id\" "
           "value=\"" +
           share.fileId + "\"/>\n<input type=\"hidden\" name=\"hash_key\" value=\"" + share.hashKey +
           "\"/>\n<img src=\"/randcodeV2.php?fid=" + share.fileId +
           "\" />\n<input type=\"text\" name=\"randcode\" maxlength=\"4\" />\n<input type=\"image\" name=\"Comfirm\" "
           "/>\n"
           "</form>\n</body>\n</html>\n";
}

std::string LinksPage(const SampleShare& share)
{
    const std::string& plain = share.plainAddress;
    return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\" />\n<title>" + share.fileName +
           "</title>\n</head>\n<body>\n<a id=\"local\" href=\"" + Base64(plain) + "\">本地下载</a>\n" +
           "<a thunderHref=\"thunder://" + Base64("AA" + plain + "ZZ") + "\">迅雷下载</a>\n" + "<a fg=\"flashget://" +
           Base64("[FLASHGET]" + plain + "[FLASHGET]") + "&standin\">快车下载</a>\n" + "</body>\n</html>\n";
}

std::string AlertPage(std::string_view message)
{
    return "<script>alert('" + std::string(message) + "');history.go(-1);</script>\n";
}

}  // namespace

std::string Base64(std::string_view bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::size_t left = bytes.size() - i;
        std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (left > 1)
            group |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8;
        if (left > 2)
            group |= static_cast<std::uint8_t>(bytes[i + 2]);
        out += kAlphabet[group >> 18 & 63];
        out += kAlphabet[group >> 12 & 63];
        out += left > 1 ? kAlphabet[group >> 6 & 63] : '=';
        out += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return out;
}

struct FakeFileHost::State {
    mutable std::mutex mutex;
    std::map<std::string, SampleShare, std::less<>> shares;
    std::map<std::string, std::string, std::less<>> codes;  // by session
    std::string lastCode;
    std::string fixedCode;
    std::mt19937 random;

    explicit State(std::uint32_t seed) : random(seed) {}

    Reply sharePage(std::string_view fileId) const
    {
        std::lock_guard lock(mutex);
        auto share = shares.find(fileId);
        if (share == shares.end())
            return Reply::Status(404);
        return Reply::Html(SharePage(share->second));
    }

    Reply image(const RecordedRequest& request)
    {
        std::string session = SessionOf(request);
        bool fresh = session.empty();
        std::lock_guard lock(mutex);
        if (fresh) {
            static constexpr char kNameChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
            for (int i = 0; i < 26; ++i)
                session += kNameChars[Draw(random, 0, 35)];
        }
        std::string code;
        for (int i = 0; i < kDigits; ++i)
            code += static_cast<char>('0' + Draw(random, 0, 9));
        if (!fixedCode.empty())
            code = fixedCode;
        codes[session] = code;
        lastCode = code;
        Reply reply = Reply::Status(200).header("Content-Type", "image/png").header("Cache-Control", "no-cache");
        if (fresh)
            reply.header("Set-Cookie", std::string(kSessionCookie) + "=" + session + "; path=/");
        return std::move(reply.body(DrawCode(code, random)));
    }

    Reply login(const RecordedRequest& request) const
    {
        if (request.method != "POST")
            return Reply::Status(405);
        std::map<std::string, std::string> form = ParseForm(request.body);
        std::string session = SessionOf(request);
        std::lock_guard lock(mutex);
        auto code = codes.find(session);
        if (session.empty() || code == codes.end() || form["randcode"] != code->second) {
            return Reply::Html(AlertPage("验证码输入错误"));
        }
        auto share = shares.find(form["file_id"]);
        if (share == shares.end() || form["hash_key"] != share->second.hashKey) {
            return Reply::Html(AlertPage("文件不存在或已删除"));
        }
        return Reply::Html(LinksPage(share->second));
    }
};

FakeFileHost::FakeFileHost(StandInHost& host, std::optional<std::uint32_t> seed)
    : host_(host), state_(std::make_shared<State>(seed ? *seed : std::random_device{}()))
{
    host_.on("/randcodeV2.php", [state = state_](const RecordedRequest& r) { return state->image(r); });
    host_.on("/guest_loginV2.php", [state = state_](const RecordedRequest& r) { return state->login(r); });
}

FakeFileHost::~FakeFileHost() = default;

void FakeFileHost::addShare(SampleShare share)
{
    std::string id = share.fileId;
    {
        std::lock_guard lock(state_->mutex);
        state_->shares.insert_or_assign(id, std::move(share));
    }
    host_.on("/file/" + id, [state = state_, id](const RecordedRequest&) { return state->sharePage(id); });
}

void FakeFileHost::fixCode(std::string code)
{
    std::lock_guard lock(state_->mutex);
    state_->fixedCode = std::move(code);
}

std::string FakeFileHost::codeForSession(std::string_view sessionCookieValue) const
{
    std::lock_guard lock(state_->mutex);
    auto code = state_->codes.find(sessionCookieValue);
    return code == state_->codes.end() ? std::string() : code->second;
}

std::string FakeFileHost::lastIssuedCode() const
{
    std::lock_guard lock(state_->mutex);
    return state_->lastCode;
}

std::string FakeFileHost::shareUrl(std::string_view fileId) const { return host_.url("/file/" + std::string(fileId)); }

}  // namespace quellbrook::standin
