// tessarvelon-supervisor: runs one child process below itself and, on a stop, ends everything
// below it until nothing is left.
//
//   tessarvelon-supervisor PARENT REPORT_FD GRACE_MS KEEP CONTAIN EXE [ARG...]
//
// The application starts every dev-server run, install and command-line agent turn through it
// (ProcessRun). Standard input, output and error are the child's own: they pass through
// untouched.
//
// With CONTAIN "ns" the run gets a PID namespace of its own (and a mount namespace, for its own
// /proc, so that the pids a run's tools see and use are the run's), made by the kernel where
// this user may (as root, or in a user namespace of its own that maps only this user's uid and
// gid): a helper of ours is its first process, its init. Nothing a run starts can leave it; an
// init cannot be stopped or killed from inside; and when the init ends, in any way, the kernel
// kills every process of the namespace. The init is tied to us (PR_SET_PDEATHSIG, and a pipe
// whose end it watches) and to the application (its end of the report channel), and we to the
// application: whichever ends, and also when we are frozen and the application ends, the run
// ends with it, after the grace a stop gives. Where no namespace can be made, and with CONTAIN
// "walk", the supervisor is the child subreaper of its run only: whatever the run starts and
// leaves behind (a setsid server, a daemon's double fork) is reparented to it, so "everything
// below it" is exactly its descendants and "nothing is left" is waitpid's ECHILD.
//
// PARENT is the application's pid: the supervisor ends its run when the application ends
// (PR_SET_PDEATHSIG, and a check that its parent is still that process). REPORT_FD is our end of
// a socket pair with the application, one message per event (the application knows the sender
// of each by the credentials the kernel attaches, so nothing the child writes passes for ours):
//   "contain ns" or "contain walk"   how the run is held, before anything else
//   "pid N"    the child's pid as the application sees it, written before the child runs (so
//              before any of its output)
//   "failed E" the child could not be started: errno E of its execve
//   "exit C"   the child ended: its exit code, or the number of the signal that ended it
// GRACE_MS is the default grace between SIGTERM and SIGKILL. With KEEP "1" the supervisor stays
// while anything below it runs after the child's exit (a dev script that starts its server and
// exits); with "0" the child's exit ends the run: what the child left running (an install's
// detached helper) is stopped like on a stop, and then the supervisor exits.
//
// A SIGTERM stops the run. In a namespace, the init sends every process of it SIGTERM and
// SIGCONT, gives them the grace while they end, then SIGKILLs whatever is left (kill(-1), which
// nothing forks past), reaps it and ends. Without one, every member is frozen (SIGSTOP, walking /proc again until a walk finds none
// still running), sent SIGTERM and SIGCONT, given the grace while it ends, and then whatever is
// left is frozen the same way and sent SIGKILL, walk after walk, until no child is left. A
// SIGTERM sent with sigqueue carries a grace in milliseconds; one during a stop can only shorten
// it. The supervisor exits once nothing is below it.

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
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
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

constexpr int kReportLine = 48;

// One message per event, never one cut short; the application may have gone (EPIPE is ignored).
void sendReport(const char* line, int n) {
    if (n <= 0 || n >= kReportLine)
        return;
    ssize_t rc;
    do
        rc = ::send(g_report, line, size_t(n), MSG_NOSIGNAL);
    while (rc < 0 && errno == EINTR);
}

void report(const char* kind, long long value) {
    if (g_report < 0)
        return;
    char line[kReportLine];
    sendReport(line, std::snprintf(line, sizeof line, "%s %lld\n", kind, value));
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

void reportWord(const char* kind, const char* word) {
    if (g_report < 0)
        return;
    char line[kReportLine];
    sendReport(line, std::snprintf(line, sizeof line, "%s %s\n", kind, word));
}

// Standard input, output and error become the null device: the child's pipes are its own, and we
// hold none of them open.
void dropStdio() {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        for (int fd = 0; fd <= 2; ++fd)
            ::dup2(null, fd);
        if (null > 2)
            ::close(null);
    }
}

// The signal dispositions the child is started with (ours are for the supervisor).
sigset_t g_originalMask;
struct sigaction g_pipeAction {};

// --- A PID namespace of its own -----------------------------------------------------------------

