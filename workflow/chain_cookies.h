#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quellbrook {

// The cookies the answers of one redirect chain set, handed back on the chain's later requests.
// Lives for one fetch only.
class ChainCookies {
public:
    // Takes one Set-Cookie value that came with an answer from the given host and path.
    void Take(std::string_view setCookie, std::string_view host, std::string_view path);

    // "name=value; name2=value2" for a request to host and path; empty when none applies.
    std::string HeaderFor(std::string_view host, std::string_view path, bool secure) const;

private:
    struct Cookie {
        std::string name;
        std::string value;
        std::string domain;  // lower case, no leading dot
        bool hostOnly = true;
        std::string path;
        bool secureOnly = false;
    };
    std::vector<Cookie> cookies_;
};

}  // namespace quellbrook
