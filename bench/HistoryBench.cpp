// The history page's store on a folder that holds one very large conversation (500 MB in our
// writer's form): the time of the list and of a search, and the process's peak resident memory
// during each, against a JSON tool (jq, or Python's JSON module where jq is missing) and grep on
// the same file. The idle-loop jitter measured in the same run tells a busy machine from a slow
// program.
//
// Usage: tessarvelon_history_bench [--rounds N] [--mb SIZE] [--keep]

#include "BenchCommon.h"
#include "Conversation.h"
#include "HistoryStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

using namespace tv;

namespace {

// ---------------------------------------------------------------- the fixture

const char* const kWords[] = {
    "const",  "let",   "function",   "return",       "import",  "export", "value",  "index", "state", "props",
    "render", "items", "await",      "async",        "map",     "filter", "=>",     "{",     "}",     "(",
    ")",      "if",    "else",       "for",          "true",    "false",  "null",   "div",   "span",  "button",
    "style",  "color", "margin",     "width",        "user",    "data",   "result", "error", "list",  "count",
    "name",   "title", "\"quoted\"", "path/to/file", "C:\\dir", "页面",   "按钮",   "样式",  "✅",     "tab\there"};

QString messageText(QRandomGenerator& rng, int bytes) {
    QString out;
    out.reserve(bytes + 40);
    int col = 0;
    while (out.size() < bytes) {
        out += QString::fromUtf8(kWords[rng.bounded(static_cast<quint32>(std::size(kWords)))]);
        col += 6;
        if (col > 60 || rng.bounded(10) == 0) {
            out += QLatin1Char('\n');
            col = 0;
        } else {
            out += QLatin1Char(' ');
        }
    }
    return out;
}

// Writes a conversation of about `targetBytes` in our writer's form without ever holding it: the
// header and each message are encoded by the store's own JSON form, one message at a time.
// About one message in 200 holds "Needle". Returns the number of messages.
qint64 writeLargeConversation(const QString& path, const QString& id, qint64 targetBytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    QRandomGenerator rng(7);
    const qint64 t0 = 1'700'000'000'000;
    // The count is in the header, before the messages: the messages are made twice, once to count.
    const auto makeMessage = [&](qint64 i) {
        ChatMessage m;
        m.id = QStringLiteral("m%1").arg(i);
        m.n = i + 1;
        m.role = i % 2 ? Role::claude : Role::user;
        m.kind = MsgKind::text;
        m.lane = i % 3 ? AgentKind::claude : AgentKind::codex;
        m.ts = t0 + i * 1000;
        const int size = i % 2 ? 2000 + static_cast<int>(rng.bounded(14000)) : 100 + static_cast<int>(rng.bounded(400));
        m.text = messageText(rng, size);
        if (rng.bounded(200) == 0)
            m.text.insert(m.text.size() / 2, QStringLiteral(" Needle "));
        if (i % 2 && rng.bounded(4) == 0)
            m.agentName = QStringLiteral("Claude");
        return QJsonDocument(toJson(m).toObject()).toJson(QJsonDocument::Compact);
    };
    qint64 count = 0, bytes = 0;
    while (bytes < targetBytes)
        bytes += makeMessage(count++).size() + 1;

    Session s;
    s.id = id;
    s.projectCwd = QStringLiteral("/home/u/project");
    s.projectName = QStringLiteral("project");
    s.mode = Mode::collab;
    s.title = QStringLiteral("A very long conversation");
    s.createdAt = t0;
    s.updatedAt = t0 + count * 1000;
    s.messageCount = count;
    const QByteArray header = QJsonDocument(toJson(s).toObject()).toJson(QJsonDocument::Compact);
    const qsizetype at = header.indexOf("\"messages\":[]") + qsizetype(std::strlen("\"messages\":["));
    file.write(header.left(at));
    rng.seed(7);
    for (qint64 i = 0; i < count; ++i) {
        if (i > 0)
            file.write(",");
        file.write(makeMessage(i));
    }
    file.write(header.mid(at));
    return file.error() == QFileDevice::NoError ? count : -1;
}

// ---------------------------------------------------------------- measuring

double msSince(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

// A "<key>: N kB" line of /proc/self/status, in MB.
double statusMb(const char* key) {
    const qint64 kb = bench::procStatusKb(key);
    return kb < 0 ? -1 : static_cast<double>(kb) / 1024.0;
}

// Lets the peak resident size start again from the current one.
void resetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

struct Child {
    double ms = -1;
    double peakMb = -1;
};

// Runs a reference tool with its output discarded: its wall time and its peak resident size. The
// size comes from /usr/bin/time around the tool: a child started straight from here would count
// this process's own pages, which it shares until it runs the tool.
Child runTool(QStringList argv) {
    QTemporaryDir scratch;
    const QString report = scratch.path() + QStringLiteral("/rss");
    const bool sized = QFile::exists(QStringLiteral("/usr/bin/time"));
    if (sized)
        argv = QStringList{QStringLiteral("/usr/bin/time"), QStringLiteral("-f"), QStringLiteral("%M"),
                           QStringLiteral("-o"), report} +
               argv;
    bench::QuietCommand command(argv);
    Child c;
    QElapsedTimer t;
    t.start();
    const pid_t pid = command.start();
    if (pid < 0)
        return c;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return c;
    c.ms = msSince(t);
    QFile f(report);
    if (sized && f.open(QIODevice::ReadOnly))
        c.peakMb = f.readAll().trimmed().split('\n').last().toDouble() / 1024.0;
    return c;
}

// How late a 1 ms sleep wakes up on this machine just now (median and 99th percentile, in ms):
// an idle loop's jitter, to tell a busy machine from a slow program.
struct Jitter {
    double p50 = 0, p99 = 0;
};
Jitter idleJitter(int samples = 300) {
    std::vector<double> late;
    for (int i = 0; i < samples; ++i) {
        QElapsedTimer t;
        t.start();
        const struct timespec ms1 { 0, 1'000'000 };
        ::nanosleep(&ms1, nullptr);
        late.push_back(std::max(0.0, msSince(t) - 1.0));
    }
    std::sort(late.begin(), late.end());
    return {late[late.size() / 2], late[late.size() * 99 / 100]};
}

struct Row {
    const char* operation;
    QString fixture;
    const char* reference;
    double ours = -1, ref = -1;
    double oursPeakMb = -1, oursHeldMb = -1, refPeakMb = -1;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = bench::roundsArg(argc, argv, 3);
    qint64 mb = 500;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--mb" && i + 1 < argc)
            mb = std::max<qint64>(1, QByteArray(argv[++i]).toLongLong());
        else if (QByteArray(argv[i]) == "--keep")
            keep = true;
    }
    const Jitter before = idleJitter();

    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/tessarvelon-history-bench-XXXXXX"));
    tmp.setAutoRemove(!keep);
    const QString dir = tmp.path() + QStringLiteral("/history");
    QDir().mkpath(dir);
    const QString id = HistoryStore::genId(1'700'000'000'000, 1);
    const QString file = dir + QLatin1Char('/') + id + QStringLiteral(".json");
    std::fprintf(stderr, "history bench: writing a %lld MB conversation to %s...\n", static_cast<long long>(mb),
                 qPrintable(file));
    const qint64 count = writeLargeConversation(file, id, mb * 1'000'000);
    if (count < 0) {
        std::fprintf(stderr, "history bench: cannot write %s\n", qPrintable(file));
        return 1;
    }
    const QString fixture = QStringLiteral("1 file, %1 MB, %2 msgs").arg(QFileInfo(file).size() / 1'000'000).arg(count);

    HistoryStore::Options options;
    options.dir = dir;
    HistoryStore store(options);
    const double baseMb = statusMb("VmRSS");

    // The reference for the list decodes the file and prints its row.
    const bool haveJq = !QStandardPaths::findExecutable(QStringLiteral("jq")).isEmpty();
    const QStringList decodeRow =
        haveJq ? QStringList{"jq", "-c",
                             "{id, projectCwd, projectName, mode, title, createdAt, updatedAt, "
                             "messageCount: (.messages | length)}",
                             file}
               : QStringList{"python3", "-c",
                             "import json, sys\n"
                             "s = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                             "print(s['id'], s['projectCwd'], s['projectName'], s['mode'], s['title'],"
                             " s['createdAt'], s['updatedAt'], len(s['messages']))",
                             file};
    Row list{"history list", fixture, haveJq ? "jq (row of the file)" : "python3 json (row of the file)"};
    Row search{"history search \"needle\"", fixture, "grep -i -c"};
    std::vector<double> listMs, searchMs, decoderMs, grepMs;
    qsizetype rows = 0, hits = 0;
    bool wrong = false;
    for (int round = 0; round <= rounds; ++round) {
        resetPeak();
        QElapsedTimer t;
        t.start();
        const QList<SessionMeta> metas = store.list().result();
        const double a = msSince(t);
        list.oursPeakMb = std::max(list.oursPeakMb, statusMb("VmHWM"));
        list.oursHeldMb = std::max(list.oursHeldMb, statusMb("VmRSS"));
        rows = metas.size();
        wrong = wrong || metas.size() != 1 || metas.first().messageCount != count;

        resetPeak();
        t.start();
        const QList<SearchHit> found = store.search(QStringLiteral("needle")).result();
        const double b = msSince(t);
        search.oursPeakMb = std::max(search.oursPeakMb, statusMb("VmHWM"));
        search.oursHeldMb = std::max(search.oursHeldMb, statusMb("VmRSS"));
        hits = found.size();

        const Child decoder = runTool(decodeRow);
        const Child grep = runTool({"grep", "-i", "-c", "needle", file});
        list.refPeakMb = std::max(list.refPeakMb, decoder.peakMb);
        search.refPeakMb = std::max(search.refPeakMb, grep.peakMb);
        if (round == 0)
            continue; // the first round warms the file cache
        listMs.push_back(a);
        searchMs.push_back(b);
        decoderMs.push_back(decoder.ms);
        grepMs.push_back(grep.ms);
    }
    list.ours = bench::median(listMs);
    list.ref = bench::median(decoderMs);
    search.ours = bench::median(searchMs);
    search.ref = bench::median(grepMs);
    const Jitter after = idleJitter();

    std::printf("\n%-26s %-30s %10s  %-30s %10s %7s %10s %10s %10s  %s\n", "operation", "fixture", "ours (ms)",
                "reference", "ref (ms)", "ratio", "peak (MB)", "held (MB)", "ref peak", "target: peak <= 150 MB");
    std::printf("%s\n", QByteArray(160, '-').constData());
    for (const Row& r : {list, search}) {
        const QByteArray ref = r.ref > 0 ? QByteArray::number(r.ref, 'f', 1) : "n/a";
        const QByteArray ratio = r.ref > 0 ? QByteArray::number(r.ours / r.ref, 'f', 2) + "x" : "";
        const QByteArray refPeak = r.refPeakMb > 0 ? QByteArray::number(r.refPeakMb, 'f', 1) : "n/a";
        std::printf("%-26s %-30s %10.1f  %-30s %10s %7s %10.1f %10.1f %10s  %s\n", r.operation, qPrintable(r.fixture),
                    r.ours, r.reference, ref.constData(), ratio.constData(), r.oursPeakMb, r.oursHeldMb,
                    refPeak.constData(), r.oursPeakMb <= 150 ? "met" : "MISSED");
    }
    std::printf("resident before the first list %.1f MB; %lld row(s), %lld hit(s)%s; idle-loop jitter (1 ms sleep, "
                "late by) p50 %.2f / p99 %.2f ms before, %.2f / %.2f ms after\n",
                baseMb, static_cast<long long>(rows), static_cast<long long>(hits),
                wrong ? " (WRONG: the row does not show the file's messages)" : "", before.p50, before.p99, after.p50,
                after.p99);
    std::fflush(stdout);
    return wrong ? 1 : 0;
}
