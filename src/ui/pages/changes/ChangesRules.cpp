#include "ChangesRules.h"

#include "Text.h"

namespace tv::ChangesRules {

std::optional<QString> syncedSelection(const std::optional<QString>& selected, const QList<SnapshotStore::Meta>& list,
                                       const std::optional<QString>& current) {
    if (selectedManifest(list, selected))
        return selected;
    if (current)
        return current;
    if (!list.isEmpty())
        return list.first().id;
    return std::nullopt;
}

const SnapshotStore::Meta* selectedManifest(const QList<SnapshotStore::Meta>& list,
                                            const std::optional<QString>& selected) {
    if (!selected)
        return nullptr;
    for (const SnapshotStore::Meta& m : list)
        if (m.id == *selected)
            return &m;
    return nullptr;
}

bool isCurrent(const SnapshotStore::Meta& m, const std::optional<QString>& current) {
    return current && m.id == *current;
}

PageShows pageShows(bool hasProject, bool hasCheckpoints) {
    if (!hasProject)
        return PageShows::noProject;
    return hasCheckpoints ? PageShows::split : PageShows::noCheckpoints;
}

DetailShows detailShows(const SnapshotStore::Meta* selected, bool loading, bool hasChanges) {
    if (!selected)
        return DetailShows::noSelection;
    if (loading)
        return DetailShows::loading;
    return hasChanges ? DetailShows::cards : DetailShows::noFileChanges;
}

QString rowCaption(const QString& relTime, qint64 fileCount, Lang lang) {
    return relTime + QStringLiteral(" · ") + QString::number(fileCount) +
           pick(lang, QStringLiteral(" 个文件"), QStringLiteral(" files"));
}

QString badge(SnapshotStore::ChangeKind kind, Lang lang) {
    switch (kind) {
    case SnapshotStore::ChangeKind::added: return pick(lang, QStringLiteral("新增"), QStringLiteral("Added"));
    case SnapshotStore::ChangeKind::modified: return pick(lang, QStringLiteral("修改"), QStringLiteral("Modified"));
    case SnapshotStore::ChangeKind::deleted: return pick(lang, QStringLiteral("删除"), QStringLiteral("Deleted"));
    }
    return {};
}

QString noFileChangeSubtitle(const SnapshotStore::Meta& m, Lang lang) {
    if (m.parent)
        return pick(lang, QStringLiteral("与上一个版本相比没有差异。"),
                    QStringLiteral("No differences from the previous version."));
    return pick(lang, QStringLiteral("这是项目的初始状态。"), QStringLiteral("This is the project's initial state."));
}

QString rollbackMessage(const QString& label, Lang lang) {
    const QString name = isolated(label);
    return pick(lang,
                QStringLiteral("项目文件会恢复到「") + name + QStringLiteral("」时的状态，这之后的改动会被撤销。"),
                QStringLiteral("Your files will return to the “") + name +
                    QStringLiteral("” state; any later changes are undone."));
}

} // namespace tv::ChangesRules
