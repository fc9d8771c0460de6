#pragma once

#include <dlfcn.h>

namespace quellbrook {

// A function of a library the program opened itself, or null when the library or the function is
// missing.
template <typename Function>
Function* FindOnDemand(void* library, const char* name)
{
    return library ? reinterpret_cast<Function*>(::dlsym(library, name)) : nullptr;
}

}  // namespace quellbrook
