// The built application in a Wayland session: sway, headless, without XWayland. The window maps
// as a native Wayland window (xdg-shell, the desktop entry's app id) without anything telling Qt
// which platform to use, and a second launch brings it forward from another workspace when it
// carries an activation token the compositor handed out, as a launcher's does. Skipped where
// sway is not installed (scripts/setup installs it).

#include "DesktopSession.h"
#include "LaterStart.h"
#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tv::test;

namespace {

constexpr int kBoundMs = LaterStart::kStartBoundMs;
constexpr char kAppId[] = "com.pemdax.tessarvelon";

// A Wayland client that speaks just enough of the wire protocol to ask the compositor for an
// activation token (xdg-activation-v1), as a launcher does before it starts a program.
class TokenClient {
public:
    explicit TokenClient(const QString& socketPath) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socketPath);
        if (m_fd < 0 || size_t(path.size()) >= sizeof addr.sun_path)
            return;
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~TokenClient() {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // A fresh token, or nothing when the compositor offers no activation.
    std::optional<QByteArray> token() {
        if (m_fd < 0)
            return std::nullopt;
        send(1, 1, u32(2));         // wl_display.get_registry → 2
        send(1, 0, u32(3));         // wl_display.sync → 3
        quint32 activationName = 0; // the global's name
        while (auto m = next()) {
            if (m->object == 2 && m->opcode == 0 && string(m->args, 4) == "xdg_activation_v1")
                activationName = qFromLittleEndian<quint32>(m->args.constData());
            if (m->object == 3 && m->opcode == 0)
                break;
        }
        if (!activationName)
            return std::nullopt;
        send(2, 0, u32(activationName) + str("xdg_activation_v1") + u32(1) + u32(4)); // bind → 4
        send(4, 1, u32(5));                                                           // get_activation_token → 5
        send(5, 1, str(kAppId));                                                      // set_app_id
        send(5, 3, {});                                                               // commit
        while (auto m = next())
            if (m->object == 5 && m->opcode == 0)
                return string(m->args, 0);
        return std::nullopt;
    }

private:
    struct Message {
        quint32 object;
        quint32 opcode;
        QByteArray args;
    };
    static QByteArray u32(quint32 v) {
        QByteArray b(4, '\0');
        qToLittleEndian(v, b.data());
        return b;
    }
    static QByteArray str(const QByteArray& s) {
        QByteArray b = u32(quint32(s.size() + 1)) + s + '\0';
        while (b.size() % 4)
            b += '\0';
        return b;
    }
    static QByteArray string(const QByteArray& args, qsizetype at) {
        if (args.size() < at + 4)
            return {};
        const quint32 n = qFromLittleEndian<quint32>(args.constData() + at);
        return n ? args.mid(at + 4, n - 1) : QByteArray();
    }
    void send(quint32 object, quint32 opcode, const QByteArray& args) {
        const QByteArray m = u32(object) + u32(quint32((8 + args.size()) << 16) | opcode) + args;
        (void)!::write(m_fd, m.constData(), size_t(m.size()));
    }
    std::optional<Message> next() {
        while (m_in.size() < 8 || m_in.size() < qsizetype(qFromLittleEndian<quint32>(m_in.constData() + 4) >> 16)) {
            char buf[4096];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0)
                return std::nullopt;
            m_in.append(buf, n);
        }
        const quint32 word = qFromLittleEndian<quint32>(m_in.constData() + 4);
        const qsizetype size = qsizetype(word >> 16);
        Message m{qFromLittleEndian<quint32>(m_in.constData()), word & 0xffff, m_in.mid(8, size - 8)};
        m_in.remove(0, size);
        return m;
    }

    int m_fd = -1;
    QByteArray m_in;
};

class WaylandSessionTest : public DesktopSession {
protected:
    void SetUp() override {
        DesktopSession::SetUp();
        m_sway = program(QStringLiteral("sway"));
        m_swaymsg = program(QStringLiteral("swaymsg"));
        if (m_sway.isEmpty() || m_swaymsg.isEmpty())
            GTEST_SKIP() << "sway is not installed (scripts/setup installs it)";
    }

