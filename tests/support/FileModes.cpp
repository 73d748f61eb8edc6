/*
 * Reports the file types and permission bits of a folder tree as sorted text lines, so tests can
 * compare whole trees or pick out entries that are not owner-only. modesBelow walks the tree with
 * lstat; notPrivate filters its lines; modeOf reads one entry.
 */
#include "FileModes.h"

#include <QDir>
#include <QFile>

#include <functional>

#include <sys/stat.h>

namespace tv::test {

namespace {
// Keeps the permission, setuid, setgid and sticky bits and prints four octal digits padded with
// zeros: a mode of 0644 gives "0644".
QString octal(mode_t mode) { return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0')); }
} // namespace

// lstat describes a link itself, and S_ISDIR is false for a link, so the walk never follows a link
// into another tree or round a loop. When `dir` itself cannot be read, the "." line is left out
// and the list comes back empty.
QStringList modesBelow(const QString& dir) {
    QStringList out;
    struct stat st {};
    if (::lstat(QFile::encodeName(dir).constData(), &st) == 0)
        out << QStringLiteral(". dir ") + octal(st.st_mode);
    // The absolute prefix that is cut off each path, leaving paths relative to `dir`.
    const QString base = QDir(dir).absolutePath() + QLatin1Char('/');
    std::function<void(const QString&)> walk = [&](const QString& at) {
        const QStringList names =
            QDir(at).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : names) {
            const QString path = at + QLatin1Char('/') + name;
            if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
                continue;
            const char* kind = S_ISDIR(st.st_mode)   ? "dir"
                               : S_ISLNK(st.st_mode) ? "link"
                               : S_ISREG(st.st_mode) ? "file"
                                                     : "other";
            out << path.mid(base.size()) + QLatin1Char(' ') + QLatin1String(kind) + QLatin1Char(' ') +
                       octal(st.st_mode);
            if (S_ISDIR(st.st_mode))
                walk(path);
        }
    };
    walk(QDir(dir).absolutePath());
    // Sorting makes the result independent of the order entryList returns.
    out.sort();
    return out;
}

// Works on the text of each line: the kind is found between spaces and the mode at the end.
QStringList notPrivate(const QString& dir) {
    QStringList out;
    for (const QString& line : modesBelow(dir)) {
        if (line.contains(QLatin1String(" link ")))
            continue;
        const bool folder = line.contains(QLatin1String(" dir "));
        if (!line.endsWith(folder ? QLatin1String(" 0700") : QLatin1String(" 0600")))
            out << line;
    }
    return out;
}

// The same bit mask as octal(), as a number; 0 also when lstat fails.
unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace tv::test
