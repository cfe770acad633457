// Libraries opened at run time by the views that need them, so that the others start without.
#pragma once

#include <dlfcn.h>

// Sets *symbol to the library's symbol of that name, null where it has none.
template <typename Pointer> void find_symbol(void* library, const char* name, Pointer* symbol) {
    *symbol = reinterpret_cast<Pointer>(dlsym(library, name));
}
