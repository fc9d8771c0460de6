#pragma once

#include <QString>

namespace quellbrook {

// IsOpenableUtf8Address for the window's text; a lone surrogate is refused too.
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
