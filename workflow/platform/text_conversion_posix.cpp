#include "workflow/platform/text_conversion.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "workflow/system_error_text.h"
#include "workflow/unique_handle.h"
#include "workflow/workflow_error.h"

namespace quellbrook::platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

using Converter = UniqueHandle<std::remove_pointer_t<iconv_t>, iconv_close>;

[[noreturn]] void ThrowIconvError(const char* what, int error)
{
    throw WorkflowError(ErrorKind::Conversion, Translatable("Cannot convert the text ({1}): {2}"),
                        {what, SystemErrorText(error)});
}

// Empty when iconv knows no such conversion.
Converter OpenConverter(const std::string& charset)
{
    const iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd != reinterpret_cast<iconv_t>(-1))  // NOLINT(performance-no-int-to-ptr): iconv_open's own failure value
        return Converter(cd);
    if (errno != EINVAL)
        ThrowIconvError("iconv_open", errno);
    return nullptr;
}

// Output that iconv writes into directly, grown whenever it runs out of room.
class OutputBuffer {
public:
    explicit OutputBuffer(std::size_t expected) : text_(expected, '\0') {}
    char* cursor() { return text_.data() + used_; }
    std::size_t room() const { return text_.size() - used_; }
    void advanceTo(const char* cursor) { used_ = static_cast<std::size_t>(cursor - text_.data()); }
    void grow(std::size_t atLeast) { text_.resize(text_.size() + std::max(text_.size(), atLeast)); }
    void append(std::string_view s)
    {
        if (room() < s.size())
            grow(s.size());
        std::memcpy(cursor(), s.data(), s.size());
        used_ += s.size();
    }
    std::string take() &&
    {
        text_.resize(used_);
        return std::move(text_);
    }

private:
    std::string text_;
    std::size_t used_ = 0;
};

std::string Convert(iconv_t cd, std::string_view bytes)
{
    OutputBuffer out(bytes.size() + bytes.size() / 2 + 16);
    char* in = const_cast<char*>(bytes.data());  // iconv's signature; it only reads
    std::size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* cursor = out.cursor();
        std::size_t room = out.room();
        const std::size_t result = iconv(cd, &in, &inLeft, &cursor, &room);
        const int error = errno;
        out.advanceTo(cursor);
        if (result != static_cast<std::size_t>(-1))
            continue;
        switch (error) {
            case E2BIG:
                out.grow(inLeft);
                break;
            case EILSEQ:  // an invalid sequence
            case EINVAL:  // a sequence cut off by the end of the input
                out.append(kReplacement);
                ++in;
                --inLeft;
                break;
            default:
                ThrowIconvError("iconv", error);
        }
    }
    // Stateful charsets may still owe the bytes that return to the initial state.
    for (;;) {
        char* cursor = out.cursor();
        std::size_t room = out.room();
        const std::size_t result = iconv(cd, nullptr, nullptr, &cursor, &room);
        const int error = errno;
        out.advanceTo(cursor);
        if (result != static_cast<std::size_t>(-1))
            break;
        if (error != E2BIG)
            ThrowIconvError("iconv", error);
        out.grow(16);
    }
    return std::move(out).take();
}

}  // namespace

std::optional<std::string> ConvertToUtf8(std::string_view bytes, const std::string& charset)
{
    const Converter converter = OpenConverter(charset);
    if (!converter)
        return std::nullopt;
    return Convert(converter.get(), bytes);
}

}  // namespace quellbrook::platform
