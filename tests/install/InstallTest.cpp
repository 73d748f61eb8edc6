// An install into a temporary prefix holds what a Linux desktop needs to list and start the
// application, and the entry agrees with what the running application tells the desktop.

#include "AppIdentity.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTemporaryDir>

using namespace tv::ui;

namespace {

// The keys of the [Desktop Entry] group.
QMap<QString, QString> readEntry(const QString& path) {
    QFile f(path);
    QMap<QString, QString> keys;
    if (!f.open(QIODevice::ReadOnly))
        return keys;
    bool inGroup = false;
    for (const QString& raw : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inGroup = line == QLatin1String("[Desktop Entry]");
        else if (inGroup && line.contains(QLatin1Char('=')) && !line.startsWith(QLatin1Char('#')))
            keys.insert(line.section(QLatin1Char('='), 0, 0).trimmed(), line.section(QLatin1Char('='), 1).trimmed());
    }
    return keys;
}

// Whether a pixel is the accent orange (the icon's fill, light or dark gradient end).
bool orange(QRgb p) { return qAlpha(p) > 200 && qRed(p) > 230 && qGreen(p) > 120 && qGreen(p) < 190 && qBlue(p) < 60; }

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What a program prints, standard output and error together; empty when it did not end well.
QString output(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(p.readAll());
}

// The text of a gzip file, through gzip itself (the same tool the package's readers use).
QString gunzipped(const QString& path) { return output(QStringLiteral("gzip"), {QStringLiteral("-dc"), path}); }

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        applyAppIdentity();
        ASSERT_TRUE(m_tmp.isValid());
        prefix = m_tmp.path() + QStringLiteral("/prefix");
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral(TV_CMAKE_COMMAND),
                      {QStringLiteral("--install"), QStringLiteral(TV_BUILD_DIR), QStringLiteral("--prefix"), prefix});
        ASSERT_TRUE(install.waitForFinished(300000));
        const QString log = QString::fromLocal8Bit(install.readAll());
        ASSERT_EQ(install.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(install.exitCode(), 0) << log.toStdString();
    }

    QTemporaryDir m_tmp;
    QString prefix;
};

} // namespace

