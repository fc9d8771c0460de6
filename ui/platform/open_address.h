#pragma once

#include <QString>

namespace quellbrook {

// Hands an address, exactly as given and as one argument, to the handler the system has
// registered for its scheme. The caller has already checked that the address is fit to open.
void OpenWithSchemeHandler(const QString& address);

}  // namespace quellbrook
