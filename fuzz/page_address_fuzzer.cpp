#include "fuzz/targets/page_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quellbrook::fuzz::FuzzPageAddress(data, size);
    return 0;
}
