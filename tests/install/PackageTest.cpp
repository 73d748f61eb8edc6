// The Debian package built from this tree (cpack, as scripts/package does): its metadata names
// what the program needs beyond what it links, its files lie under /usr with the supervisor
// beside the program and the web views' library where the program's run path leads, every
// binary is stripped, and the program it holds starts and hands a second start over; the
// supervisor it holds runs a command. Where the test runs as root in a throw-away system
// (TV_PACKAGE_INSTALL_TEST=1), the package is also installed, started from /usr/bin and removed.

#include "LaterStart.h"
#include "TempEnv.h"
#include "WaitFor.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tv::test;

namespace {

constexpr int kBoundMs = LaterStart::kStartBoundMs;

struct Ran {
    int code = -1;
    QString out;
};

Ran run(const QString& program, const QStringList& args,
        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(600000)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAll())};
}

// The fields of `dpkg-deb -I`'s control part ("Depends" → its value).
QMap<QString, QString> controlFields(const QString& info) {
    QMap<QString, QString> fields;
    for (const QString& line : info.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^ ([A-Za-z-]+): (.*)$")).match(line);
        if (m.hasMatch())
            fields.insert(m.captured(1), m.captured(2).trimmed());
    }
    return fields;
}

// The alternatives of a Depends-style field, each without its version ("a (>= 1) | b" → "a | b").
QStringList relations(const QString& field) {
    QStringList out;
    for (const QString& part : field.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QString r = part;
        r.remove(QRegularExpression(QStringLiteral("\\s*\\([^)]*\\)")));
        out << r.simplified();
    }
    return out;
}

class PackageTest : public TempEnv {
protected:
    void SetUp() override {
        TempEnv::SetUp();
        m_dpkgDeb = QStandardPaths::findExecutable(QStringLiteral("dpkg-deb"));
        if (m_dpkgDeb.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("dpkg-shlibdeps")).isEmpty())
            GTEST_SKIP() << "dpkg-deb or dpkg-shlibdeps is missing (dpkg-dev, scripts/setup)";
    }

    // The application started from `binary` in a fresh home, offscreen: it stands (its style
    // sheet's images are written), a second start hands over to it, and it quits on SIGTERM.
    void startsAndHandsOver(const QString& binary) {
        const QString runtime = makeDir(QStringLiteral("runtime-%1").arg(++m_starts));
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        const QString tmp = makeDir(QStringLiteral("tmp-%1").arg(m_starts));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("TMPDIR"), tmp);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(binary, {});
        ASSERT_TRUE(app.waitForStarted(kBoundMs)) << binary.toStdString();
        auto stands = [&] {
            for (const QString& folder : QDir(tmp).entryList({QStringLiteral("tessarvelon-style-*")}, QDir::Dirs))
                if (!QDir(tmp + QLatin1Char('/') + folder).entryList({QStringLiteral("*.png")}, QDir::Files).isEmpty())
                    return true;
            return false;
        };
        ASSERT_TRUE(waitFor([&] { return stands() || app.state() == QProcess::NotRunning; }, kBoundMs));
        ASSERT_EQ(app.state(), QProcess::Running);
        EXPECT_EQ(run(binary, {}, env).code, 0) << "a second start hands over and ends";
        EXPECT_EQ(app.state(), QProcess::Running);
        app.terminate();
        ASSERT_TRUE(app.waitForFinished(kBoundMs));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
    }

    // The supervisor runs a project's command below itself and reports its pid and its exit on
    // a socket of its own, one message each.
    void supervisorRuns(const QString& supervisor) {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
        const int childEnd = sv[1];
        QProcess p;
        p.setChildProcessModifier([childEnd] {
            if (childEnd == 3)
                ::fcntl(3, F_SETFD, 0);
            else
                ::dup2(childEnd, 3);
        });
        p.start(supervisor, {QString::number(::getpid()), QStringLiteral("3"), QStringLiteral("1000"),
                             QStringLiteral("0"), QStringLiteral("ns"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                             QStringLiteral("echo project ran; exit 3")});
        const bool finished = p.waitForFinished(kBoundMs);
        ::close(sv[1]);
        QByteArray said;
        char buf[64];
        for (ssize_t n; (n = ::recv(sv[0], buf, sizeof buf, MSG_DONTWAIT)) > 0;)
            said.append(buf, n);
        ::close(sv[0]);
        ASSERT_TRUE(finished);
        EXPECT_EQ(p.readAllStandardOutput(), "project ran\n");
        EXPECT_TRUE(said.startsWith("contain ")) << said.toStdString();
        EXPECT_TRUE(said.contains("\npid ")) << said.toStdString();
        EXPECT_TRUE(said.endsWith("\nexit 3\n")) << said.toStdString();
    }

    QString m_dpkgDeb;
    int m_starts = 0;
};

} // namespace

