/*
 * Finds the user's login-shell environment, builds a search path from it and looks programs up on
 * that path. loginEnv() and path() fill one process-wide cache under a single mutex, so the slow
 * shell run happens at most once per process and concurrent first callers wait for it. path()
 * reaches the environment through loginEnvLocked so the mutex is taken only once. Values set by
 * overrideForTesting take precedence over computed ones. The lower steps (choosing the shell,
 * running it, parsing, merging, lookup) are free functions that take their inputs as arguments.
 */
#include "PathResolver.h"

#include "LineSplitter.h"
#include "ProcessGroup.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace tv::PathResolver {

namespace {

// login and path stay empty until first computed; an override, when set, is returned in place of
// its computed value.
struct Cache {
    QMutex mutex;
    std::optional<EnvMap> login;
    std::optional<QString> path;
    std::optional<EnvMap> loginOverride;
    std::optional<QString> pathOverride;
};

Cache& cache() {
    static Cache c;
    return c;
}

// Both with the cache's mutex held.
const EnvMap& loginEnvLocked(Cache& c) {
    if (c.loginOverride)
        return *c.loginOverride;
    // A shell that could not run still leaves an empty map here, so it is not tried again in this
    // process.
    if (!c.login) {
        const QByteArray out = loginShellOutput(loginShell());
        c.login = parseEnvOutput(out);
    }
    return *c.login;
}

QString passwordDatabaseShell() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system sets no limit; 16384 bytes are used then.
    std::vector<char> buf(size > 0 ? size_t(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    // Any lookup failure, a missing entry or a null shell field gives "", which sends loginShell()
    // on to "/bin/sh".
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_shell)
        return {};
    return QString::fromLocal8Bit(found->pw_shell);
}

} // namespace

EnvMap loginEnv() {
    Cache& c = cache();
    QMutexLocker lock(&c.mutex);
    return loginEnvLocked(c);
}

std::optional<EnvMap> loginEnvIfKnown() {
    Cache& c = cache();
    // The mutex is held while the login shell runs.
    if (!c.mutex.tryLock())
        return std::nullopt;
    std::optional<EnvMap> known = c.loginOverride ? c.loginOverride : c.login;
    c.mutex.unlock();
    return known;
}

QString path() {
    Cache& c = cache();
    QMutexLocker lock(&c.mutex);
    if (c.pathOverride)
        return *c.pathOverride;
    if (!c.path) {
        // Example: login "/a:/b", application "/b:/c" and the fallbacks give
        // "/a:/b:/c:/opt/homebrew/bin:…".
        const EnvMap& login = loginEnvLocked(c);
        c.path = mergePath(login.value(QStringLiteral("PATH")), qEnvironmentVariable("PATH"),
                           fallbackDirs(QDir::homePath()));
    }
    return *c.path;
}

std::optional<QString> resolve(const QString& name) {
    // Names holding "/" skip path(), so they never start the login shell.
    if (name.contains(QLatin1Char('/')))
        return resolveIn(QString(), name);
    return resolveIn(path(), name);
}

QString loginShell() {
    const QString fromEnv = qEnvironmentVariable("SHELL");
    if (!fromEnv.isEmpty())
        return fromEnv;
    const QString fromDb = passwordDatabaseShell();
    if (!fromDb.isEmpty())
        return fromDb;
    return QStringLiteral("/bin/sh");
}

