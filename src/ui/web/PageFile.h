#pragma once

#include <QString>
#include <QStringView>

// Opening a file of a folder served to a page. The folder may come from a clone or a download,
// and the page is outside input as well: neither may lead a read outside the folder, nor into
// what the folder keeps out of sight (".git", ".env", our own ".tessarvelon").
namespace tv::ui::PageFile {

// How a path is resolved beneath the folder.
enum class Resolve {
    // openat2 with RESOLVE_BENEATH: links inside the folder are followed while they stay inside;
    // a kernel without openat2 gets `walk`.
    beneath,
    // One segment at a time with O_NOFOLLOW: no link is followed at all.
    walk,
};

// Whether `relative` (a decoded path below the folder) is never served: a component that starts
// with a dot, or a NUL.
bool isHidden(QStringView relative);

// Opens the regular file `relative` beneath the folder `root` (canonical) for reading and returns
// its descriptor, owned by the caller; -1 with errno set otherwise: ENOENT for a missing or hidden
// file, EXDEV or ELOOP for a path that leads out of the folder, EISDIR for anything but a regular
// file. What was opened is judged by its descriptor, never by its name again, so a file swapped
// for a link while this runs cannot lead elsewhere. A link that ends in a hidden file is refused
// as the hidden file is. Never blocks on a FIFO.
int open(const QString& root, QStringView relative, Resolve how = Resolve::beneath);

} // namespace tv::ui::PageFile
