#include "fuzz/targets/png.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quellbrook::fuzz::FuzzPng(data, size);
    return 0;
}
