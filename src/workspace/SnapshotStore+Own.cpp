// The proof of what is own: a checkpoint counts only when its manifest carries a MAC under this
// user's secret over its content, the id of the folder it was made for (the project's proven
// FolderId) and the SHA-256 of its list of stored files, which in turn holds each file's SHA-256.

#include "SnapshotStore+Parts.h"

#include "Json.h"
#include "OwnProof.h"
#include "ProjectWalk.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace tv::SnapshotStore::Parts {

namespace {

// What a checkpoint's proof is signed for: a MAC made for another kind of record never stands for one.
constexpr QByteArrayView kProofPurpose = "checkpoint";
constexpr QByteArrayView kCopiesPurpose = "checkpoint copies";

// What a checkpoint's "copies" file is signed over.
QByteArray copiesContent(const Store& s, const QString& id, QByteArrayView lines) {
    QByteArray out = s.folder.toUtf8();
    out.append('\n');
    out.append(id.toUtf8());
    out.append('\n');
    out.append(lines);
    return out;
}

// What a checkpoint's proof covers: its manifest without the proof itself.
QByteArray proofContent(const QJsonObject& manifest) { return QJsonDocument(manifest).toJson(QJsonDocument::Compact); }

bool isSha256Hex(const QString& s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(),
                                         [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

// A string as QJsonDocument writes it. Printable ASCII without a quote or a backslash, which is
// what nearly every path is, stands as it is; anything else goes through the JSON writer itself.
void appendJsonString(std::string& out, const QString& s) {
    const char16_t* const text = reinterpret_cast<const char16_t*>(s.constData());
    const qsizetype size = s.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = text[i];
        if (u < 0x20 || u >= 0x80 || u == u'"' || u == u'\\') {
            const QByteArray one = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
            out.append(one.constData() + 1, static_cast<size_t>(one.size() - 2)); // without the array's brackets
            return;
        }
    }
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(size) + 2);
    char* p = out.data() + at;
    *p++ = '"';
    for (qsizetype i = 0; i < size; ++i)
        *p++ = static_cast<char>(text[i]);
    *p = '"';
}

// Reads the list in the exact form encodeList writes: no white space, strings without escapes,
// integers of at most 15 digits. Absent on anything else, which the general reader then decides,
// so both always agree on what a list says.
class CompactReader {
public:
    explicit CompactReader(const QByteArray& bytes) : p(bytes.constData()), end(bytes.constData() + bytes.size()) {}

