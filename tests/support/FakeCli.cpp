/*
 * Generates a Python script that stands in for two command-line tools and installs it twice in a
 * temporary bin folder, under each tool name, with a shebang naming the found interpreter and a
 * STATE line naming the shared state folder. The test and every running fake meet only through
 * files in that folder: queue.json holds the pending replies, calls.jsonl gets one JSON line per
 * call, "terminated" collects SIGTERM markers, and loggedin-<tool> marks a logged-in tool. Queue
 * edits on both sides take an exclusive flock on the "lock" file. The constructor must leave
 * isValid() true before push, calls or the other readers mean anything; the static builders only
 * format single JSON lines for stdoutLines.
 */
#include "FakeCli.h"
#include "ProcessGroup.h"

#include "ProcStat.h"
#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

namespace tv::test {

namespace {

// Each run takes the next call number and the first matching queued reply in one locked step, logs
// the call, then acts in a fixed order: delay, files, stdout lines with their pauses, raw stdout,
// stderr, login state, hang or hold, exit. A reply's times counts down in the queue file: times 2
// is stored back as 1 after the first match and removed after the second, while times 0 fails the
// times > 0 test and stays for good. Without a match the built-in defaults answer, and anything
// they do not know gets exit code 2.
const char* const kScript = R"PY(
# Stand-in for the "claude" and "codex" command-line tools in tests. Installed under both names;
# the name it runs under says which tool it plays. STATE is the folder it shares with the test.
import fcntl, json, os, signal, sys, time

TOOL = os.path.basename(sys.argv[0])
ARGS = sys.argv[1:]
# The command as the real tool reads it: claude takes its global options before a subcommand.
COMMAND = ARGS[2:] if TOOL == "claude" and ARGS[:1] == ["--setting-sources"] else ARGS
CALL = [0]
IGNORE_TERM = [False]


def state(name):
    return os.path.join(STATE, name)


class Locked:
    def __enter__(self):
        self.f = open(state("lock"), "a")
        fcntl.flock(self.f, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        fcntl.flock(self.f, fcntl.LOCK_UN)
        self.f.close()


def on_term(signum, frame):
    with open(state("terminated"), "a") as f:
        f.write("%d %d\n" % (CALL[0], os.getpid()))
    if not IGNORE_TERM[0]:
        os._exit(143)


signal.signal(signal.SIGTERM, on_term)


def clean(text):
    return text.encode("utf-8", "surrogateescape").decode("utf-8", "replace")


def is_turn():
    if TOOL == "claude":
        return "-p" in ARGS
    return ARGS[:1] == ["exec"]


def after(flag):
    if flag in ARGS:
        i = ARGS.index(flag)
        if i + 1 < len(ARGS):
            return ARGS[i + 1]
    return None


def logged_in():
    return os.path.exists(state("loggedin-" + TOOL))


def set_logged_in(on):
    if on:
        open(state("loggedin-" + TOOL), "a").close()
    elif logged_in():
        os.remove(state("loggedin-" + TOOL))


def matches(reply, stdin_text):
    if reply.get("tool") and reply["tool"] != TOOL:
        return False
    for a in reply.get("whenArgs", []):
        if a not in ARGS:
            return False
    want = reply.get("whenStdin")
    return not want or want in stdin_text


def take_reply(stdin_text):
    with Locked():
        n = 1
        if os.path.exists(state("count")):
            n = int(open(state("count")).read() or "0") + 1
        with open(state("count"), "w") as f:
            f.write(str(n))
        CALL[0] = n
        queue = []
        if os.path.exists(state("queue.json")):
            queue = json.load(open(state("queue.json"), encoding="utf-8"))
        chosen = None
        for i, reply in enumerate(queue):
            if matches(reply, stdin_text):
                chosen = dict(reply)
                times = reply.get("times", 1)
                if times > 0:
                    if times == 1:
                        del queue[i]
                    else:
                        reply["times"] = times - 1
                    with open(state("queue.json.tmp"), "w", encoding="utf-8") as f:
                        json.dump(queue, f, ensure_ascii=False)
                    os.replace(state("queue.json.tmp"), state("queue.json"))
                break
        # Decided before the call is logged: a test may send SIGTERM as soon as it sees the call.
        IGNORE_TERM[0] = bool((chosen or {}).get("ignoreTerm"))
        entry = {
            "n": n, "tool": TOOL, "args": [clean(a) for a in ARGS], "stdin": stdin_text,
            "cwd": clean(os.getcwd()), "pid": os.getpid(), "pgid": os.getpgid(0),
            "pidns": os.readlink("/proc/self/ns/pid"),
            "env": {clean(k): clean(v) for k, v in os.environ.items()},
        }
        with open(state("calls.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")
        return n, chosen


def default_reply(n):
    if TOOL == "claude":
        if COMMAND[:2] == ["auth", "status"]:
            if logged_in():
                return {"stdout": [dump({"loggedIn": True, "email": "fake@tessarvelon.test",
                                               "authMethod": "claude.ai"})]}
            return {"stdout": [dump({"loggedIn": False})], "exit": 1}
        if COMMAND[:2] == ["auth", "login"]:
            return {"stdout": ["Opening your browser to sign in.",
                               "If it did not open, visit: https://login.fake.test/claude?call=%d" % n],
                    "setLoggedIn": True}
        if "-p" in ARGS:
            session = after("--resume") or "fake-session-%d" % n
            return {"stdout": [dump({"type": "result", "result": "fake claude answer",
                                           "session_id": session, "is_error": False})]}
    elif TOOL == "codex":
        if ARGS[:2] == ["login", "status"]:
            if logged_in():
                return {"stderr": "Logged in using ChatGPT\n"}
            return {"stderr": "Not logged in\n", "exit": 1}
        if ARGS[:1] == ["login"]:
            return {"stdout": ["Starting local login server on http://localhost:1455.",
                               "If your browser did not open, navigate to this URL to authenticate:",
                               "https://login.fake.test/codex?call=%d" % n],
                    "setLoggedIn": True}
        if ARGS[:1] == ["exec"]:
            thread = ARGS[2] if ARGS[1:2] == ["resume"] and len(ARGS) > 2 else "fake-thread-%d" % n
            return {"stdout": [dump({"type": "thread.started", "thread_id": thread}),
                               dump({"type": "item.completed",
                                           "item": {"type": "agent_message", "text": "fake codex answer"}})]}
    return {"stderr": "fake %s: unrecognised arguments: %s\n" % (TOOL, " ".join(ARGS)), "exit": 2}


def dump(obj):
    return json.dumps(obj, ensure_ascii=False, separators=(",", ":"))


def pause(ms):
    end = time.monotonic() + ms / 1000.0
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return
        time.sleep(min(left, 0.05))


def out(stream, text):
    try:
        stream.write(text)
        stream.flush()
    except (BrokenPipeError, OSError):
        pass


def main():
    stdin_text = ""
    if is_turn():
        stdin_text = clean(sys.stdin.buffer.read().decode("utf-8", "surrogateescape"))
    n, reply = take_reply(stdin_text)
    reply = reply or default_reply(n)
    IGNORE_TERM[0] = bool(reply.get("ignoreTerm"))
    pause(reply.get("delayMs", 0))
    for rel, content in reply.get("files", {}).items():
        target = os.path.join(os.getcwd(), rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w", encoding="utf-8") as f:
            f.write(content)
    for line in reply.get("stdout", []):
        out(sys.stdout, line + "\n")
        pause(reply.get("lineDelayMs", 0))
    out(sys.stdout, reply.get("stdoutRaw", ""))
    out(sys.stderr, reply.get("stderr", ""))
    if "setLoggedIn" in reply:
        set_logged_in(bool(reply["setLoggedIn"]))
    if reply.get("hang"):
        # Short naps: a signal that lands just before a long sleep starts would wait for its end,
        # because Python runs signal handlers only between bytecodes.
        while True:
            time.sleep(0.05)
    pause(reply.get("holdMs", 0))
    sys.exit(int(reply.get("exit", 0)))


main()
)PY";

// Looks in /usr/bin first and only then on the search path; an empty result makes the constructor
// leave the fake invalid.
QString pythonInterpreter() {
    // The system interpreter first: version-manager shims need their own environment.
    QString found = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(QStringLiteral("python3"));
    return found;
}

// Makes a double-quoted Python literal for the STATE line. Backslashes are doubled before quotes
// are escaped, so the backslash added for a quote is not doubled again: a"b becomes "a\"b",
// whereas the reverse order would give "a\\"b" and end the literal early.
QString pyString(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

// Serialises queue edits with the fakes' own lock.
class StateLock {
public:
    // Creates the lock file if needed and blocks until the exclusive lock is free; it is the same
    // file the script's Locked class locks, so a push never interleaves with a fake taking its
    // reply. If open fails, no lock is taken and the destructor does nothing.
    explicit StateLock(const QString& path) {
        m_fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_RDWR, 0644);
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~StateLock() {
        if (m_fd >= 0) {
            ::flock(m_fd, LOCK_UN);
            ::close(m_fd);
        }
    }

private:
    // -1 means no descriptor and no lock to release.
    int m_fd = -1;
};

// A missing or unreadable file reads as empty, which push turns into an empty queue and calls()
// into no calls.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The keys are the ones the script reads. tool, whenArgs and whenStdin are left out when empty, so
// matches() sees no condition; setLoggedIn is left out when unset, because the script changes the
// login state whenever the key is present, even for false.
QJsonObject toObject(const FakeReply& r) {
    QJsonObject o;
    if (!r.tool.isEmpty())
        o.insert("tool", r.tool);
    if (!r.whenArgs.isEmpty())
        o.insert("whenArgs", QJsonArray::fromStringList(r.whenArgs));
    if (!r.whenStdin.isEmpty())
        o.insert("whenStdin", r.whenStdin);
    o.insert("times", r.times);
    o.insert("delayMs", r.delayMs);
    QJsonObject files;
    for (auto it = r.files.cbegin(); it != r.files.cend(); ++it)
        files.insert(it.key(), it.value());
    o.insert("files", files);
    o.insert("stdout", QJsonArray::fromStringList(r.stdoutLines));
    o.insert("lineDelayMs", r.lineDelayMs);
    o.insert("stdoutRaw", r.stdoutRaw);
    o.insert("stderr", r.stderrText);
    if (r.setLoggedIn)
        o.insert("setLoggedIn", *r.setLoggedIn);
    o.insert("hang", r.hang);
    o.insert("holdMs", r.holdMs);
    o.insert("ignoreTerm", r.ignoreTerm);
    o.insert("exit", r.exitCode);
    return o;
}

// Compact output keeps each built value on one line, as stdoutLines needs.
QString compact(const QJsonObject& o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

} // namespace

// Returns early, leaving m_valid false, when the temporary folder could not be made or no
// interpreter was found.
FakeCli::FakeCli() {
    const QString python = pythonInterpreter();
    if (!m_dir.isValid() || python.isEmpty())
        return;
    QDir().mkpath(binDir());
    QDir().mkpath(statePath(QString()));
    // -S -E: no site packages and no PYTHON* variables, so the fakes start fast and alike everywhere.
    const QByteArray text =
        "#!" + QFile::encodeName(python) + " -SE\nSTATE = " + pyString(statePath(QString())).toUtf8() + "\n" + kScript;
    // Set before the loop and cleared by any tool whose script cannot be written in full; the loop
    // carries on, so the other tool is still installed.
    m_valid = true;
    for (const QString& tool : {QStringLiteral("claude"), QStringLiteral("codex")}) {
        QFile f(executable(tool));
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) {
            m_valid = false;
            continue;
        }
        // Owner read, write and execute; group and others read and execute, so the search path can
        // run it.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                         QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                         QFileDevice::ExeOther);
        // Makes the default status answers report logged in until a test says otherwise.
        setLoggedIn(tool, true);
    }
}

QString FakeCli::binDir() const { return m_dir.path() + QStringLiteral("/bin"); }

// With an empty name this is the state folder with a trailing slash, the form written into the
// script's STATE line.
QString FakeCli::statePath(const QString& name) const { return m_dir.path() + QStringLiteral("/state/") + name; }

// Only the executable goes; the state folder, queue and log stay as they are.
void FakeCli::uninstall(const QString& tool) { QFile::remove(executable(tool)); }

// Read, append and rewrite all happen under the lock, so a fake removing a used-up reply at the
// same moment cannot lose this one or bring a removed one back.
void FakeCli::push(const FakeReply& reply) {
    StateLock lock(statePath(QStringLiteral("lock")));
    QJsonArray queue = QJsonDocument::fromJson(readAll(statePath(QStringLiteral("queue.json")))).array();
    queue.append(toObject(reply));
    QFile f(statePath(QStringLiteral("queue.json")));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(QJsonDocument(queue).toJson(QJsonDocument::Compact));
}

// The marker's existence is the whole login state: opening for writing creates an empty file, and
// the script only checks that it exists.
void FakeCli::setLoggedIn(const QString& tool, bool loggedIn) {
    const QString marker = statePath(QStringLiteral("loggedin-") + tool);
    if (loggedIn) {
        QFile f(marker);
        f.open(QIODevice::WriteOnly);
    } else {
        QFile::remove(marker);
    }
}

// The log is read whole on each call. The empty text after the last line feed, and any line a fake
// is still writing, parse to an empty object and are skipped.
QList<FakeCall> FakeCli::calls() const {
    QList<FakeCall> out;
    const QList<QByteArray> lines = readAll(statePath(QStringLiteral("calls.jsonl"))).split('\n');
    for (const QByteArray& line : lines) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.isEmpty())
            continue;
        FakeCall c;
        c.n = o.value("n").toInt();
        c.tool = o.value("tool").toString();
        for (const QJsonValue& a : o.value("args").toArray())
            c.args << a.toString();
        c.input = o.value("stdin").toString();
        c.cwd = o.value("cwd").toString();
        const QJsonObject env = o.value("env").toObject();
        for (auto it = env.constBegin(); it != env.constEnd(); ++it)
            c.env.insert(it.key(), it.value().toString());
        // As seen here: the tool may run in a PID namespace of its own.
        const QByteArray ns = o.value("pidns").toString().toUtf8();
        // The logged id is as the tool saw it; it goes to hostPid together with the text of the
        // tool's PID namespace link.
        c.pid = hostPid(QByteArray::number(o.value("pid").toInteger()) + ' ' + ns);
        c.pgid = hostPid(QByteArray::number(o.value("pgid").toInteger()) + ' ' + ns);
        out << c;
    }
    return out;
}

// Polls calls(), so the log is read again on every check.
bool FakeCli::waitForCalls(int count, int timeoutMs) const {
    return waitFor([&] { return calls().size() >= count; }, timeoutMs);
}

// Each marker line is "<call number> <pid>" and only the number is kept. A SIGTERM that lands
// before the fake has taken its call number writes 0.
QList<int> FakeCli::terminated() const {
    QList<int> out;
    for (const QByteArray& line : readAll(statePath(QStringLiteral("terminated"))).split('\n'))
        if (!line.trimmed().isEmpty())
            out << line.split(' ').value(0).toInt();
    return out;
}

// Delegates to ProcessGroup.
bool FakeCli::processAlive(qint64 pid) { return ProcessGroup::processAlive(pid); }

// session_id and error appear only when given, so a test can build an envelope that lacks them.
QString FakeCli::claudeEnvelope(const QString& result, const std::optional<QString>& sessionId, bool isError,
                                const std::optional<QString>& error) {
    QJsonObject o{{"type", "result"}, {"result", result}, {"is_error", isError}};
    if (sessionId)
        o.insert("session_id", *sessionId);
    if (error)
        o.insert("error", *error);
    return compact(o);
}

// The same line shape as the built-in default's first line for a turn.
QString FakeCli::codexThreadStarted(const QString& threadId) {
    return compact({{"type", "thread.started"}, {"thread_id", threadId}});
}

QString FakeCli::codexMessage(const QString& text) {
    return compact({{"type", "item.completed"}, {"item", QJsonObject{{"type", "agent_message"}, {"text", text}}}});
}

// For example, phase "started", type "command_execution" and command "ls" give a line with
// "type":"item.started" and an item holding that type and "command":"ls"; without a command the
// item has only its type.
QString FakeCli::codexItem(const QString& phase, const QString& type, const std::optional<QString>& command) {
    QJsonObject item{{"type", type}};
    if (command)
        item.insert("command", *command);
    return compact({{"type", QStringLiteral("item.") + phase}, {"item", item}});
}

QString FakeCli::codexError(const QString& message) { return compact({{"type", "error"}, {"message", message}}); }

} // namespace tv::test
