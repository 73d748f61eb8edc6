/*
 * Scans a project folder in three ways: file signatures (modification time and size) for telling
 * what changed, a bounded set of text files for context, and a list of files that can be
 * previewed. Signatures and path lists go through ProjectWalk::walk with a visitor that records
 * each file. Text is collected by its own recursive walk with depth, count and size limits.
 * changesSince compares a SignatureMap taken earlier by fileSignatures with one taken now, so the
 * map must be captured before the change. It then reads the added and modified files back for a
 * report whose size is kept to a budget.
 */
#include "ProjectFiles.h"

#include "Exporter.h"
#include "ProjectWalk.h"

#include "SafeFs.h"
#include "Text.h"
#include "TextOrder.h"

#include <QCollator>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>

namespace tv::ProjectFiles {

using SafeFs::Fd;

namespace {

// A walk that starts deeper than kWalkDepth records nothing; collectTree stops at kTextDepth, and
// its file count is checked only when a folder is entered.
constexpr int kWalkDepth = 8;
constexpr int kTextDepth = 6;
constexpr qsizetype kTextMaxFiles = 60;
constexpr qint64 kTextMaxBytes = 200'000;
constexpr qsizetype kContextFileChars = 30'000;
constexpr qsizetype kChangeFileChars = 60'000;
// Checked before each file is shown, so the file that crosses it still appears: at 159,990
// characters a 60,000-character file is shown, and the files after it are only counted.
constexpr qsizetype kChangeBudget = 159'999;

// Lower case text after the last dot; empty when there is no dot or only a leading one, so ".env"
// has no extension.
QString extensionOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {};
    return name.mid(dot + 1).toLower();
}

// The key prefix of the entries of `folder`: its path relative to `base` plus "/", or its full
// path when it does not lie below `base`.
QString keyPrefix(const QString& folder, const QString& base) {
    // Example: folder "/p/src" under base "/p" gives "src/"; the same folder as base gives "", so
    // keys are relative paths.
    const QString entries = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    return entries.startsWith(prefix) ? entries.mid(prefix.size()) : entries;
}

// O_NOFOLLOW makes a symlinked folder fail to open and O_DIRECTORY refuses anything but a folder;
// collectTree then skips the entry.
Fd openSub(int dir, const char* raw) { return Fd(::openat(dir, raw, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); }

// Whole seconds plus nanoseconds as a fraction, so two writes within one second still differ.
double mtimeOf(const struct stat& st) {
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

// Takes ProjectRules' choices of what to enter and forwards each file's key and stat to `record`.
template <typename Record>
struct RecordingWalk : ProjectWalk::ProjectRules {
    Record& record;
    explicit RecordingWalk(Record& r) : record(r) {}
    void file(int, const QString&, const QString& key, const struct stat& st) { record(key, st); }
};

template <typename Record>
void walkFrom(const QString& folder, const QString& base, int depth, Record&& record) {
    if (depth > kWalkDepth)
        return;
    Fd root = SafeFs::openRoot(folder);
    if (!root)
        return;
    RecordingWalk<std::remove_reference_t<Record>> visitor(record);
    ProjectWalk::walk(root.get(), keyPrefix(folder, base), depth, visitor);
}

// Text collection; `take` returns false to stop the whole walk. Returns false once stopped.
template <typename Take>
bool collectTree(int dir, const QString& prefix, int depth, qsizetype& count, Take& take) {
    // Reaching a limit returns true, which ends only this branch; a false from `take` unwinds
    // every level.
    if (depth > kTextDepth || count > kTextMaxFiles)
        return true;
    SafeFs::DirList list(dir);
    const char* raw = nullptr;
    QString name;
    while (list.next(raw, name)) {
        // Hidden names and the tool and build folders are neither read nor entered.
        if (name.startsWith(QLatin1Char('.')) || ProjectWalk::isSkippedName(name))
            continue;
        struct stat st;
        if (!SafeFs::statAt(dir, raw, st))
            continue;
        if (S_ISDIR(st.st_mode)) {
            Fd sub = openSub(dir, raw);
            // A folder that fails to open or is a virtual environment is skipped without stopping
            // the walk.
            if (sub && !ProjectWalk::isVirtualEnv(sub.get()) &&
                !collectTree(sub.get(), prefix + name + QLatin1Char('/'), depth + 1, count, take))
                return false;
            continue;
        }
        // The size is checked from stat before reading, and the read is capped at the same limit.
        if (!S_ISREG(st.st_mode) || st.st_size > kTextMaxBytes || !textExt().contains(extensionOf(name)))
            continue;
        const auto bytes = SafeFs::readFileAt(dir, name, kTextMaxBytes);
        if (!bytes)
            continue;
        // Files that are not valid UTF-8 are skipped and not counted.
        auto text = SafeFs::decodeUtf8(*bytes);
        if (!text)
            continue;
        ++count;
        if (!take(prefix + name, std::move(*text)))
            return false;
    }
    return true;
}

template <typename Take>
void collectFrom(const QString& folder, const QString& base, int depth, qsizetype count, Take&& take) {
    Fd root = SafeFs::openRoot(folder);
    if (root)
        collectTree(root.get(), keyPrefix(folder, base), depth, count, take);
}

// Sorting with codePointLess keeps each report list in a fixed order, independent of the map's.
QStringList sortedByCodePoint(QStringList list) {
    std::sort(list.begin(), list.end(), codePointLess);
    return list;
}

} // namespace

// Built once from ProjectWalk's tool and build output names; isSkippedName tests against it.
const QStringList& skip() {
    static const QStringList names = [] {
        QStringList list;
        for (std::u16string_view n : ProjectWalk::kToolNames)
            list << QStringView(n).toString();
        for (std::u16string_view n : ProjectWalk::kBuildOutputNames)
            list << QStringView(n).toString();
        return list;
    }();
    return names;
}

const QStringList& textExt() {
    static const QStringList exts = {
        QStringLiteral("html"), QStringLiteral("htm"),  QStringLiteral("css"), QStringLiteral("scss"),
        QStringLiteral("sass"), QStringLiteral("less"), QStringLiteral("js"),  QStringLiteral("mjs"),
        QStringLiteral("cjs"),  QStringLiteral("ts"),   QStringLiteral("tsx"), QStringLiteral("jsx"),
        QStringLiteral("json"), QStringLiteral("md"),   QStringLiteral("txt"), QStringLiteral("svg"),
        QStringLiteral("vue"),  QStringLiteral("xml"),  QStringLiteral("yml"), QStringLiteral("yaml"),
        QStringLiteral("toml"), QStringLiteral("py"),   QStringLiteral("rb"),  QStringLiteral("go"),
        QStringLiteral("rs"),   QStringLiteral("sh")};
    return exts;
}

// Example: a modification time of 1.5 seconds and size 42 give "1.5:42"; a whole time of 12 gives
// "12.0:…". Any change of time or size changes the text.
QString signatureText(double mtimeSeconds, qint64 size) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, mtimeSeconds, std::chars_format::fixed);
    QString time = QString::fromLatin1(buf, res.ptr - buf);
    if (!time.contains(QLatin1Char('.')))
        time += QStringLiteral(".0");
    return time + QLatin1Char(':') + QString::number(size);
}