    bool atEnd() const { return p == end; }
    bool take(char c) {
        if (p == end || *p != c)
            return false;
        ++p;
        return true;
    }
    // The raw bytes of a string with neither an escape nor a control character in it.
    bool string(const char*& from, qsizetype& size) {
        if (!take('"'))
            return false;
        from = p;
        const void* quote = std::memchr(p, '"', static_cast<size_t>(end - p));
        if (!quote)
            return false;
        const char* stop = static_cast<const char*>(quote);
        for (const char* c = p; c < stop; ++c)
            if (*c == '\\' || static_cast<unsigned char>(*c) < 0x20)
                return false;
        size = stop - p;
        p = stop + 1;
        return true;
    }
    bool text(QString& out) {
        const char* from = nullptr;
        qsizetype size = 0;
        if (!string(from, size))
            return false;
        auto decoded = SafeFs::decodeUtf8(QByteArray::fromRawData(from, size));
        if (!decoded)
            return false;
        out = *std::move(decoded);
        return true;
    }
    bool integer(qint64& out) {
        const bool negative = take('-');
        const char* digits = p;
        qint64 v = 0;
        while (p != end && *p >= '0' && *p <= '9')
            v = v * 10 + (*p++ - '0');
        const qsizetype n = p - digits;
        // A leading zero, a fraction or an exponent are the general reader's to judge.
        if (n == 0 || n > 15 || (n > 1 && *digits == '0') || (negative && v == 0))
            return false;
        out = negative ? -v : v;
        return true;
    }

private:
    const char* p;
    const char* end;
};

bool isLowerHex(const char* s, qsizetype n) {
    static constexpr auto table = [] {
        std::array<bool, 256> t{};
        for (char c : std::string_view("0123456789abcdef"))
            t[static_cast<unsigned char>(c)] = true;
        return t;
    }();
    bool all = true;
    for (qsizetype i = 0; i < n; ++i)
        all &= table[static_cast<unsigned char>(s[i])];
    return all;
}

std::optional<FileList> decodeCompactList(const QByteArray& bytes) {
    CompactReader in(bytes);
    if (!in.take('['))
        return std::nullopt;
    FileList out;
    out.reserve(bytes.size() / 120 + 1);
    if (in.take(']'))
        return in.atEnd() ? std::optional<FileList>(std::move(out)) : std::nullopt;
    do {
        QString path;
        Entry e;
        const char* sha = nullptr;
        qsizetype shaSize = 0;
        const char* ident = nullptr;
        qsizetype identSize = 0;
        qint64 mode = 0, sec = 0, nsec = 0;
        if (!in.take('[') || !in.text(path) || !in.take(',') || !in.integer(e.size) || !in.take(',') ||
            !in.string(sha, shaSize) || shaSize != 64 || !isLowerHex(sha, shaSize) || !in.take(',') ||
            !in.integer(mode) || !in.take(',') || !in.integer(sec) || !in.take(',') || !in.integer(nsec) ||
            !in.take(',') || !in.string(ident, identSize) || !in.take(']'))
            return std::nullopt;
        readIdentityText(ident, identSize, e);
        e.sha256 = QByteArray(sha, shaSize);
        e.mode = static_cast<mode_t>(mode & 07777);
        e.mtime.tv_sec = static_cast<time_t>(sec);
        e.mtime.tv_nsec = static_cast<long>(nsec);
        out.emplace(std::move(path), std::move(e));
    } while (in.take(','));
    if (!in.take(']') || !in.atEnd())
        return std::nullopt;
    return out;
}

// Any JSON form of the list.
std::optional<FileList> decodeAnyList(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    const QJsonArray entries = doc.array();
    FileList out;
    out.reserve(entries.size());
    for (const QJsonValue& v : entries) {
        const QJsonArray a = v.toArray();
        if (a.size() != 7 || !a[0].isString() || !a[1].isDouble() || !a[2].isString() ||
            !isSha256Hex(a[2].toString()) || !a[3].isDouble() || !a[4].isDouble() || !a[5].isDouble() ||
            !a[6].isString())
            return std::nullopt;
        Entry e;
        e.size = a[1].toInteger();
        e.sha256 = a[2].toString().toLatin1();
        e.mode = static_cast<mode_t>(a[3].toInteger() & 07777);
        e.mtime.tv_sec = static_cast<time_t>(a[4].toInteger());
        e.mtime.tv_nsec = static_cast<long>(a[5].toInteger());
        const QByteArray ident = a[6].toString().toLatin1();
        readIdentityText(ident.constData(), ident.size(), e);
        out.insert(a[0].toString(), std::move(e));
    }
    return out;
}

// libcrypto's SHA-256, opened at the first hash (once, whichever thread asks first); null when
// the library or the function cannot be had.
decltype(&::SHA256) libcryptoSha256() {
    static const auto fn = []() -> decltype(&::SHA256) {
        // RTLD_LOCAL keeps its symbols out of everyone else's lookups.
        void* handle = ::dlopen(TV_LIBCRYPTO_SONAME, RTLD_NOW | RTLD_LOCAL);
        return handle ? reinterpret_cast<decltype(&::SHA256)>(::dlsym(handle, "SHA256")) : nullptr;
    }();
    return fn;
}

} // namespace

QByteArray sha256Hex(const char* data, qsizetype size) {
    if (const auto sha256 = libcryptoSha256()) {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        sha256(reinterpret_cast<const unsigned char*>(data), static_cast<size_t>(size), digest);
        return QByteArray(reinterpret_cast<const char*>(digest), SHA256_DIGEST_LENGTH).toHex();
    }
    // The same digest, slower.
    return QCryptographicHash::hash(QByteArrayView(data, size), QCryptographicHash::Sha256).toHex();
}

std::optional<QByteArray> readWhole(int dir, const QString& name) { return SafeFs::readFileAt(dir, name); }

Identity identityOf(const struct stat& st) { return Identity{st.st_dev, st.st_ino, st.st_ctim, true}; }

