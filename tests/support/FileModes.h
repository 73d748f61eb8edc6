#pragma once

#include <QString>
#include <QStringList>

namespace tv::test {

// Every entry below `dir`, and `dir` itself as ".", as "<path> <dir|file|link|other> <mode>"
// (mode in octal, links described themselves, never followed), sorted.
QStringList modesBelow(const QString& dir);
// The lines of modesBelow that are not private: folders not 0700, files not 0600 (links left out).
QStringList notPrivate(const QString& dir);
// The permission bits of an entry itself, or 0 when there is none.
unsigned modeOf(const QString& path);

} // namespace tv::test
