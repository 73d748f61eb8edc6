/*
 * Works out why a project's checkpoints cannot be kept and says so to the user. diagnose checks in
 * a fixed order (the project's .tessarvelon folder, the verification key, a probe write in the
 * data folder, a probe write in the project, then the project's last store error) and returns the
 * first cause found. Raw errno values are sorted into "full" and "not writable" by the two small
 * predicates. whyNoCheckpoint logs that cause with its detail text, checkpointProblemText turns it
 * into a message in either language, and canSignCheckpoints looks at the key alone.
 */
#include "CheckpointProblem.h"

#include "AppPaths.h"
#include "Log.h"
#include "OwnProof.h"
#include "SnapshotStore.h"
#include "Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tv {

namespace {

// Room enough for the smallest checkpoint's files beside its list and manifest.
constexpr qsizetype kProbeBytes = 64 * 1024;

// Quota exhaustion and an over-large file count as no room, the same as a full disk.
bool isFull(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

// A missing folder or path component is grouped with permission and read-only errors, since all of
// them stop a write.
bool isNotWritable(int err) { return err == EACCES || err == EPERM || err == EROFS || err == ENOTDIR || err == ENOENT; }

// Writes a few blocks into `dir` and takes them back. 0 when that worked, else the errno. An
// unnamed file leaves nothing behind even when the process dies in between.
int tryWrite(const QString& dir) {
    const QByteArray native = QFile::encodeName(dir);
    // O_TMPFILE creates a file with no name in the directory, so it leaves nothing behind if the
    // process dies.
    int fd = ::open(native.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    QByteArray named;
    // These errors mean the file system cannot make an unnamed file. The fallback uses a random
    // hex name; O_EXCL never reuses an existing file and O_NOFOLLOW refuses a link.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        named = native + "/.tv-room-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        fd = ::open(named.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (fd < 0)
        return errno;
    const QByteArray block(kProbeBytes, '\0');
    int err = 0;
    qsizetype done = 0;
    // Partial writes are resumed and EINTR is retried. A write that returns zero bytes is taken as
    // ENOSPC, so the loop cannot spin forever.
    while (done < block.size()) {
        const ssize_t n = ::write(fd, block.constData() + done, size_t(block.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    // fsync forces the blocks out, so a lack of room that is only reported at flush still counts
    // as a failure.
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    ::close(fd);
    // named is set only on the fallback path, and that file is removed once it is closed.
    if (!named.isEmpty())
        ::unlink(named.constData());
    if (err == 0) {
        // A disk that took the probe into space kept for root is full for everyone else.
        struct statvfs vfs {};
        // f_bavail counts only the blocks that unprivileged users may take.
        if (::statvfs(native.constData(), &vfs) == 0 && vfs.f_bavail == 0)
            err = ENOSPC;
    }
    return err;
}

// An error in neither group gives none, so the caller goes on to the next check.
CheckpointProblem dataFolderProblem(int err) {
    if (isFull(err))
        return CheckpointProblem::dataFolderFull;
    if (isNotWritable(err))
        return CheckpointProblem::dataFolderNotWritable;
    return CheckpointProblem::none;
}

// The first cause found wins. detail may hold the text of an earlier unclassified error even when
// the result is none.
CheckpointProblem diagnose(const QString& cwd, QString& detail) {
    if (!SnapshotStore::canKeep(cwd))
        return CheckpointProblem::notPlainFolder;
    if (const std::optional<OwnProof::Unusable> key = OwnProof::unusable()) {
        detail = key->reason;
        if (key->kind == OwnProof::Unusable::Kind::unreadable)
            return CheckpointProblem::noSecret;
        return dataFolderProblem(key->err);
    }
    // For example, EROFS gives dataFolderNotWritable and stops here. EIO maps to none, so the
    // checks continue while detail keeps "data folder: …".
    if (const int err = tryWrite(AppPaths::root()); err != 0) {
        detail = QStringLiteral("data folder: ") + QString::fromLocal8Bit(::strerror(err));
        if (const CheckpointProblem p = dataFolderProblem(err); p != CheckpointProblem::none)
            return p;
    }
    // The checkpoint folder when there is one (it may be another mount), else the project.
    const QString kept = cwd + QStringLiteral("/.tessarvelon");
    // A link or a non-folder at .tessarvelon is not probed; the project folder is probed instead.
    const QString where = QFileInfo(kept).isDir() && !QFileInfo(kept).isSymLink() ? kept : cwd;
    // Only a full disk is reported for the project; a project that cannot be written gives no
    // cause here.
    if (const int err = tryWrite(where); err != 0) {
        detail = QStringLiteral("project: ") + QString::fromLocal8Bit(::strerror(err));
        if (isFull(err))
            return CheckpointProblem::projectDiskFull;
    }
    // The probe fits where a large file of the project did not: the capture itself knows.
    if (const int err = SnapshotStore::lastStoreError(cwd); isFull(err)) {
        detail = QStringLiteral("project, storing a file: ") + QString::fromLocal8Bit(::strerror(err));
        return CheckpointProblem::projectDiskFull;
    }
    return CheckpointProblem::none;
}

} // namespace

QString checkpointProblemText(CheckpointProblem problem, Lang lang) {
    switch (problem) {
    case CheckpointProblem::none: return {};
    case CheckpointProblem::notPlainFolder:
        return pick(
            lang,
            QStringLiteral("⚠️ 这个项目里的 .tessarvelon 不是普通文件夹，无法保存检查点。"),
            QStringLiteral("⚠️ This project's .tessarvelon is not a plain folder, so no checkpoints can be kept."));
    case CheckpointProblem::noSecret:
        return pick(
            lang,
            QStringLiteral(
                "⚠️ 无法读取本机的校验密钥，之前的检查点和项目记忆暂时无法确认，本次不会保存检查点。"),
            QStringLiteral("⚠️ This computer's verification key can't be read, so earlier checkpoints and project "
                           "notes can't be confirmed and no checkpoints are kept this time."));
    case CheckpointProblem::dataFolderNotWritable: {
        const QString dir = isolated(QDir::toNativeSeparators(AppPaths::root()));
        return pick(lang,
                    QStringLiteral("⚠️ 无法写入本机的数据文件夹 ") + dir +
                        QStringLiteral("，检查点没有保存。请确认这个文件夹属于你并且可以写入。"),
                    QStringLiteral("⚠️ This computer's data folder ") + dir +
                        QStringLiteral(" can't be written to, so checkpoints are not being kept. Make sure the folder "
                                       "is yours and writable."));
    }
    case CheckpointProblem::dataFolderFull:
        return pick(
            lang,
            QStringLiteral(
                "⚠️ 本机数据文件夹所在的磁盘已满，检查点没有保存。腾出空间后会继续保存。"),
            QStringLiteral("⚠️ The disk that holds this computer's data folder is full, so checkpoints are not "
                           "being kept. They are kept again once there is room."));
    case CheckpointProblem::projectDiskFull:
        return pick(
            lang,
            QStringLiteral(
                "⚠️ 项目所在的磁盘已满，检查点没有保存。腾出空间后会继续保存。"),
            QStringLiteral("⚠️ The project's disk is full, so checkpoints are not being kept. They are kept "
                           "again once there is room."));
    }
    // This is reached only for a value outside the enum's cases.
    return {};
}

CheckpointProblem whyNoCheckpoint(const QString& cwd) {
    QString detail;
    const CheckpointProblem problem = diagnose(cwd, detail);
    // The event is logged for every result, none included.
    Log::event(QStringLiteral("snapshots.unavailable"),
               {{QStringLiteral("problem"), toString(problem)}, {QStringLiteral("detail"), detail}});
    return problem;
}

bool canSignCheckpoints() {
    const std::optional<OwnProof::Unusable> key = OwnProof::unusable();
    // The result is true when there is no key problem, or when the key is unusable for a reason
    // other than being unreadable.
    return !key || key->kind != OwnProof::Unusable::Kind::unreadable;
}

} // namespace tv
