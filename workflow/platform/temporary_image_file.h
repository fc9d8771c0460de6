#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quellbrook::platform {

// The verification image's file on its way to the decoder: a file of its own under a name that
// other processes can see and tamper with. Creating it removes a stale regular file of that name
// and then makes the file anew, refusing whatever else stands there (a link, a directory, a FIFO)
// instead of opening it; the bytes are read back through the same handle, never by name; and the
// name is removed only while it still names this file. So two fetches into one directory at once
// never see each other's bytes. Failures are WorkflowError of kind FileSystem, naming the path.
class TemporaryImageFile {
public:
    static TemporaryImageFile Create(const std::string& path);

    // Closes the file; the name stays unless RemoveIfStillOurs took it away.
    ~TemporaryImageFile();
    TemporaryImageFile(TemporaryImageFile&&) noexcept;
    TemporaryImageFile& operator=(TemporaryImageFile&&) noexcept;

    void Write(std::string_view bytes);

    // Everything the file holds, from its start; TooLarge when that is more than `cap` bytes.
    std::string ReadBack(std::size_t cap);

    // The outcome is not looked at: a name that is gone or taken over by another file is left be.
    void RemoveIfStillOurs() noexcept;

private:
    struct State;
    explicit TemporaryImageFile(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace quellbrook::platform
