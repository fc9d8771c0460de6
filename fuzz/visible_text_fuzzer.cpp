#include "fuzz/targets/visible_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quellbrook::fuzz::FuzzVisibleText(data, size);
    return 0;
}
