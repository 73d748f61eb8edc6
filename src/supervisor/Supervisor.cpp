// tessarvelon-supervisor: runs one child process below itself and, on a stop, ends everything
// below it until nothing is left.
//
//   tessarvelon-supervisor PARENT REPORT_FD GRACE_MS KEEP EXE [ARG...]
//
// The application starts every dev-server run, install and command-line agent turn through it
// (ProcessRun). It is the child subreaper of its run only: whatever the run starts and leaves
// behind (a setsid server, a daemon's double fork) is reparented to it, so "everything below
// it" is exactly its descendants and "nothing is left" is waitpid's ECHILD. Standard input,
// output and error are the child's own: they pass through untouched.
//
// PARENT is the application's pid: the supervisor ends its run when the application ends
// (PR_SET_PDEATHSIG, and a check that its parent is still that process). REPORT_FD is our end of
// a socket pair with the application, one message per event (the application knows the sender
// of each by the credentials the kernel attaches, so nothing the child writes passes for ours):
//   "pid N"    the child's pid, written before the child runs (so before any of its output)
//   "failed E" the child could not be started: errno E of its execve
//   "exit C"   the child ended: its exit code, or the number of the signal that ended it
// GRACE_MS is the default grace between SIGTERM and SIGKILL. With KEEP "1" the supervisor stays
// while anything below it runs after the child's exit (a dev script that starts its server and
// exits); with "0" it exits with the child and leaves what the child left running alone.
//
// A SIGTERM stops the run: every member is frozen (SIGSTOP, walking /proc again until a walk
// finds none still running), sent SIGTERM and SIGCONT, given the grace while it ends, and then
// whatever is left is frozen the same way and sent SIGKILL, walk after walk, until no child is
// left. A SIGTERM sent with sigqueue carries a grace in milliseconds; one during a stop can only
// shorten it. The supervisor exits once nothing is below it.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How many walks a freeze tries before it goes on: a member in uninterruptible sleep stops only
// when it leaves it, which no walk can hurry.
constexpr int kFreezeWalks = 200;

pid_t g_parent = 0;
pid_t g_child = 0;
int g_report = -1;
int g_signals = -1;
bool g_childEnded = false;
int g_defaultGraceMs = 3000;

void report(const char* kind, long long value) {
    if (g_report < 0)
        return;
    char line[48];
    const int n = std::snprintf(line, sizeof line, "%s %lld\n", kind, value);
    // One message per event; the application may have gone (EPIPE is ignored).
    ssize_t rc;
    do
        rc = ::send(g_report, line, size_t(n), MSG_NOSIGNAL);
    while (rc < 0 && errno == EINTR);
}

long long nowMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Reaps every child that has ended; true when no child is left, and so nothing below us.
bool reapAll() {
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG | __WALL);
        if (pid > 0) {
            if (pid == g_child && !g_childEnded) {
                g_childEnded = true;
                report("exit", WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
            }
            continue;
        }
        return pid < 0 && errno == ECHILD;
    }
}

struct Member {
    pid_t pid;
    char state;
    bool live() const { return state != 'Z' && state != 'X'; }
    bool stopped() const { return state == 'T' || state == 't'; }
};

struct Stat {
    pid_t pid;
    pid_t ppid;
    char state;
};

// "pid (comm) state ppid ..."; comm may hold spaces and parentheses.
bool readStat(pid_t pid, Stat& out) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    buf[n] = '\0';
    const char* close = std::strrchr(buf, ')');
    if (!close || close[1] != ' ' || !close[2])
        return false;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(close + 2, "%c %d", &state, &ppid) != 2)
        return false;
    out = {pid, pid_t(ppid), state};
    return true;
}

// The pids /proc lists now. One listing is a snapshot: a process made after it began is only in
// the next one.
bool listPids(std::vector<pid_t>& out) {
    out.clear();
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return false;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (*name < '1' || *name > '9')
            continue;
        char* end = nullptr;
        const long pid = std::strtol(name, &end, 10);
        if (*end == '\0')
            out.push_back(pid_t(pid));
    }
    ::closedir(dir);
    return true;
}

