#include "workflow/shared_connections.h"

#include "workflow/workflow_error.h"

namespace quellbrook {
namespace {

void Require(CURLSHcode rc)
{
    if (rc != CURLSHE_OK)
        throw WorkflowError(ErrorKind::Internal, Translatable("cannot set up the caches the requests share: {1}"),
                            {curl_share_strerror(rc)});
}

// A libcurl built without a kind of sharing still works, only with new connections or handshakes.
void ShareIfBuiltIn(CURLSH* share, curl_lock_data data)
{
    const CURLSHcode rc = curl_share_setopt(share, CURLSHOPT_SHARE, data);
    if (rc != CURLSHE_NOT_BUILT_IN)
        Require(rc);
}

}  // namespace

SharedConnections::SharedConnections(Cookies cookies) : share_(MakeCurlShare())
{
    CURLSH* share = share_.get();
    Require(curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &SharedConnections::Lock));
    Require(curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &SharedConnections::Unlock));
    Require(curl_share_setopt(share, CURLSHOPT_USERDATA, this));
    ShareIfBuiltIn(share, CURL_LOCK_DATA_CONNECT);
    ShareIfBuiltIn(share, CURL_LOCK_DATA_DNS);
    ShareIfBuiltIn(share, CURL_LOCK_DATA_SSL_SESSION);
    if (cookies == Cookies::Shared)
        Require(curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE));
}

std::mutex& SharedConnections::LockFor(curl_lock_data data)
{
    const auto index = static_cast<std::size_t>(data);
    return locks_[index < locks_.size() ? index : 0];
}

void SharedConnections::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self)
{
    static_cast<SharedConnections*>(self)->LockFor(data).lock();
}

void SharedConnections::Unlock(CURL*, curl_lock_data data, void* self)
{
    static_cast<SharedConnections*>(self)->LockFor(data).unlock();
}

}  // namespace quellbrook
