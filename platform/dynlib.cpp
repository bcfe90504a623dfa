/*
 * Wraps dlopen and dlsym: LoadModule opens a shared object, and ModuleSymbol resolves a name in
 * it.
 */
#include "dynlib.h"

#include <dlfcn.h>

void *LoadModule(const std::string &path, std::string *error) {
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h && error) {
        const char *e = dlerror();
        *error = e ? e : "unknown error";
    }
    return h;
}

void *ModuleSymbol(void *module, const char *name) {
    if (!module) return nullptr;
    // Clears any earlier loader error first.
    dlerror();
    return dlsym(module, name);
}