// One walk of /proc: everything below us now. With `freeze`, each member seen running is sent
// SIGSTOP the moment it is seen. A member that forks as fast as it can has moved on by the time
// its entry is read, so the walk lists /proc again and reads what is new, until a listing shows
// no new member: the walk keeps up with it until it is caught. `running` tells whether the walk
// saw one running. Nothing when /proc cannot be read.
std::vector<Member> walk(bool freeze, bool& running) {
    running = false;
    std::vector<Member> out;
    std::unordered_set<pid_t> known{::getpid()};
    std::unordered_set<pid_t> seen;
    std::vector<Stat> rest; // those whose parent was not known yet when they were read
    auto add = [&](const Stat& s) {
        known.insert(s.pid);
        const Member m{s.pid, s.state};
        if (freeze && m.live() && !m.stopped()) {
            ::kill(m.pid, SIGSTOP);
            running = true;
        }
        out.push_back(m);
    };
    std::vector<pid_t> pids;
    for (int listing = 0; listing < kFreezeWalks && listPids(pids); ++listing) {
        const size_t before = out.size();
        for (pid_t pid : pids) {
            Stat s{};
            if (!seen.insert(pid).second || !readStat(pid, s))
                continue;
            if (known.count(s.ppid))
                add(s);
            else
                rest.push_back(s);
        }
        // A child read before its parent (pids wrap around; an orphan's new parent may be younger).
        for (bool grew = true; grew;) {
            grew = false;
            for (Stat& s : rest)
                if (s.pid > 0 && known.count(s.ppid)) {
                    add(s);
                    s.pid = 0;
                    grew = true;
                }
        }
        if (out.size() == before && listing > 0)
            break;
    }
    return out;
}

// Without /proc only the child's own group can be reached.
void signalGroup(int sig) {
    if (g_child > 0 && !g_childEnded)
        ::kill(-g_child, sig);
}

// Freezes everything below us: walks until a walk sees nothing running (or kFreezeWalks have
// passed), so that nothing forks any more. Returns the members of the last walk.
std::vector<Member> freeze() {
    std::vector<Member> found;
    bool running = false;
    for (int n = 0; n < kFreezeWalks; ++n) {
        found = walk(true, running);
        if (!running)
            break;
    }
    if (found.empty())
        signalGroup(SIGSTOP);
    return found;
}

// The grace a SIGTERM asks for: its own when sent with sigqueue, else the default.
int graceOf(const signalfd_siginfo& si) {
    if (si.ssi_code == SI_QUEUE)
        return std::max(0, int(si.ssi_int));
    return g_defaultGraceMs;
}

// Waits up to `ms` for a signal; a SIGTERM that asks for a shorter grace moves the deadline.
void waitSignal(int ms, long long* deadline) {
    pollfd p{g_signals, POLLIN, 0};
    ::poll(&p, 1, std::max(0, ms));
    signalfd_siginfo si{};
    while (::read(g_signals, &si, sizeof si) == ssize_t(sizeof si))
        if (si.ssi_signo == SIGTERM && deadline)
            *deadline = std::min(*deadline, nowMs() + graceOf(si));
}

void stop(int graceMs) {
    long long deadline = nowMs() + graceMs;
    // Everything gets its SIGTERM, also what was forked a moment before it: frozen first, every
    // member of the walk that found none running is sent SIGTERM and then let go on.
    const std::vector<Member> frozen = freeze();
    for (const Member& m : frozen) {
        ::kill(m.pid, SIGTERM);
        ::kill(m.pid, SIGCONT);
    }
    if (frozen.empty()) {
        signalGroup(SIGTERM);
        signalGroup(SIGCONT);
    }
    // The grace: what a SIGTERM handler starts (a helper that saves something) is left its time.
    while (!reapAll()) {
        const long long left = deadline - nowMs();
        if (left <= 0)
            break;
        waitSignal(int(std::min(left, 1000LL)), &deadline);
    }
    // Then SIGKILL to whatever is left, frozen first so that nothing forks past the walk; again
    // and again until no child is left.
    while (!reapAll()) {
        const std::vector<Member> left = freeze();
        for (const Member& m : left)
            ::kill(m.pid, SIGKILL);
        if (left.empty())
            signalGroup(SIGKILL);
        waitSignal(10, nullptr);
    }
}

bool parseInt(const char* text, long long& out) {
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(text, &end, 10);
    return errno == 0 && *end == '\0';
}

} // namespace

