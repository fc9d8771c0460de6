#include "workflow/form_client.h"

#include <mutex>

#include "workflow/curl_handles.h"
#include "workflow/transfer.h"

namespace quellbrook {
namespace {

constexpr long kMaxRedirects = 14;

}  // namespace

// Cookies shared by every request the client makes, and by nothing else.
struct FormClient::CookieStore {
    CookieStore()
    {
        curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &CookieStore::Lock);
        curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &CookieStore::Unlock);
        curl_share_setopt(share.get(), CURLSHOPT_USERDATA, this);
        curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }

    static void Lock(CURL*, curl_lock_data, curl_lock_access, void* self)
    {
        static_cast<CookieStore*>(self)->mutex.lock();
    }
    static void Unlock(CURL*, curl_lock_data, void* self) { static_cast<CookieStore*>(self)->mutex.unlock(); }

    std::mutex mutex;
    CurlShare share;  // after the mutex: torn down first
};

FormClient::FormClient(TransferSettings settings) : settings_(settings) {}

FormClient::~FormClient() = default;

namespace {

// A request object as a browser's would be: it follows redirects itself and keeps the cookies.
HttpAnswer Send(Transfer& transfer, CURLSH* cookies, const std::string& url, const std::vector<std::string>& lines)
{
    CurlHeaderList headers;
    for (const std::string& line : lines)
        headers.append(line);

    CURL* h = transfer.handle();
    curl_easy_setopt(h, CURLOPT_SHARE, cookies);
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    HttpAnswer answer = transfer.Perform();
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    return answer;
}

}  // namespace

// Made with the first request, so that starting the program costs no network library set-up.
FormClient::CookieStore& FormClient::Cookies()
{
    if (!cookies_)
        cookies_ = std::make_unique<CookieStore>();
    return *cookies_;
}

HttpAnswer FormClient::Get(const std::string& url, const std::vector<std::string>& headers)
{
    Transfer transfer(settings_);
    curl_easy_setopt(transfer.handle(), CURLOPT_HTTPGET, 1L);
    return Send(transfer, Cookies().share.get(), url, headers);
}

HttpAnswer FormClient::Post(const std::string& url, const std::string& body, const std::vector<std::string>& headers)
{
    Transfer transfer(settings_);
    curl_easy_setopt(transfer.handle(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(transfer.handle(), CURLOPT_POSTFIELDS, body.c_str());
    std::vector<std::string> lines = headers;
    lines.emplace_back("Expect:");  // the server gets the body at once, never a 100-continue wait
    return Send(transfer, Cookies().share.get(), url, lines);
}

}  // namespace quellbrook