// Like fork, into new namespaces: the child is the first process of its PID namespace.
pid_t cloneInto(unsigned long flags) {
    return pid_t(::syscall(SYS_clone, flags | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
}

bool writeProc(pid_t pid, const char* name, const char* text) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/%s", int(pid), name);
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const size_t n = std::strlen(text);
    const bool ok = ::write(fd, text, n) == ssize_t(n);
    ::close(fd);
    return ok;
}

// The init's end of the pipe whose other end we hold: readable (at its end) once we are gone.
bool peerGone(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// The init's stop: every process of the namespace gets SIGTERM and SIGCONT and the grace while it
// ends; then the init ends, and the kernel kills whatever is left and reaps it.
[[noreturn]] void endNamespace(int graceMs) {
    long long deadline = nowMs() + graceMs;
    ::kill(-1, SIGTERM);
    ::kill(-1, SIGCONT);
    while (!reapAll()) {
        const long long left = deadline - nowMs();
        if (left <= 0)
            break;
        waitSignal(int(std::min(left, 1000LL)), &deadline);
    }
    // What is left is killed at once (nothing forks past a SIGKILL to all), and reaped, so that
    // the child's end is still told.
    ::kill(-1, SIGKILL);
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, __WALL);
        if (pid > 0) {
            if (pid == g_child && !g_childEnded) {
                g_childEnded = true;
                report("exit", WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
            }
            continue;
        }
        if (errno != EINTR)
            break;
    }
    ::_exit(0);
}

// The first process of the run's namespace. `channel` reaches the supervisor ("ready", "failed E",
// "exit C"); `life` is the pipe whose other end the supervisor holds for as long as it lives;
// `app` is the supervisor's end of the report channel, whose other end the application holds
// until the run is over: once that is closed, the application is gone (or done with the run),
// and the run ends, also when the supervisor cannot act on it (stopped from outside, say).
[[noreturn]] void initMain(int channel, int life, int app, int goRead, int execWrite, char** childArgv, bool keep) {
    char byte = 0;
    ssize_t got;
    do
        got = ::read(life, &byte, 1);
    while (got < 0 && errno == EINTR);
    // Our uid and gid are mapped now; from here on the supervisor's end takes us with it.
    if (got != 1)
        ::_exit(1);
    // The supervisor's end, however it comes, is a stop from outside (sender 0, as below).
    ::prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);
    if (peerGone(life))
        ::_exit(1);
    // A /proc of the namespace: the pids a run's tools read there are the ones they signal. The
    // mounts of the system still reach us; ours reach nobody.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0 ||
        ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        ::_exit(2);
    g_report = channel;
    reportWord("ready", "1");
    const pid_t child = ::fork();
    if (child < 0) {
        report("failed", errno);
        ::_exit(127);
    }
    if (child == 0) {
        ::sigprocmask(SIG_SETMASK, &g_originalMask, nullptr);
        ::sigaction(SIGPIPE, &g_pipeAction, nullptr);
        ::setsid();
        // The supervisor learns our pid as it sees it from the credentials of this message.
        ::send(channel, "child\n", 6, MSG_NOSIGNAL);
        char go;
        while (::read(goRead, &go, 1) < 0 && errno == EINTR) {
        }
        ::execv(childArgv[0], childArgv);
        const int error = errno;
        (void)!::write(execWrite, &error, sizeof error);
        ::_exit(127);
    }
    g_child = child;
    ::close(goRead);
    ::close(execWrite);
    dropStdio();
    for (;;) {
        if (reapAll() && g_childEnded)
            ::_exit(0);
        if (g_childEnded && !keep)
            endNamespace(g_defaultGraceMs);
        pollfd p[3] = {{g_signals, POLLIN, 0}, {life, POLLIN, 0}, {app, POLLRDHUP, 0}};
        ::poll(p, 3, -1);
        if (p[1].revents)
            endNamespace(g_defaultGraceMs); // the supervisor is gone: so is the run
        if (p[2].revents & (POLLHUP | POLLRDHUP | POLLERR))
            endNamespace(g_defaultGraceMs);
        if (p[2].revents & POLLNVAL)
            app = -1; // no channel to watch
        signalfd_siginfo si{};
        while (::read(g_signals, &si, sizeof si) == ssize_t(sizeof si))
            // Only the supervisor's stop counts; it comes from outside the namespace (sender 0).
            if (si.ssi_signo == SIGTERM && si.ssi_pid == 0)
                endNamespace(graceOf(si));
    }
}

// One message from the namespace: its text and the pid of its sender as we see it.
struct Message {
    char text[64];
    pid_t sender;
    ssize_t size; // 0: every other end is closed; -1: none now
};