int main(int argc, char* argv[]) {
    long long parent = 0, reportFd = 0, grace = 0;
    if (argc < 6 || !parseInt(argv[1], parent) || !parseInt(argv[2], reportFd) || !parseInt(argv[3], grace) ||
        (std::strcmp(argv[4], "0") != 0 && std::strcmp(argv[4], "1") != 0) || parent <= 1 || reportFd < 0 ||
        reportFd > INT_MAX || grace < 0 || grace > INT_MAX) {
        std::fprintf(stderr, "usage: %s PARENT REPORT_FD GRACE_MS KEEP(0|1) EXE [ARG...]\n", argv[0]);
        return 125;
    }
    g_parent = pid_t(parent);
    g_report = int(reportFd);
    g_defaultGraceMs = int(grace);
    const bool keep = argv[4][0] == '1';
    char** childArgv = argv + 5;
    // The child must not hold our end of the report channel.
    ::fcntl(g_report, F_SETFD, FD_CLOEXEC);
    // A report to an application that has closed its end must not end us; the child gets the
    // disposition we were started with.
    struct sigaction ignore{}, pipeAction{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &pipeAction);

    // Signals come through a descriptor, one at a time, between the steps below. SIGINT and
    // SIGQUIT are the application's to obey, not ours: a terminal's Ctrl+C goes to it.
    sigset_t handled, original;
    sigemptyset(&handled);
    for (int sig : {SIGCHLD, SIGTERM, SIGHUP, SIGINT, SIGQUIT})
        sigaddset(&handled, sig);
    ::sigprocmask(SIG_BLOCK, &handled, &original);
    g_signals = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    if (g_signals < 0)
        return 126;
    // SIGHUP when the thread that started us ends; the parent check tells the application's end
    // from that. A parent gone before this line is seen by the check right after it.
    ::prctl(PR_SET_PDEATHSIG, SIGHUP, 0, 0, 0);
    if (::getppid() != g_parent)
        return 0;
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    // A session of our own: a terminal's signals to the application's group never reach the run.
    ::setsid();

    int execPipe[2], goPipe[2];
    if (::pipe2(execPipe, O_CLOEXEC) != 0 || ::pipe2(goPipe, O_CLOEXEC) != 0) {
        report("failed", errno);
        return 127;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        report("failed", errno);
        return 127;
    }
    if (child == 0) {
        ::sigprocmask(SIG_SETMASK, &original, nullptr);
        ::sigaction(SIGPIPE, &pipeAction, nullptr);
        // The child leads a session and process group of its own, as every child of ours does.
        ::setsid();
        // It runs only once its pid has been reported, so the report comes before its output.
        ::close(goPipe[1]);
        char go;
        while (::read(goPipe[0], &go, 1) < 0 && errno == EINTR) {
        }
        ::execv(childArgv[0], childArgv);
        const int error = errno;
        (void)!::write(execPipe[1], &error, sizeof error);
        ::_exit(127);
    }
    g_child = child;
    report("pid", child);
    ::close(goPipe[1]);
    ::close(goPipe[0]);
    ::close(execPipe[1]);
    int execError = 0;
    ssize_t got;
    do
        got = ::read(execPipe[0], &execError, sizeof execError);
    while (got < 0 && errno == EINTR);
    ::close(execPipe[0]);
    if (got == ssize_t(sizeof execError)) {
        ::waitpid(child, nullptr, 0);
        report("failed", execError);
        return 127;
    }

    // The child's pipes are its own: we hold none of them open.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        for (int fd = 0; fd <= 2; ++fd)
            ::dup2(null, fd);
        if (null > 2)
            ::close(null);
    }

    for (;;) {
        if (reapAll() && g_childEnded)
            return 0;
        if (g_childEnded && !keep)
            return 0;
        pollfd p{g_signals, POLLIN, 0};
        ::poll(&p, 1, -1);
        signalfd_siginfo si{};
        while (::read(g_signals, &si, sizeof si) == ssize_t(sizeof si)) {
            if (si.ssi_signo == SIGTERM) {
                stop(graceOf(si));
                reapAll();
                return 0;
            }
            if (si.ssi_signo == SIGHUP && ::getppid() != g_parent) {
                stop(g_defaultGraceMs);
                reapAll();
                return 0;
            }
        }
    }
}
