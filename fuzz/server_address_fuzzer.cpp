#include "fuzz/targets/server_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quellbrook::fuzz::FuzzServerAddress(data, size);
    return 0;
}
