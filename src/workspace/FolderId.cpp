#include "FolderId.h"

#include "AppPaths.h"
#include "Json.h"
#include "Log.h"
#include "SafeFs.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace tv::FolderId {

using SafeFs::Fd;

namespace {

const QString kDataDir = QStringLiteral(".tessarvelon");
const QString kIdFile = QStringLiteral("folder-id");

// The folder's path for the record: only for log lines and for telling a copy from the original.
QString pathOf(int root) {
    const QString link = QStringLiteral("/proc/self/fd/") + QString::number(root);
    return QFileInfo(link).canonicalFilePath();
}

std::optional<QString> idIn(int data) {
    const auto bytes = SafeFs::readFileAt(data, kIdFile, 256);
    if (!bytes)
        return std::nullopt;
    const QString id = QString::fromLatin1(bytes->trimmed());
    if (!isValid(id))
        return std::nullopt;
    return id;
}

// How many folders and paths a record remembers.
constexpr qsizetype kRemembered = 16;

QStringList remembered(const QJsonObject& o, const char* key, const QString& latest) {
    QStringList out;
    for (const QJsonValue& v : o.value(QLatin1String(key)).toArray())
        if (v.isString() && !out.contains(v.toString()))
            out << v.toString();
    if (!latest.isEmpty() && !out.contains(latest))
        out << latest;
    return out;
}

void remember(QStringList& list, const QString& one) {
    list.removeAll(one);
    list << one;
    while (list.size() > kRemembered)
        list.removeFirst();
}

// Whether the data folder's record for `id` was made for the folder `st` describes: a folder it
// was proven for (device and inode), wherever it is now, or a folder at a path one of those was
// at (a backup put back in its place). The record follows the folder, and remembers every folder
// and path it was proven for: with the original moved aside and a backup put in its place, both
// keep the id, so neither loses the checkpoints made for it. A folder proven only by its path
// stands in for another one: the record says so once (takeStandIn).
bool proven(const QString& id, int root, const struct stat& st) {
    const Fd records = SafeFs::openRoot(AppPaths::foldersDir());
    if (!records)
        return false;
    const auto bytes = SafeFs::readFileAt(records.get(), id, 64 * 1024);
    if (!bytes)
        return false;
    const std::optional<QJsonObject> o = jsonObject(*bytes);
    if (!o)
        return false;
    const QString dev = QString::number(st.st_dev), ino = QString::number(st.st_ino);
    const QString folder = dev + QLatin1Char(':') + ino;
    const QString path = pathOf(root);
    const QString recordedDev = o->value(QStringLiteral("dev")).toString();
    const QString recordedIno = o->value(QStringLiteral("ino")).toString();
    const QString recordedPath = o->value(QStringLiteral("path")).toString();
    QStringList folders = remembered(*o, "folders", recordedDev + QLatin1Char(':') + recordedIno);
    QStringList paths = remembered(*o, "paths", recordedPath);
    const bool same = folders.contains(folder);
    const bool atItsPath = !path.isEmpty() && paths.contains(path);
    if (!same && !atItsPath)
        return false;
    if (recordedDev != dev || recordedIno != ino || recordedPath != path) {
        remember(folders, folder);
        if (!path.isEmpty())
            remember(paths, path);
        QJsonObject now{{QStringLiteral("dev"), dev},
                        {QStringLiteral("ino"), ino},
                        {QStringLiteral("path"), path},
                        {QStringLiteral("folders"), QJsonArray::fromStringList(folders)},
                        {QStringLiteral("paths"), QJsonArray::fromStringList(paths)}};
        if (!same || o->value(QStringLiteral("standIn")).toBool())
            now.insert(QStringLiteral("standIn"), true);
        SafeFs::writeFileAt(records.get(), id, QJsonDocument(now).toJson(QJsonDocument::Compact), 0600);
        if (!same)
            Log::event(QStringLiteral("folder.id.standIn"), {{QStringLiteral("path"), path}});
    }
    return true;
}

// The record first, then the id in the folder: an id whose record was never written proves
// nothing, and is replaced the next time.
std::optional<QString> makeId(int root, int data, const struct stat& st) {
    QByteArray raw(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(raw.data()),
                                         reinterpret_cast<quint32*>(raw.data() + raw.size()));
    const QString id = QString::fromLatin1(raw.toHex());
    const Fd records = SafeFs::openRoot(AppPaths::foldersDir());
    if (!records)
        return std::nullopt;
    const QJsonObject o{{QStringLiteral("dev"), QString::number(st.st_dev)},
                        {QStringLiteral("ino"), QString::number(st.st_ino)},
                        {QStringLiteral("path"), pathOf(root)}};
    if (!SafeFs::writeFileAt(records.get(), id, QJsonDocument(o).toJson(QJsonDocument::Compact), 0600).ok())
        return std::nullopt;
    if (!SafeFs::writePrivateFileAt(data, kIdFile, id.toLatin1() + '\n').ok()) {
        SafeFs::removeFileAt(records.get(), id);
        return std::nullopt;
    }
    Log::event(QStringLiteral("folder.id.made"),
               {{QStringLiteral("path"), o.value(QStringLiteral("path")).toString()}});
    return id;
}

} // namespace

bool isValid(const QString& id) {
    return id.size() == 32 && std::all_of(id.begin(), id.end(),
                                          [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

std::optional<QString> ofOpen(int root) {
    struct stat st;
    Fd data;
    if (::fstat(root, &st) != 0 || !SafeFs::openDir(root, kDataDir, false, data).ok())
        return std::nullopt;
    const std::optional<QString> id = idIn(data.get());
    if (!id || !proven(*id, root, st))
        return std::nullopt;
    return id;
}

std::optional<QString> of(const QString& cwd) {
    const Fd root = SafeFs::openRoot(cwd);
    return root ? ofOpen(root.get()) : std::nullopt;
}

std::optional<QString> ensureOpen(int root) {
    struct stat st;
    Fd data;
    if (::fstat(root, &st) != 0 || !SafeFs::openPrivateDir(root, kDataDir, true, data).ok())
        return std::nullopt;
    // Two callers giving one folder an id at once agree on one: the second reads the first's.
    while (::flock(data.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    std::optional<QString> id = idIn(data.get());
    if (!id || !proven(*id, root, st))
        id = makeId(root, data.get(), st);
    ::flock(data.get(), LOCK_UN);
    return id;
}

bool takeStandIn(int root) {
    Fd data;
    if (!SafeFs::openDir(root, kDataDir, false, data).ok())
        return false;
    const std::optional<QString> id = idIn(data.get());
    struct stat st;
    if (!id || ::fstat(root, &st) != 0 || !proven(*id, root, st))
        return false;
    const Fd records = SafeFs::openRoot(AppPaths::foldersDir());
    const auto bytes = records ? SafeFs::readFileAt(records.get(), *id, 64 * 1024) : std::nullopt;
    std::optional<QJsonObject> o = bytes ? jsonObject(*bytes) : std::nullopt;
    if (!o || !o->value(QStringLiteral("standIn")).toBool())
        return false;
    o->remove(QStringLiteral("standIn"));
    SafeFs::writeFileAt(records.get(), *id, QJsonDocument(*o).toJson(QJsonDocument::Compact), 0600);
    return true;
}

std::optional<QString> ensure(const QString& cwd) {
    const Fd root = SafeFs::openRoot(cwd);
    return root ? ensureOpen(root.get()) : std::nullopt;
}

} // namespace tv::FolderId
