/*
 * Gives every request of a run its settings and formats the line that -v shows for it.
 * RunTransferSettings copies the limits and the proxy and attaches RequestLog's observer, which is
 * empty unless the run is verbose. RequestLine escapes each shown part with VisibleText and adds
 * the proxy and the failure only when they are present.
 */
#include "cli/run_transfer.h"

#include <algorithm>
#include <cstdio>

#include "cli/cli_failure.h"
#include "cli/translation.h"
#include "cli/visible_text.h"

namespace quellbrook::cli {
namespace {

// Seconds with three decimals, the same in every locale.
std::string SecondsText(std::chrono::microseconds time)
{
    // Negative times count as zero, and microseconds are truncated: 1234567 becomes 1234 ms,
    // printed as "1.234".
    const long long milliseconds = std::max<long long>(time.count(), 0) / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", milliseconds / 1000, milliseconds % 1000);
    return text;
}

}  // namespace

std::string RequestLine(const RequestRecord& record)
{
    std::string request =
        VisibleText(record.method.empty() ? "GET" : record.method) + " " + VisibleText(record.address);
    if (!record.proxy.empty())
        request += Fill(Tr(" through the proxy {1}"), {VisibleText(record.proxy)});
    std::string line;
    // A zero status is shown as no answer, without a connection note.
    if (record.status == 0)
        line = Fill(Tr("{1}: no answer, {2} s"), {request, SecondsText(record.time)});
    else
        line = Fill(Tr("{1}: {2}, {3}, {4} s"),
                    {request, std::to_string(record.status),
                     record.newConnection ? Tr("new connection") : Tr("connection reused"), SecondsText(record.time)});
    if (!record.failure.empty())
        line += "; " + VisibleText(record.failure);
    return line;
}

RequestObserver RequestLog(const RunSettings& settings, Console& console)
{
    if (settings.verbosity != Verbosity::Verbose)
        return {};
    // The lambda captures the console by reference, so the console must outlive the observer and
    // every transfer holding it.
    return [&console](const RequestRecord& record) { console.Inform(ToolMessage(RequestLine(record))); };
}

TransferSettings RunTransferSettings(const RunSettings& settings, Console& console)
{
    TransferSettings requests;
    requests.limits = settings.limits;
    requests.proxy = settings.proxy;
    requests.observer = RequestLog(settings, console);
    return requests;
}

}  // namespace quellbrook::cli
