#include "cli/typed_address.h"

#include "cli/cli_failure.h"
#include "cli/download/aria2_client.h"
#include "cli/translation.h"
#include "cli/visible_text.h"
#include "workflow/web_address.h"
#include "workflow/workflow_error.h"

namespace quellbrook::cli {
namespace {

std::string Why(const TypedAddressCheck& check)
{
    switch (check.fault) {
        case TypedAddressFault::NoScheme:
            return Tr("there is no scheme: write http:// or https:// in front");
        case TypedAddressFault::Scheme:
            return Tr("the scheme must be http or https");
        case TypedAddressFault::NoHost:
            return Tr("the host is missing");
        case TypedAddressFault::Port:
            return Tr("the port must be a number from 1 to 65535");
        case TypedAddressFault::HostName:
            return Tr("the host must be a name with a dot (www.example.com), an IP address or localhost");
        case TypedAddressFault::NotPlain:
            return Fill(Tr("write it plainly, as {1}"), {check.address});
        case TypedAddressFault::Malformed:
            return Tr("this is not a web address");
        case TypedAddressFault::NotSchemeAndHost:
        case TypedAddressFault::None:
            break;
    }
    return Tr("give the scheme and the host only (an optional port), nothing else");
}

}  // namespace

std::string CheckedServerAddress(std::string_view typed)
{
    TypedAddressCheck check = CheckTypedAddress(typed, TypedAddressUse::Server);
    if (check.fault != TypedAddressFault::None)
        throw CliFailure(CliErrorKind::Usage, "--server " + VisibleText(typed) + ": " + Why(check));
    return std::move(check.address);
}

void CheckShareAddress(std::string_view typed, const std::string& where)
{
    // Only a list's line can hold a NUL (an argument cannot); that share fails as bad_address
    // and the rest of the batch goes on, as the manual has it.
    if (typed.find('\0') != std::string_view::npos)
        return;
    const TypedAddressCheck check = CheckTypedAddress(typed, TypedAddressUse::Share);
    if (check.fault != TypedAddressFault::None)
        throw CliFailure(CliErrorKind::Usage,
                         where + Fill(Tr("share address {1}: {2}"), {VisibleText(typed), Why(check)}));
}

void CheckRpcAddress(std::string_view typed)
{
    // aria2 and Motrix answer JSON-RPC over HTTP on /jsonrpc.
    const TypedAddressCheck check = CheckTypedAddress(typed, TypedAddressUse::Service);
    std::string why = check.fault != TypedAddressFault::None ? Why(check) : std::string();
    if (why.empty()) {
        try {
            if (CheckWebAddress(typed).path.ends_with("/jsonrpc"))
                return;
            why = Tr("its path is not /jsonrpc");
        } catch (const WorkflowError&) {
            why = Tr("this is not a web address");
        }
    }
    throw CliFailure(CliErrorKind::Usage, Fill(Tr("--aria2-rpc {1}: {2}; aria2's RPC address looks like {3}"),
                                               {VisibleText(typed), why, download::kDefaultAria2Address}));
}

}  // namespace quellbrook::cli
