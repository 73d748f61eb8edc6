// A process that opens a window and reports when it is first painted, then, after the start-up
// work has settled, its resident memory. Built twice from this file: as our window (the
// application's own start, runApplication) and as a bare QMainWindow with one label, both the
// same way.
//
// Prints "painted <ms since main>" and "cpu <ms>" (the processor time of all its threads until
// then) when first painted, "rss <kB>" once idle (TV_PROBE_IDLE_MS, default 3000), then exits.
// TV_PROBE_GRAB=<file.png> saves the first frame as it was put on the screen, for comparing
// the first picture of two builds.

#ifdef TV_PROBE_OURS
#include "AppStart.h"
#include "StartHeap.h"
#endif

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

namespace {

double cpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

qint64 rssKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

// What the screen shows of the first window: its pixels as flushed, not painted anew.
void saveFirstFrame(const QString& file) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || !w->screen())
            continue;
        if (!w->screen()->grabWindow(w->winId()).save(file))
            std::fprintf(stderr, "could not write %s\n", qPrintable(file));
        return;
    }
}

class FirstPaint : public QObject {
public:
    explicit FirstPaint(const QElapsedTimer& clock, int idleMs) : m_clock(clock), m_idleMs(idleMs) {}

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        // The first paint event of any widget: the whole first frame is painted in one go, and
        // the report comes once it is done.
        if (e->type() == QEvent::Paint && o->isWidgetType() && !m_seen) {
            m_seen = true;
            QTimer::singleShot(0, this, [this] {
                std::printf("painted %lld\ncpu %.1f\n", static_cast<long long>(m_clock.elapsed()), cpuMs());
                std::fflush(stdout);
                if (const QString grab = qEnvironmentVariable("TV_PROBE_GRAB"); !grab.isEmpty())
                    saveFirstFrame(grab);
                // For profiling the start alone: nothing after the first frame is run.
                if (qEnvironmentVariableIsSet("TV_PROBE_EXIT_AT_PAINT"))
                    ::_exit(0);
                QTimer::singleShot(m_idleMs, this, [] {
                    std::printf("rss %lld\n", static_cast<long long>(rssKb()));
                    std::fflush(stdout);
                    QCoreApplication::exit(0);
                });
            });
        }
        return QObject::eventFilter(o, e);
    }

private:
    const QElapsedTimer& m_clock;
    int m_idleMs;
    bool m_seen = false;
};

} // namespace

int main(int argc, char* argv[]) {
    QElapsedTimer clock;
    clock.start();
#ifdef TV_PROBE_OURS
    // As the application's main does.
    tv::startheap::reserve();
    tv::ui::beginEarlyStart();
#endif
    QApplication app(argc, argv);
    const int idleMs =
        qEnvironmentVariableIntValue("TV_PROBE_IDLE_MS") > 0 ? qEnvironmentVariableIntValue("TV_PROBE_IDLE_MS") : 3000;
    FirstPaint watch(clock, idleMs);
    app.installEventFilter(&watch);
#ifdef TV_PROBE_OURS
    // The application's own start, as every launch makes it.
    return tv::ui::runApplication(app);
#else
    QApplication::setApplicationName(QStringLiteral("Tessarvelon"));
    QApplication::setOrganizationName(QStringLiteral("Tessarvelon"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    QMainWindow w;
    w.setWindowTitle(QStringLiteral("Tessarvelon"));
    w.setCentralWidget(new QLabel(QStringLiteral("Tessarvelon")));
    w.resize(1440, 920);
    w.show();
    return app.exec();
#endif
}
