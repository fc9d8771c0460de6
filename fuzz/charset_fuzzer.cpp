#include "fuzz/targets/charset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quellbrook::fuzz::FuzzCharset(data, size);
    return 0;
}
