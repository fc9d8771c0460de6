#include "fuzz/targets/aria2_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quellbrook::fuzz::FuzzAria2Answer(data, size);
    return 0;
}
