#include "cli/run_transfer.h"

namespace quellbrook::cli {

TransferSettings RunTransferSettings(const RunSettings& settings)
{
    TransferSettings requests;
    requests.limits = settings.limits;
    requests.proxy = settings.proxy;
    return requests;
}

}  // namespace quellbrook::cli
