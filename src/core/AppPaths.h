#pragma once

#include <QString>

namespace tv {

// The application data folder ($XDG_DATA_HOME/Tessarvelon) and its subfolders.
// Folders are created when asked for; a failure to create one still returns the path.
namespace AppPaths {
QString root();
QString historyDir();
QString memoryDir();
QString logFile();
QString settingsFile();
QString usageFile();
// Records of checkpoint restores under way, one per project.
QString restoringDir();

// Tests point the data folder at a temporary place; an empty path restores the default.
void overrideRootForTesting(const QString& path);
} // namespace AppPaths

} // namespace tv
