#pragma once

// The changes page's rules, free of widgets: which checkpoint stays selected, what the detail
// column shows, and the texts that depend on state.

#include "SnapshotStore.h"
#include "Types.h"

#include <QList>
#include <QString>

#include <optional>

namespace tv::ChangesRules {

// The selection after the checkpoint list was read: a selection still listed stays; otherwise
// the current checkpoint (listed or not), else the newest, else none.
std::optional<QString> syncedSelection(const std::optional<QString>& selected, const QList<SnapshotStore::Meta>& list,
                                       const std::optional<QString>& current);

// The listed manifest with the selected id; null when nothing is selected or it is not listed.
const SnapshotStore::Meta* selectedManifest(const QList<SnapshotStore::Meta>& list,
                                            const std::optional<QString>& selected);

bool isCurrent(const SnapshotStore::Meta& m, const std::optional<QString>& current);

// What the page as a whole shows.
enum class PageShows { noProject, noCheckpoints, split };
PageShows pageShows(bool hasProject, bool hasCheckpoints);

// What the detail column shows under (or instead of) its header.
enum class DetailShows { noSelection, loading, cards, noFileChanges };
DetailShows detailShows(const SnapshotStore::Meta* selected, bool loading, bool hasChanges);

// The timeline row's caption: "<relative time> · <n> files" ("… · <n> 个文件").
QString rowCaption(const QString& relTime, qint64 fileCount, Lang lang);

// The kind chip's text.
QString badge(SnapshotStore::ChangeKind kind, Lang lang);

// The subtitle under "No file changes in this step".
QString noFileChangeSubtitle(const SnapshotStore::Meta& m, Lang lang);

// "Your files will return to the “<label>” state; any later changes are undone."
QString rollbackMessage(const QString& label, Lang lang);

} // namespace tv::ChangesRules
