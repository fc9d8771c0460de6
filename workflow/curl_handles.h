#pragma once

#include <curl/curl.h>

#include <string>

namespace quellbrook {

// Owners of libcurl's handles: one owner each, released on every path, never copied.

class CurlEasy {
public:
    CurlEasy();
    ~CurlEasy();
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    CURL* get() const { return handle_; }
    // libcurl's own words for the last failure, or the generic text of the code.
    std::string errorText(CURLcode code) const;

private:
    CURL* handle_;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
};

class CurlMulti {
public:
    CurlMulti();
    ~CurlMulti();
    CurlMulti(const CurlMulti&) = delete;
    CurlMulti& operator=(const CurlMulti&) = delete;

    CURLM* get() const { return handle_; }

private:
    CURLM* handle_;
};

class CurlShare {
public:
    CurlShare();
    ~CurlShare();
    CurlShare(const CurlShare&) = delete;
    CurlShare& operator=(const CurlShare&) = delete;

    CURLSH* get() const { return handle_; }

private:
    CURLSH* handle_;
};

class CurlHeaderList {
public:
    CurlHeaderList() = default;
    ~CurlHeaderList();
    CurlHeaderList(const CurlHeaderList&) = delete;
    CurlHeaderList& operator=(const CurlHeaderList&) = delete;

    void append(const std::string& line);
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

class CurlUrl {
public:
    CurlUrl();
    ~CurlUrl();
    CurlUrl(const CurlUrl&) = delete;
    CurlUrl& operator=(const CurlUrl&) = delete;

    CURLU* get() const { return handle_; }
    // The part's text, or empty when the address has none.
    std::string part(CURLUPart which, unsigned int flags = 0) const;

private:
    CURLU* handle_;
};

}  // namespace quellbrook