// A key met again overwrites its earlier signature.
void walk(const QString& folder, const QString& base, SignatureMap& map, int depth) {
    walkFrom(folder, base, depth, [&](const QString& key, const struct stat& st) {
        map.insert(key, signatureText(mtimeOf(st), st.st_size));
    });
}

SignatureMap fileSignatures(const QString& path) {
    SignatureMap map;
    walk(path, path, map, 0);
    return map;
}

void walkPaths(const QString& folder, const QString& base, QStringList& paths, int depth) {
    walkFrom(folder, base, depth, [&](const QString& key, const struct stat&) { paths << key; });
}

void collectText(const QString& folder, const QString& base, QList<TextFile>& out, int depth) {
    collectFrom(folder, base, depth, out.size(), [&](const QString& key, QString content) {
        out.push_back({key, std::move(content)});
        return true;
    });
}

// Each file is cut to 30,000 graphemes with a note, then wrapped in a "###" heading and a fence.
// The budget counts the whole block, heading included; the first block that would exceed it adds a
// closing note instead and ends the walk.
QString projectContext(const QString& path, qsizetype budget) {
    QString result;
    qsizetype used = 0;
    // Files are read only until the budget is spent; the text is the same as collecting all first.
    collectFrom(path, path, 0, 0, [&](const QString& key, QString content) {
        if (graphemeCount(content) > kContextFileChars)
            content = graphemePrefix(content, kContextFileChars) + QStringLiteral("\n…(已截断)");
        const QString block =
            QStringLiteral("\n### ") + key + QStringLiteral("\n```\n") + content + QStringLiteral("\n```\n");
        const qsizetype chars = graphemeCount(block);
        if (used + chars > budget) {
            result += QStringLiteral("\n…(其余文件略)");
            return false;
        }
        result += block;
        used += chars;
        return true;
    });
    return result.trimmed();
}

