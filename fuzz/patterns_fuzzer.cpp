#include "fuzz/targets/patterns.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quellbrook::fuzz::FuzzPatterns(data, size);
    return 0;
}
