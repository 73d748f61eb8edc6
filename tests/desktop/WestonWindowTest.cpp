// The built application under weston, headless, with its desktop shell: a panel along the top of
// the output, which Wayland does not tell the application about (to Qt the whole output is
// available). The first window maps inside the output and clear of the panel, also on a 1366 × 768
// laptop screen at 125 %, and keeps its default size where there is room for it. Where the window
// is comes from weston's scene graph (its debug protocol, read with weston-debug). Skipped where
// weston is not installed or does not start (scripts/setup installs it).

#include "DesktopSession.h"
#include "LaterStart.h"
#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QRect>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <iostream>

#include <sys/stat.h>

using namespace tv::test;

namespace {

constexpr int kBoundMs = LaterStart::kStartBoundMs;
constexpr char kSocket[] = "wayland-tv";

class WestonWindowTest : public DesktopSession {
protected:
    void SetUp() override {
        DesktopSession::SetUp();
        m_weston = program(QStringLiteral("weston"));
        m_westonDebug = program(QStringLiteral("weston-debug"));
        if (m_weston.isEmpty() || m_westonDebug.isEmpty())
            GTEST_SKIP() << "weston is not installed (scripts/setup installs it)";
    }

    // Starts weston on one headless output of `size`, in a folder of its own; true once its panel
    // is up (windows are placed clear of it from then on).
    bool startCompositor(QSize size) {
        ++m_starts;
        m_dir = makeDir(QStringLiteral("weston-%1").arg(m_starts));
        m_log = m_dir + QStringLiteral(".log");
        ::chmod(QFile::encodeName(m_dir).constData(), 0700);
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), m_dir);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir);
        auto weston = std::make_unique<QProcess>();
        weston->setProcessEnvironment(env);
        weston->setProcessChannelMode(QProcess::MergedChannels);
        weston->setStandardOutputFile(m_log);
        // No idle time: an idle desktop shell would lock the screen and hide every window.
        weston->start(m_weston,
                      {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--use-pixman"),
                       QStringLiteral("--width=%1").arg(size.width()), QStringLiteral("--height=%1").arg(size.height()),
                       QStringLiteral("--socket=") + QLatin1String(kSocket), QStringLiteral("--idle-time=0"),
                       QStringLiteral("--debug")});
        m_compositor = keep(std::move(weston));
        return waitFor(
                   [&] {
                       return compositorGone() ||
                              (QFile::exists(display()) && view(QStringLiteral("panel for output")).isValid());
                   },
                   kBoundMs) &&
               !compositorGone();
    }
    bool compositorGone() const { return !m_compositor || m_compositor->state() == QProcess::NotRunning; }
    QString display() const { return m_dir + QLatin1Char('/') + QLatin1String(kSocket); }
    std::string compositorLog() const { return readFile(m_log).toStdString(); }

    QString sceneGraph() const {
        QProcess dump;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir);
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QLatin1String(kSocket));
        dump.setProcessEnvironment(env);
        dump.start(m_westonDebug, {QStringLiteral("scene-graph")});
        if (!dump.waitForFinished(kBoundMs))
            dump.kill();
        return QString::fromUtf8(dump.readAllStandardOutput());
    }
    // The first view whose description contains `what`, as the scene graph places it.
    QRect view(const QString& what) const {
        return place(sceneGraph(), QStringLiteral("View \\d+ \\([^\\n]*") + QRegularExpression::escape(what));
    }
    QRect output() const { return place(sceneGraph(), QStringLiteral("Output 0 ")); }
    static QRect place(const QString& graph, const QString& heading) {
        const QRegularExpressionMatch m =
            QRegularExpression(
                heading +
                QStringLiteral("[^\\n]*\\n\\s*position: \\((-?\\d+), (-?\\d+)\\) -> \\((-?\\d+), (-?\\d+)\\)"))
                .match(graph);
        if (!m.hasMatch())
            return {};
        return QRect(QPoint(m.captured(1).toInt(), m.captured(2).toInt()),
                     QPoint(m.captured(3).toInt() - 1, m.captured(4).toInt() - 1));
    }

    QString m_weston;
    QString m_westonDebug;
    QString m_dir;
    QString m_log;
    int m_starts = 0;
    QProcess* m_compositor = nullptr;
};

struct FitCase {
    QSize output;
    const char* scale;
    // Whether the output has room for the default content size (1440 wide, at scale 1).
    bool roomForDefault;
};

const FitCase kFitCases[] = {
    {{1366, 768}, "1", false},
    {{1366, 768}, "1.25", false},
    {{1920, 1080}, "1", true},
};

} // namespace

TEST_F(WestonWindowTest, TheFirstWindowMapsInsideTheOutputAndClearOfThePanel) {
    for (const FitCase& c : kFitCases) {
        SCOPED_TRACE(sizeAtScale(c.output, c.scale));
        if (!startCompositor(c.output)) {
            GTEST_SKIP() << "weston did not start:\n" << compositorLog();
        }
        QProcessEnvironment env = appEnvironment();
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), display());
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QLatin1String(c.scale));
        env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
        QProcess* app = startApp(env);

        const QRect screen = output();
        const QRect panel = view(QStringLiteral("panel for output"));
        QRect window;
        // The first frame may still be drawn before the title bar is known; the window is fitted
        // again once it is.
        auto placed = [&] {
            window = view(QStringLiteral("top-level window 'Tessarvelon'"));
            return window.isValid() && screen.contains(window) && !window.intersects(panel);
        };
        const bool fitted =
            waitFor([&] { return placed() || app->state() == QProcess::NotRunning || compositorGone(); }, kBoundMs);
        if (compositorGone()) {
            GTEST_SKIP() << "weston ended:\n" << compositorLog();
        }
        ASSERT_EQ(app->state(), QProcess::Running) << compositorLog();
        std::cout << "mapped at " << placement(window) << " below a panel of " << panel.height() << std::endl;
        EXPECT_TRUE(fitted) << window.x() << "," << window.y() << " " << window.width() << " × " << window.height()
                            << " on " << screen.width() << " × " << screen.height() << ", panel " << panel.height();
        if (c.roomForDefault) {
            EXPECT_GE(window.width(), 1440);
        }
        app->terminate();
        ASSERT_TRUE(app->waitForFinished(kBoundMs));
        EXPECT_EQ(app->exitCode(), 0);
        m_compositor->terminate();
        m_compositor->waitForFinished(kBoundMs);
    }
}
