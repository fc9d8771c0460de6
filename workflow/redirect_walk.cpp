#include "workflow/redirect_walk.h"

#include <string>

#include "workflow/private_addresses.h"
#include "workflow/workflow_error.h"

namespace quellbrook {
namespace {

WebAddress NextAddress(const WebAddress& from, const WebAddress& first, const HttpAnswer& answer,
                       const RedirectPolicy& policy)
{
    const std::string target = ResolveLocation(from.url, answer.header("Location"));
    if (policy.servers == RedirectPolicy::Servers::Any)
        return CheckWebAddress(target);

    WebAddress next;
    try {
        next = CheckWebAddress(target);
    } catch (const WorkflowError&) {
        throw WorkflowError(ErrorKind::RefusedAddress,
                            Translatable("Refused to follow a redirect to {1}: only the same scheme, host and port "
                                         "are followed"),
                            {target});
    }
    if (!next.SameServerAs(first))
        throw WorkflowError(ErrorKind::RefusedAddress,
                            Translatable("Refused to follow a redirect to another server, {1}: only the same scheme, "
                                         "host and port are followed"),
                            {next.scheme + "://" + next.host + ":" + next.port});
    return next;
}

}  // namespace

bool IsFollowedRedirect(const HttpAnswer& answer)
{
    return answer.status >= 300 && answer.status < 400 && answer.status != 304 && !answer.header("Location").empty();
}

WorkflowError TooManyRedirects(const RedirectPolicy& policy)
{
    return WorkflowError(ErrorKind::HttpStatus, Translatable("Maximum ({1}) redirects followed"),
                         {std::to_string(policy.maxRedirects)});
}

WalkEnd WalkRedirects(std::string_view start, const RedirectPolicy& policy, const TransferSettings& settings,
                      const HopSetUp& setUp, const RedirectSeen& seen)
{
    const WebAddress first = CheckWebAddress(start);
    WebAddress address = first;
    for (int redirects = 0;; ++redirects) {
        if (settings.addresses)
            settings.addresses->Check(
                address, redirects == 0 ? PrivateAddressRule::Use::Request : PrivateAddressRule::Use::Redirect);
        Transfer transfer(settings);
        transfer.SetAddress(address);
        setUp(transfer, address);
        HttpAnswer answer = transfer.Perform();
        if (!IsFollowedRedirect(answer))
            return {std::move(answer), std::move(address), false};
        if (redirects == policy.maxRedirects)
            return {std::move(answer), std::move(address), true};
        if (seen)
            seen(answer, address);
        address = NextAddress(address, first, answer, policy);
    }
}

}  // namespace quellbrook
