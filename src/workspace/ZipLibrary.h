#pragma once

#include <QString>

#include <zip.h>

// libzip, opened the first time an archive is written. Linked in, it and what it pulls in
// (libcrypto, libbz2) would be loaded and relocated at every start of the application, which
// exports rarely.
namespace tv::ziplib {

#define TV_ZIP_FUNCTIONS(X)                                                                                            \
    X(zip_open)                                                                                                        \
    X(zip_close)                                                                                                       \
    X(zip_discard)                                                                                                     \
    X(zip_strerror)                                                                                                    \
    X(zip_dir_add)                                                                                                     \
    X(zip_file_add)                                                                                                    \
    X(zip_file_set_external_attributes)                                                                                \
    X(zip_set_file_compression)                                                                                        \
    X(zip_source_function)                                                                                             \
    X(zip_source_free)                                                                                                 \
    X(zip_source_make_command_bitmap)                                                                                  \
    X(zip_stat_init)                                                                                                   \
    X(zip_error_init)                                                                                                  \
    X(zip_error_init_with_code)                                                                                        \
    X(zip_error_fini)                                                                                                  \
    X(zip_error_set)                                                                                                   \
    X(zip_error_strerror)                                                                                              \
    X(zip_error_to_data)

struct Api {
#define TV_ZIP_MEMBER(name) decltype(&::name) name = nullptr;
    TV_ZIP_FUNCTIONS(TV_ZIP_MEMBER)
#undef TV_ZIP_MEMBER
};

// The library's functions, loaded once for the whole process; nullptr when the library or one
// of the functions cannot be found, with the reason in `error`.
const Api* api(QString* error = nullptr);

} // namespace tv::ziplib
