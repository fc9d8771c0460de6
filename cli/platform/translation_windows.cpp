// The Windows build has no gettext yet: every message stays English (docs/windows.md).
#include "cli/translation.h"

namespace quellbrook::cli {

void StartTranslation() {}

const char* Tr(const char* english) { return english; }

const char* TrPlural(const char* singular, const char* plural, unsigned long count)
{
    return count == 1 ? singular : plural;
}

}  // namespace quellbrook::cli
