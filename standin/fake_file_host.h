#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "standin/stand_in_host.h"

namespace quellbrook::standin {

struct SampleShare {
    std::string fileId = "12345678";
    std::string fileName = "示例文件.zip";
    std::string fileSize = "12.5 MB";
    std::string hashKey = "3f2a9c";
    std::string plainAddress = "http://127.0.0.1/dl/示例文件.zip";
};

// The file host's three endpoints on a stand-in host: the share page "/file/<id>", the
// verification image "/randcodeV2.php" and the guest form "/guest_loginV2.php". Safe to use from
// any thread while the host serves; the routes keep their own state, so they go on working even
// if this object goes before the host does.
class FakeFileHost {
public:
    // A seed makes the session names and codes repeat from run to run.
    explicit FakeFileHost(StandInHost& host, std::optional<std::uint32_t> seed = std::nullopt);
    ~FakeFileHost();
    FakeFileHost(const FakeFileHost&) = delete;
    FakeFileHost& operator=(const FakeFileHost&) = delete;

    // Serves its page from now on; a share with the same id replaces the earlier one.
    void addShare(SampleShare share);

    // Every image from now on shows this code of four digits, for a client that is given its code
    // before it fetches the image (a command line's --code); empty goes back to random codes.
    void fixCode(std::string code);

    // The code of the latest image drawn for that PHPSESSID, or empty.
    std::string codeForSession(std::string_view sessionCookieValue) const;
    // The code of the most recent image, whatever the session; empty before the first.
    std::string lastIssuedCode() const;
    std::string shareUrl(std::string_view fileId) const;

private:
    struct State;
    StandInHost& host_;
    std::shared_ptr<State> state_;
};

// Standard Base64 with padding.
std::string Base64(std::string_view bytes);

}  // namespace quellbrook::standin
