// A working day: requests sent one after the other through the controller with the chat page
// shown (offscreen) and the run page's web engine loaded, against a scripted model server on
// loopback (on a thread of its own, so that the main thread's figures are the application's) that
// answers at once, within the providers' context limits. The day is mixed as people work: a solo
// request in the left pane, one in the right pane, then a collab run (a plan, an executing turn, a
// review that carries the changed files and passes), and so on; every writing turn rewrites the
// project's index.html and one other file of its 50, and each request ends with the memory
// extraction. Prints, at the 25th request and at the last, the resident memory, file descriptors
// and threads, the largest request body and the system text sent, the most copies of one file's
// content in one request, and the application's own time per request (median of the first 25 and
// of the last 25: wall time from the send to the end of its extraction, and the main thread's
// processor time in it). Options: --turns N (default 300); --series adds the medians of every 25
// requests.
//
// The main thread's processor time is too noisy on a shared machine to show a few per cent; its
// instruction count is not. --instructions runs the bench again under callgrind (valgrind must be
// installed: scripts/setup installs it) with the first 25 and the last 25 requests measured and
// prints, besides the rows above, the main thread's instructions per request of both and the
// growth (about three minutes for 300 turns; outside the measured requests the program
// runs uninstrumented):
//
//     bash bench/day-instructions            # or: build/bench/tessarvelon_day_bench --instructions
//
// The figure is, per request kind (solo left, solo right, collab), the median of its requests in
// the range, averaged over the three kinds: 25 requests hold nine of one kind and eight of the
// others, and which kind has nine differs between the first and the last 25 of a day. The frames
// the window paints while a request runs are left out of the count and one whole frame of the
// window, painted when the request has ended, is counted in their place: under valgrind every
// thread runs many times slower, so the frames that the clock paces (the spinner's while a pane is
// busy, the scroll animation's) come many times more often than at full speed, and their number
// follows how slowly the machine ran, not the request (the frames per request at full speed are in
// the rows above). What a frame costs is thus still counted, at the conversation's length.
// --profile A-B[,C-D...] is what --instructions uses: run under `valgrind --tool=callgrind
// --separate-threads=yes --instr-atstart=no`, it measures only those requests, one dump per request
// (TV_CALLGRIND_OUT names the dump files' stem as given to --callgrind-out-file, by default
// callgrind.out.<pid> in the current folder), and prints their instruction row; with --series,
// the count of each request as well. The callgrind dumps of a range can be read with
// callgrind_annotate as any other.

#include "AppController.h"
#include "AppSettings.h"
#include "BenchCommon.h"
#include "ChatView.h"
#include "MemoryStore.h"
#include "Prompts.h"
#include "SettingsStore.h"
#include "UiBenchServices.h"
#include "UiContext.h"
#include "WebModule.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#define CALLGRIND_TOGGLE_COLLECT
#define RUNNING_ON_VALGRIND 0
#endif

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <vector>

using namespace tv;

namespace {

constexpr int kFiles = 50;

QByteArray sseData(const QJsonObject& o) { return "data: " + QJsonDocument(o).toJson(QJsonDocument::Compact) + "\n\n"; }

// A chat-completions stream of one answer with its usage.
QByteArray chatStream(const QString& text) {
    QByteArray out = sseData(
        QJsonObject{{"choices", QJsonArray{QJsonObject{{"index", 0}, {"delta", QJsonObject{{"content", text}}}}}}});
    out += sseData(QJsonObject{
        {"choices", QJsonArray{QJsonObject{{"index", 0}, {"delta", QJsonObject{}}, {"finish_reason", "stop"}}}}});
    out += sseData(QJsonObject{{"choices", QJsonArray{}},
                               {"usage", QJsonObject{{"prompt_tokens", 1000}, {"completion_tokens", 100}}}});
    return out + "data: [DONE]\n\n";
}

QString fileBody(int file, int version) {
    return QStringLiteral("<section id=\"part%1\">\n  <h2>Part %1, version %2</h2>\n").arg(file).arg(version) +
           QString(QStringLiteral("  <p>Some text of the page that the user asked for, line by line.</p>\n"))
               .repeated(6) +
           QStringLiteral("</section>");
}

// The project's page, rewritten by every writing turn: large enough that its copies show.
QString indexBody(int version) {
    return QStringLiteral("<!DOCTYPE html>\n<main id=\"index\">\n  <h1>The page, version %1</h1>\n").arg(version) +
           QString(QStringLiteral("  <p>A paragraph of the page as the user wants it, with a few words more.</p>\n"))
               .repeated(100) +
           QStringLiteral("</main>\n");
}

// Answers every model request at once, by the role text of its system prompt.
class ScriptedServer : public QObject {
    QTcpServer m_server;
    bool m_listening = m_server.listen(QHostAddress::LocalHost, 0);

public:
    ScriptedServer() {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { read(s); });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    const QString baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());