    // Starts sway headless on a 1366 × 768 output in a folder of its own. sway refuses to run as
    // root: there it runs as nobody, and the application (as root) still reaches its socket.
    bool startCompositor() {
        m_dir = makeDir(QStringLiteral("compositor"));
        const QString config = m_dir + QStringLiteral("/config");
        if (!writeFile(config, "xwayland disable\n"
                               "focus_on_window_activation focus\n"
                               "output HEADLESS-1 resolution 1366x768\n"))
            return false;
        const bool root = ::geteuid() == 0;
        if (root) {
            // nobody must be able to reach its folder through the test's own temporary one.
            for (QString d = m_dir; d.startsWith(QDir::tempPath()) && d != QDir::tempPath(); d = QFileInfo(d).path())
                ::chmod(QFile::encodeName(d).constData(), 0711);
            EXPECT_EQ(::chown(QFile::encodeName(m_dir).constData(), 65534, 65534), 0);
            EXPECT_EQ(::chown(QFile::encodeName(config).constData(), 65534, 65534), 0);
        }
        ::chmod(QFile::encodeName(m_dir).constData(), 0700);
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), m_dir);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir);
        env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        auto sway = std::make_unique<QProcess>();
        sway->setProcessEnvironment(env);
        sway->setProcessChannelMode(QProcess::MergedChannels);
        sway->setStandardOutputFile(m_dir + QStringLiteral("/../sway.log"));
        QStringList args = {QStringLiteral("-c"), config};
        if (root) {
            sway->setProgram(QStringLiteral("setpriv"));
            args = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                               QStringLiteral("--clear-groups"), QStringLiteral("--"), m_sway} +
                   args;
        } else {
            sway->setProgram(m_sway);
        }
        sway->setArguments(args);
        sway->start();
        m_compositor = keep(std::move(sway));
        return waitFor(
            [&] {
                return !socket(QStringLiteral("wayland-*")).isEmpty() &&
                       !socket(QStringLiteral("sway-ipc.*.sock")).isEmpty();
            },
            kBoundMs);
    }

    QString socket(const QString& pattern) const {
        for (const QFileInfo& f : QDir(m_dir).entryInfoList({pattern}, QDir::System | QDir::Files))
            if (!f.fileName().endsWith(QLatin1String(".lock")))
                return f.absoluteFilePath();
        return {};
    }
    QString display() const { return socket(QStringLiteral("wayland-*")); }
    QString compositorLog() const { return QString::fromUtf8(readFile(m_dir + QStringLiteral("/../sway.log"))); }

    QByteArray swaymsg(const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SWAYSOCK"), socket(QStringLiteral("sway-ipc.*.sock")));
        p.setProcessEnvironment(env);
        p.start(m_swaymsg, args);
        p.waitForFinished(kBoundMs);
        return p.readAllStandardOutput();
    }

    // The application's window in sway's tree (its node), or an empty object.
    QJsonObject appView() {
        const QJsonDocument tree = QJsonDocument::fromJson(swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")}));
        QJsonObject found;
        std::function<void(const QJsonObject&)> walk = [&](const QJsonObject& node) {
            if (node.value(QStringLiteral("app_id")).toString() == QLatin1String(kAppId))
                found = node;
            for (const char* key : {"nodes", "floating_nodes"})
                for (const QJsonValue& child : node.value(QLatin1String(key)).toArray())
                    walk(child.toObject());
        };
        walk(tree.object());
        return found;
    }

    // The application's start in the session: Wayland chosen from the session alone.
    QProcessEnvironment sessionEnvironment() {
        QProcessEnvironment env = appEnvironment();
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), display());
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
        return env;
    }

    QString m_sway;
    QString m_swaymsg;
    QString m_dir;
    QProcess* m_compositor = nullptr;
};

} // namespace

TEST_F(WaylandSessionTest, TheWindowIsNativeAndALaunchWithATokenBringsItForward) {
    ASSERT_TRUE(startCompositor()) << compositorLog().toStdString();
    const QProcessEnvironment env = sessionEnvironment();
    QProcess* app = startApp(env);

    // A native window: xdg-shell, under the desktop entry's id (no XWayland exists here).
    ASSERT_TRUE(waitFor([&] { return !appView().isEmpty() || app->state() == QProcess::NotRunning; }, kBoundMs))
        << compositorLog().toStdString();
    ASSERT_EQ(app->state(), QProcess::Running);
    const QJsonObject view = appView();
    EXPECT_EQ(view.value(QStringLiteral("shell")).toString(), "xdg_shell");
    EXPECT_TRUE(waitFor([&] { return appView().value(QStringLiteral("focused")).toBool(); }, kBoundMs));

    // The user goes to another workspace; the window is left behind, unfocused.
    swaymsg({QStringLiteral("workspace"), QStringLiteral("elsewhere")});
    ASSERT_TRUE(waitFor([&] { return !appView().value(QStringLiteral("focused")).toBool(); }, kBoundMs));

    // A launch without a token is handed over, but the compositor is not asked by anyone it
    // trusts: the window stays where it is.
    EXPECT_EQ(launchAgain(env), 0);
    ASSERT_TRUE(waitFor([&] { return appLog().count("\"ui.window.raised\"") == 1; }, kBoundMs));
    EXPECT_FALSE(appView().value(QStringLiteral("focused")).toBool());

    // A launcher's launch: a token from the compositor in the environment. The window comes
    // forward, its workspace with it.
    TokenClient launcher(display());
    const std::optional<QByteArray> token = launcher.token();
    ASSERT_TRUE(token && !token->isEmpty()) << "sway handed out no activation token";
    QProcessEnvironment launched = env;
    launched.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QString::fromLatin1(*token));
    const int handedOver = launchAgain(launched);
    auto compositorGone = [&] { return m_compositor->state() != QProcess::Running; };
    const bool focused =
        waitFor([&] { return compositorGone() || appView().value(QStringLiteral("focused")).toBool(); }, kBoundMs);
    // sway 1.7 has been seen to end during an activation on a loaded machine (and the launch
    // that was connected to it with it); without a compositor nothing here can be checked, and
    // it is not the application's doing.
    if (compositorGone())
        GTEST_SKIP() << "sway ended during the activation:\n" << compositorLog().toStdString();
    EXPECT_EQ(handedOver, 0);
    EXPECT_TRUE(focused) << compositorLog().toStdString();
    EXPECT_EQ(app->state(), QProcess::Running);
    // The window may come forward before the event log's line for it is written.
    EXPECT_TRUE(waitFor([&] { return appLog().count("\"ui.window.raised\"") == 2; }, kBoundMs))
        << appLog().toStdString();
}
