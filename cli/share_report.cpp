#include "cli/share_report.h"

#include <nlohmann/json.hpp>

#include "cli/cli_failure.h"
#include "cli/translation.h"
#include "cli/visible_text.h"

namespace quellbrook::cli {
namespace {

void AddLine(std::string& out, std::string_view label, const std::optional<std::string>& value)
{
    if (!value)
        return;
    out.append(label);
    out += VisibleText(*value);
    out += '\n';
}

void AddKey(nlohmann::ordered_json& object, const char* key, const std::optional<std::string>& value)
{
    if (value)
        object[key] = *value;
}

}  // namespace

std::string HumanReport(const ShareOutcome& outcome)
{
    std::string out = VisibleText(outcome.address) + "\n";
    AddLine(out, "【文件名】:", outcome.fileName);
    AddLine(out, "【文件大小】:", outcome.fileSize);
    AddLine(out, "普通下载地址：", outcome.addresses.plain);
    AddLine(out, "迅雷下载地址：", outcome.addresses.thunder);
    AddLine(out, "旋风下载地址：", outcome.addresses.xuanfeng);
    AddLine(out, "快车下载地址：", outcome.addresses.flashget);
    for (const OutcomeField& field : outcome.extra)
        AddLine(out, field.label, field.value);
    out += '\n';
    return out;
}

std::string JsonReport(const ShareOutcome& outcome, bool asciiOnly)
{
    nlohmann::ordered_json object;
    object["address"] = outcome.address;
    AddKey(object, "fileId", outcome.fileId);
    AddKey(object, "fileName", outcome.fileName);
    AddKey(object, "fileSize", outcome.fileSize);
    AddKey(object, "plain", outcome.addresses.plain);
    AddKey(object, "thunder", outcome.addresses.thunder);
    AddKey(object, "xuanfeng", outcome.addresses.xuanfeng);
    AddKey(object, "flashget", outcome.addresses.flashget);
    for (const OutcomeField& field : outcome.extra)
        object[field.jsonKey] = field.value;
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
