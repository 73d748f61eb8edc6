#pragma once

#include <QFileDevice>
#include <QString>

namespace tv {

// The application data folder ($XDG_DATA_HOME/Tessarvelon) and its subfolders.
// Folders are created when asked for, private to the user (0700); a failure to create one still
// returns the path. Everything in it is the user's private data (conversations, memory, usage,
// the log, the secret of OwnProof): files are made 0600 by their writers, with `kPrivateFile`.
namespace AppPaths {
QString root();
QString historyDir();
QString memoryDir();
QString logFile();
QString settingsFile();
QString usageFile();
// Records of checkpoint restores under way, one per project.
QString restoringDir();
// What proves each project folder's id (FolderId), one record per folder.
QString foldersDir();

// The permissions of every file in the data folder (owner read and write).
inline constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Makes what older versions left readable by others private: the data folder and every folder
// below it 0700, every regular file 0600. Only what belongs to this user is changed; symbolic
// links are neither followed nor changed. Reads the whole tree, so it runs off the main thread.
// Returns how many entries it changed.
int tightenExisting();

// Tests point the data folder at a temporary place; an empty path restores the default.
void overrideRootForTesting(const QString& path);
} // namespace AppPaths

} // namespace tv
