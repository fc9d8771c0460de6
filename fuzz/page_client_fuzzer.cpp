#include "fuzz/targets/page_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quellbrook::fuzz::FuzzPageClient(data, size);
    return 0;
}
