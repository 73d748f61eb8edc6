// The window's cold start and idle memory against a bare QMainWindow with one label, measured
// side by side in one run: each round starts both probes in turn (fresh processes, fresh temporary
// homes, the order alternating between rounds) and takes the time from the start of the process
// to the first painted window, and the processor time both spent until then; our window starts
// once as on a first launch (the tour over the start page) and once as on any later launch. The
// rounds run offscreen, then, when Xvfb is installed, once more on a private X display, as on a
// desktop (an X connection and the GL driver). A few more rounds read the resident memory a few
// seconds after start-up. Between the probes an idle event loop of
// this process measures how late a 1 ms timer fires: the jitter of the machine during the run,
// which tells a busy machine from a slow program. Medians over the rounds; the ratio is the
// median of each round's ratio, so that a load that comes and goes weighs on both sides alike.
//
// Usage: tessarvelon_window_bench OURS_PROBE BARE_PROBE [--rounds N]

#include "BenchCommon.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Sample {
    double startMs = -1;
    double cpuMs = -1;
    double rssMb = -1;
};

// Where the probes show their window: the offscreen platform, or an X display.
struct Screen {
    QString display; // empty: offscreen
};

Sample runProbe(const QString& exe, int idleMs, const Screen& screen, bool onboarded = false) {
    QTemporaryDir home;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    // A runtime folder of its own: an application the user has open must not take the start over.
    QDir().mkpath(home.path() + QStringLiteral("/run"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/run"));
    env.insert(QStringLiteral("TV_PROBE_IDLE_MS"), QString::number(idleMs));
    if (onboarded) {
        // What the tour leaves in the user's settings when it is done.
        QDir().mkpath(home.path() + QStringLiteral("/.config/Tessarvelon"));
        QFile prefs(home.path() + QStringLiteral("/.config/Tessarvelon/Tessarvelon.conf"));
        if (prefs.open(QIODevice::WriteOnly))
            prefs.write("[General]\nhasOnboarded=true\n");
    }
    if (!screen.display.isEmpty()) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), screen.display);
    } else if (!env.contains(QStringLiteral("QT_QPA_PLATFORM"))) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    p.setProcessEnvironment(env);
    Sample s;
    QElapsedTimer clock;
    clock.start();
    p.start(exe, {});
    QByteArray out;
    while (p.state() != QProcess::NotRunning || p.bytesAvailable() > 0) {
        p.waitForReadyRead(100);
        out += p.readAllStandardOutput();
        while (out.contains('\n')) {
            const int nl = int(out.indexOf('\n'));
            const QByteArray line = out.left(nl).trimmed();
            out.remove(0, nl + 1);
            if (line.startsWith("painted ") && s.startMs < 0)
                s.startMs = double(clock.nsecsElapsed()) / 1e6;
            if (line.startsWith("cpu "))
                s.cpuMs = line.mid(4).toDouble();
            if (line.startsWith("rss "))
                s.rssMb = line.mid(4).toDouble() / 1024.0;
        }
        if (clock.elapsed() > 60000) {
            p.kill();
            break;
        }
    }
    p.waitForFinished(20000);
    return s;
}

// How late a 1 ms timer of an otherwise idle event loop fires, sample by sample, over `forMs`.
void idleLoopLateness(int forMs, std::vector<double>& lateMs) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        lateMs.push_back(std::max(0.0, double(now - last) / 1e6 - 1.0));
        last = now;
    });
    QEventLoop loop;
    QTimer::singleShot(forMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    tick.start();
    loop.exec();
}

// An X server of this run's own (Xvfb on the first free display number), ended with the run.
class PrivateXServer {
public:
    // The display, or empty when Xvfb is missing or does not come up.
    QString start() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return {};
        // The server picks a free number itself and writes it to its standard output once it
        // accepts connections. It keeps its state when a probe, its only client, disconnects, as
        // a desktop's server does (the window manager and the panels stay connected): left to
        // regenerate after every probe, it compiled its keymap again (xkbcomp) and set up its
        // extensions anew while the next probe started, on the same processor, a cost of the
        // probe that came before rather than of the one measured.
        m_server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                              QStringLiteral("0"), QStringLiteral("1440x1000x24"), QStringLiteral("-nolisten"),
                              QStringLiteral("tcp"), QStringLiteral("-noreset")});
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        while (!out.contains('\n') && clock.elapsed() < 10000 && m_server.state() != QProcess::NotRunning) {
            m_server.waitForReadyRead(100);
            out += m_server.readAllStandardOutput();
        }
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        return ok && out.contains('\n') ? QStringLiteral(":%1").arg(number) : QString();
    }

    ~PrivateXServer() {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(3000)) {
            m_server.kill();
            m_server.waitForFinished(3000);
        }
    }

