#pragma once

// What a checkpoint's manifest says of it; SnapshotStore makes, reads and lists checkpoints.

#include <QString>

#include <optional>

namespace tv::SnapshotStore {

struct Meta {
    QString id;
    QString label;
    double ts = 0;        // capture time, seconds since 1970
    qint64 fileCount = 0; // files actually copied
    std::optional<QString> parent;

    bool operator==(const Meta&) const = default;
};

} // namespace tv::SnapshotStore
