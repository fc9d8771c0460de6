#include "standin/served_file.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>

namespace quellbrook::standin {
namespace {

struct Span {
    std::size_t first = 0;
    std::size_t last = 0;
};

std::optional<std::size_t> Number(std::string_view text)
{
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    std::size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

enum class RangeAsk { Whole, Part, Unsatisfiable };

// What a Range header asks of a file of that size.
RangeAsk ReadRange(std::string_view header, std::size_t size, Span& span)
{
    if (!header.starts_with("bytes="))
        return RangeAsk::Whole;
    const std::string_view range = header.substr(6);
    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos || range.find(',') != std::string_view::npos)
        return RangeAsk::Whole;
    const std::string_view from = range.substr(0, dash);
    const std::string_view to = range.substr(dash + 1);
    if (from.empty()) {  // the last SUFFIX bytes
        const auto suffix = Number(to);
        if (!suffix)
            return RangeAsk::Whole;
        if (*suffix == 0 || size == 0)
            return RangeAsk::Unsatisfiable;
        span = {size - std::min(*suffix, size), size - 1};
        return RangeAsk::Part;
    }
    const auto first = Number(from);
    const auto last = to.empty() ? first : Number(to);  // open-ended: to the file's end
    if (!first || !last || *last < *first)
        return RangeAsk::Whole;
    if (*first >= size)
        return RangeAsk::Unsatisfiable;
    span = {*first, to.empty() ? size - 1 : std::min(*last, size - 1)};
    return RangeAsk::Part;
}

}  // namespace

// A strong tag that changes with the bytes: their length and FNV-1a hash.
std::string EntityTagOf(const std::string& bytes)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : bytes)
        hash = (hash ^ c) * 1099511628211ULL;
    char text[40];
    std::snprintf(text, sizeof text, "\"%zx-%016llx\"", bytes.size(), static_cast<unsigned long long>(hash));
    return text;
}

Handler ServeFile(std::string bytes, ServedFileOptions options)
{
    auto file = std::make_shared<const std::string>(std::move(bytes));
    if (options.etag && options.etag->empty())
        options.etag = EntityTagOf(*file);
    return [file, options = std::move(options)](const RecordedRequest& request) {
        const std::string size = std::to_string(file->size());
        Span span;
        RangeAsk ask = RangeAsk::Whole;
        const std::string ifRange = request.header("If-Range");
        const bool sameFile = ifRange.empty() || (options.etag && ifRange == *options.etag) ||
                              (options.lastModified && ifRange == *options.lastModified);
        if (options.honourRange && sameFile)
            ask = ReadRange(request.header("Range"), file->size(), span);

        if (ask == RangeAsk::Unsatisfiable)
            return std::move(Reply::Status(416, "Range Not Satisfiable").header("Content-Range", "bytes */" + size));

        Reply reply = Reply::Status(ask == RangeAsk::Part ? 206 : 200);
        reply.header("Content-Type", options.contentType);
        if (options.etag)
            reply.header("ETag", *options.etag);
        if (options.lastModified)
            reply.header("Last-Modified", *options.lastModified);
        if (options.honourRange)
            reply.header("Accept-Ranges", "bytes");
        if (ask == RangeAsk::Part)
            reply.header("Content-Range",
                         "bytes " + std::to_string(span.first) + "-" + std::to_string(span.last) + "/" + size);
        if (ask == RangeAsk::Part)
            reply.sharedBody(file, span.first, span.last - span.first + 1);
        else
            reply.sharedBody(file, 0, file->size());
        if (options.resetAfterBodyBytes) {
            const std::size_t head = reply.wireBytes().size() - reply.bodyBytes().size();
            reply.resetAfter(head + *options.resetAfterBodyBytes);
        }
        return reply;
    };
}

}  // namespace quellbrook::standin
