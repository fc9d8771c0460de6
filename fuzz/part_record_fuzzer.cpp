#include "fuzz/targets/part_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quellbrook::fuzz::FuzzPartRecord(data, size);
    return 0;
}
