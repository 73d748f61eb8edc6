#include "MemoryRules.h"

#include "Text.h"

namespace tv::MemoryRules {

LoadedNotes load(MemoryScope scope, const std::optional<QString>& cwd) {
    auto one = [&](bool learned) {
        const MemoryStore::Capped c = MemoryStore::getCapped(scope, cwd, learned, kMaxEditableBytes);
        return c.tooLarge ? Loaded{QString(), c.bytes} : Loaded{c.text, -1, c.own};
    };
    return {one(false), one(true)};
}

QString mergeSaved(const QString& loaded, const QString& onDisk, const QString& edited) {
    if (onDisk == loaded)
        return edited;
    // An append keeps the note without its trailing white space and adds lines after it.
    const QString base = trimmedTrailing(loaded);
    if (!onDisk.startsWith(base))
        return edited;
    const QString appended = onDisk.mid(base.size()).trimmed();
    if (appended.isEmpty())
        return edited;
    const QString kept = trimmedTrailing(edited);
    if (kept.isEmpty())
        return appended + QLatin1Char('\n');
    return kept + QLatin1Char('\n') + appended + QLatin1Char('\n');
}

Saved save(MemoryScope scope, const std::optional<QString>& cwd, Note note, const QString& loaded,
           const QString& edited) {
    if (scope == MemoryScope::project && !cwd)
        return {};
    const MemoryStore::Stored onDisk = MemoryStore::getStored(scope, cwd, note == Note::learned);
    const QString stored = onDisk.own ? mergeSaved(loaded, onDisk.text, edited) : edited;
    MemoryStore::Written w;
    if (scope == MemoryScope::global)
        w = note == Note::curated ? MemoryStore::setGlobal(stored) : MemoryStore::setGlobalLearned(stored);
    else
        w = note == Note::curated ? MemoryStore::setProject(cwd, stored) : MemoryStore::setProjectLearned(cwd, stored);
    Saved out;
    out.wrote = true;
    out.ok = w.ok;
    out.error = w.error;
    if (w.ok)
        out.stored = stored;
    return out;
}

QString notOwnText(Lang lang) { return MemoryStore::notOwnNotice(lang); }

QString saveFailedText(const QString& error, Lang lang) {
    return pick(lang, QStringLiteral("保存失败："), QStringLiteral("Save failed: ")) + isolated(error);
}

QString tooLargeText(qint64 bytes, Lang lang) {
    const QString size = QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
    return pick(lang, QStringLiteral("这条记忆太大（%1），不能在这里编辑，文件保持原样。"),
                QStringLiteral("This note is too large to edit here (%1); the file is left as it is."))
        .arg(size);
}

QString unsavedQuestion(Lang lang) {
    return pick(lang, QStringLiteral("要保存对记忆的修改吗？"),
                QStringLiteral("Save your changes to the memory notes?"));
}

} // namespace tv::MemoryRules
