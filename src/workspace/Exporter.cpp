#include "Exporter.h"

#include "Log.h"
#include "SafeFs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tv::Exporter {

namespace {

constexpr int kMaxDepth = 10;
constexpr qint64 kMaxFileBytes = 25'000'000;

// Already compressed: deflating them again costs time and saves nothing.
bool storedAsIs(const QString& rel) {
    static const QStringList exts{QStringLiteral(".png"), QStringLiteral(".jpg"),  QStringLiteral(".jpeg"),
                                  QStringLiteral(".gif"), QStringLiteral(".webp"), QStringLiteral(".zip"),
                                  QStringLiteral(".woff2"), QStringLiteral(".gz")};
    for (const QString& e : exts)
        if (rel.endsWith(e, Qt::CaseInsensitive))
            return true;
    return false;
}

QString joined(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Removes what an export made below `top`: the given files, then their folders, deepest first.
// Never recursive: anything else found there stays.
void removeMade(const QString& top, const QStringList& files) {
    QSet<QString> folders;
    for (const QString& rel : files) {
        QFile::remove(joined(top, rel));
        for (qsizetype cut = rel.lastIndexOf(QLatin1Char('/')); cut > 0; cut = rel.lastIndexOf(QLatin1Char('/'), cut - 1))
            folders.insert(rel.left(cut));
    }
    QStringList ordered(folders.begin(), folders.end());
    std::sort(ordered.begin(), ordered.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& f : ordered)
        ::rmdir(QFile::encodeName(joined(top, f)).constData());
    ::rmdir(QFile::encodeName(top).constData());
}

bool addFolderEntry(zip_t* za, const QByteArray& name) {
    const zip_int64_t idx = zip_dir_add(za, name.constData(), ZIP_FL_ENC_UTF_8);
    if (idx < 0)
        return false;
    zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX, (S_IFDIR | 0755u) << 16);
    return true;
}

// Packs the staged files into `archive`. libzip writes a temporary file and renames it at close,
// so a failed archive leaves nothing half-written behind.
QString pack(const QString& archive, const QString& content, const QString& safe, const QStringList& files) {
    int code = 0;
    zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za) {
        zip_error_t err;
        zip_error_init_with_code(&err, code);
        const QString text = QString::fromUtf8(zip_error_strerror(&err));
        zip_error_fini(&err);
        return text;
    }
    auto fail = [za] {
        const QString text = QString::fromUtf8(zip_strerror(za));
        zip_discard(za);
        return text;
    };
    const QString top = safe + QLatin1Char('/');
    if (!addFolderEntry(za, top.toUtf8()))
        return fail();
    QSet<QString> folders;
    for (const QString& rel : files) {
        const QStringList parts = rel.split(QLatin1Char('/'));
        QString folder = top;
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            folder += parts[i] + QLatin1Char('/');
            if (!folders.contains(folder)) {
                folders.insert(folder);
                if (!addFolderEntry(za, folder.toUtf8()))
                    return fail();
            }
        }
        const QString staged = joined(content, rel);
        struct stat st{};
        if (::lstat(QFile::encodeName(staged).constData(), &st) != 0)
            continue;
        zip_source_t* src = zip_source_file(za, QFile::encodeName(staged).constData(), 0, -1);
        if (!src)
            return fail();
        const zip_int64_t idx = zip_file_add(za, (top + rel).toUtf8().constData(), src, ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            zip_source_free(src);
            return fail();
        }
        if (storedAsIs(rel))
            zip_set_file_compression(za, idx, ZIP_CM_STORE, 0);
        else
            zip_set_file_compression(za, idx, ZIP_CM_DEFLATE, 6);
        zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX, (S_IFREG | (st.st_mode & 07777)) << 16);
    }
    if (zip_close(za) != 0)
        return fail();
    return {};
}

// The walk below an open folder; sub-folders are opened relative to it, never through a link.
void walkAt(int dir, const QString& folder, const QString& prefix, QStringList& acc, int depth) {
    SafeFs::DirList entries(dir);
    const char* raw = nullptr;
    QString name;
    while (entries.next(raw, name)) {
        if (skipDirs().contains(name))
            continue;
        // The entry itself, never what a link points to: links are not exported.
        struct stat st{};
        if (!SafeFs::statAt(dir, raw, st))
            continue;
        const QString path = joined(folder, name);
        if (S_ISDIR(st.st_mode)) {
            SafeFs::Fd sub;
            if (!name.startsWith(QLatin1Char('.')) && depth + 1 <= kMaxDepth &&
                SafeFs::openDir(dir, name, false, sub).ok())
                walkAt(sub.get(), path, prefix, acc, depth + 1);
            continue;
        }
        if (!S_ISREG(st.st_mode))
            continue;
        if (name.startsWith(QLatin1Char('.')) && name != QLatin1String(".gitignore"))
            continue;
        if (st.st_size > kMaxFileBytes)
            continue;
        acc << (path.startsWith(prefix) ? path.mid(prefix.size()) : path);
    }
}

