/*
 * Turns CheckServerAddress's verdict into the checked address or a usage failure naming the typed
 * text and the reason. Why maps each fault to a translated reason; NotSchemeAndHost and None fall
 * through to the general one.
 */
#include "cli/server_address.h"

#include "cli/cli_failure.h"
#include "cli/translation.h"
#include "cli/visible_text.h"
#include "workflow/web_address.h"

namespace quellbrook::cli {
namespace {

std::string Why(const ServerAddressCheck& check)
{
    switch (check.fault) {
        case ServerAddressFault::Scheme:
            return Tr("the scheme must be http or https");
        case ServerAddressFault::NoHost:
            return Tr("the host is missing");
        case ServerAddressFault::Port:
            return Tr("the port must be a number from 1 to 65535");
        case ServerAddressFault::NotPlain:
            // For this fault, check.address holds the plain spelling, shown as the form to type
            // instead.
            return Fill(Tr("write it plainly, as {1}"), {check.address});
        case ServerAddressFault::NotSchemeAndHost:
        case ServerAddressFault::None:
            break;
    }
    return Tr("give the scheme and the host only (an optional port), nothing else");
}

}  // namespace

std::string CheckedServerAddress(std::string_view typed)
{
    ServerAddressCheck check = CheckServerAddress(typed);
    if (check.fault != ServerAddressFault::None)
        throw CliFailure("usage", "--server " + VisibleText(typed) + ": " + Why(check));
    // The check is local, so its address is moved out rather than copied.
    return std::move(check.address);
}

}  // namespace quellbrook::cli
