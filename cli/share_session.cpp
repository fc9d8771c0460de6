#include "cli/share_session.h"

#include "workflow/extraction_session.h"

namespace quellbrook::cli {
namespace {

class FileHostSession : public ShareSession {
public:
    FileHostSession(const std::optional<std::string>& server, const TransferSettings& requests,
                    const std::string& imageDirectory)
        : session_(server, requests)
    {
        session_.SetImageDirectory(imageDirectory);
    }

    SharePageInfo Analyse(std::string_view typedAddress) override { return session_.Analyse(typedAddress); }
    std::string fileId() const override { return session_.share().FileId; }
    Picture FetchVerificationImage(const BeforePixels& beforePixels) override
    {
        return session_.FetchVerificationImage(beforePixels);
    }
    DownloadAddresses ExtractAddresses(std::string_view typedCode) override
    {
        return session_.ExtractAddresses(typedCode);
    }
    void Cancel() override { session_.Cancel(); }

private:
    ExtractionSession session_;
};

}  // namespace

SessionMaker FileHostSessions(std::optional<std::string> server, TransferSettings requests)
{
    return [server = std::move(server),
            requests = std::move(requests)](const std::string& imageDirectory) -> std::unique_ptr<ShareSession> {
        return std::make_unique<FileHostSession>(server, requests, imageDirectory);
    };
}

}  // namespace quellbrook::cli
