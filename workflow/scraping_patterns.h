#pragma once

#include "workflow/first_capture.h"

namespace quellbrook::patterns {

// The fixed patterns that read the file host's pages, each compiled on first use.
const Pattern& Description();
const Pattern& NameAndSize();
const Pattern& HashKey();
const Pattern& LocalLink();
const Pattern& ThunderLink();
const Pattern& FlashGetLink();

}  // namespace quellbrook::patterns