private:
    QProcess m_server;
};

struct Series {
    std::vector<double> ours, ref, ratio;
    void add(double a, double b) {
        if (a <= 0 || b <= 0)
            return;
        ours.push_back(a);
        ref.push_back(b);
        ratio.push_back(a / b);
    }
};

struct Starts {
    Series start, cpu, laterStart, laterCpu;
};

// Rounds of our window (first run and later run) against the bare one, on one screen.
Starts measureStarts(const QString& ours, const QString& bare, int rounds, const Screen& screen,
                     std::vector<double>& late) {
    Starts r;
    // The first round warms the file cache and is not counted.
    for (int i = 0; i <= rounds; ++i) {
        idleLoopLateness(150, late);
        Sample a, later, b;
        if (i % 2 == 0) {
            a = runProbe(ours, 100, screen);
            later = runProbe(ours, 100, screen, true);
            b = runProbe(bare, 100, screen);
        } else {
            b = runProbe(bare, 100, screen);
            later = runProbe(ours, 100, screen, true);
            a = runProbe(ours, 100, screen);
        }
        if (i == 0)
            continue;
        r.start.add(a.startMs, b.startMs);
        r.cpu.add(a.cpuMs, b.cpuMs);
        r.laterStart.add(later.startMs, b.startMs);
        r.laterCpu.add(later.cpuMs, b.cpuMs);
    }
    return r;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: tessarvelon_window_bench OURS_PROBE BARE_PROBE [--rounds N]\n");
        return 2;
    }
    const QString ours = QString::fromLocal8Bit(argv[1]);
    const QString bare = QString::fromLocal8Bit(argv[2]);
    const int rounds = tv::bench::roundsArg(argc, argv, 15);
    const int memoryRounds = std::max(1, std::min(rounds, 3));
    std::vector<double> rssA, rssB, late;
    const Starts offscreen = measureStarts(ours, bare, rounds, Screen{}, late);
    PrivateXServer xserver;
    const Screen x{xserver.start()};
    const Starts onX = x.display.isEmpty() ? Starts{} : measureStarts(ours, bare, rounds, x, late);
    for (int i = 0; i < memoryRounds; ++i) {
        idleLoopLateness(150, late);
        const Sample a = runProbe(ours, 3000, Screen{});
        const Sample b = runProbe(bare, 3000, Screen{});
        if (a.rssMb >= 0)
            rssA.push_back(a.rssMb);
        if (b.rssMb >= 0)
            rssB.push_back(b.rssMb);
    }
    using tv::bench::median;
    const double ra = median(rssA), rb = median(rssB);
    std::printf("\n%-38s %-32s %11s  %-30s %11s %7s %7s\n", "window", "", "ours", "reference", "ref", "ratio",
                "target");
    std::printf("%s\n", QByteArray(140, '-').constData());
    const auto timeRow = [](const char* what, const char* fixture, const Series& s, bool target) {
        const double ratio = median(s.ratio);
        std::printf("%-38s %-32s %8.1f ms  %-30s %8.1f ms %6.2fx", what, fixture, median(s.ours),
                    "bare QMainWindow + QLabel", median(s.ref), ratio);
        if (target)
            std::printf(" %6.1fx  %s", 2.0, ratio <= 2.0 ? "met" : "MISSED");
        std::printf("\n");
    };
    const auto startRows = [&](const char* first, const char* later, const Starts& s) {
        timeRow("cold start to first painted window", first, s.start, true);
        timeRow("  processor time until then", "all threads", s.cpu, false);
        timeRow("cold start to first painted window", later, s.laterStart, true);
        timeRow("  processor time until then", "all threads", s.laterCpu, false);
    };
    startRows("offscreen, fresh home, first run", "offscreen, later run (no tour)", offscreen);
    if (!x.display.isEmpty())
        startRows("X display (Xvfb), first run", "X display (Xvfb), later run", onX);
    else
        std::printf("%-38s %-32s (Xvfb is not installed or did not start)\n", "cold start on an X display", "");
    std::printf("%-38s %-32s %8.1f MB  %-30s %8.1f MB %6.2fx %7s  %s\n", "idle resident memory after start-up",
                "no web view, 3 s after paint", ra, "bare QMainWindow + QLabel", rb, ra / rb, "150 MB",
                ra <= 150 ? "met" : "MISSED");
    std::printf("idle-loop jitter of this run (1 ms timer between the probes, %zu ticks): median %.2f ms, p99 %.2f ms, "
                "max %.2f ms late; %d rounds\n",
                late.size(), percentile(late, 0.5), percentile(late, 0.99), percentile(late, 1.0),
                int(offscreen.start.ours.size()));
    return 0;
}
