#pragma once

#include <functional>
#include <string_view>

#include "workflow/http_answer.h"
#include "workflow/transfer.h"
#include "workflow/transfer_limits.h"
#include "workflow/web_address.h"
#include "workflow/workflow_error.h"

namespace quellbrook {

// Where the hops of one request may lead. Only http and https are ever followed.
struct RedirectPolicy {
    enum class Servers {
        Any,         // a share page may move to a mirror
        SameServer,  // the scheme, host and port of the first address: a form's fields go nowhere else
    };
    Servers servers = Servers::Any;
    int maxRedirects = kMaxRedirects;
};

// Whether the walk takes the answer as a redirect to follow: a 3xx other than 304, with a Location.
bool IsFollowedRedirect(const HttpAnswer& answer);

struct WalkEnd {
    HttpAnswer answer;    // the last answer
    WebAddress address;   // the address that answered it
    bool cutOff = false;  // the last answer is a redirect past the policy's maximum, not followed
};

// The failure for a walk that was cut off, for the requests that cannot take a long chain as an
// empty answer.
WorkflowError TooManyRedirects(const RedirectPolicy& policy);

// Sets up one hop's request on its transfer; the walk has set the address already.
using HopSetUp = std::function<void(Transfer& transfer, const WebAddress& address)>;
// Sees a redirect's answer before its target is asked for.
using RedirectSeen = std::function<void(const HttpAnswer& answer, const WebAddress& from)>;

// Sends the request, and follows its redirects one hop at a time: a fresh Transfer for every hop
// (libcurl 7.88 reads freed memory when a reused handle meets a folded header), the next address
// read from Location against the hop's own, vetted before anything is sent to it. Throws
// WorkflowError (RefusedAddress) for a target the policy does not allow.
WalkEnd WalkRedirects(std::string_view start, const RedirectPolicy& policy, const TransferSettings& settings,
                      const HopSetUp& setUp, const RedirectSeen& seen = {});

}  // namespace quellbrook
