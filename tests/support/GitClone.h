#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace tv::test {

// Runs git in `dir` with no configuration of the machine or the user taking part (a fixed
// committer, branch "main", merging pulls); false with git's words in `error` when it fails.
bool runGit(const QString& dir, const QStringList& args, QString* error = nullptr);
// runGit for a test's own steps: a failure fails the test with git's words.
void git(const QString& dir, const QStringList& args);

// Whether git can be run here (tests that need a real clone skip without it).
bool hasGit();

// What a person gets from `git clone`: a repository that committed `files` (paths below its top,
// folders made on the way) is made in `parent`/upstream and cloned to `parent`/`name`, with no
// configuration of the machine or the user taking part. Returns the clone's path, or an empty
// text with the reason in `error`.
QString gitClone(const QString& parent, const QString& name, const QMap<QString, QByteArray>& files,
                 QString* error = nullptr);

} // namespace tv::test
