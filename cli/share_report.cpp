#include "cli/share_report.h"

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string_view>

#include "cli/cli_failure.h"
#include "cli/translation.h"
#include "cli/visible_text.h"

namespace quellbrook::cli {
namespace {

using Value = const std::optional<std::string>& (*)(const ShareOutcome&);

// A share's report, field by field in the order both forms give them: the JSON key, the human
// line's label (none: the JSON alone has it), and where the value is.
struct ReportField {
    const char* jsonKey;
    std::string_view label;
    Value value;
};

constexpr std::array kReportFields = {
    ReportField{"fileId", {}, [](const ShareOutcome& o) -> const std::optional<std::string>& { return o.fileId; }},
    ReportField{"fileName",
                "【文件名】:", [](const ShareOutcome& o) -> const std::optional<std::string>& { return o.fileName; }},
    ReportField{"fileSize",
                "【文件大小】:", [](const ShareOutcome& o) -> const std::optional<std::string>& { return o.fileSize; }},
    ReportField{"plain", "普通下载地址：",
                [](const ShareOutcome& o) -> const std::optional<std::string>& { return o.addresses.plain; }},
    ReportField{"thunder", "迅雷下载地址：",
                [](const ShareOutcome& o) -> const std::optional<std::string>& { return o.addresses.thunder; }},
    ReportField{"xuanfeng", "旋风下载地址：",
                [](const ShareOutcome& o) -> const std::optional<std::string>& { return o.addresses.xuanfeng; }},
    ReportField{"flashget", "快车下载地址：",
                [](const ShareOutcome& o) -> const std::optional<std::string>& { return o.addresses.flashget; }},
};

// Every field the share has, the table's first, then those later steps added.
template <typename Visit>
void ForEachField(const ShareOutcome& outcome, Visit visit)
{
    for (const ReportField& field : kReportFields) {
        if (const std::optional<std::string>& value = field.value(outcome))
            visit(std::string_view(field.jsonKey), field.label, *value);
    }
    for (const OutcomeField& field : outcome.extra)
        visit(std::string_view(field.jsonKey), std::string_view(field.label), field.value);
}

}  // namespace

std::string HumanReport(const ShareOutcome& outcome)
{
    std::string out = VisibleText(outcome.address) + "\n";
    ForEachField(outcome, [&](std::string_view, std::string_view label, const std::string& value) {
        if (label.empty())
            return;
        out.append(label);
        out += VisibleText(value);
        out += '\n';
    });
    out += '\n';
    return out;
}

std::string JsonReport(const ShareOutcome& outcome, bool asciiOnly)
{
    nlohmann::ordered_json object;
    object["address"] = outcome.address;
    ForEachField(outcome, [&](std::string_view key, std::string_view, const std::string& value) {
        object[std::string(key)] = value;
    });
    if (outcome.failure)
        object["error"] = {{"kind", outcome.failure->kind}, {"message", outcome.failure->message}};
    return object.dump(-1, ' ', asciiOnly, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string FailureLine(const ShareOutcome& outcome)
{
    const std::string message = outcome.failure ? outcome.failure->message : Tr("no download address");
    return ToolMessage(VisibleText(outcome.address) + ": " + VisibleText(message));
}

}  // namespace quellbrook::cli