    // Written on the server's thread, read on the main thread.
    std::atomic<int> extractions = 0;
    std::atomic<qsizetype> largestBody = 0; // of the requests since the last reset
    std::atomic<qsizetype> largestSystem = 0;
    std::atomic<int> mostCopies = 0; // of one file's content in one request, since the last reset
    // Between requests only: the server is idle then.
    void resetLargest() {
        largestBody = largestSystem = 0;
        mostCopies = 0;
    }

private:
    void read(QTcpSocket* s) {
        QByteArray& buf = m_buffers[s];
        buf += s->readAll();
        const qsizetype head = buf.indexOf("\r\n\r\n");
        if (head < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray& line : buf.left(head).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (buf.size() < head + 4 + length)
            return;
        const QByteArray body = buf.mid(head + 4, length);
        m_buffers.remove(s);
        largestBody = std::max(largestBody.load(), body.size());
        const QJsonObject json = QJsonDocument::fromJson(body).object();
        const QJsonArray messages = json.value("messages").toArray();
        const QString system = messages.isEmpty() ? QString() : messages.first().toObject().value("content").toString();
        largestSystem = std::max(largestSystem.load(), system.size());
        // Each file's content starts with a line of its own: count them over the whole request.
        QHash<QString, int> copies;
        int most = 0;
        static const QRegularExpression opening(QStringLiteral("<section id=\"part\\d+\">|<main id=\"index\">"));
        for (const QJsonValue& m : messages) {
            const QString content = m.toObject().value("content").toString();
            for (auto it = opening.globalMatch(content); it.hasNext();)
                most = std::max(most, ++copies[it.next().captured()]);
        }
        mostCopies = std::max(mostCopies.load(), most);

        QString answer;
        if (system.contains(Prompts::memoryExtract(Lang::en))) {
            answer = QStringLiteral("- The user wants blue section titles");
            ++extractions;
        } else if (system.contains(Prompts::reviewer(Lang::en))) {
            answer = QStringLiteral("✅ Pass — the change does what was asked.");
        } else if (system.contains(Prompts::fileExecutor(Lang::en))) {
            const int file = version % kFiles;
            ++version;
            answer = QStringLiteral("<<<FILE: index.html>>>\n") + indexBody(version) +
                     QStringLiteral("\n<<<END FILE>>>\n") + QStringLiteral("<<<FILE: part%1.html>>>\n").arg(file) +
                     fileBody(file, version) +
                     QStringLiteral("\n<<<END FILE>>>\nUpdated the page and part %1.").arg(file);
        } else {
            answer = QStringLiteral("1. Change one part of the page.\n2. Keep the rest as it is.");
        }
        s->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n" +
                 chatStream(answer));
        s->disconnectFromHost();
    }

    QHash<QTcpSocket*, QByteArray> m_buffers;
    int version = 0;
};