QString changesSince(const SignatureMap& before, const QString& cwd) {
    // A key only in `now` is added, one whose signature differs is modified, and one only in
    // `before` is deleted.
    const SignatureMap now = fileSignatures(cwd);
    QStringList added, modified, deleted;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        auto old = before.constFind(it.key());
        if (old == before.cend())
            added << it.key();
        else if (*old != *it)
            modified << it.key();
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (!now.contains(it.key()))
            deleted << it.key();
    // With no change, a fixed note is returned instead of the summary.
    if (added.isEmpty() && modified.isEmpty() && deleted.isEmpty())
        return QStringLiteral("（未检测到文件改动）");
    added = sortedByCodePoint(added);
    modified = sortedByCodePoint(modified);
    deleted = sortedByCodePoint(deleted);

    QStringList lines;
    lines << QStringLiteral("改动概览：新增 %1，修改 %2，删除 %3")
                 .arg(added.size())
                 .arg(modified.size())
                 .arg(deleted.size());
    // Deleted files are listed by name only, since there is nothing left to read.
    if (!deleted.isEmpty())
        lines << QStringLiteral("删除：") + deleted.join(QStringLiteral(", "));

    // Added files are shown before modified ones, each group in code point order.
    QList<std::pair<QString, QString>> shown; // (kind word, path)
    for (const QString& p : added)
        shown.push_back({QStringLiteral("新增"), p});
    for (const QString& p : modified)
        shown.push_back({QStringLiteral("修改"), p});

    qsizetype count = 0;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (count > kChangeBudget) {
            lines << QStringLiteral("…还有 %1 个文件未展示（已超出预览预算）").arg(shown.size() - i);
            break;
        }
        const auto& [kind, path] = shown[i];
        lines << QStringLiteral("\n### ") + kind + QStringLiteral(": ") + path;
        // The file is read beneath `cwd` by its path segments; one that cannot be read or decoded
        // gets a note and adds nothing to the budget.
        const auto bytes = SafeFs::readBeneath(cwd, SafeFs::segmentsOf(path));
        const auto text = bytes ? SafeFs::decodeUtf8(*bytes) : std::nullopt;
        if (!text) {
            lines << QStringLiteral("（无法读取内容）");
            continue;
        }
        QString body = *text;
        if (graphemeCount(body) > kChangeFileChars)
            body = graphemePrefix(body, kChangeFileChars) + QStringLiteral("\n…(文件超大，已截断)");
        count += graphemeCount(body);
        lines << QStringLiteral("```\n") + body + QStringLiteral("\n```");
    }
    return lines.join(QLatin1Char('\n'));
}

// Lists files from Exporter::walk with an image or page extension, pages first.
QStringList previewableFiles(const QString& path) {
    static const QStringList previewable = {QStringLiteral("html"), QStringLiteral("htm"),  QStringLiteral("png"),
                                            QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("gif"),
                                            QStringLiteral("svg"),  QStringLiteral("webp")};
    QStringList all;
    Exporter::walk(path, path, all, 0);
    QStringList out;
    for (const QString& p : all)
        if (previewable.contains(extensionOf(p.mid(p.lastIndexOf(QLatin1Char('/')) + 1))))
            out << p;
    // The "C" locale compares code units and ignores numeric mode; a file browser never does.
    QLocale locale;
    // Without this, names would sort by code units and "page10" would come before "page2".
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    auto isPage = [](const QString& p) {
        const QString ext = extensionOf(p.mid(p.lastIndexOf(QLatin1Char('/')) + 1));
        return ext == QLatin1String("html") || ext == QLatin1String("htm");
    };
    // Pages sort before images; within each group the collator's numeric mode puts "page2.html"
    // before "page10.html", ignoring case.
    std::stable_sort(out.begin(), out.end(), [&](const QString& a, const QString& b) {
        const bool pa = isPage(a), pb = isPage(b);
        if (pa != pb)
            return pa;
        return collator.compare(a, b) < 0;
    });
    return out;
}

} // namespace tv::ProjectFiles

namespace tv::ProjectWalk {

// kSkippedFirstChars is indexed by the first code unit; a unit beyond the table's size cannot
// start a skipped name, so the list is searched only for the rest.
bool isSkippedName(const QString& name) {
    // Cheap first test: most names start with a character no skipped name starts with.
    if (name.isEmpty())
        return false;
    const char16_t c = name[0].unicode();
    if (c >= kSkippedFirstChars.size() || !kSkippedFirstChars[c])
        return false;
    return ProjectFiles::skip().contains(name);
}

} // namespace tv::ProjectWalk
