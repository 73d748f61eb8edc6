/*
 * Loads libzip at run time with `dlopen` and fills one Api table by looking up, with `dlsym`,
 * every function that `TV_ZIP_FUNCTIONS` lists. This happens on the first call to `api()`. Every
 * later call reuses the stored result, and that includes a failure, which is never retried.
 */
#include "ZipLibrary.h"

#include <dlfcn.h>

namespace tv::ziplib {

namespace {

struct Loaded {
    Api api;
    QString error;
    bool ok = false;
};

Loaded load() {
    Loaded out;
    // The name a link against the library would have recorded; RTLD_LOCAL keeps its symbols
    // out of everyone else's lookups.
    void* handle = ::dlopen(TV_LIBZIP_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        out.error = QString::fromLocal8Bit(::dlerror());
        return out;
    }
// The lookups run in list order and stop at the first missing function. `ok` then stays false, the
// error names that function, and the table is left partly filled. The handle is never closed, so
// the function pointers stay valid for the life of the process.
#define TV_ZIP_RESOLVE(name)                                                                                           \
    out.api.name = reinterpret_cast<decltype(out.api.name)>(::dlsym(handle, #name));                                   \
    if (!out.api.name) {                                                                                               \
        out.error = QStringLiteral(TV_LIBZIP_SONAME ": no " #name);                                                    \
        return out;                                                                                                    \
    }
    TV_ZIP_FUNCTIONS(TV_ZIP_RESOLVE)
#undef TV_ZIP_RESOLVE
    out.ok = true;
    return out;
}

} // namespace

const Api* api(QString* error) {
    // The static is initialised once, and that initialisation is thread-safe. A load that failed
    // is kept and returned on every call, so a library installed later is not picked up until the
    // process restarts.
    static const Loaded loaded = load();
    if (!loaded.ok && error)
        *error = loaded.error;
    return loaded.ok ? &loaded.api : nullptr;
}

} // namespace tv::ziplib
