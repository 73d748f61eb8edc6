#include "Exporter.h"

#include "Log.h"
#include "ProjectWalk.h"
#include "SafeFs.h"
#include "ZipLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>
#include <QtConcurrent/QtConcurrentMap>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tv::Exporter {

namespace {

// Only after pack() has found the library loaded.
const ziplib::Api& lz() { return *ziplib::api(); }

constexpr int kMaxDepth = 10;
constexpr qint64 kMaxFileBytes = 25'000'000;
constexpr char kStagingPrefix[] = "TessarvelonExport-";
// A staging folder unchanged for this long belongs to no export still under way.
constexpr qint64 kStaleStagingSeconds = 3600;

// Already compressed: deflating them again costs time and saves nothing.
bool storedAsIs(const QString& rel) {
    static const QStringList exts{QStringLiteral(".png"),   QStringLiteral(".jpg"),  QStringLiteral(".jpeg"),
                                  QStringLiteral(".gif"),   QStringLiteral(".webp"), QStringLiteral(".zip"),
                                  QStringLiteral(".woff2"), QStringLiteral(".gz")};
    for (const QString& e : exts)
        if (rel.endsWith(e, Qt::CaseInsensitive))
            return true;
    return false;
}

QString joined(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

bool addFolderEntry(zip_t* za, const QByteArray& name) {
    const zip_int64_t idx = lz().zip_dir_add(za, name.constData(), ZIP_FL_ENC_UTF_8);
    if (idx < 0)
        return false;
    lz().zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX, (S_IFDIR | 0755u) << 16);
    return true;
}

// One exported file, compressed into a part file of its own in the content folder.
struct Part {
    bool ok = false;
    bool stored = false;
    quint64 size = 0;
    quint64 compSize = 0;
    quint32 crc = 0;
    time_t mtime = 0;
    mode_t mode = 0;
};

// A raw deflate stream per thread, reset for every file, so that no compressor state is made
// and zeroed again for each of thousands of files.
struct Deflater {
    z_stream z{};
    bool ready = false;
    Deflater() { ready = deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~Deflater() {
        if (ready)
            deflateEnd(&z);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
};

bool writeAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Reads the project file `rel` once (its folders opened without following links; a link or a
// FIFO is refused) and writes its compressed bytes to the part `partName`. The archive is made
// from the parts alone, so a file that an agent changes meanwhile cannot spoil the archive.
Part compressOne(int project, int content, const QString& rel, const QByteArray& partName) {
    Part part;
    QStringList segments = SafeFs::segmentsOf(rel);
    if (segments.isEmpty())
        return part;
    const QByteArray name = segments.takeLast().toUtf8();
    SafeFs::Fd dir;
    if (!SafeFs::openDirs(project, segments, false, dir).ok())
        return part;
    SafeFs::Fd in(::openat(dir.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return part;
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
    SafeFs::Fd out(::openat(content, partName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out)
        return part;

    thread_local Deflater deflater;
    part.stored = storedAsIs(rel) || st.st_size == 0;
    bool ok = part.stored || (deflater.ready && deflateReset(&deflater.z) == Z_OK);
    std::vector<unsigned char> buf(1 << 18), zbuf(1 << 18);
    uLong crc = crc32(0L, Z_NULL, 0);
    for (bool end = false; ok && !end;) {
        const ssize_t n = ::read(in.get(), buf.data(), buf.size());
        if (n < 0) {
            ok = errno == EINTR;
            continue;
        }
        end = n == 0;
        crc = crc32(crc, buf.data(), uInt(n));
        part.size += quint64(n);
        if (part.stored) {
            ok = writeAll(out.get(), buf.data(), size_t(n));
            continue;
        }
        z_stream& z = deflater.z;
        z.next_in = buf.data();
        z.avail_in = uInt(n);
        int rc = Z_OK;
        do {
            z.next_out = zbuf.data();
            z.avail_out = uInt(zbuf.size());
            rc = deflate(&z, end ? Z_FINISH : Z_NO_FLUSH);
            const size_t produced = zbuf.size() - z.avail_out;
            ok = rc != Z_STREAM_ERROR && writeAll(out.get(), zbuf.data(), produced);
            part.compSize += produced;
        } while (ok && (z.avail_out == 0 || (end && rc != Z_STREAM_END)));
    }
    if (part.stored)
        part.compSize = part.size;
    if (::close(out.release()) != 0)
        ok = false;
    if (!ok) {
        ::unlinkat(content, partName.constData(), 0);
        return part;
    }
    part.ok = true;
    part.crc = quint32(crc);
    part.mtime = st.st_mtim.tv_sec;
    part.mode = st.st_mode & 07777;
    return part;
}

// A libzip source over one part. Its stat gives the method, both sizes and the checksum, so
// libzip writes the compressed bytes as they are instead of compressing them again.
struct PartSource {
    QByteArray path;
    int fd = -1;
    zip_stat_t st;
    zip_error_t error;
};

zip_int64_t partCallback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* p = static_cast<PartSource*>(userdata);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        p->fd = ::open(p->path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (p->fd < 0) {
            lz().zip_error_set(&p->error, ZIP_ER_OPEN, errno);
            return -1;
        }
        return 0;
    case ZIP_SOURCE_READ: {
        ssize_t n;
        do
            n = ::read(p->fd, data, size_t(len));
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            lz().zip_error_set(&p->error, ZIP_ER_READ, errno);
            return -1;
        }
        return n;
    }
    case ZIP_SOURCE_CLOSE:
        if (p->fd >= 0)
            ::close(p->fd);
        p->fd = -1;
        return 0;
    case ZIP_SOURCE_STAT:
        if (len < sizeof(zip_stat_t)) {
            lz().zip_error_set(&p->error, ZIP_ER_INVAL, 0);
            return -1;
        }
        *static_cast<zip_stat_t*>(data) = p->st;
        return sizeof(zip_stat_t);
    case ZIP_SOURCE_ERROR: return lz().zip_error_to_data(&p->error, data, len);
    case ZIP_SOURCE_FREE:
        if (p->fd >= 0)
            ::close(p->fd);
        lz().zip_error_fini(&p->error);
        delete p;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return lz().zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                   ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: lz().zip_error_set(&p->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

zip_source_t* partSource(zip_t* za, const QString& path, const Part& part) {
    auto* p = new PartSource;
    p->path = QFile::encodeName(path);
    lz().zip_error_init(&p->error);
    lz().zip_stat_init(&p->st);
    p->st.valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_MTIME |
                  ZIP_STAT_ENCRYPTION_METHOD;
    p->st.size = part.size;
    p->st.comp_size = part.compSize;
    p->st.comp_method = part.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    p->st.crc = part.crc;
    p->st.mtime = part.mtime;
    p->st.encryption_method = ZIP_EM_NONE;
    zip_source_t* src = lz().zip_source_function(za, partCallback, p);
    if (!src) {
        lz().zip_error_fini(&p->error);
        delete p;
    }
    return src;
}

// Writes the archive from the parts, in walk order, under the single top-level folder `safe`.
// libzip writes a temporary file and renames it at close, so a failed archive leaves nothing
// half-written behind.
QString pack(const QString& archive, const QString& content, const QString& safe, const QStringList& rels,
             const QList<Part>& parts) {
    QString missing;
    if (!ziplib::api(&missing))
        return QStringLiteral("the ZIP library could not be loaded (%1)").arg(missing);
    int code = 0;
    zip_t* za = lz().zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za) {
        zip_error_t err;
        lz().zip_error_init_with_code(&err, code);
        const QString text = QString::fromUtf8(lz().zip_error_strerror(&err));
        lz().zip_error_fini(&err);
        return text;
    }
    auto fail = [za] {
        const QString text = QString::fromUtf8(lz().zip_strerror(za));
        lz().zip_discard(za);
        return text;
    };
    const QString top = safe + QLatin1Char('/');
    if (!addFolderEntry(za, top.toUtf8()))
        return fail();
    QSet<QString> folders;
    for (qsizetype i = 0; i < rels.size(); ++i) {
        if (!parts[i].ok)
            continue;
        const QStringList segments = rels[i].split(QLatin1Char('/'));
        QString folder = top;
        for (qsizetype s = 0; s + 1 < segments.size(); ++s) {
            folder += segments[s] + QLatin1Char('/');
            if (!folders.contains(folder)) {
                folders.insert(folder);
                if (!addFolderEntry(za, folder.toUtf8()))
                    return fail();
            }
        }
        zip_source_t* src = partSource(za, content + QLatin1Char('/') + QString::number(i), parts[i]);
        if (!src)
            return fail();
        const zip_int64_t idx = lz().zip_file_add(za, (top + rels[i]).toUtf8().constData(), src, ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            lz().zip_source_free(src);
            return fail();
        }
        // Without it a stored part would be compressed after all.
        if (parts[i].stored)
            lz().zip_set_file_compression(za, idx, ZIP_CM_STORE, 0);
        lz().zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX, (S_IFREG | parts[i].mode) << 16);
    }
    if (lz().zip_close(za) != 0)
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
        struct stat st {};
        if (!SafeFs::statAt(dir, raw, st))
            continue;
        const QString path = joined(folder, name);
        if (S_ISDIR(st.st_mode)) {
            SafeFs::Fd sub;
            if (!name.startsWith(QLatin1Char('.')) && depth + 1 <= kMaxDepth &&
                SafeFs::openDir(dir, name, false, sub).ok() && !ProjectWalk::isVirtualEnv(sub.get()))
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

} // namespace

const QStringList& skipDirs() {
    // Build output is exported (see ProjectWalk.h), so only the tools' names and our own folder.
    static const QStringList names = [] {
        QStringList list;
        for (std::u16string_view n : ProjectWalk::kToolNames)
            list << QStringView(n).toString();
        list << QStringView(ProjectWalk::kOwnDataName).toString();
        return list;
    }();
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

void removeStaleStaging() {
    const SafeFs::Fd tmp = SafeFs::openRoot(QDir::tempPath());
    if (!tmp)
        return;
    const time_t now = ::time(nullptr);
    QStringList stale;
    {
        SafeFs::DirList entries(tmp.get());
        const char* raw = nullptr;
        QString entry;
        while (entries.next(raw, entry)) {
            struct stat st {};
            // Folders of other users, and links, are never ours to remove.
            if (entry.startsWith(QLatin1String(kStagingPrefix)) && SafeFs::statAt(tmp.get(), raw, st) &&
                S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && now - st.st_mtim.tv_sec > kStaleStagingSeconds)
                stale << entry;
        }
    }
    for (const QString& entry : stale)
        SafeFs::removeTreeAt(tmp.get(), entry);
}

std::optional<QString> makeZip(const QString& cwd, const QString& name) {
    removeStaleStaging();
    const QString safe = sanitize(name);
    const QString tmp = QDir::tempPath();
    const QString staging = tmp + QLatin1Char('/') + QLatin1String(kStagingPrefix) +
                            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString content = staging + QLatin1Char('/') + safe;
    // mkdir refuses a folder that is already there, so nobody can have prepared it for us.
    const bool made = QDir().mkpath(tmp) && ::mkdir(QFile::encodeName(staging).constData(), 0700) == 0 &&
                      ::mkdir(QFile::encodeName(content).constData(), 0700) == 0;
    const SafeFs::Fd contentDir = made ? SafeFs::openRoot(content) : SafeFs::Fd();
    if (!contentDir) {
        ::rmdir(QFile::encodeName(content).constData());
        ::rmdir(QFile::encodeName(staging).constData());
        Log::event(QStringLiteral("export.zip.error"),
                   {{QStringLiteral("err"), QStringLiteral("cannot create ") + content}});
        return std::nullopt;
    }

    QStringList rels;
    walk(cwd, cwd, rels, 0);
    // An absolute path means the file lies outside the project: never exported.
    rels.erase(
        std::remove_if(rels.begin(), rels.end(), [](const QString& r) { return r.startsWith(QLatin1Char('/')); }),
        rels.end());
    QList<qsizetype> indices(rels.size());
    std::iota(indices.begin(), indices.end(), 0);
    const SafeFs::Fd project = SafeFs::openRoot(cwd);
    // Files are compressed side by side on the pool's threads; one that cannot be read is left out.
    const QList<Part> parts = QtConcurrent::blockingMapped(indices, [&](qsizetype i) {
        return project ? compressOne(project.get(), contentDir.get(), rels[i], QByteArray::number(i)) : Part();
    });

    const QString archive = staging + QLatin1Char('/') + safe + QStringLiteral(".zip");
    const QString err = pack(archive, content, safe, rels, parts);
    // Only what this export made is removed, never a folder with its content.
    for (qsizetype i = 0; i < parts.size(); ++i)
        if (parts[i].ok)
            ::unlinkat(contentDir.get(), QByteArray::number(i).constData(), 0);
    ::rmdir(QFile::encodeName(content).constData());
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
    struct stat st {};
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
