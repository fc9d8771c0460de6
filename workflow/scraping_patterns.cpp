#include "workflow/scraping_patterns.h"

namespace quellbrook::patterns {

// The file host's share page.
const Pattern& Description()
{
    static const Pattern pattern(R"pattern(<meta name="description" content="(.*?)" />)pattern");
    return pattern;
}

const Pattern& NameAndSize()
{
    static const Pattern pattern("(.*?) 免费高速下载，文件大小：(.*?)，文件上传");
    return pattern;
}

const Pattern& HashKey()
{
    static const Pattern pattern(R"pattern("hash_key" value="(.*?)"/>)pattern");
    return pattern;
}

// The guest form's answer.
const Pattern& LocalLink()
{
    static const Pattern pattern(R"pattern("local" href="(.*?)")pattern");
    return pattern;
}

const Pattern& ThunderLink()
{
    static const Pattern pattern(R"pattern(thunderHref="(.*?)">迅雷)pattern");
    return pattern;
}

const Pattern& FlashGetLink()
{
    static const Pattern pattern(R"pattern(fg="(.*?)">快车)pattern");
    return pattern;
}

}  // namespace quellbrook::patterns
