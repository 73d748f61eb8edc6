#pragma once

// File access for places that outside content can shape (project folders, archives): links are
// never followed below a given folder, only regular files are read, and writes go through a
// temporary file and a rename so that a reader sees the old or the new content, never half of it.

#include <QByteArray>
#include <QString>

namespace tv::NoFollowIO {

struct ReadResult {
    enum Status { ok, missing, failed };
    Status status = failed;
    QByteArray bytes;
    QString error; // set when failed
};

// Reads the file `rel` ("a/b/name") below `root`. No component of `rel` may be a symbolic link
// and the file must be a regular one; a FIFO or a device is refused without blocking.
// `missing` means that the file or one of its folders does not exist.
ReadResult readBeneath(const QString& root, const QString& rel);

// Replaces the file `rel` below `root` atomically, creating the missing folders on the way
// (and `root` itself). A symbolic link on the way refuses the write; a link standing at the target
// is replaced by the new file, never written through. An existing file's permissions are kept.
// Returns an empty text on success, otherwise the failure's description.
QString writeBeneath(const QString& root, const QString& rel, const QByteArray& bytes);

// Reads a regular file (a link to one is followed) without blocking on a FIFO; at most
// `maxBytes` bytes are accepted (a larger file fails), -1 for no limit.
ReadResult readRegular(const QString& path, qint64 maxBytes = -1);

// Copies the regular file `src` (a link is refused) to `dest`, which must not exist yet; the
// copy keeps the permission bits and the modification time. On failure nothing is left at
// `dest`. Returns an empty text on success, otherwise the failure's description.
QString copyRegular(const QString& src, const QString& dest);

// Copies `src` to a temporary file beside `dest`, then renames it onto `dest`, so that a failed
// copy never loses what was at `dest`. A folder at `dest` fails; a link at `dest` is replaced.
QString replaceByCopy(const QString& src, const QString& dest);

// The description of an errno value.
QString errorText(int err);

} // namespace tv::NoFollowIO
