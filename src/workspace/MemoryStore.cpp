#include "MemoryStore.h"

#include "AppPaths.h"
#include "FolderId.h"
#include "Log.h"
#include "OwnProof.h"
#include "SafeFs.h"
#include "Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sys/stat.h>

namespace tv::MemoryStore {

namespace {

constexpr qsizetype kContextCap = 12000;
constexpr QByteArrayView kOwnPurpose = "memory-note";
constexpr qint64 kProofMaxBytes = 256;

// Where a note lives: a root folder that is trusted as given, and the segments below it. A
// project's notes are never reached through a link below the project folder (the project's own
// content could plant one); the global notes are ours and are read and written the ordinary way,
// so a note that a dotfile manager links elsewhere works and stays linked.
struct Note {
    QString root;
    QStringList segments;
    QString scope;
    bool followLinks = false;

    QString path() const { return root + QLatin1Char('/') + segments.join(QLatin1Char('/')); }
    // The global notes are in the data folder and need no proof.
    bool needsProof() const { return !followLinks; }
    QStringList proofSegments() const {
        QStringList out = segments;
        out.last() += QStringLiteral(".own");
        return out;
    }
    // What the proof covers: the folder it was saved for (by its id, which follows a rename or a
    // move but not a copy), which note it is and its exact bytes.
    QByteArray proofData(const QString& folderId, const QByteArray& bytes) const {
        return folderId.toLatin1() + '\0' + segments.last().toUtf8() + '\0' + bytes;
    }
    // Where the data folder keeps the proof of the note last saved for the folder `folderId`.
    QString latestFile(const QString& folderId) const {
        return AppPaths::root() + QStringLiteral("/notes-own/") + folderId + QLatin1Char('.') + segments.last();
    }
};

std::optional<QByteArray> readLatest(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.read(kProofMaxBytes).trimmed();
}

// A project note is the user's own when it is the note this application saved last for this very
// folder: its proof beside it is for this folder and these bytes, and it is the one the data
// folder recorded at the latest save. An older note restored (from git history, a backup) carries
// a proof that was valid once, but no longer the latest.
bool provenOwn(const Note& note, const QByteArray& bytes) {
    if (!note.needsProof())
        return true;
    const std::optional<QString> id = FolderId::of(note.root);
    if (!id)
        return false;
    const std::optional<QByteArray> proof = SafeFs::readBeneath(note.root, note.proofSegments(), kProofMaxBytes);
    const std::optional<QByteArray> latest = readLatest(note.latestFile(*id));
    return proof && latest && *latest == proof->trimmed() &&
           OwnProof::verify(kOwnPurpose, note.proofData(*id, bytes), *latest);
}

Note globalNote(bool learned) {
    return {AppPaths::memoryDir(),
            {learned ? QStringLiteral("global.auto.md") : QStringLiteral("global.md")},
            QStringLiteral("global"),
            true};
}

Note projectNote(const QString& project, bool learned) {
    return {project,
            {QStringLiteral(".tessarvelon"), learned ? QStringLiteral("memory.auto.md") : QStringLiteral("memory.md")},
            QStringLiteral("project"),
            false};
}

Note noteFor(const Project& project, bool learned) {
    return project ? projectNote(*project, learned) : globalNote(learned);
}

// A regular file read through any links; a FIFO or a folder is not read (and never blocks).
// With maxBytes >= 0 a larger file is refused.
std::optional<QByteArray> readFollowing(const QString& path, qint64 maxBytes = -1) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (maxBytes >= 0 && st.st_size > maxBytes) ||
        !file.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    // A file that grew since fstat is still cut off at the limit.
    const QByteArray bytes = maxBytes >= 0 ? file.read(maxBytes + 1) : file.readAll();
    if (file.error() != QFileDevice::NoError || (maxBytes >= 0 && bytes.size() > maxBytes))
        return std::nullopt;
    return bytes;
}

// The size of the regular file a note names, reached the way a read reaches it, or -1.
qint64 noteSize(const Note& note) {
    struct stat st {};
    if (note.followLinks) {
        if (::stat(QFile::encodeName(note.path()).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return -1;
        return st.st_size;
    }
    const SafeFs::Fd root = SafeFs::openRoot(note.root);
    SafeFs::Fd dir;
    if (!root || !SafeFs::openDirs(root.get(), note.segments.mid(0, note.segments.size() - 1), false, dir).ok())
        return -1;
    if (!SafeFs::statAt(dir.get(), note.segments.last(), st) || !S_ISREG(st.st_mode))
        return -1;
    return st.st_size;
}

enum class Read { ok, missing, unreadable };

// Reads a note; `own` tells whether it is the user's own (a missing note is: nothing of it came
// from elsewhere).
Read readNote(const Note& note, QString& text, bool* own = nullptr) {
    text.clear();
    if (own)
        *own = true;
    const std::optional<QByteArray> bytes =
        note.followLinks ? readFollowing(note.path()) : SafeFs::readBeneath(note.root, note.segments);
    if (!bytes) {
        // Nothing there at all is an empty note; anything else that cannot be read (a link, a
        // FIFO, a folder) is a note that must not be overwritten by an append.
        struct stat st {};
        const QByteArray path = QFile::encodeName(note.path());
        const int found = note.followLinks ? ::stat(path.constData(), &st) : ::lstat(path.constData(), &st);
        const bool absent = found != 0 && (errno == ENOENT || errno == ENOTDIR);
        if (own)
            *own = absent;
        return absent ? Read::missing : Read::unreadable;
    }
    const std::optional<QString> decoded = SafeFs::decodeUtf8(*bytes);
    if (own)
        *own = decoded && provenOwn(note, *bytes);
    if (!decoded)
        return Read::unreadable;
    text = *decoded;
    return Read::ok;
}

QString get(const Note& note) {
    QString text;
    readNote(note, text);
    return text;
}

QString getOwn(const Note& note) {
    QString text;
    bool own = false;
    readNote(note, text, &own);
    return own ? text : QString();
}

// An atomic write of the file a global note names, through its links (QSaveFile writes the
// link's target), so the link itself stays. A note in the data folder is private; one linked
// elsewhere keeps the mode its owner gave it.
QString writeFollowing(const Note& note, const QByteArray& bytes) {
    QSaveFile file(note.path());
    const bool linked = QFileInfo(note.path()).isSymLink();
    if (!file.open(QIODevice::WriteOnly) || (!linked && !file.setPermissions(AppPaths::kPrivateFile)) ||
        file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString().isEmpty() ? QStringLiteral("write failed") : file.errorString();
    return {};
}

// The proof that a project note now holds `bytes` as this application wrote them, beside the
// note and, as the latest one for this folder, in the data folder. Written after the note, and the
// data folder's last, so a proof that cannot be written leaves the note unproven rather than the
// reverse.
QString writeProof(const Note& note, const QByteArray& bytes) {
    const std::optional<QString> id = FolderId::ensure(note.root);
    if (!id)
        return QStringLiteral("no id for the folder");
    const QByteArray mac = OwnProof::sign(kOwnPurpose, note.proofData(*id, bytes));
    if (mac.isEmpty())
        return QStringLiteral("no key to sign the note with");
    const SafeFs::Result r = SafeFs::writePrivateBeneath(note.root, note.proofSegments(), mac);
    if (!r.ok())
        return r.status == SafeFs::Status::symlink ? QStringLiteral("symbolic link") : r.error;
    const QString latest = note.latestFile(*id);
    QDir().mkpath(QFileInfo(latest).path());
    QFile::setPermissions(QFileInfo(latest).path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile file(latest);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(AppPaths::kPrivateFile) ||
        file.write(mac) != mac.size() || !file.commit())
        return file.errorString().isEmpty() ? QStringLiteral("write failed") : file.errorString();
    return {};
}

// Writes a note; with `own`, it is proven the user's own afterwards. Without, the note keeps
// whatever standing its old proof gives the new bytes, which is none.
Written write(const Note& note, const QString& text, bool own = true) {
    QString err;
    const QByteArray bytes = text.toUtf8();
    if (note.followLinks) {
        err = writeFollowing(note, bytes);
        // Whatever an earlier version's cut-off write left beside the notes.
        SafeFs::removeStaleTempsBeneath(note.root, {});
    } else {
        const SafeFs::Result r = SafeFs::writePrivateBeneath(note.root, note.segments, bytes);
        if (!r.ok()) {
            err = r.status == SafeFs::Status::symlink ? QStringLiteral("symbolic link") : r.error;
        } else {
            if (own)
                err = writeProof(note, bytes);
            SafeFs::removeStaleTempsBeneath(note.root, note.segments.mid(0, note.segments.size() - 1));
        }
    }
    if (err.isEmpty())
        return {};
    Log::event(QStringLiteral("memory.write.error"), {{QStringLiteral("err"), err}});
    return {false, err};
}

// A note counts as set only once it is on disk; a failed write leaves no "set" in the log.
Written set(const Note& note, const QString& text, const QString& evt) {
    Written w = write(note, text);
    if (w.ok)
        Log::event(evt, {{QStringLiteral("scope"), note.scope}, {QStringLiteral("len"), qint64(graphemeCount(text))}});
    return w;
}

// A fact as it is compared with the facts a note holds: without its bullet, trimmed, case-folded.
QString factKey(const QString& line) {
    QString t = line.trimmed();
    if (t.startsWith(QStringLiteral("- ")))
        t = t.mid(2).trimmed();
    return t.toCaseFolded();
}

// Appends "- item" lines after the note's content without its trailing white space; with
// `skipKnown`, an item the note already holds (or that came earlier in `items`) is left out. A
// note that exists but cannot be read is left as it is, so its content is never lost. The result
// is the user's own when the note was, or when nothing of it is kept; an append never makes what
// came with the folder the user's own.
Appended append(const Note& note, const QStringList& items, bool skipKnown = false, qsizetype* added = nullptr) {
    QString old;
    bool own = false;
    if (readNote(note, old, &own) == Read::unreadable) {
        Log::event(QStringLiteral("memory.append.skip"),
                   {{QStringLiteral("scope"), note.scope}, {QStringLiteral("reason"), QStringLiteral("unreadable")}});
        return Appended::notWritten;
    }
    old = trimmedTrailing(old);
    own = own || old.isEmpty();
    QStringList fresh = items;
    if (skipKnown) {
        QSet<QString> known;
        for (const QStringView line : QStringView(old).split(QLatin1Char('\n')))
            known.insert(factKey(line.toString()));
        fresh.clear();
        for (const QString& item : items)
            if (const QString key = factKey(item); !known.contains(key)) {
                known.insert(key);
                fresh << item;
            }
    }
    if (added)
        *added = fresh.size();
    // Nothing new: the note stays as it is.
    if (fresh.isEmpty())
        return own ? Appended::used : Appended::waiting;
    QString out = old;
    if (!out.isEmpty())
        out += QLatin1Char('\n');
    for (qsizetype i = 0; i < fresh.size(); ++i) {
        if (i > 0)
            out += QLatin1Char('\n');
        out += QStringLiteral("- ") + fresh[i];
    }
    out += QLatin1Char('\n');
    // A failed write is logged; the item is still reported where it would have gone.
    write(note, out, own);
    return own ? Appended::used : Appended::waiting;
}

} // namespace

Capped getCapped(MemoryScope scope, const Project& project, bool learned, qint64 maxBytes) {
    if (scope == MemoryScope::project && !project)
        return {};
    const Note note = scope == MemoryScope::global ? globalNote(learned) : projectNote(*project, learned);
    const std::optional<QByteArray> bytes = note.followLinks ? readFollowing(note.path(), maxBytes)
                                                             : SafeFs::readBeneath(note.root, note.segments, maxBytes);
    if (!bytes) {
        // Refused for its size, or not readable at all (an empty note, as for the getters).
        if (const qint64 size = noteSize(note); size > maxBytes)
            return {QString(), size, true};
        return {};
    }
    const std::optional<QString> text = SafeFs::decodeUtf8(*bytes);
    return {text.value_or(QString()), 0, false, text && provenOwn(note, *bytes)};
}

Stored getStored(MemoryScope scope, const Project& project, bool learned) {
    if (scope == MemoryScope::project && !project)
        return {};
    Stored out;
    readNote(scope == MemoryScope::global ? globalNote(learned) : projectNote(*project, learned), out.text, &out.own);
    return out;
}

QString getGlobal() { return get(globalNote(false)); }
QString getGlobalLearned() { return get(globalNote(true)); }
QString getProject(const Project& project) { return project ? get(projectNote(*project, false)) : QString(); }
QString getProjectLearned(const Project& project) { return project ? get(projectNote(*project, true)) : QString(); }
QString getOwnProject(const Project& project) { return project ? getOwn(projectNote(*project, false)) : QString(); }
QString getOwnProjectLearned(const Project& project) {
    return project ? getOwn(projectNote(*project, true)) : QString();
}

Written setGlobal(const QString& text) { return set(globalNote(false), text, QStringLiteral("memory.set")); }
Written setGlobalLearned(const QString& text) {
    return set(globalNote(true), text, QStringLiteral("memory.learned.set"));
}

Written setProject(const Project& project, const QString& text) {
    if (!project)
        return {};
    return set(projectNote(*project, false), text, QStringLiteral("memory.set"));
}

Written setProjectLearned(const Project& project, const QString& text) {
    if (!project)
        return {};
    return set(projectNote(*project, true), text, QStringLiteral("memory.learned.set"));
}

Appended appendCurated(const Project& project, const QString& text) {
    const QString item = text.trimmed();
    if (item.isEmpty())
        return Appended::notWritten;
    const Note note = noteFor(project, false);
    const Appended a = append(note, {item});
    if (a != Appended::notWritten)
        Log::event(QStringLiteral("memory.append"),
                   {{QStringLiteral("scope"), note.scope}, {QStringLiteral("len"), qint64(graphemeCount(item))}});
    return a;
}

Appended appendLearned(const Project& project, const QStringList& items) {
    QStringList kept;
    for (const QString& i : items)
        if (const QString t = i.trimmed(); !t.isEmpty())
            kept << t;
    if (kept.isEmpty())
        return Appended::notWritten;
    const Note note = noteFor(project, true);
    // Extractions see the note, yet often name a known fact again; a note that only repeats
    // itself grows without learning anything.
    qsizetype added = 0;
    const Appended a = append(note, kept, true, &added);
    if (a != Appended::notWritten && added > 0)
        Log::event(QStringLiteral("memory.learned.append"),
                   {{QStringLiteral("scope"), note.scope}, {QStringLiteral("n"), qint64(added)}});
    return a;
}

QString notOwnNotice(Lang lang) {
    return pick(lang, QStringLiteral("这份项目记忆随文件夹而来，不是在这台电脑上写的。保存后才会用于对话。"),
                QStringLiteral("This project memory came with the folder and was not written on this computer. It is "
                               "used in conversations only after you save it."));
}

namespace {

// One note's section of the preamble.
struct Section {
    QString title;
    QStringList lines; // the note, trimmed, line by line
    bool learned = false;
};

QString joined(const QList<Section>& sections) {
    QStringList out;
    for (const Section& s : sections)
        if (!s.lines.isEmpty())
            out << s.title + s.lines.join(QLatin1Char('\n'));
    return out.join(QStringLiteral("\n\n"));
}

// The preamble's sections within the cap: the curated notes always first and whole while they
// fit; of the learned notes (which grow a line per fact, oldest first) the newest lines stay and
// the oldest go, taken from the longer note first so that each keeps its newest facts.
QString withinCap(QList<Section> sections, bool& cut) {
    QString out = joined(sections);
    cut = graphemeCount(out) > kContextCap;
    if (!cut)
        return out;
    // Characters per line, so that the cut needs one pass over each note.
    QList<QList<qsizetype>> widths(sections.size());
    qsizetype total = graphemeCount(out);
    for (qsizetype i = 0; i < sections.size(); ++i)
        for (const QString& line : sections[i].lines)
            widths[i] << graphemeCount(line) + 1;
    QList<qsizetype> left(sections.size());
    for (qsizetype i = 0; i < sections.size(); ++i)
        for (qsizetype w : widths[i])
            left[i] += w;
    QList<qsizetype> dropped(sections.size(), 0);
    while (total > kContextCap) {
        qsizetype longest = -1;
        for (qsizetype i = 0; i < sections.size(); ++i)
            if (sections[i].learned && dropped[i] < widths[i].size() && (longest < 0 || left[i] > left[longest]))
                longest = i;
        if (longest < 0)
            break;
        const qsizetype w = widths[longest][dropped[longest]++];
        left[longest] -= w;
        total -= w;
    }
    for (qsizetype i = 0; i < sections.size(); ++i)
        sections[i].lines = sections[i].lines.mid(dropped[i]);
    out = joined(sections);
    // The curated notes alone are too long (or the count above was short): cut from the end.
    if (graphemeCount(out) > kContextCap)
        out = graphemePrefix(out, kContextCap);
    return out;
}

} // namespace

QString context(const Project& project) {
    const Section parts[] = {
        {QStringLiteral("【全局记忆】\n"), {getGlobal()}, false},
        {QStringLiteral("【项目记忆】\n"), {getOwnProject(project)}, false},
        {QStringLiteral("【全局·自动记忆】\n"), {getGlobalLearned()}, true},
        {QStringLiteral("【项目·自动记忆】\n"), {getOwnProjectLearned(project)}, true},
    };
    QList<Section> sections;
    for (const Section& part : parts)
        if (const QString body = part.lines.first().trimmed(); !body.isEmpty())
            sections << Section{part.title, body.split(QLatin1Char('\n')), part.learned};
    if (sections.isEmpty())
        return {};
    bool cut = false;
    QString text = withinCap(sections, cut);
    if (cut)
        text += QStringLiteral("\n…（记忆过长，已截断）");
    return QStringLiteral("以下是用户的长期记忆，请在本次回答中参考并遵循：\n") + text;
}

} // namespace tv::MemoryStore
