/*
 * Flattens a folder into a sorted map from relative path to contents, so tests can compare whole
 * trees. fileMap narrows treeMap to regular files, and makeLink wraps POSIX symlink.
 */
#include "TreeMap.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace tv::test {

std::map<QString, QByteArray> treeMap(const QString& root) {
    std::map<QString, QByteArray> out;
    // Hidden and System bring in dotfiles and broken links. Without FollowSymlinks, linked folders
    // are listed but never entered.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString rel = base.relativeFilePath(path);
        // The link check comes first because isDir follows links.
        if (info.isSymLink())
            out[rel] = "<link> " + info.symLinkTarget().toUtf8();
        else if (info.isDir())
            out[rel] = "<dir>";
        else {
            QFile f(path);
            out[rel] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
        }
    }
    return out;
}

std::map<QString, QByteArray> fileMap(const QString& root) {
    std::map<QString, QByteArray> out;
    // Entries are filtered by their marker value, so a regular file whose bytes are exactly
    // "<dir>" or start with "<link> " is dropped too.
    for (auto& [k, v] : treeMap(root))
        if (v != "<dir>" && !v.startsWith("<link> "))
            out[k] = v;
    return out;
}

bool makeLink(const QString& target, const QString& linkPath) {
    return ::symlink(target.toUtf8().constData(), linkPath.toUtf8().constData()) == 0;
}

} // namespace tv::test
