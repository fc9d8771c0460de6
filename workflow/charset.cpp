#include "workflow/charset.h"

#include <cstddef>
#include <optional>
#include <string>

#include "workflow/ascii_text.h"
#include "workflow/platform/text_conversion.h"
#include "workflow/text_trim.h"
#include "workflow/utf8.h"

namespace quellbrook {
namespace {

// Each Latin-1 byte is the code point of the same value.
std::string Latin1ToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes)
        AppendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

// Only plain charset names reach the converter: "//IGNORE", "//TRANSLIT" and the like would change
// what it does, and an empty name would mean the locale's charset.
bool IsPlainCharsetName(std::string_view name)
{
    if (name.empty())
        return false;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
                           c == ':' || c == '+' || c == '(' || c == ')';
        if (!plain)
            return false;
    }
    return true;
}

}  // namespace

std::string CharsetParameter(std::string_view contentType)
{
    std::size_t i = contentType.find(';');
    const std::size_t size = contentType.size();
    while (i < size) {
        ++i;  // past the ';'
        const std::size_t nameStart = i;
        while (i < size && contentType[i] != '=' && contentType[i] != ';')
            ++i;
        const std::string_view name = TrimControlCharacters(contentType.substr(nameStart, i - nameStart));
        std::string value;
        if (i < size && contentType[i] == '=') {
            ++i;
            while (i < size && (contentType[i] == ' ' || contentType[i] == '\t'))
                ++i;
            if (i < size && contentType[i] == '"') {
                // A quoted value may hold ';' and '\'-escaped characters.
                for (++i; i < size && contentType[i] != '"'; ++i) {
                    if (contentType[i] == '\\' && i + 1 < size)
                        ++i;
                    value.push_back(contentType[i]);
                }
                while (i < size && contentType[i] != ';')
                    ++i;
            } else {
                const std::size_t valueStart = i;
                while (i < size && contentType[i] != ';')
                    ++i;
                value = TrimControlCharacters(contentType.substr(valueStart, i - valueStart));
            }
        }
        if (EqualsIgnoringAsciiCase(name, "charset"))
            return std::string(TrimControlCharacters(value));
    }
    return {};
}

bool DecodeByLabel(std::string_view bytes, std::string_view label, std::string& out)
{
    std::string name(TrimControlCharacters(label));
    for (char& c : name)
        c = AsciiLower(c);
    if (!IsPlainCharsetName(name))
        return false;

    if (name == "utf-8" || name == "utf8") {
        out = RepairUtf8(bytes);
        return true;
    }
    if (name == "iso-8859-1" || name == "latin1") {
        out = Latin1ToUtf8(bytes);
        return true;
    }
    // Pages labelled GB2312 routinely use characters only GBK has.
    if (name == "gb2312" || name == "gbk" || name == "x-gbk" || name == "cp936")
        name = "GBK";
    if (name == "gb18030")
        name = "GB18030";

    std::optional<std::string> converted = platform::ConvertToUtf8(bytes, name);
    if (!converted)
        return false;
    // glibc passes UCS-4 values past U+10FFFF through as bytes that no UTF-8 reader accepts.
    out = RepairUtf8(*converted);
    return true;
}

std::string DecodeBody(std::string_view bytes, std::string_view contentType, UndeclaredCharset fallback)
{
    std::string text;
    const std::string label = CharsetParameter(contentType);
    if (!label.empty() && DecodeByLabel(bytes, label, text))
        return text;
    if (fallback == UndeclaredCharset::Latin1) {
        // Read as Latin-1, the UTF-8 of "免" (E5 85 8D) holds NEL, a line break to the patterns.
        if (label.empty() && IsValidUtf8(bytes))
            return std::string(bytes);
        return Latin1ToUtf8(bytes);
    }

    const struct {
        std::string_view mark;
        std::string_view label;
    } kByteOrderMarks[] = {{"\xEF\xBB\xBF", "utf-8"}, {"\xFF\xFE", "utf-16le"}, {"\xFE\xFF", "utf-16be"}};
    for (const auto& [mark, label] : kByteOrderMarks)
        if (bytes.starts_with(mark) && DecodeByLabel(bytes.substr(mark.size()), label, text))
            return text;
    return RepairUtf8(bytes);
}

}  // namespace quellbrook