bool sameIdentity(const Identity& a, const struct stat& st) {
    return a.known && a.dev == st.st_dev && a.ino == st.st_ino && a.ctime.tv_sec == st.st_ctim.tv_sec &&
           a.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

bool sameSource(const Entry& e, const struct stat& st) {
    return e.size == static_cast<qint64>(st.st_size) && e.mtime.tv_sec == st.st_mtim.tv_sec &&
           e.mtime.tv_nsec == st.st_mtim.tv_nsec && e.mode == (st.st_mode & 07777) && sameIdentity(e.source, st);
}

namespace {

// Four numbers of at most 20 characters each, their dots and the tag.
constexpr qsizetype kIdentityText = 84;

// Writes "<tag><dev>.<ino>.<s>.<ns>" at `p`, which has room for kIdentityText bytes; the end.
char* putIdentity(char* p, char tag, const Identity& id) {
    char* const end = p + kIdentityText;
    *p++ = tag;
    p = std::to_chars(p, end, static_cast<quint64>(id.dev)).ptr;
    *p++ = '.';
    p = std::to_chars(p, end, static_cast<quint64>(id.ino)).ptr;
    *p++ = '.';
    p = std::to_chars(p, end, static_cast<qint64>(id.ctime.tv_sec)).ptr;
    *p++ = '.';
    return std::to_chars(p, end, static_cast<qint64>(id.ctime.tv_nsec)).ptr;
}

// The seventh field of a list line at `p`, with room for 2 * kIdentityText + 1 bytes; the end.
char* putIdentityText(char* p, const Entry& e) {
    if (e.source.known)
        p = putIdentity(p, 'p', e.source);
    if (e.stored.known) {
        if (e.source.known)
            *p++ = ' ';
        p = putIdentity(p, 's', e.stored);
    }
    return p;
}

void appendIdentity(QByteArray& out, char tag, const Identity& id) {
    char buf[kIdentityText];
    const char* const end = putIdentity(buf, tag, id);
    if (!out.isEmpty())
        out.append(' ');
    out.append(buf, end - buf);
}

// One "<tag><dev>.<ino>.<s>.<ns>" part; false when it is not of that form.
bool parseIdentity(const char* from, const char* to, Identity& id) {
    quint64 dev = 0, ino = 0;
    qint64 sec = 0, nsec = 0;
    auto number = [&](auto& v, char stop) {
        const auto r = std::from_chars(from, to, v);
        if (r.ec != std::errc() || r.ptr == from)
            return false;
        from = r.ptr;
        if (stop == 0)
            return from == to;
        if (from == to || *from != stop)
            return false;
        ++from;
        return true;
    };
    if (!number(dev, '.') || !number(ino, '.') || !number(sec, '.') || !number(nsec, 0) || nsec < 0 ||
        nsec >= 1'000'000'000)
        return false;
    id = Identity{
        static_cast<dev_t>(dev), static_cast<ino_t>(ino), {static_cast<time_t>(sec), static_cast<long>(nsec)}, true};
    return true;
}

} // namespace

QByteArray identityText(const Entry& e) {
    char buf[2 * kIdentityText + 1];
    return QByteArray(buf, putIdentityText(buf, e) - buf);
}

void readIdentityText(const char* text, qsizetype size, Entry& e) {
    e.source = {};
    e.stored = {};
    const char* p = text;
    const char* const end = text + size;
    while (p < end) {
        const char* stop = static_cast<const char*>(std::memchr(p, ' ', static_cast<size_t>(end - p)));
        if (!stop)
            stop = end;
        Identity id;
        if (stop - p > 1 && parseIdentity(p + 1, stop, id)) {
            if (*p == 'p')
                e.source = id;
            else if (*p == 's')
                e.stored = id;
        }
        p = stop + 1;
    }
}

std::optional<Own> readOwn(const Store& s, const QString& id) {
    if (!isValidId(id) || s.folder.isEmpty())
        return std::nullopt;
    Fd dir;
    if (!SafeFs::openDir(s.snaps, id, false, dir).ok())
        return std::nullopt;
    const auto bytes = SafeFs::readFileAt(dir.get(), kManifest, 1 << 20);
    if (!bytes)
        return std::nullopt;
    std::optional<QJsonObject> manifest = jsonObject(*bytes);
    if (!manifest)
        return std::nullopt;
    const QJsonValue proof = manifest->take(QStringLiteral("proof"));
    const QJsonValue files = manifest->value(QStringLiteral("files"));
    // A checkpoint made for another folder (one this folder was copied from) is not own here.
    if (!proof.isString() || !files.isString() || manifest->value(QStringLiteral("folder")).toString() != s.folder ||
        !OwnProof::verify(kProofPurpose, proofContent(*manifest), proof.toString().toLatin1()))
        return std::nullopt;
    auto meta = fromJson<Meta>(*manifest);
    // The folder counts only under the name its manifest gives.
    if (!meta || meta->id != id)
        return std::nullopt;
    return Own{*std::move(meta), files.toString().toLatin1()};
}

std::optional<QString> headAt(const Store& s) {
    const auto bytes = SafeFs::readFileAt(s.snaps, kHead, 4096);
    if (!bytes)
        return std::nullopt;
    const auto text = SafeFs::decodeUtf8(*bytes);
    if (!text)
        return std::nullopt;
    const QString id = text->trimmed();
    if (!isValidId(id) || !readOwn(s, id))
        return std::nullopt;
    return id;
}

// Each entry: [path, size, sha256, mode, mtime seconds, mtime nanoseconds, identity], written
// byte for byte as QJsonDocument's compact form writes the same array (readers of every version
// hash and parse exactly these bytes). A list of 20,000 files is encoded and decoded on every
// capture, so both are done here directly instead of through a document of JSON values.
QByteArray encodeList(const std::vector<std::pair<QString, Entry>>& entries) {
    // Written in place: each line is given room for its longest form first.
    QByteArray out;
    out.resize(static_cast<qsizetype>(entries.size()) * 224 + 2);
    qsizetype at = 0;
    auto room = [&](qsizetype n) {
        if (out.size() - at < n)
            out.resize(std::max(out.size() + out.size() / 2, at + n));
        return out.data() + at;
    };
    *room(1) = '[';
    at = 1;
    std::string path; // one entry's path, as JSON
    constexpr qsizetype kNumber = 24;
    for (const auto& [name, e] : entries) {
        path.clear();
        appendJsonString(path, name);
        char* const start =
            room(static_cast<qsizetype>(path.size()) + e.sha256.size() + 4 * kNumber + 2 * kIdentityText + 16);
        char* p = start;
        if (at > 1)
            *p++ = ',';
        *p++ = '[';
        p = std::copy(path.begin(), path.end(), p);
        *p++ = ',';
        p = std::to_chars(p, p + kNumber, e.size).ptr;
        *p++ = ',';
        *p++ = '"';
        p = std::copy(e.sha256.begin(), e.sha256.end(), p);
        *p++ = '"';
        *p++ = ',';
        p = std::to_chars(p, p + kNumber, static_cast<qint64>(e.mode)).ptr;
        *p++ = ',';
        p = std::to_chars(p, p + kNumber, static_cast<qint64>(e.mtime.tv_sec)).ptr;
        *p++ = ',';
        p = std::to_chars(p, p + kNumber, static_cast<qint64>(e.mtime.tv_nsec)).ptr;
        *p++ = ',';
        *p++ = '"';
        p = putIdentityText(p, e);
        *p++ = '"';
        *p++ = ']';
        at += p - start;
    }
    *room(1) = ']';
    out.truncate(at + 1);
    return out;
}

std::optional<FileList> decodeList(const QByteArray& bytes) {
    if (std::optional<FileList> list = decodeCompactList(bytes))
        return list;
    return decodeAnyList(bytes);
}

namespace {

// A list this process wrote, with what its file was once in place.
struct KnownList {
    dev_t snapsDev = 0;
    ino_t snapsIno = 0;
    QString folder, id;
    QByteArray hash;
    struct stat file {};
    std::shared_ptr<const ListInOrder> list;
};

// The lists of the latest captures (newest first): the next capture shares from the head's, and
// a restore reads the head's and its target's.
constexpr size_t kKnownLists = 2;
std::mutex g_knownMutex;
std::vector<KnownList> g_known;

// Whether a list's file is the one written: nothing can write it, or put another file in its
// place, without giving it another inode or a later change time.
bool sameListFile(const struct stat& a, const struct stat& b) {
    return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
           a.st_size == b.st_size && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

const FileList& ListInOrder::byPath() const {
    std::call_once(m_once, [this] {
        m_byPath.reserve(static_cast<qsizetype>(m_entries.size()));
        for (const auto& [path, e] : m_entries)
            m_byPath.insert(path, e); // a later entry of the same path wins, as in a list read
    });
    return m_byPath;
}

std::shared_ptr<const ListInOrder> knownListAt(const Store& s, const Own& own) {
    struct stat snaps;
    if (s.folder.isEmpty() || ::fstat(s.snaps, &snaps) != 0)
        return nullptr;
    KnownList known;
    {
        std::lock_guard lock(g_knownMutex);
        const auto it = std::find_if(g_known.begin(), g_known.end(), [&](const KnownList& k) {
            return k.snapsDev == snaps.st_dev && k.snapsIno == snaps.st_ino && k.id == own.meta.id &&
                   k.folder == s.folder && k.hash == own.filesHash;
        });
        if (it == g_known.end())
            return nullptr;
        known = *it;
    }
    Fd dir;
    struct stat now;
    if (!SafeFs::openDir(s.snaps, own.meta.id, false, dir).ok() || !listFileAt(dir.get(), now) ||
        !sameListFile(known.file, now))
        return nullptr;
    return known.list;
}

bool listFileAt(int dir, struct stat& st) {
    return ::fstatat(dir, kFileList.toUtf8().constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

void rememberList(const Store& s, const QString& id, const struct stat& written, const QByteArray& filesHash,
                  std::vector<std::pair<QString, Entry>>&& entries) {
    KnownList known;
    struct stat snaps;
    if (s.folder.isEmpty() || ::fstat(s.snaps, &snaps) != 0 || !S_ISREG(written.st_mode))
        return;
    known.file = written;
    known.snapsDev = snaps.st_dev;
    known.snapsIno = snaps.st_ino;
    known.folder = s.folder;
    known.id = id;
    known.hash = filesHash;
    known.list = std::make_shared<const ListInOrder>(std::move(entries));
    std::lock_guard lock(g_knownMutex);
    g_known.erase(std::remove_if(g_known.begin(), g_known.end(),
                                 [&](const KnownList& k) {
                                     return k.snapsDev == known.snapsDev && k.snapsIno == known.snapsIno && k.id == id;
                                 }),
                  g_known.end());
    g_known.insert(g_known.begin(), std::move(known));
    if (g_known.size() > kKnownLists)
        g_known.resize(kKnownLists);
}

std::optional<FileList> fileListAt(const Store& s, const Own& own) {
    if (const auto known = knownListAt(s, own))
        return known->byPath();
    Fd dir;
    if (!SafeFs::openDir(s.snaps, own.meta.id, false, dir).ok())
        return std::nullopt;
    const auto bytes = SafeFs::readFileAt(dir.get(), kFileList, qint64(1) << 28);
    if (!bytes || sha256Hex(bytes->constData(), bytes->size()) != own.filesHash)
        return std::nullopt;
    return decodeList(*bytes);
}

std::optional<QByteArray> signedManifest(const Store& s, const Meta& meta, const QByteArray& list) {
    return signedManifestOfHash(s, meta, sha256Hex(list.constData(), list.size()));
}

std::optional<QByteArray> signedManifestOfHash(const Store& s, const Meta& meta, const QByteArray& listHash) {
    QJsonObject manifest = toJson(meta).toObject();
    manifest.insert(QStringLiteral("files"), QString::fromLatin1(listHash));
    manifest.insert(QStringLiteral("folder"), s.folder);
    const QByteArray proof = OwnProof::sign(kProofPurpose, proofContent(manifest));
    // Without this user's secret the checkpoint could never be told for ours.
    if (proof.isEmpty() || s.folder.isEmpty())
        return std::nullopt;
    manifest.insert(QStringLiteral("proof"), QString::fromLatin1(proof));
    return QJsonDocument(manifest).toJson(QJsonDocument::Indented);
}

Fd openCheckpointFiles(const Store& s, const QString& id) {
    Fd dir, files;
    if (!isValidId(id) || !SafeFs::openDir(s.snaps, id, false, dir).ok() ||
        !SafeFs::openDir(dir.get(), kFiles, false, files).ok())
        return {};
    return files;
}

CopyProofs copyProofsAt(const Store& s, const QString& id) {
    CopyProofs out;
    Fd dir;
    if (s.folder.isEmpty() || !isValidId(id) || !SafeFs::openDir(s.snaps, id, false, dir).ok())
        return out;
    const auto bytes = SafeFs::readFileAt(dir.get(), kCopies, qint64(1) << 26);
    if (!bytes)
        return out;
    const qsizetype eol = bytes->indexOf('\n');
    if (eol < 0)
        return out;
    const QByteArrayView lines = QByteArrayView(*bytes).sliced(eol + 1);
    if (!OwnProof::verify(kCopiesPurpose, copiesContent(s, id, lines), QByteArrayView(*bytes).first(eol)))
        return out;
    const char* p = lines.data();
    const char* const end = p + lines.size();
    while (p < end) {
        const char* stop = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!stop)
            stop = end;
        // "<identity> <sha256> <size>"
        const char* space = static_cast<const char*>(std::memchr(p, ' ', static_cast<size_t>(stop - p)));
        CopyProof proof;
        qint64 size = -1;
        if (space && stop - space > 66 && space[65] == ' ' && isLowerHex(space + 1, 64) &&
            parseIdentity(p, space, proof.stored)) {
            const auto r = std::from_chars(space + 66, stop, size);
            if (r.ec == std::errc() && r.ptr == stop && size >= 0) {
                proof.sha256 = QByteArray(space + 1, 64);
                proof.size = size;
                out.insert(static_cast<quint64>(proof.stored.ino), std::move(proof));
            }
        }
        p = stop + 1;
    }
    return out;
}

bool writeCopyProofs(const Store& s, const QString& id, const CopyProofs& proofs) {
    Fd dir;
    if (s.folder.isEmpty() || !isValidId(id) || !SafeFs::openDir(s.snaps, id, false, dir).ok())
        return false;
    QByteArray lines;
    for (const CopyProof& proof : proofs) {
        if (!proof.stored.known)
            continue;
        QByteArray line;
        appendIdentity(line, 0, proof.stored);
        lines.append(line.constData() + 1, line.size() - 1); // without the tag
        lines.append(' ');
        lines.append(proof.sha256);
        lines.append(' ');
        lines.append(QByteArray::number(proof.size));
        lines.append('\n');
    }
    const QByteArray mac = OwnProof::sign(kCopiesPurpose, copiesContent(s, id, lines));
    if (mac.isEmpty())
        return false;
    return SafeFs::writePrivateFileAt(dir.get(), kCopies, mac + '\n' + lines).ok();
}

std::optional<Held> heldAt(const Store& s, const Own& own) {
    auto listed = fileListAt(s, own);
    if (!listed)
        return std::nullopt;
    struct Collect : ProjectWalk::AllFiles {
        const FileList* listed;
        std::vector<Stored> out;
        void file(int, const QString&, const QString& key, const struct stat& st) {
            // What the list does not hold was put there afterwards: it is ignored, like anything
            // else in the folder that is not own.
            const auto it = listed->constFind(key);
            if (it != listed->constEnd() && it->size == static_cast<qint64>(st.st_size))
                out.push_back({key, st});
        }
    } collect;
    collect.listed = &*listed;
    Held h;
    h.files = openCheckpointFiles(s, own.meta.id);
    if (!h.files)
        return std::nullopt;
    ProjectWalk::walk(h.files.get(), QString(), 0, collect);
    h.stored = std::move(collect.out);
    h.complete = static_cast<qsizetype>(h.stored.size()) == listed->size();
    h.listed = *std::move(listed);
    return h;
}

int ParentCache::open(const QString& rel, QString& name) {
    const qsizetype slash = rel.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash < 0 ? QString() : rel.left(slash);
    name = rel.mid(slash + 1);
    if (parent.isEmpty())
        return m_root;
    if (m_valid && parent == m_parent)
        return m_fd.get();
    m_parent = parent;
    m_valid = SafeFs::openDirs(m_root, SafeFs::segmentsOf(parent), m_create, m_fd).ok();
    return m_valid ? m_fd.get() : -1;
}

} // namespace tv::SnapshotStore::Parts