TEST_F(InstallTest, PutsTheBinaryTheEntryAndTheIconsUnderThePrefix) {

    const QFileInfo binary(prefix + QStringLiteral("/bin/tessarvelon"));
    EXPECT_TRUE(binary.isFile() && binary.isExecutable());
    // Every run goes below the supervisor, found beside the binary.
    const QFileInfo supervisor(prefix + QStringLiteral("/bin/tessarvelon-supervisor"));
    EXPECT_TRUE(supervisor.isFile() && supervisor.isExecutable());

    // The entry: named, described in both languages, started by the installed binary.
    const QString entryPath = prefix + QStringLiteral("/share/applications/") + QString::fromLatin1(kDesktopFileName) +
                              QStringLiteral(".desktop");
    const QMap<QString, QString> entry = readEntry(entryPath);
    ASSERT_FALSE(entry.isEmpty()) << entryPath.toStdString();
    EXPECT_EQ(entry.value(QStringLiteral("Type")), "Application");
    EXPECT_EQ(entry.value(QStringLiteral("Name")), "Tessarvelon");
    EXPECT_FALSE(entry.value(QStringLiteral("Comment")).isEmpty());
    EXPECT_TRUE(entry.value(QStringLiteral("Comment[zh_CN]")).contains(QStringLiteral("应用")));
    EXPECT_EQ(entry.value(QStringLiteral("Exec")), QLatin1Char('"') + binary.absoluteFilePath() + QLatin1Char('"'));
    // A launcher hides the entry once the program is gone (a removal that left the entry).
    EXPECT_EQ(entry.value(QStringLiteral("TryExec")), binary.absoluteFilePath());
    EXPECT_FALSE(entry.value(QStringLiteral("GenericName")).isEmpty());
    EXPECT_TRUE(entry.value(QStringLiteral("GenericName[zh_CN]")).contains(QStringLiteral("应用")));
    EXPECT_EQ(entry.value(QStringLiteral("Icon")), "tessarvelon");
    // Listed once, among the tools that make programs (what it does, for people who do not
    // program: they find it by plain words in both languages); launchers hand a start the token
    // it brings a window forward with.
    const QStringList categories =
        entry.value(QStringLiteral("Categories")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    EXPECT_EQ(categories, (QStringList{QStringLiteral("Development"), QStringLiteral("IDE")}));
    EXPECT_TRUE(entry.value(QStringLiteral("Keywords")).contains(QStringLiteral("website")));
    EXPECT_TRUE(entry.value(QStringLiteral("Keywords[zh_CN]")).contains(QStringLiteral("网站")));
    EXPECT_EQ(entry.value(QStringLiteral("StartupNotify")), "true");
    // Qt gives every window the application's name as its WM_CLASS class.
    EXPECT_EQ(entry.value(QStringLiteral("StartupWMClass")), QGuiApplication::applicationName());
    EXPECT_EQ(QGuiApplication::desktopFileName() + QStringLiteral(".desktop"), QFileInfo(entryPath).fileName());

    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    ASSERT_FALSE(validator.isEmpty()) << "desktop-file-validate is missing (desktop-file-utils, scripts/setup)";
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(validator, {entryPath});
    ASSERT_TRUE(validate.waitForFinished(60000));
    const QString verdict = QString::fromLocal8Bit(validate.readAll());
    EXPECT_EQ(validate.exitCode(), 0) << verdict.toStdString();
    EXPECT_TRUE(verdict.trimmed().isEmpty()) << verdict.toStdString();

    // The metainfo that software centres list the application by: valid, its id the entry's,
    // and the installed tree as a whole (the entry it launches, the icon) valid with it.
    const QString metainfo = prefix + QStringLiteral("/share/metainfo/") + QString::fromLatin1(kDesktopFileName) +
                             QStringLiteral(".metainfo.xml");
    const QByteArray xml = readAll(metainfo);
    EXPECT_TRUE(xml.contains("<id>" + QByteArray(kDesktopFileName) + "</id>")) << metainfo.toStdString();
    EXPECT_TRUE(
        xml.contains("<launchable type=\"desktop-id\">" + QFileInfo(entryPath).fileName().toUtf8() + "</launchable>"));
    for (const char* part :
         {"<url type=\"homepage\">https://", "<developer id=", "<developer_name>", "<project_license>MIT<",
          "<content_rating type=\"oars-1.1\"", "<release version=\"" TV_VERSION "\""}) {
        SCOPED_TRACE(part);
        EXPECT_TRUE(xml.contains(part));
    }
    const QString appstream = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    ASSERT_FALSE(appstream.isEmpty()) << "appstreamcli is missing (appstream, scripts/setup)";
    for (const QStringList& args :
         {QStringList{QStringLiteral("validate"), QStringLiteral("--pedantic"), QStringLiteral("--no-net"), metainfo},
          QStringList{QStringLiteral("validate-tree"), QStringLiteral("--pedantic"), QStringLiteral("--no-net"),
                      prefix}}) {
        SCOPED_TRACE(args.first().toStdString());
        QProcess as;
        as.setProcessChannelMode(QProcess::MergedChannels);
        as.start(appstream, args);
        ASSERT_TRUE(as.waitForFinished(60000));
        EXPECT_EQ(as.exitCode(), 0) << as.readAll().toStdString();
    }

    // The icon: the drawing, and each fixed size rendered from it.
    const QString icons = prefix + QStringLiteral("/share/icons/hicolor/");
    EXPECT_TRUE(QSvgRenderer(icons + QStringLiteral("scalable/apps/tessarvelon.svg")).isValid());
    const QStringList sizes = QStringLiteral(TV_ICON_SIZES).split(QLatin1Char(','));
    EXPECT_TRUE(sizes.contains(QStringLiteral("16")) && sizes.contains(QStringLiteral("256")));
    for (const QString& s : sizes) {
        const int n = s.toInt();
        SCOPED_TRACE(n);
        const QImage png(icons + QStringLiteral("%1x%1/apps/tessarvelon.png").arg(n));
        ASSERT_EQ(png.size(), QSize(n, n));
        EXPECT_EQ(qAlpha(png.pixel(0, 0)), 0) << "rounded corners stay transparent";
        EXPECT_TRUE(orange(png.pixel(n / 2, n / 8))) << "the accent fill at the top";
    }
}

TEST_F(InstallTest, EveryWindowShowsTheApplicationIcon) {
    const QIcon icon = QGuiApplication::windowIcon();
    ASSERT_FALSE(icon.isNull()) << "the embedded icon images are missing";
    for (int n : {16, 48, 128}) {
        const QImage image = icon.pixmap(n, n).toImage();
        SCOPED_TRACE(n);
        ASSERT_EQ(image.size(), QSize(n, n));
        EXPECT_TRUE(orange(image.pixel(n / 2, n / 8)));
    }
}

// What a Debian system expects beside a program: a manual page for each one it starts from a
// shell, the copyright of everything the package carries, and the changelog, compressed.
TEST_F(InstallTest, ManualPagesCopyrightAndChangelog) {
    for (const char* program : {"tessarvelon", "tessarvelon-supervisor"}) {
        SCOPED_TRACE(program);
        const QString page = gunzipped(prefix + QStringLiteral("/share/man/man1/%1.1.gz").arg(QLatin1String(program)));
        EXPECT_TRUE(
            page.startsWith(QStringLiteral(".TH ") + QString::fromLatin1(program).toUpper() + QLatin1Char(' ')));
        for (const char* section :
             {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS", ".SH ENVIRONMENT", ".SH FILES"})
            EXPECT_TRUE(page.contains(QLatin1String(section))) << section;
    }
    const QString doc = prefix + QStringLiteral("/share/doc/tessarvelon/");
    const QByteArray copyright = readAll(doc + QStringLiteral("copyright"));
    EXPECT_TRUE(copyright.startsWith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
    EXPECT_TRUE(copyright.contains("\nFiles: *\nCopyright: 2026 The Tessarvelon developers\nLicense: Expat\n"));
    // The icon font embedded in the program is under its own licence.
    EXPECT_TRUE(copyright.contains("\nFiles: MaterialIcons-Regular.ttf\n"));
    EXPECT_TRUE(copyright.contains("\nLicense: Apache-2.0\n"));
    // The licence text is the one at the top of the source tree.
    QByteArray mit = readAll(QStringLiteral(TV_SOURCE_DIR "/LICENSE"));
    ASSERT_TRUE(mit.contains("Permission is hereby granted"));
    mit = mit.mid(mit.indexOf("Permission is hereby granted"));
    QByteArray asField;
    for (const QByteArray& line : mit.trimmed().split('\n'))
        asField += line.isEmpty() ? QByteArray(" .\n") : " " + line + "\n";
    EXPECT_TRUE(copyright.contains("License: Expat\n" + asField)) << "data/copyright's MIT text differs from LICENSE";
    const QString changelog = gunzipped(doc + QStringLiteral("changelog.gz"));
    EXPECT_TRUE(changelog.startsWith(QStringLiteral("tessarvelon (" TV_VERSION ") "))) << changelog.toStdString();
    EXPECT_TRUE(changelog.contains(QStringLiteral("\n -- Tessarvelon developers <maintainers@tessarvelon.org>  ")));
}

// The programs and the web views' library are built as Debian hardens what it ships: the stack
// protector, fortified libc calls, relocations read-only and bound at start-up, programs that
// load at any address.
TEST_F(InstallTest, TheProgramsAndTheLibraryAreHardened) {
    if (QStandardPaths::findExecutable(QStringLiteral("readelf")).isEmpty())
        GTEST_SKIP() << "readelf is missing (binutils, with g++)";
    const QStringList programs = {QStringLiteral("/bin/tessarvelon"), QStringLiteral("/bin/tessarvelon-supervisor")};
    const QStringList libraries =
        QDir(prefix + QStringLiteral("/lib/tessarvelon")).entryList({QStringLiteral("*.so*")}, QDir::Files);
    ASSERT_EQ(libraries.size(), 1);
    for (const QString& file : programs + QStringList{QStringLiteral("/lib/tessarvelon/") + libraries.first()}) {
        SCOPED_TRACE(file.toStdString());
        const QString path = prefix + file;
        const QString header = output(QStringLiteral("readelf"), {QStringLiteral("-hW"), path});
        ASSERT_FALSE(header.isEmpty());
        EXPECT_TRUE(header.contains(QRegularExpression(QStringLiteral("Type:\\s+DYN ")))) << "position-independent";
        const QString dynamic = output(QStringLiteral("readelf"), {QStringLiteral("-dW"), path});
        EXPECT_TRUE(dynamic.contains(QRegularExpression(QStringLiteral("\\(FLAGS\\)\\s+.*BIND_NOW"))))
            << dynamic.toStdString();
        const QString flags1 =
            QRegularExpression(QStringLiteral("\\(FLAGS_1\\)\\s+Flags: ([^\n]*)")).match(dynamic).captured(1);
        EXPECT_TRUE(flags1.split(QLatin1Char(' ')).contains(QStringLiteral("NOW"))) << flags1.toStdString();
        if (programs.contains(file)) {
            EXPECT_TRUE(flags1.split(QLatin1Char(' ')).contains(QStringLiteral("PIE"))) << flags1.toStdString();
        }
        const QString segments = output(QStringLiteral("readelf"), {QStringLiteral("-lW"), path});
        EXPECT_TRUE(segments.contains(QLatin1String("GNU_RELRO")));
        const QString symbols =
            output(QStringLiteral("readelf"), {QStringLiteral("--dyn-syms"), QStringLiteral("-W"), path});
        EXPECT_TRUE(symbols.contains(QRegularExpression(QStringLiteral("\\s__stack_chk_fail(@|\\s|$)"))));
        // Calls the compiler could check are checked (__snprintf_chk, __openat_2, …). A binary
        // whose calls all have sizes unknown at build time has none of them, as lintian allows:
        // then it calls no libc function that has a checked form (but those lintian also lets
        // pass, memcpy and its kind, and readlink into a buffer only known at run time).
        const bool fortified =
            symbols.contains(QRegularExpression(QStringLiteral("\\s__[a-z0-9_]+(_chk|_2)(@|\\s|$)")));
        // Not asked of a build without optimisation nor of one with the sanitizers (Hardening.cmake).
        const bool fortifiedBuild = TV_FORTIFIED;
        if (fortifiedBuild && programs.contains(file)) {
            EXPECT_TRUE(fortified);
        } else if (fortifiedBuild && !fortified) {
            for (const char* plain : {"sprintf", "snprintf", "vsnprintf", "strcpy", "strcat", "fprintf", "printf",
                                      "read", "fgets", "realpath"})
                EXPECT_FALSE(symbols.contains(QRegularExpression(QStringLiteral("\\s%1@").arg(QLatin1String(plain)))))
                    << plain;
        }
    }
}
