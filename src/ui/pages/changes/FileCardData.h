#pragma once

// What one file card of a checkpoint shows: the file, its kind and its finished diff lines.
// The lines are made off the main thread, together with the checkpoint's changes, so that two
// long files never hold up the window; the card only draws them.

#include "DiffLine.h"
#include "SnapshotStore.h"
#include "Types.h"

#include <QList>
#include <QString>

namespace tv {

struct FileCardData {
    // Unchanged lines kept around each change, and the most lines a card shows.
    static constexpr int kContext = 3;
    static constexpr int kCap = 600;

    QString path;
    SnapshotStore::ChangeKind kind = SnapshotStore::ChangeKind::added;
    QList<DiffLine> lines;

    // One card per change, in the changes' order. Blocking: the whole line diff of each file is
    // computed before the cap cuts what is shown.
    static QList<FileCardData> build(const QList<SnapshotStore::FileChange>& changes, Lang lang);
};

} // namespace tv
