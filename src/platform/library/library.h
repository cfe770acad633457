// Libraries opened at run time by the views that need them, so that the others start without.
#pragma once

#include <dlfcn.h>

// Sets *symbol to the library's symbol of that name, null where it has none.
template <typename Pointer> void find_symbol(void* library, const char* name, Pointer* symbol) {
    *symbol = reinterpret_cast<Pointer>(dlsym(library, name));
}

// Looks up symbols in one library, remembering whether every one of them was there.
struct SymbolFinder {
    void* library;
    bool found_all = true;

    template <typename Pointer> void operator()(const char* name, Pointer* symbol) {
        find_symbol(library, name, symbol);
        found_all = found_all && *symbol;
    }
};
