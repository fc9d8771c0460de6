#include <fontconfig/fontconfig.h>

#include "ui/platform/simplified_chinese_face.h"
#include "workflow/unique_handle.h"

namespace quellbrook {

QString SystemSimplifiedChineseFace()
{
    // The language alone, with no family named, so the system's preference for zh-cn decides and
    // not the locale's language, which fontconfig would otherwise add to the pattern.
    const UniqueHandle<FcPattern, FcPatternDestroy> pattern(FcPatternCreate());
    if (!pattern)
        return {};
    const UniqueHandle<FcLangSet, FcLangSetDestroy> languages(FcLangSetCreate());
    if (!languages || !FcLangSetAdd(languages.get(), reinterpret_cast<const FcChar8*>("zh-cn")) ||
        !FcPatternAddLangSet(pattern.get(), FC_LANG, languages.get()) ||
        !FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif")))
        return {};
    if (!FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern))
        return {};
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    const UniqueHandle<FcPattern, FcPatternDestroy> match(FcFontMatch(nullptr, pattern.get(), &result));
    FcChar8* family = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FAMILY, 0, &family) != FcResultMatch || family == nullptr)
        return {};
    return QString::fromUtf8(reinterpret_cast<const char*>(family));
}

}  // namespace quellbrook
