// The built application on a real X11 display (Xvfb, no window manager), started with a fresh
// home (so the tour shows): the window maps inside the screen, also on a 1366 × 768 laptop
// screen at 125 %, where the content's designed minimum is taller than the screen. A second
// launch from a launcher answers its startup notification ("remove" of the launch's id), so
// that the launcher's busy feedback ends. Skipped where Xvfb is not installed.

#include "DesktopSession.h"
#include "LaterStart.h"
#include "WaitFor.h"

#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <xcb/xcb.h>

using namespace tv::test;

namespace {

constexpr int kBoundMs = LaterStart::kStartBoundMs;

class X11WindowTest : public DesktopSession {
protected:
    void SetUp() override {
        DesktopSession::SetUp();
        m_xvfb = program(QStringLiteral("Xvfb"));
        m_xwininfo = program(QStringLiteral("xwininfo"));
        if (m_xvfb.isEmpty() || m_xwininfo.isEmpty())
            GTEST_SKIP() << "Xvfb or xwininfo is not installed (scripts/setup installs them)";
    }
    void TearDown() override {
        if (m_x)
            xcb_disconnect(m_x);
        DesktopSession::TearDown();
        for (xcb_connection_t* c : m_clients)
            xcb_disconnect(c);
    }

    // Starts Xvfb with one screen of `size`; the display's name (":N"), or empty.
    QString startServer(QSize size) {
        auto x = std::make_unique<QProcess>();
        x->setProcessChannelMode(QProcess::SeparateChannels);
        x->start(m_xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                          QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
                          QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height())});
        QProcess* server = keep(std::move(x));
        QByteArray said;
        waitFor(
            [&] {
                said += server->readAllStandardOutput();
                return said.contains('\n') || server->state() == QProcess::NotRunning;
            },
            kBoundMs);
        const QByteArray number = said.trimmed();
        if (number.isEmpty())
            return {};
        const QString display = QStringLiteral(":") + QString::fromLatin1(number);
        // Taken once it accepts a client; this one stays for the test, so that the server never
        // sees its last client go.
        xcb_connection_t* c = nullptr;
        waitFor(
            [&] {
                if (c)
                    xcb_disconnect(c);
                c = xcb_connect(display.toLatin1().constData(), nullptr);
                return xcb_connection_has_error(c) == 0 || server->state() == QProcess::NotRunning;
            },
            kBoundMs);
        if (xcb_connection_has_error(c) != 0) {
            xcb_disconnect(c);
            return {};
        }
        m_clients.push_back(c);
        return display;
    }

    // The application's window as mapped (xwininfo), or an empty rectangle while it is not.
    QRect mapped(const QString& display) {
        QProcess info;
        info.start(m_xwininfo,
                   {QStringLiteral("-display"), display, QStringLiteral("-name"), QStringLiteral("Tessarvelon")});
        info.waitForFinished(kBoundMs);
        const QString out = QString::fromLocal8Bit(info.readAllStandardOutput());
        if (!out.contains(QLatin1String("IsViewable")))
            return {};
        auto number = [&](const char* label) {
            const QRegularExpressionMatch m =
                QRegularExpression(QLatin1String(label) + QStringLiteral(":\\s+(-?\\d+)")).match(out);
            return m.hasMatch() ? m.captured(1).toInt() : 0;
        };
        return QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                     number("Height"));
    }

    QString m_xvfb;
    QString m_xwininfo;
    xcb_connection_t* m_x = nullptr;
    std::vector<xcb_connection_t*> m_clients;
};

struct FitCase {
    QSize screen;
    const char* scale;
    // Whether the window fills the screen (its content is shrunk to the screen) or stands at its
    // default content size (1440 × 920 and the menu bar), scaled.
    bool fills;
};

const FitCase kFitCases[] = {
    {{1366, 768}, "1.25", true},
    {{1366, 768}, "1", true},
    {{2560, 1600}, "1.25", false},
};

} // namespace

TEST_F(X11WindowTest, TheFirstWindowMapsInsideTheScreen) {
    for (const FitCase& c : kFitCases) {
        SCOPED_TRACE(sizeAtScale(c.screen, c.scale));
        const QString display = startServer(c.screen);
        ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
        QProcessEnvironment env = appEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QLatin1String(c.scale));
        QProcess* app = startApp(env);
        QRect window;
        ASSERT_TRUE(waitFor(
            [&] { return !(window = mapped(display)).isEmpty() || app->state() == QProcess::NotRunning; }, kBoundMs));
        ASSERT_EQ(app->state(), QProcess::Running);
        std::cout << "mapped at " << placement(window) << std::endl;
        EXPECT_TRUE(QRect(QPoint(0, 0), c.screen).contains(window))
            << window.x() << "," << window.y() << " " << window.width() << " × " << window.height();
        if (c.fills)
            EXPECT_EQ(window.size(), c.screen);
        else
            EXPECT_EQ(window.width(), qRound(1440 * QByteArray(c.scale).toDouble()));
        app->terminate();
        ASSERT_TRUE(app->waitForFinished(kBoundMs));
        EXPECT_EQ(app->exitCode(), 0);
    }
}

TEST_F(X11WindowTest, ALaunchWithAStartupIdEndsItsStartupNotification) {
    const QString display = startServer({1366, 768});
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
    // A launcher's view of the screen: it watches the root window for startup messages.
    m_x = xcb_connect(display.toLatin1().constData(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(m_x), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(m_x, root, XCB_CW_EVENT_MASK, &mask);
    auto atom = [&](const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(m_x, xcb_intern_atom(m_x, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    };
    const xcb_atom_t begin = atom("_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom("_NET_STARTUP_INFO");
    xcb_flush(m_x);
    QList<QByteArray> messages;
    QByteArray partial;
    QSocketNotifier readable(xcb_get_file_descriptor(m_x), QSocketNotifier::Read);
    QObject::connect(&readable, &QSocketNotifier::activated, [&] {
        while (xcb_generic_event_t* e = xcb_poll_for_event(m_x)) {
            if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                if (m->format == 8 && (m->type == begin || m->type == more)) {
                    if (m->type == begin)
                        partial.clear();
                    partial.append(reinterpret_cast<const char*>(m->data.data8), 20);
                    if (const qsizetype end = partial.indexOf('\0'); end >= 0) {
                        messages.append(partial.left(end));
                        partial.clear();
                    }
                }
            }
            std::free(e);
        }
    });

    QProcessEnvironment env = appEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
    QProcess* app = startApp(env);
    ASSERT_TRUE(waitFor([&] { return !mapped(display).isEmpty() || app->state() == QProcess::NotRunning; }, kBoundMs));
    ASSERT_EQ(app->state(), QProcess::Running);

    // An id longer than one message, as launchers make them, with the launch's time.
    const QByteArray id = "launcher-4242-host-com.pemdax.tessarvelon-7_TIME123456";
    QProcessEnvironment launched = env;
    launched.insert(QStringLiteral("DESKTOP_STARTUP_ID"), QString::fromLatin1(id));
    EXPECT_EQ(launchAgain(launched), 0);
    EXPECT_TRUE(waitFor([&] { return messages.contains("remove: ID=" + id); }, kBoundMs))
        << messages.join(" | ").toStdString();
    EXPECT_TRUE(waitFor([&] { return appLog().contains("\"ui.window.raised\""); }, kBoundMs));
    EXPECT_EQ(app->state(), QProcess::Running);
}
