#include "workflow/extraction_session.h"

#include "workflow/verification_image.h"

namespace quellbrook {

ExtractionSession::ExtractionSession(std::string fileHostServer, TransferLimits limits)
    : fileHostServer_(std::move(fileHostServer)), limits_(limits), formClient_(settings())
{
}

SharePageInfo ExtractionSession::Analyse(std::string_view typedAddress)
{
    return AnalyseSharePage(share_, typedAddress, settings());
}

Picture ExtractionSession::FetchVerificationImage()
{
    return quellbrook::FetchVerificationImage(share_, formClient_, fileHostServer_, imageDirectory_);
}

DownloadAddresses ExtractionSession::ExtractAddresses(std::string_view typedCode)
{
    return quellbrook::ExtractAddresses(share_, formClient_, fileHostServer_, typedCode);
}

}  // namespace quellbrook
