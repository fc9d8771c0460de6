#include "workflow/platform/text_conversion.h"

#include <cstdint>
#include <optional>

#include "workflow/ascii_text.h"
#include "workflow/platform/windows_code_page.h"
#include "workflow/utf8.h"

namespace quellbrook::platform {
namespace {

// The charsets pages declare, by the names a Content-Type gives them, and the Windows code page
// of each. UTF-16 and UTF-32 are no code pages MultiByteToWideChar reads; they are decoded below.
struct NamedCodePage {
    std::string_view name;
    unsigned codePage;
};
constexpr NamedCodePage kCodePages[] = {
    {"gbk", 936},           {"gb18030", 54936},     {"utf-8", 65001},       {"iso-8859-1", 28591},
    {"iso_8859-1", 28591},  {"latin1", 28591},      {"l1", 28591},          {"cp819", 28591},
    {"us-ascii", 20127},    {"ascii", 20127},       {"big5", 950},          {"big5-hkscs", 950},
    {"cp950", 950},         {"shift_jis", 932},     {"sjis", 932},          {"windows-31j", 932},
    {"cp932", 932},         {"euc-jp", 20932},      {"euc-kr", 949},        {"ks_c_5601-1987", 949},
    {"cp949", 949},         {"koi8-r", 20866},      {"koi8-u", 21866},      {"iso-8859-2", 28592},
    {"iso-8859-5", 28595},  {"iso-8859-7", 28597},  {"iso-8859-15", 28605}, {"windows-1250", 1250},
    {"windows-1251", 1251}, {"windows-1252", 1252}, {"cp1252", 1252},       {"windows-1253", 1253},
    {"windows-1254", 1254}, {"windows-1255", 1255}, {"windows-1256", 1256}, {"windows-1257", 1257},
    {"windows-1258", 1258}, {"windows-874", 874},
};

enum class Endian { Little, Big };

struct UnicodeForm {
    std::string_view name;
    unsigned unitSize;  // 2 for UTF-16, 4 for UTF-32
    Endian endian;
};
// Without a byte-order mark, UTF-16 and UTF-32 are big-endian, as iconv reads them on Linux.
constexpr UnicodeForm kUnicodeForms[] = {
    {"utf-16le", 2, Endian::Little}, {"utf-16be", 2, Endian::Big}, {"utf-16", 2, Endian::Big},
    {"utf-32le", 4, Endian::Little}, {"utf-32be", 4, Endian::Big}, {"utf-32", 4, Endian::Big},
    {"ucs-4le", 4, Endian::Little},  {"ucs-4be", 4, Endian::Big},  {"ucs-4", 4, Endian::Big},
    {"ucs-2le", 2, Endian::Little},  {"ucs-2be", 2, Endian::Big},  {"ucs-2", 2, Endian::Big},
};

std::uint32_t ReadUnit(std::string_view bytes, std::size_t at, const UnicodeForm& form)
{
    std::uint32_t value = 0;
    for (unsigned k = 0; k < form.unitSize; ++k) {
        const unsigned index = form.endian == Endian::Big ? k : form.unitSize - 1 - k;
        value = value << 8 | static_cast<unsigned char>(bytes[at + index]);
    }
    return value;
}

// A unit cut off by the end, an unpaired surrogate or a value past U+10FFFF becomes U+FFFD.
std::string DecodeUnicodeForm(std::string_view bytes, const UnicodeForm& form)
{
    std::string out;
    out.reserve(bytes.size());
    const std::size_t size = form.unitSize;
    std::size_t i = 0;
    for (; i + size <= bytes.size(); i += size) {
        const std::uint32_t unit = ReadUnit(bytes, i, form);
        if (size == 2 && i + 2 * size <= bytes.size()) {
            if (const std::optional<char32_t> joined = JoinSurrogates(unit, ReadUnit(bytes, i + size, form))) {
                AppendUtf8(out, *joined);
                i += size;
                continue;
            }
        }
        // A lone surrogate or a value past U+10FFFF comes out as U+FFFD.
        AppendUtf8(out, unit);
    }
    if (i < bytes.size())
        AppendUtf8(out, kReplacementCharacter);
    return out;
}

}  // namespace

std::optional<std::string> ConvertToUtf8(std::string_view bytes, const std::string& charset)
{
    for (const UnicodeForm& form : kUnicodeForms)
        if (EqualsIgnoringAsciiCase(charset, form.name))
            return DecodeUnicodeForm(bytes, form);
    for (const NamedCodePage& named : kCodePages) {
        if (!EqualsIgnoringAsciiCase(charset, named.name))
            continue;
        if (!windows::IsInstalledCodePage(named.codePage))
            return std::nullopt;
        return windows::CodePageToUtf8(bytes, named.codePage);
    }
    return std::nullopt;
}

}  // namespace quellbrook::platform
