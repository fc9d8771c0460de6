#pragma once

#include <QString>

namespace quellbrook {

// Whether a text, which may come from the file host, is fit for the desktop's opener: an address
// of the web or of one of the three download managers, and nothing that would start a file, a
// share or a script instead.
bool IsOpenableAddress(const QString& text);

// Hands an address to whatever the desktop has registered for its scheme. Tests record instead.
class DesktopOpener {
public:
    virtual ~DesktopOpener() = default;
    virtual void Open(const QString& address) = 0;
};

class SystemDesktopOpener final : public DesktopOpener {
public:
    void Open(const QString& address) override;
};

}  // namespace quellbrook