Message receive(int fd, bool wait) {
    Message m{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * 8)];
    iovec iov{m.text, sizeof m.text - 1};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    do
        m.size = ::recvmsg(fd, &msg, (wait ? 0 : MSG_DONTWAIT) | MSG_CMSG_CLOEXEC);
    while (m.size < 0 && errno == EINTR);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET)
            continue;
        if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred cred{};
            std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
            m.sender = cred.pid;
        } else if (c->cmsg_type == SCM_RIGHTS) {
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                ::close(fd);
            }
        }
    }
    if (m.size > 0)
        m.text[m.size] = '\0';
    return m;
}

// What the init reports, passed on to the application: the child's end, or a failed start.
void passOn(const Message& m, pid_t init) {
    if (m.size <= 0 || m.sender != init)
        return;
    long long value = 0;
    if (std::sscanf(m.text, "exit %lld", &value) == 1) {
        g_childEnded = true;
        report("exit", value);
    } else if (std::sscanf(m.text, "failed %lld", &value) == 1) {
        report("failed", value);
    }
}

// Runs the child in a PID namespace of its own, its init below us. -1 when no namespace can be
// made here (nothing was started then); else our exit status.
int runInNamespace(char** childArgv, bool keep) {
    int channel[2] = {-1, -1}, life[2] = {-1, -1}, goPipe[2] = {-1, -1}, execPipe[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0 || ::pipe2(life, O_CLOEXEC) != 0 ||
        ::pipe2(goPipe, O_CLOEXEC) != 0 || ::pipe2(execPipe, O_CLOEXEC) != 0) {
        // The walking supervisor holds the run then, for as long as it lasts: nothing of this
        // attempt stays open in it.
        for (int fd : {channel[0], channel[1], life[0], life[1], goPipe[0], goPipe[1], execPipe[0], execPipe[1]})
            if (fd >= 0)
                ::close(fd);
        return -1;
    }
    const int on = 1;
    ::setsockopt(channel[0], SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    auto closeAll = [&] {
        for (int fd : {channel[0], life[1], goPipe[1], execPipe[0]})
            ::close(fd);
    };
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    // As root the namespaces need nothing more; anyone else makes them in a user namespace of
    // their own, where only their own uid and gid are mapped (to themselves).
    bool user = false;
    pid_t init = cloneInto(CLONE_NEWPID | CLONE_NEWNS);
    if (init < 0) {
        user = true;
        init = cloneInto(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS);
    }
    if (init < 0) {
        for (int fd : {channel[1], life[0], goPipe[0], execPipe[1]})
            ::close(fd);
        closeAll();
        return -1;
    }
    if (init == 0) {
        const int app = g_report;
        ::fcntl(app, F_SETFD, FD_CLOEXEC);
        g_report = -1;
        closeAll();
        initMain(channel[1], life[0], app, goPipe[0], execPipe[1], childArgv, keep);
    }
    for (int fd : {channel[1], life[0], goPipe[0], execPipe[1]})
        ::close(fd);
    auto abandon = [&] {
        ::kill(init, SIGKILL);
        ::waitpid(init, nullptr, __WALL);
        closeAll();
        return -1;
    };
    if (user) {
        char map[64];
        std::snprintf(map, sizeof map, "%u %u 1\n", unsigned(uid), unsigned(uid));
        if (!writeProc(init, "uid_map", map) || !writeProc(init, "setgroups", "deny"))
            return abandon();
        std::snprintf(map, sizeof map, "%u %u 1\n", unsigned(gid), unsigned(gid));
        if (!writeProc(init, "gid_map", map))
            return abandon();
    }
    if (::write(life[1], "1", 1) != 1)
        return abandon();
    // "ready" once the init has its /proc; its end before that: no namespace here after all.
    for (;;) {
        const Message m = receive(channel[0], true);
        if (m.size <= 0)
            return abandon();
        if (m.sender == init && std::strncmp(m.text, "ready", 5) == 0)
            break;
    }
    reportWord("contain", "ns");
    // The child's pid, from the credentials of its first message; or the init's word that it
    // could not fork.
    pid_t child = 0;
    while (child == 0) {
        const Message m = receive(channel[0], true);
        if (m.size <= 0)
            break;
        if (m.sender == init)
            passOn(m, init);
        else if (m.sender > 0 && std::strncmp(m.text, "child", 5) == 0)
            child = m.sender;
    }
    if (child == 0) {
        ::waitpid(init, nullptr, __WALL);
        closeAll();
        return 127;
    }
    g_child = child;
    report("pid", child);
    ::close(goPipe[1]);
    goPipe[1] = -1;
    int execError = 0;
    ssize_t got;
    do
        got = ::read(execPipe[0], &execError, sizeof execError);
    while (got < 0 && errno == EINTR);
    if (got == ssize_t(sizeof execError)) {
        // The init reports the child's end, which says nothing more; the run is over.
        ::kill(init, SIGKILL);
        ::waitpid(init, nullptr, __WALL);
        report("failed", execError);
        closeAll();
        return 127;
    }
    dropStdio();

    bool stopping = false;
    bool channelOpen = true;
    long long deadline = 0;
    auto beginStop = [&](int graceMs) {
        if (!stopping || nowMs() + graceMs + 1000 < deadline) {
            sigval value{};
            value.sival_int = graceMs;
            ::sigqueue(init, SIGTERM, value);
            deadline = nowMs() + graceMs + 1000;
        }
        stopping = true;
    };
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(init, &status, WNOHANG | __WALL);
        if (ended == init) {
            // What it said before it ended is still queued.
            for (Message m = receive(channel[0], false); m.size > 0; m = receive(channel[0], false))
                passOn(m, init);
            closeAll();
            // An init killed from outside ended the run with it, as it should; the application
            // is told by our own end.
            if (WIFSIGNALED(status) && !stopping)
                ::kill(::getpid(), SIGKILL);
            return 0;
        }
        int timeout = -1;
        if (stopping) {
            const long long left = deadline - nowMs();
            if (left <= 0) {
                ::kill(init, SIGKILL); // the kernel ends the rest of the namespace with it
                timeout = 10;
            } else {
                timeout = int(std::min(left, 1000LL));
            }
        }
        pollfd p[2] = {{g_signals, POLLIN, 0}, {channel[0], POLLIN, 0}};
        ::poll(p, channelOpen ? 2 : 1, timeout);
        if (channelOpen && p[1].revents) {
            Message m = receive(channel[0], false);
            for (; m.size > 0; m = receive(channel[0], false))
                passOn(m, init);
            // Every end of the init's is closed: it is ending, and its SIGCHLD comes.
            channelOpen = m.size != 0;
        }
        signalfd_siginfo si{};
        while (::read(g_signals, &si, sizeof si) == ssize_t(sizeof si)) {
            if (si.ssi_signo == SIGTERM)
                beginStop(graceOf(si));
            else if (si.ssi_signo == SIGHUP && ::getppid() != g_parent)
                beginStop(g_defaultGraceMs);
        }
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
    if (argc < 7 || !parseInt(argv[1], parent) || !parseInt(argv[2], reportFd) || !parseInt(argv[3], grace) ||
        (std::strcmp(argv[4], "0") != 0 && std::strcmp(argv[4], "1") != 0) ||
        (std::strcmp(argv[5], "ns") != 0 && std::strcmp(argv[5], "walk") != 0) || parent <= 1 || reportFd < 0 ||
        reportFd > INT_MAX || grace < 0 || grace > INT_MAX) {
        std::fprintf(stderr, "usage: %s PARENT REPORT_FD GRACE_MS KEEP(0|1) CONTAIN(ns|walk) EXE [ARG...]\n", argv[0]);
        return 125;
    }
    g_parent = pid_t(parent);
    g_report = int(reportFd);
    g_defaultGraceMs = int(grace);
    const bool keep = argv[4][0] == '1';
    const bool contain = std::strcmp(argv[5], "ns") == 0;
    char** childArgv = argv + 6;
    // The child must not hold our end of the report channel.
    ::fcntl(g_report, F_SETFD, FD_CLOEXEC);
    // A report to an application that has closed its end must not end us; the child gets the
    // disposition we were started with.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &g_pipeAction);

    // Signals come through a descriptor, one at a time, between the steps below. SIGINT and
    // SIGQUIT are the application's to obey, not ours: a terminal's Ctrl+C goes to it.
    sigset_t handled;
    sigemptyset(&handled);
    for (int sig : {SIGCHLD, SIGTERM, SIGHUP, SIGINT, SIGQUIT})
        sigaddset(&handled, sig);
    ::sigprocmask(SIG_BLOCK, &handled, &g_originalMask);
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

    if (contain)
        if (const int rc = runInNamespace(childArgv, keep); rc >= 0)
            return rc;
    reportWord("contain", "walk");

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
        ::sigprocmask(SIG_SETMASK, &g_originalMask, nullptr);
        ::sigaction(SIGPIPE, &g_pipeAction, nullptr);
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

    dropStdio();

    for (;;) {
        if (reapAll() && g_childEnded)
            return 0;
        if (g_childEnded && !keep) {
            // What the child left running ends with it.
            stop(g_defaultGraceMs);
            reapAll();
            return 0;
        }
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
