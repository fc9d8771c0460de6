#include "fuzz/targets/content_range.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quellbrook::fuzz::FuzzContentRange(data, size);
    return 0;
}
