#include "fuzz/targets/local_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quellbrook::fuzz::FuzzLocalLink(data, size);
    return 0;
}