// Copies one walked file into the content folder; the folders on both sides are opened one
// segment at a time without following links, so a folder swapped for a link meanwhile is refused.
bool stageCopy(int project, int content, const QString& rel) {
    QStringList segments = SafeFs::segmentsOf(rel);
    if (segments.isEmpty())
        return false;
    const QString name = segments.takeLast();
    SafeFs::Fd from, to;
    struct stat st{};
    return SafeFs::openDirs(project, segments, false, from).ok() && SafeFs::statAt(from.get(), name, st) &&
           S_ISREG(st.st_mode) && SafeFs::openDirs(content, segments, true, to).ok() &&
           SafeFs::copyFileAt(from.get(), name, st, to.get(), name, false).ok();
}

} // namespace

const QStringList& skipDirs() {
    static const QStringList names{QStringLiteral("node_modules"), QStringLiteral(".git"),
                                   QStringLiteral(".tessarvelon"), QStringLiteral(".cache"), QStringLiteral(".next")};
    return names;
}

void walk(const QString& folder, const QString& base, QStringList& acc, int depth) {
    if (depth > kMaxDepth)
        return;
    const SafeFs::Fd dir = SafeFs::openRoot(folder);
    if (!dir)
        return;
    walkAt(dir.get(), folder, base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/'), acc, depth);
}

QString sanitize(const QString& name) {
    static const QString bad = QStringLiteral("/\\:?%*|\"<>");
    QString out = name;
    for (QChar& c : out)
        if (bad.contains(c) || c.isNull())
            c = QLatin1Char('-');
    qsizetype from = 0, to = out.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (from < to && blank(out.at(from)))
        ++from;
    while (to > from && blank(out.at(to - 1)))
        --to;
    out = out.mid(from, to - from);
    // "." and ".." would make the content folder the staging folder or the temporary folder itself.
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        return QStringLiteral("project");
    return out;
}

std::optional<QString> makeZip(const QString& cwd, const QString& name) {
    const QString safe = sanitize(name);
    const QString staging = QDir::tempPath() + QStringLiteral("/TessarvelonExport-") +
                            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString content = staging + QLatin1Char('/') + safe;
    if (!QDir().mkpath(content)) {
        ::rmdir(QFile::encodeName(staging).constData());
        Log::event(QStringLiteral("export.zip.error"), {{QStringLiteral("err"), QStringLiteral("cannot create ") + content}});
        return std::nullopt;
    }

    QStringList listed;
    walk(cwd, cwd, listed, 0);
    QStringList attempted, staged;
    const SafeFs::Fd project = SafeFs::openRoot(cwd);
    const SafeFs::Fd contentDir = SafeFs::openRoot(content);
    for (const QString& rel : listed) {
        // An absolute path means the file lies outside the project: never copied.
        if (!project || !contentDir || rel.startsWith(QLatin1Char('/')))
            continue;
        attempted << rel;
        if (stageCopy(project.get(), contentDir.get(), rel))
            staged << rel;
    }

    const QString archive = staging + QLatin1Char('/') + safe + QStringLiteral(".zip");
    const QString err = pack(archive, content, safe, staged);
    removeMade(content, attempted);
    if (!err.isEmpty()) {
        Log::event(QStringLiteral("export.zip.error"), {{QStringLiteral("err"), err}});
        return std::nullopt;
    }
    return archive;
}

bool move(const QString& src, const QString& dest) {
    // The copy goes to a temporary file beside `dest` and is renamed onto it, so a failed copy
    // never loses what was there; a folder at `dest` fails, a link there is replaced itself.
    const QFileInfo from(src), to(dest);
    const SafeFs::Fd srcDir = SafeFs::openRoot(from.path());
    const SafeFs::Fd destDir = SafeFs::openRoot(to.path());
    struct stat st{};
    SafeFs::Result r{SafeFs::Status::failed, SafeFs::errorText(ENOENT)};
    if (!destDir)
        r.error = SafeFs::errorText(errno);
    else if (srcDir && SafeFs::statAt(srcDir.get(), from.fileName(), st))
        r = SafeFs::copyFileAt(srcDir.get(), from.fileName(), st, destDir.get(), to.fileName(), true);
    if (!r.ok()) {
        Log::event(QStringLiteral("export.move.error"), {{QStringLiteral("err"), r.error}});
        return false;
    }
    discard(src);
    return true;
}

void discard(const QString& src) {
    QFile::remove(src);
    ::rmdir(QFile::encodeName(QFileInfo(src).path()).constData());
}

std::optional<QString> indexHTML(const QString& cwd) {
    static const QStringList candidates{QStringLiteral("index.html"), QStringLiteral("dist/index.html"),
                                        QStringLiteral("build/index.html"), QStringLiteral("public/index.html"),
                                        QStringLiteral("src/index.html")};
    for (const QString& c : candidates) {
        const QString path = joined(cwd, c);
        if (QFileInfo::exists(path))
            return path;
    }
    return std::nullopt;
}

} // namespace tv::Exporter
