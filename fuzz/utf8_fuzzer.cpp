#include "fuzz/targets/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quellbrook::fuzz::FuzzUtf8(data, size);
    return 0;
}
