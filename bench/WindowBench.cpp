// The window's cold start and idle memory against a bare QMainWindow with one label, measured
// side by side in one run: each round starts both probes in turn (fresh processes, fresh temporary
// homes), takes the time from the start of the process to the first painted window, and the
// resident memory a few seconds after start-up. Medians over the rounds.
//
// Usage: tessarvelon_window_bench OURS_PROBE BARE_PROBE [--rounds N]

#include "BenchCommon.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Sample {
    double startMs = -1;
    double rssMb = -1;
};

Sample runProbe(const QString& exe) {
    QTemporaryDir home;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: tessarvelon_window_bench OURS_PROBE BARE_PROBE [--rounds N]\n");
        return 2;
    }
    const QString ours = QString::fromLocal8Bit(argv[1]);
    const QString bare = QString::fromLocal8Bit(argv[2]);
    const int rounds = tv::bench::roundsArg(argc, argv, 5);
    std::vector<double> startA, startB, rssA, rssB;
    for (int i = 0; i <= rounds; ++i) {
        const Sample a = runProbe(ours);
        const Sample b = runProbe(bare);
        if (i == 0)
            continue; // the first round warms the file cache
        if (a.startMs >= 0) startA.push_back(a.startMs);
        if (b.startMs >= 0) startB.push_back(b.startMs);
        if (a.rssMb >= 0) rssA.push_back(a.rssMb);
        if (b.rssMb >= 0) rssB.push_back(b.rssMb);
    }
    const double sa = tv::bench::median(startA), sb = tv::bench::median(startB), ra = tv::bench::median(rssA), rb = tv::bench::median(rssB);
    std::printf("\n%-38s %-32s %11s  %-30s %11s %7s %7s\n", "window", "", "ours", "reference", "ref", "ratio", "target");
    std::printf("%s\n", QByteArray(140, '-').constData());
    std::printf("%-38s %-32s %8.1f ms  %-30s %8.1f ms %6.2fx %6.1fx  %s\n", "cold start to first painted window",
                "offscreen, fresh home", sa, "bare QMainWindow + QLabel", sb, sa / sb, 2.0, sa / sb <= 2.0 ? "met" : "MISSED");
    std::printf("%-38s %-32s %8.1f MB  %-30s %8.1f MB %6.2fx %7s  %s\n", "idle resident memory after start-up",
                "no web view, 3 s after paint", ra, "bare QMainWindow + QLabel", rb, ra / rb, "150 MB",
                ra <= 150 ? "met" : "MISSED");
    return 0;
}