TEST_F(PackageTest, ThePackageHoldsWhatAnInstallNeedsAndNamesWhatItDependsOn) {
    const QString out = makeDir(QStringLiteral("out"));
    const Ran built = run(QStringLiteral(TV_CPACK_COMMAND),
                          {QStringLiteral("--config"), QStringLiteral(TV_BUILD_DIR "/CPackConfig.cmake"),
                           QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), out});
    ASSERT_EQ(built.code, 0) << built.out.toStdString();
    const QStringList debs = QDir(out).entryList({QStringLiteral("*.deb")}, QDir::Files);
    ASSERT_EQ(debs.size(), 1) << built.out.toStdString();
    const QString deb = out + QLatin1Char('/') + debs.first();
    const QString arch = run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")}).out.trimmed();
    EXPECT_EQ(debs.first(), QStringLiteral("tessarvelon_" TV_VERSION "_%1.deb").arg(arch))
        << "what the README's apt line matches";

    // Metadata: linked libraries found by dpkg-shlibdeps (the program's and the web views'),
    // and what linking cannot show.
    const Ran info = run(m_dpkgDeb, {QStringLiteral("-I"), deb});
    ASSERT_EQ(info.code, 0) << info.out.toStdString();
    std::cout << info.out.toStdString();
    const QMap<QString, QString> control = controlFields(info.out);
    EXPECT_EQ(control.value(QStringLiteral("Package")), "tessarvelon");
    EXPECT_EQ(control.value(QStringLiteral("Version")), TV_VERSION);
    EXPECT_EQ(control.value(QStringLiteral("Architecture")), arch);
    EXPECT_FALSE(control.value(QStringLiteral("Description")).isEmpty());
    // A maintainer with an address, the project's page, and a description whose lines fit the
    // 80 columns package tools show.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[^<>]+ <[^@<> ]+@[^@<> ]+\\.[a-z]+>$"))
                    .match(control.value(QStringLiteral("Maintainer")))
                    .hasMatch())
        << control.value(QStringLiteral("Maintainer")).toStdString();
    EXPECT_TRUE(control.value(QStringLiteral("Homepage")).startsWith(QLatin1String("https://")));
    const qsizetype description = info.out.indexOf(QLatin1String("\n Description: "));
    ASSERT_GE(description, 0);
    int extended = 0;
    for (const QString& line : info.out.mid(description + 1).split(QLatin1Char('\n')).mid(1)) {
        if (!line.startsWith(QLatin1String("  ")))
            break;
        ++extended;
        EXPECT_LE(line.size() - 1, 80) << line.toStdString();
    }
    EXPECT_GE(extended, 2);
    // The web views' library is private (found through the run path): nothing for ldconfig to do,
    // so no maintainer script.
    EXPECT_FALSE(info.out.contains(QLatin1String(" postinst"))) << info.out.toStdString();
    EXPECT_FALSE(info.out.contains(QLatin1String(" postrm"))) << info.out.toStdString();
    const QStringList depends = relations(control.value(QStringLiteral("Depends")));
    for (const char* d : {"libc6", "libqt6widgets6", "libqt6webenginewidgets6", "libqt6keychain1", "qt6-wayland",
                          "fonts-noto-cjk", TV_LIBZIP_PACKAGE}) {
        SCOPED_TRACE(d);
        EXPECT_TRUE(depends.contains(QLatin1String(d))) << control.value(QStringLiteral("Depends")).toStdString();
    }
    const QStringList recommends = relations(control.value(QStringLiteral("Recommends")));
    for (const char* r : {"qt6-translations-l10n", "gnome-keyring | kwalletmanager", "nodejs", "npm", "python3"}) {
        SCOPED_TRACE(r);
        EXPECT_TRUE(recommends.contains(QLatin1String(r))) << control.value(QStringLiteral("Recommends")).toStdString();
    }

    // Contents: everything under /usr, owned by root.
    const Ran contents = run(m_dpkgDeb, {QStringLiteral("-c"), deb});
    ASSERT_EQ(contents.code, 0) << contents.out.toStdString();
    QStringList paths;
    for (const QString& line : contents.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList cols = line.simplified().split(QLatin1Char(' '));
        ASSERT_GE(cols.size(), 6) << line.toStdString();
        EXPECT_EQ(cols.at(1), "root/root") << line.toStdString();
        paths << cols.at(5);
    }
    for (const QString& p : paths)
        EXPECT_TRUE(p == QLatin1String("./") || p.startsWith(QLatin1String("./usr/"))) << p.toStdString();
    for (const QString& want :
         {QStringLiteral("./usr/bin/tessarvelon"), QStringLiteral("./usr/bin/tessarvelon-supervisor"),
          QStringLiteral("./usr/lib/tessarvelon/" TV_WEB_MODULE_FILE),
          QStringLiteral("./usr/share/applications/com.pemdax.tessarvelon.desktop"),
          QStringLiteral("./usr/share/metainfo/com.pemdax.tessarvelon.metainfo.xml"),
          QStringLiteral("./usr/share/icons/hicolor/scalable/apps/tessarvelon.svg"),
          QStringLiteral("./usr/share/icons/hicolor/256x256/apps/tessarvelon.png"),
          QStringLiteral("./usr/share/man/man1/tessarvelon.1.gz"),
          QStringLiteral("./usr/share/man/man1/tessarvelon-supervisor.1.gz"),
          QStringLiteral("./usr/share/doc/tessarvelon/copyright"),
          QStringLiteral("./usr/share/doc/tessarvelon/changelog.gz")})
        EXPECT_TRUE(paths.contains(want)) << want.toStdString();

    // What Debian's own checker says: no error, and nothing of what a package is expected to
    // have (a contact, the copyright, a changelog, manual pages, hardened binaries) missing.
    if (QStandardPaths::findExecutable(QStringLiteral("lintian")).isEmpty()) {
        ADD_FAILURE() << "lintian is missing (scripts/setup)";
    } else {
        const Ran lintian =
            run(QStringLiteral("lintian"), {QStringLiteral("--allow-root"), QStringLiteral("--pedantic"), deb});
        std::cout << lintian.out.toStdString();
        for (const QString& line : lintian.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            EXPECT_FALSE(line.startsWith(QLatin1String("E: "))) << line.toStdString();
            EXPECT_FALSE(line.startsWith(QLatin1String("W: "))) << line.toStdString();
            EXPECT_FALSE(line.contains(QLatin1String(" hardening-no-relro")) ||
                         line.contains(QLatin1String(" hardening-no-bindnow")) ||
                         line.contains(QLatin1String(" hardening-no-pie")))
                << line.toStdString();
        }
    }

    // Unpacked: the entry starts the program under /usr, the binaries carry no symbols, the
    // program starts, and its supervisor runs a command.
    const QString root = makeDir(QStringLiteral("root"));
    ASSERT_EQ(run(m_dpkgDeb, {QStringLiteral("-x"), deb, root}).code, 0);
    EXPECT_TRUE(readFile(root + QStringLiteral("/usr/share/applications/com.pemdax.tessarvelon.desktop"))
                    .contains("\nExec=\"/usr/bin/tessarvelon\"\n"));
    for (const QString& binary :
         {QStringLiteral("/usr/bin/tessarvelon"), QStringLiteral("/usr/bin/tessarvelon-supervisor"),
          QStringLiteral("/usr/lib/tessarvelon/" TV_WEB_MODULE_FILE)}) {
        SCOPED_TRACE(binary.toStdString());
        const Ran sections =
            run(QStringLiteral("readelf"), {QStringLiteral("-S"), QStringLiteral("-W"), root + binary});
        ASSERT_EQ(sections.code, 0) << sections.out.toStdString();
        EXPECT_FALSE(sections.out.contains(QLatin1String(".debug_info")));
        EXPECT_FALSE(sections.out.contains(QLatin1String(" .symtab ")));
    }
    startsAndHandsOver(root + QStringLiteral("/usr/bin/tessarvelon"));
    supervisorRuns(root + QStringLiteral("/usr/bin/tessarvelon-supervisor"));

    if (::geteuid() != 0 || qEnvironmentVariable("TV_PACKAGE_INSTALL_TEST") != QLatin1String("1")) {
        std::cout << "not installed: that needs root in a throw-away system (TV_PACKAGE_INSTALL_TEST=1)" << std::endl;
        return;
    }
    const Ran installed =
        run(QStringLiteral("apt-get"), {QStringLiteral("install"), QStringLiteral("-y"), QStringLiteral("-q"),
                                        QStringLiteral("--no-install-recommends"), deb});
    ASSERT_EQ(installed.code, 0) << installed.out.toStdString();
    EXPECT_TRUE(QFileInfo(QStringLiteral("/usr/bin/tessarvelon-supervisor")).isExecutable());
    startsAndHandsOver(QStringLiteral("/usr/bin/tessarvelon"));
    supervisorRuns(QStringLiteral("/usr/bin/tessarvelon-supervisor"));
    const Ran removed = run(QStringLiteral("dpkg"), {QStringLiteral("--remove"), QStringLiteral("tessarvelon")});
    EXPECT_EQ(removed.code, 0) << removed.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/usr/bin/tessarvelon")));
}
