#include "workflow/extraction_session.h"

#include "workflow/verification_image.h"
#include "workflow/workflow_error.h"

namespace quellbrook {

ExtractionSession::ExtractionSession(std::optional<std::string> fileHostServer, TransferSettings requests,
                                     std::vector<std::string> countedPublic)
    : followsSharePage_(!fileHostServer),
      fileHostServer_(std::move(fileHostServer).value_or("")),
      requests_(std::move(requests)),
      countedPublic_(std::move(countedPublic)),
      formClient_(settings())
{
}

TransferSettings ExtractionSession::settings() const
{
    TransferSettings settings = requests_;
    settings.cancel = &cancel_;
    settings.addresses = &addressRule_;
    return settings;
}

SharePageInfo ExtractionSession::Analyse(std::string_view typedAddress)
{
    if (followsSharePage_)
        fileHostServer_.clear();  // a failed fetch leaves no earlier page's server behind
    addressRule_ = PrivateAddressRule::ForShare(typedAddress, countedPublic_);
    SharePageInfo info = AnalyseSharePage(share_, typedAddress, settings());
    if (followsSharePage_)
        fileHostServer_ = info.pageServer;
    return info;
}

const std::string& ExtractionSession::server() const
{
    if (fileHostServer_.empty())
        throw WorkflowError(ErrorKind::RefusedAddress,
                            Translatable("No share page has been read, so there is no server to ask"));
    return fileHostServer_;
}

Picture ExtractionSession::FetchVerificationImage(const BeforePixels& beforePixels)
{
    return quellbrook::FetchVerificationImage(share_, formClient_, server(), imageDirectory_, beforePixels);
}

DownloadAddresses ExtractionSession::ExtractAddresses(std::string_view typedCode)
{
    DownloadAddresses addresses = quellbrook::ExtractAddresses(share_, formClient_, server(), typedCode);
    handOffRule_ = addressRule_;
    return addresses;
}

}  // namespace quellbrook
