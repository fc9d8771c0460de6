#include "workflow/platform/ansi_code_page.h"

#include "workflow/charset.h"
#include "workflow/utf8.h"
#include "workflow/workflow_error.h"

namespace quellbrook::platform {

std::string TextToAnsiBytes(std::string_view text) { return std::string(text); }

std::string AnsiBytesToText(std::string_view bytes)
{
    if (IsValidUtf8(bytes))
        return std::string(bytes);
    std::string text;
    if (!DecodeByLabel(bytes, "gbk", text))
        throw WorkflowError(ErrorKind::Conversion, Translatable("This system's iconv cannot decode GBK"));
    return text;
}

}  // namespace quellbrook::platform
