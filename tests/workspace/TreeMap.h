#pragma once

// Helpers shared by the workspace tests: a whole folder as a path -> bytes map, and links.

#include <QByteArray>
#include <QString>

#include <map>

namespace tv::test {

// Every entry below `root` (hidden ones too), by relative path: a file's bytes, "<dir>" for a
// folder, "<link> target" for a symbolic link (never followed).
std::map<QString, QByteArray> treeMap(const QString& root);
// Only the regular files, by relative path.
std::map<QString, QByteArray> fileMap(const QString& root);

bool makeLink(const QString& target, const QString& linkPath);

} // namespace tv::test