QByteArray loginShellOutput(const QString& shell, const QString& command, int deadlineMs, int killGraceMs) {
    // One deadline covers both the start and the run; each wait gets at least 1 ms even once it
    // has expired.
    const QDeadlineTimer deadline(deadlineMs);
    QProcess proc;
    proc.setProgram(shell);
    proc.setArguments({QStringLiteral("-ilc"), command});
    proc.setStandardInputFile(QProcess::nullDevice());
    proc.setStandardErrorFile(QProcess::nullDevice());
    // Its own session: an interactive shell can then neither take over the terminal the
    // application was started from nor leave anything behind that a group kill misses.
    proc.setChildProcessModifier(&ProcessGroup::becomeGroupLeader);
    proc.start(QIODevice::ReadOnly);
    if (!proc.waitForStarted(int(std::max<qint64>(deadline.remainingTime(), 1))))
        return {};
    // After setsid in becomeGroupLeader, the shell's pid is also its process group id, which the
    // signals below target.
    const qint64 pgid = proc.processId();
    // QProcess ends the wait when the shell exits, even while something it started keeps the
    // pipe open.
    if (!proc.waitForFinished(int(std::max<qint64>(deadline.remainingTime(), 1)))) {
        ProcessGroup::signal(pgid, SIGTERM);
        if (!proc.waitForFinished(killGraceMs)) {
            // An interactive bash ignores SIGTERM.
            ProcessGroup::signal(pgid, SIGKILL);
            proc.kill();
            proc.waitForFinished(1000);
        }
    }
    // Output printed before a timeout is still returned, so a killed shell can yield a partial
    // environment.
    return proc.readAllStandardOutput();
}

EnvMap parseEnv(const QString& text) {
    static const QRegularExpression validName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    EnvMap env;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines without "=" or starting with it; "A=b=c" gives A = "b=c".
        if (eq <= 0)
            continue;
        const QString name = line.left(eq);
        if (!validName.match(name).hasMatch())
            continue;
        env.insert(name, line.mid(eq + 1));
    }
    return env;
}

EnvMap parseEnvOutput(const QByteArray& output) {
    QStringList lines;
    // Splitting the raw bytes first keeps one undecodable line from costing the others.
    for (const QByteArray& line : output.split('\n'))
        if (std::optional<QString> text = LineSplitter::decodeUtf8(line))
            lines << *text;
    return parseEnv(lines.join(QLatin1Char('\n')));
}

QStringList fallbackDirs(const QString& home) {
    return {QStringLiteral("/opt/homebrew/bin"),
            QStringLiteral("/opt/homebrew/sbin"),
            QStringLiteral("/usr/local/bin"),
            home + QStringLiteral("/.local/bin"),
            home + QStringLiteral("/.npm-global/bin"),
            QStringLiteral("/usr/bin"),
            QStringLiteral("/bin"),
            QStringLiteral("/usr/sbin"),
            QStringLiteral("/sbin"),
            QStringLiteral("/snap/bin")};
}

QString mergePath(const QString& loginPath, const QString& appPath, const QStringList& fallback) {
    QStringList dirs;
    QSet<QString> seen;
    auto add = [&](const QString& dir) {
        if (dir.isEmpty() || seen.contains(dir))
            return;
        seen.insert(dir);
        dirs << dir;
    };
    // Empty entries and later repeats are dropped; the first occurrence keeps its place.
    for (const QString& d : loginPath.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        add(d);
    for (const QString& d : appPath.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        add(d);
    for (const QString& d : fallback)
        add(d);
    return dirs.join(QLatin1Char(':'));
}

std::optional<QString> resolveIn(const QString& searchPath, const QString& name) {
    if (name.contains(QLatin1Char('/'))) {
        // A name with "/" but not absolute, such as "./x", is checked against this process's
        // current folder.
        if (isExecutableFile(name))
            return name;
        return std::nullopt;
    }
    if (name.isEmpty())
        return std::nullopt;
    // An empty search path finds nothing.
    for (const QString& dir : searchPath.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // A relative entry ("." or "bin") would name a program inside whatever folder a child
        // runs in, which for project runs is a folder of model-written files.
        if (!QDir::isAbsolutePath(dir))
            continue;
        const QString candidate = dir + QLatin1Char('/') + name;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

bool isExecutableFile(const QString& path) {
    const QFileInfo fi(path);
    return fi.isFile() && fi.isExecutable();
}

void overrideForTesting(const std::optional<EnvMap>& loginEnv, const std::optional<QString>& path) {
    Cache& c = cache();
    QMutexLocker lock(&c.mutex);
    // Clearing an override does not empty the cache, so values computed earlier come back.
    c.loginOverride = loginEnv;
    c.pathOverride = path;
}

} // namespace tv::PathResolver
