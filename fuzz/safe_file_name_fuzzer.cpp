#include "fuzz/targets/safe_file_name.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quellbrook::fuzz::FuzzSafeFileName(data, size);
    return 0;
}
