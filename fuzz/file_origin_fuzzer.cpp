#include "fuzz/targets/file_origin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quellbrook::fuzz::FuzzFileOrigin(data, size);
    return 0;
}
