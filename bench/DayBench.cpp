// A working day: requests sent one after the other through the controller with the chat page
// shown (offscreen) and the run page's web engine loaded, against a scripted model server on
// loopback that answers at once, within the providers' context limits. The day is mixed as people
// work: a solo request in the left pane, one in the right pane, then a collab run (a plan, an
// executing turn, a review that carries the changed files and passes), and so on; every writing
// turn rewrites the project's index.html and one other file of its 50, and each request ends with
// the memory extraction. Prints, at the 25th request and at the last, the resident memory, file
// descriptors and threads, the largest request body and the system text sent, the most copies of
// one file's content in one request, and the application's own time per request (median of the
// first 25 and of the last 25:
// wall time from the send to the end of its extraction, and the main thread's processor time in
// it). Options: --turns N (default 300); --profile A-B[,C-D...] has callgrind measure those requests
// alone, one dump per range (under `valgrind --tool=callgrind --separate-threads=yes`; with
// --instr-atstart=no the requests outside the ranges run faster, but the animations and pauses of
// the measured ones then meet another pace); --series adds the medians of every 25 requests.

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
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include <sys/resource.h>

#include <algorithm>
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
public:
    ScriptedServer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { read(s); });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

    int extractions = 0;
    int version = 0;
    qsizetype largestBody = 0; // of the requests since the last reset
    qsizetype largestSystem = 0;
    int mostCopies = 0; // of one file's content in one request, since the last reset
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
        largestBody = std::max(largestBody, body.size());
        const QJsonObject json = QJsonDocument::fromJson(body).object();
        const QJsonArray messages = json.value("messages").toArray();
        const QString system = messages.isEmpty() ? QString() : messages.first().toObject().value("content").toString();
        largestSystem = std::max(largestSystem, system.size());
        // Each file's content starts with a line of its own: count them over the whole request.
        QHash<QString, int> copies;
        static const QRegularExpression opening(QStringLiteral("<section id=\"part\\d+\">|<main id=\"index\">"));
        for (const QJsonValue& m : messages) {
            const QString content = m.toObject().value("content").toString();
            for (auto it = opening.globalMatch(content); it.hasNext();)
                mostCopies = std::max(mostCopies, ++copies[it.next().captured()]);
        }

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

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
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
    for (int i = 1; i < argc; ++i)
        series = series || QByteArray(argv[i]) == "--series";
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--turns")
            turns = std::max(26, QByteArray(argv[i + 1]).toInt());
        if (QByteArray(argv[i]) == "--profile")
            for (const QByteArray& range : QByteArray(argv[i + 1]).split(',')) {
                const QList<QByteArray> ends = range.split('-');
                profiled.append({ends.first().toInt(), ends.last().toInt()});
            }
    }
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

    ScriptedServer server;
    bench::UiBenchServices env(home.path());
    env.settings.edit([&](AppSettings& s) {
        s.language = Lang::en;
        s.proxyMode = ProxyMode::none;
        for (Lane lane : {Lane::master, Lane::slave}) {
            s.backend(lane) = Backend::codex;
            s.storedConnectMethod[lane] = ConnectMethod::key;
            s.baseURLs[lane] = server.baseUrl();
            s.useDefaultBaseURL[lane] = false;
        }
        s.apiKeys[Backend::codex] = QStringLiteral("sk-bench");
    });

    AppController controller(env.services);
    ui::UiContext ui;
    ui.setThemeMode(ThemeMode::light);
    QWidget window;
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
    std::vector<double> wall, cpu, sys;
    std::vector<Mark> marks;
    for (int turn = 1; turn <= turns; ++turn) {
        const int extractionsBefore = server.extractions;
        const auto startsRange = [turn](const std::pair<int, int>& r) { return r.first == turn; };
        const auto endsRange = [turn](const std::pair<int, int>& r) { return r.second == turn; };
        if (std::any_of(profiled.cbegin(), profiled.cend(), startsRange)) {
            CALLGRIND_START_INSTRUMENTATION;
            CALLGRIND_ZERO_STATS;
        }
        QElapsedTimer t;
        t.start();
        const double cpuStart = bench::threadCpuMs();
        const double sysStart = threadSysMs();
        // Solo in the left pane, solo in the right pane, then a collab run.
        const int kind = turn % 3;
        controller.setMode(kind == 0 ? Mode::collab : Mode::solo);
        controller.send(QStringLiteral("Make part %1 of the page a little clearer, please.").arg(turn % kFiles),
                        kind == 2 ? AgentKind::codex : AgentKind::claude);
        // The request has ended once its extraction was answered and both panes are idle again.
        if (!waitAsleep(
                [&] {
                    return server.extractions > extractionsBefore && !controller.busy().claude &&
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
        if (const auto range = std::find_if(profiled.cbegin(), profiled.cend(), endsRange); range != profiled.cend()) {
            const QByteArray name = "requests " + QByteArray::number(range->first) + "-" + QByteArray::number(turn);
            CALLGRIND_DUMP_STATS_AT(name.constData());
            CALLGRIND_STOP_INSTRUMENTATION;
        }
        if (turn == 25 || turn == turns) {
            marks.push_back(Mark{turn, double(bench::procStatusKb("VmRSS")) / 1024.0, openFds(),
                                 bench::procStatusKb("Threads"), server.largestBody, server.largestSystem,
                                 qsizetype(MemoryStore::getProjectLearned(cwd).toUtf8().size()), server.mostCopies});
            server.resetLargest();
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
    std::printf("per request, median     wall (ms)   main-thread cpu (ms)\n");
    std::printf("  requests 1-25       %10.1f %16.1f\n", medianOf(wall, 0, 25), medianOf(cpu, 0, 25));
    std::printf("  requests %zu-%zu   %10.1f %16.1f\n", n - 24, n, medianOf(wall, n - 25, n), medianOf(cpu, n - 25, n));
    if (series) {
        std::printf("per 25 requests, median   wall (ms)   main-thread cpu (ms)   of it in the kernel (ms)\n");
        for (size_t from = 0; from + 25 <= n; from += 25)
            std::printf("  requests %3zu-%3zu   %10.1f %16.1f %20.1f\n", from + 1, from + 25,
                        medianOf(wall, from, from + 25), medianOf(cpu, from, from + 25),
                        medianOf(sys, from, from + 25));
    }
    return 0;
}
