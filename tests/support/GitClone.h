#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

namespace tv::test {

// Whether git can be run here (tests that need a real clone skip without it).
bool hasGit();

// What a person gets from `git clone`: a repository that committed `files` (paths below its top,
// folders made on the way) is made in `parent`/upstream and cloned to `parent`/`name`, with no
// configuration of the machine or the user taking part. Returns the clone's path, or an empty
// text with the reason in `error`.
QString gitClone(const QString& parent, const QString& name, const QMap<QString, QByteArray>& files,
                 QString* error = nullptr);

} // namespace tv::test