// The scripted server on a thread of its own.
class ServerThread {
public:
    ServerThread() {
        m_thread.start();
        m_anchor.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_anchor, [this] { m_server = new ScriptedServer; }, Qt::BlockingQueuedConnection);
    }
    ~ServerThread() {
        QMetaObject::invokeMethod(
            &m_anchor, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    ScriptedServer& operator*() const { return *m_server; }
    ScriptedServer* operator->() const { return m_server; }

private:
    QThread m_thread;
    QObject m_anchor;
    ScriptedServer* m_server = nullptr;
};

// The part of this thread's processor time spent in the kernel on its behalf.
double threadSysMs() {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return double(ru.ru_stime.tv_sec) * 1e3 + double(ru.ru_stime.tv_usec) / 1e3;
}

int openFds() {
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

struct Mark {
    int turn = 0;
    double rssMb = 0;
    int fds = 0;
    qint64 threads = 0;
    qsizetype largestBody = 0;
    qsizetype largestSystem = 0;
    qsizetype learnedBytes = 0;
    int mostCopies = 0;
};

// Waits on the event loop, asleep between events: the main thread's processor time is then the
// application's own and not that of a loop polling for the condition (as bench::waitUntil does),
// which would count the waits for the background threads as the main thread's work.
bool waitAsleep(const std::function<bool()>& condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    QTimer wake; // so that a deadline without events is seen
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(std::min(timeoutMs, 50));
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

double medianOf(const std::vector<double>& v, size_t from, size_t to) {
    return bench::median(
        std::vector<double>(v.begin() + qsizetype(from), v.begin() + qsizetype(std::min(to, v.size()))));
}

// The window, which counts the frames it paints (each one an update request that its backing
// store answers). With `paintsUncounted` its frames are left out of callgrind's count, as the
// clock paces them (see the top of this file).
class FrameWindow : public QWidget {
public:
    int frames = 0;
    bool paintsUncounted = false;

protected:
    bool event(QEvent* e) override {
        if (e->type() != QEvent::UpdateRequest)
            return QWidget::event(e);
        ++frames;
        if (paintsUncounted)
            CALLGRIND_TOGGLE_COLLECT;
        const bool done = QWidget::event(e);
        if (paintsUncounted)
            CALLGRIND_TOGGLE_COLLECT;
        return done;
    }
};

// Solo in the left pane, solo in the right pane, then a collab run.
int kindOf(int turn) { return turn % 3; }

// The main thread's instructions in one of callgrind's dumps (the part-th of this run, its main
// thread's file when the threads are counted apart), or -1 when it is not there.
qint64 dumpedInstructions(const QString& stem, int part) {
    for (const QString& name :
         {QStringLiteral("%1.%2-01").arg(stem).arg(part), QStringLiteral("%1.%2").arg(stem).arg(part)}) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        qint64 total = -1;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine();
            if (line.startsWith("summary:") || line.startsWith("totals:"))
                total = line.mid(line.indexOf(':') + 1).trimmed().split(' ').first().toLongLong();
        }
        return total;
    }
    return -1;
}

// The median of each request kind among the requests [first, last] measured, averaged over the
// kinds; -1 when a request of the range has no count.
double balancedInstructions(const QHash<int, qint64>& counts, int first, int last) {
    double sum = 0;
    int kinds = 0;
    for (int kind = 0; kind < 3; ++kind) {
        std::vector<double> of;
        for (int turn = first; turn <= last; ++turn) {
            if (kindOf(turn) != kind)
                continue;
            if (counts.value(turn, -1) < 0)
                return -1;
            of.push_back(double(counts.value(turn)));
        }
        if (of.empty())
            continue;
        sum += bench::median(of);
        ++kinds;
    }
    return kinds ? sum / kinds : -1;
}

// The day again under callgrind with the first and the last 25 requests measured, its output
// passed on; the dumps go to a folder of their own, removed afterwards.
int runUnderCallgrind(int argc, char** argv, int turns) {
    QCoreApplication app(argc, argv);
    const QString valgrind = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
    if (valgrind.isEmpty()) {
        std::fprintf(stderr, "day bench: valgrind is missing (scripts/setup installs it)\n");
        return 1;
    }
    QTemporaryDir dumps(QDir::tempPath() + "/tessarvelon-day-callgrind-XXXXXX");
    const QString stem = dumps.path() + QStringLiteral("/day.out");
    QStringList args{QStringLiteral("-q"),
                     QStringLiteral("--tool=callgrind"),
                     QStringLiteral("--separate-threads=yes"),
                     QStringLiteral("--instr-atstart=no"),
                     QStringLiteral("--callgrind-out-file=") + stem,
                     QCoreApplication::applicationFilePath()};
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--instructions")
            continue;
        if (arg == "--profile") {
            ++i;
            continue;
        }
        args << QString::fromLocal8Bit(arg);
    }
    args << QStringLiteral("--profile") << QStringLiteral("1-25,%1-%2").arg(turns - 24).arg(turns);
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TV_CALLGRIND_OUT"), stem);
    run.setProcessEnvironment(env);
    run.start(valgrind, args);
    if (!run.waitForFinished(-1) || run.exitStatus() != QProcess::NormalExit) {
        std::fprintf(stderr, "day bench: the run under callgrind did not end normally\n");
        return 1;
    }
    return run.exitCode();
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int turns = 300;
    QList<std::pair<int, int>> profiled; // first and last request of each range measured
    bool series = false;
    bool underCallgrind = false;
    for (int i = 1; i < argc; ++i) {
        series = series || QByteArray(argv[i]) == "--series";
        underCallgrind = underCallgrind || QByteArray(argv[i]) == "--instructions";
    }
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--turns")
            turns = std::max(26, QByteArray(argv[i + 1]).toInt());
        if (QByteArray(argv[i]) == "--profile")
            for (const QByteArray& range : QByteArray(argv[i + 1]).split(',')) {
                const QList<QByteArray> ends = range.split('-');
                profiled.append({ends.first().toInt(), ends.last().toInt()});
            }
    }
    if (underCallgrind && !RUNNING_ON_VALGRIND)
        return runUnderCallgrind(argc, argv, turns);
    const bool counted = RUNNING_ON_VALGRIND && !profiled.isEmpty();
    const QString dumpStem = qEnvironmentVariableIsSet("TV_CALLGRIND_OUT")
                                 ? qEnvironmentVariable("TV_CALLGRIND_OUT")
                                 : QStringLiteral("callgrind.out.%1").arg(QCoreApplication::applicationPid());
    QTemporaryDir home(QDir::tempPath() + "/tessarvelon-day-bench-XXXXXX");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("tessarvelon.*=false"));

    const QString cwd = home.path() + "/project";
    QDir().mkpath(cwd);
    for (int f = 0; f < kFiles; ++f) {
        QFile file(cwd + QStringLiteral("/part%1.html").arg(f));
        if (file.open(QIODevice::WriteOnly))
            file.write(fileBody(f, 0).toUtf8());
    }
    {
        QFile index(cwd + QStringLiteral("/index.html"));
        if (index.open(QIODevice::WriteOnly))
            index.write(indexBody(0).toUtf8());
    }

    ServerThread server;
    bench::UiBenchServices env(home.path());
    env.settings.edit([&](AppSettings& s) {
        s.language = Lang::en;
        s.proxyMode = ProxyMode::none;
        for (Lane lane : {Lane::master, Lane::slave}) {
            s.backend(lane) = Backend::codex;
            s.storedConnectMethod[lane] = ConnectMethod::key;
            s.baseURLs[lane] = server->baseUrl;
            s.useDefaultBaseURL[lane] = false;
        }
        s.apiKeys[Backend::codex] = QStringLiteral("sk-bench");
    });

    AppController controller(env.services);
    ui::UiContext ui;
    ui.setThemeMode(ThemeMode::light);
    FrameWindow window;
    window.paintsUncounted = counted;
    window.resize(1200, 800);
    ui.attach(&window);
    auto* page = new ui::ChatView(controller, ui, &window);
    page->setGeometry(window.rect());
    window.show();
    controller.setProject(QUrl::fromLocalFile(cwd));
    bench::waitUntil([&] { return !controller.checkpoints().isEmpty(); }, 60000);
    // The run page's web engine, loaded as the day's first Run loads it, shows the page all day.
    QWidget runHost;
    runHost.resize(800, 600);
    ui::RunWeb* run = ui::WebModule::makeRunView(
        Lang::en, [](RunIssueKind, const QString&) {}, &runHost);
    if (!run) {
        std::fprintf(stderr, "day bench: the web views' library did not load\n");
        return 1;
    }
    run->widget()->setGeometry(runHost.rect());
    runHost.show();
    run->setProjectFolder(cwd);
    run->apply(QUrl::fromLocalFile(cwd + QStringLiteral("/index.html")), 0);
    waitAsleep([] { return false; }, 3000);

    const double rssStart = double(bench::procStatusKb("VmRSS")) / 1024.0;
    std::vector<double> wall, cpu, sys, frames;
    std::vector<Mark> marks;
    QHash<int, int> dumpOf; // the part of callgrind's dumps that holds a request measured
    for (int turn = 1; turn <= turns; ++turn) {
        const int extractionsBefore = server->extractions;
        const auto startsRange = [turn](const std::pair<int, int>& r) { return r.first == turn; };
        const auto endsRange = [turn](const std::pair<int, int>& r) { return r.second == turn; };
        const auto inRange = [turn](const std::pair<int, int>& r) { return r.first <= turn && turn <= r.second; };
        if (std::any_of(profiled.cbegin(), profiled.cend(), startsRange)) {
            CALLGRIND_START_INSTRUMENTATION;
            CALLGRIND_ZERO_STATS;
        }
        QElapsedTimer t;
        t.start();
        const double cpuStart = bench::threadCpuMs();
        const double sysStart = threadSysMs();
        const int framesStart = window.frames;
        const int kind = kindOf(turn);
        controller.setMode(kind == 0 ? Mode::collab : Mode::solo);
        controller.send(QStringLiteral("Make part %1 of the page a little clearer, please.").arg(turn % kFiles),
                        kind == 2 ? AgentKind::codex : AgentKind::claude);
        // The request has ended once its extraction was answered and both panes are idle again.
        if (!waitAsleep(
                [&] {
                    return server->extractions > extractionsBefore && !controller.busy().claude &&
                           !controller.busy().codex;
                },
                60000)) {
            std::fprintf(stderr, "day bench: request %d did not finish\n", turn);
            return 1;
        }
        // The extraction's note is written right after its answer arrives.
        waitAsleep([] { return false; }, 5);
        wall.push_back(double(t.nsecsElapsed()) / 1e6);
        cpu.push_back(bench::threadCpuMs() - cpuStart);
        sys.push_back(threadSysMs() - sysStart);
        frames.push_back(window.frames - framesStart);
        // One dump per request measured; the dump starts the next request's count from zero. The
        // request's painting counts as one whole frame of the window as it now stands.
        if (std::any_of(profiled.cbegin(), profiled.cend(), inRange)) {
            if (counted)
                window.repaint();
            const QByteArray name = "request " + QByteArray::number(turn);
            CALLGRIND_DUMP_STATS_AT(name.constData());
            dumpOf.insert(turn, int(dumpOf.size()) + 1);
        }
        // Ranges may overlap (a short day): measuring goes on while the next request is in one.
        const auto holdsNext = [turn](const std::pair<int, int>& r) {
            return r.first <= turn + 1 && turn + 1 <= r.second;
        };
        if (std::any_of(profiled.cbegin(), profiled.cend(), endsRange) &&
            !std::any_of(profiled.cbegin(), profiled.cend(), holdsNext))
            CALLGRIND_STOP_INSTRUMENTATION;
        if (turn == 25 || turn == turns) {
            marks.push_back(Mark{turn, double(bench::procStatusKb("VmRSS")) / 1024.0, openFds(),
                                 bench::procStatusKb("Threads"), server->largestBody, server->largestSystem,
                                 qsizetype(MemoryStore::getProjectLearned(cwd).toUtf8().size()), server->mostCopies});
            server->resetLargest();
        }
    }

    std::printf("A working day: %d requests (solo left, solo right, collab: plan, files rewritten, review with the "
                "changed files; memory) on a %d-file project, the run page's web engine loaded\n",
                turns, kFiles + 1);
    std::printf("resident memory after opening the project and loading the web engine: %.0f MB\n", rssStart);
    std::printf("%-8s %10s %6s %8s %16s %14s %14s %12s\n", "request", "RSS (MB)", "fds", "threads", "largest body (B)",
                "system (chars)", "learned (B)", "file copies");
    for (const Mark& m : marks)
        std::printf("%-8d %10.0f %6d %8lld %16lld %14lld %14lld %12d\n", m.turn, m.rssMb, m.fds, qlonglong(m.threads),
                    qlonglong(m.largestBody), qlonglong(m.largestSystem), qlonglong(m.learnedBytes), m.mostCopies);
    const size_t n = wall.size();
    std::printf("per request, median     wall (ms)   main-thread cpu (ms)   frames\n");
    std::printf("  requests 1-25       %10.1f %16.1f %12.0f\n", medianOf(wall, 0, 25), medianOf(cpu, 0, 25),
                medianOf(frames, 0, 25));
    std::printf("  requests %zu-%zu   %10.1f %16.1f %12.0f\n", n - 24, n, medianOf(wall, n - 25, n),
                medianOf(cpu, n - 25, n), medianOf(frames, n - 25, n));
    if (series) {
        std::printf("per 25 requests, median   wall (ms)   main-thread cpu (ms)   of it in the kernel (ms)   frames\n");
        for (size_t from = 0; from + 25 <= n; from += 25)
            std::printf("  requests %3zu-%3zu   %10.1f %16.1f %20.1f %12.0f\n", from + 1, from + 25,
                        medianOf(wall, from, from + 25), medianOf(cpu, from, from + 25), medianOf(sys, from, from + 25),
                        medianOf(frames, from, from + 25));
    }
    if (counted) {
        // Read once the day is over: reading them would count as the requests' work.
        QHash<int, qint64> instructions;
        for (auto it = dumpOf.cbegin(); it != dumpOf.cend(); ++it)
            instructions.insert(it.key(), dumpedInstructions(dumpStem, it.value()));
        std::printf("main-thread instructions per request under callgrind (the median of each kind of request, "
                    "averaged over the three kinds)\n");
        double first = -1;
        for (const auto& [from, to] : std::as_const(profiled)) {
            const double count = balancedInstructions(instructions, from, to);
            if (count < 0) {
                std::printf("  requests %d-%d: callgrind's dumps were not found at %s.*\n", from, to,
                            qPrintable(dumpStem));
                continue;
            }
            std::printf("  requests %d-%d %*s %12.2f M", from, to,
                        12 - int(QByteArray::number(from).size() + QByteArray::number(to).size()), "", count / 1e6);
            if (first > 0)
                std::printf("   %+.1f %%", (count / first - 1) * 100);
            else
                first = count;
            std::printf("\n");
        }
        if (series) {
            std::printf("per request measured (M instructions; L solo left, R solo right, C collab)\n");
            for (const auto& [from, to] : std::as_const(profiled)) {
                std::printf("  %d-%d:", from, to);
                for (int turn = from; turn <= to; ++turn)
                    std::printf(" %c%.1f", "CLR"[kindOf(turn)], double(instructions.value(turn, -1)) / 1e6);
                std::printf("\n");
            }
        }
    }
    return 0;
}
