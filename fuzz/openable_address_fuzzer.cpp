#include "fuzz/targets/openable_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quellbrook::fuzz::FuzzOpenableAddress(data, size);
    return 0;
}
