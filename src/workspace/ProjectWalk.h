#pragma once

// The folder walk behind the project scans and the checkpoint store (internal to the library).
// It works on open folders, records regular files only and never follows a symbolic link, so a
// link planted in a project cannot lead a scan, a copy or a removal outside it.

#include "SafeFs.h"

#include <QString>

#include <array>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace tv::ProjectWalk {

// A visitor provides:
//   bool skipName(const QString& name)                 -- tested before anything is read
//   bool wantDir(const QString& name, int childDepth)  -- whether to enter a folder
//   bool wantOpenDir(int dir)                          -- the same, once the folder is open
//   bool wantFile(const QString& name, const struct stat&)
//   void enter(const QString& name), void leave()      -- around a folder's entries
//   void file(int dir, const QString& name, const QString& key, const struct stat&)
// A visitor may also provide
//   void listedFile(int dir, const char* raw, const QString& name, const QString& key)
// for entries that the listing gives as regular files: they are not looked at here, and the
// visitor takes each for a file() only once its own lstat says it is a regular file that
// wantFile() takes (a visitor that does that work on other threads saves the walk one call a file).
// Or, the same with the folder's prefix in place of the key (prefix + name), for a visitor that
// makes the key only when it needs one:
//   void listedFileIn(int dir, const char* raw, const QString& name, const QString& prefix)
// Folders are visited at their place in the listing (file-system order, no sorting).
template <typename Visitor>
void walk(int dir, const QString& prefix, int depth, Visitor& v) {
    SafeFs::DirList list(dir);
    const char* raw = nullptr;
    QString name;
    unsigned char type = DT_UNKNOWN;
    while (list.next(raw, name, type)) {
        if (v.skipName(name))
            continue;
        if constexpr (requires { v.listedFileIn(dir, raw, name, prefix); }) {
            if (type == DT_REG) {
                v.listedFileIn(dir, raw, name, prefix);
                continue;
            }
            if (type != DT_DIR && type != DT_UNKNOWN)
                continue;
        } else if constexpr (requires { v.listedFile(dir, raw, name, prefix + name); }) {
            if (type == DT_REG) {
                v.listedFile(dir, raw, name, prefix + name);
                continue;
            }
            // Neither a folder nor a regular file, as the listing tells: never recorded.
            if (type != DT_DIR && type != DT_UNKNOWN)
                continue;
        }
        struct stat st;
        if (!SafeFs::statAt(dir, raw, st))
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (!v.wantDir(name, depth + 1))
                continue;
            SafeFs::Fd sub(::openat(dir, raw, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub || !v.wantOpenDir(sub.get()))
                continue;
            v.enter(name);
            walk(sub.get(), prefix + name + QLatin1Char('/'), depth + 1, v);
            v.leave();
        } else if (S_ISREG(st.st_mode) && v.wantFile(name, st)) {
            v.file(dir, name, prefix + name, st);
        }
    }
}

// A Python virtual environment (whatever its name): installed dependencies, like node_modules.
// Python itself knows one by the pyvenv.cfg at its top.
inline bool isVirtualEnv(int dir) {
    struct stat st;
    return ::fstatat(dir, "pyvenv.cfg", &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The names the walks pass over, folder or file, at any level; the walks that use them are the
// project walks (checkpoints, change summaries, the prompt context: isSkippedName) and the export
// (Exporter::skipDirs).
// What package managers install, caches and version control: no walk looks into them.
inline constexpr std::array<std::u16string_view, 5> kToolNames = {u"node_modules", u".git", u".cache", u".next",
                                                                  u"__pycache__"};
// Build output: the project walks leave it out (a build makes it again, and it is not the agents'
// work to review or roll back), while the export keeps it on purpose, since a shared project goes
// with its built result (as the share page tells the user).
inline constexpr std::array<std::u16string_view, 3> kBuildOutputNames = {u"out", u"release", u"dist"};
// Our own folder of checkpoints and notes. The project walks never enter it, being hidden; the
// export names it besides its rule for hidden entries, so that no change there can ship it.
inline constexpr std::u16string_view kOwnDataName = u".tessarvelon";

// The first characters of the names isSkippedName takes (ASCII), for its cheap first test.
inline constexpr std::array<bool, 128> kSkippedFirstChars = [] {
    std::array<bool, 128> first{};
    // at(): a name that does not start with ASCII stops the build here.
    for (std::u16string_view n : kToolNames)
        first.at(n.front()) = true;
    for (std::u16string_view n : kBuildOutputNames)
        first.at(n.front()) = true;
    return first;
}();

// The rules of the project walk: the skipped names, no hidden folders and no virtual
// environments, folders down to depth 8, files up to 2,000,000 bytes. Hidden files are recorded, except our own temporary files: a
// write cut off half way must not end up in a checkpoint or a change summary.
bool isSkippedName(const QString& name);

struct ProjectRules {
    bool skipName(const QString& name) const { return isSkippedName(name) || SafeFs::isTempName(name); }
    bool wantDir(const QString& name, int childDepth) const {
        return childDepth <= 8 && !name.startsWith(QLatin1Char('.'));
    }
    bool wantOpenDir(int dir) const { return !isVirtualEnv(dir); }
    bool wantFile(const QString&, const struct stat& st) const { return st.st_size <= 2'000'000; }
    void enter(const QString&) {}
    void leave() {}
};

// Everything that is a regular file, at any depth, hidden entries included.
struct AllFiles {
    bool skipName(const QString&) const { return false; }
    bool wantDir(const QString&, int) const { return true; }
    bool wantOpenDir(int) const { return true; }
    bool wantFile(const QString&, const struct stat&) const { return true; }
    void enter(const QString&) {}
    void leave() {}
};

} // namespace tv::ProjectWalk
