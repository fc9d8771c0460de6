#include "fuzz/targets/private_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quellbrook::fuzz::FuzzPrivateAddress(data, size);
    return 0;
}
