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
bool orange(QRgb p) {
    return qAlpha(p) > 200 && qRed(p) > 230 && qGreen(p) > 120 && qGreen(p) < 190 && qBlue(p) < 60;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override { applyAppIdentity(); }
};

} // namespace

TEST_F(InstallTest, PutsTheBinaryTheEntryAndTheIconsUnderThePrefix) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString prefix = tmp.path() + QStringLiteral("/prefix");
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(TV_CMAKE_COMMAND),
                  {QStringLiteral("--install"), QStringLiteral(TV_BUILD_DIR), QStringLiteral("--prefix"), prefix});
    ASSERT_TRUE(install.waitForFinished(300000));
    const QString log = QString::fromLocal8Bit(install.readAll());
    ASSERT_EQ(install.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(install.exitCode(), 0) << log.toStdString();

    const QFileInfo binary(prefix + QStringLiteral("/bin/tessarvelon"));
    EXPECT_TRUE(binary.isFile() && binary.isExecutable());
    // Every run goes below the supervisor, found beside the binary.
    const QFileInfo supervisor(prefix + QStringLiteral("/bin/tessarvelon-supervisor"));
    EXPECT_TRUE(supervisor.isFile() && supervisor.isExecutable());

    // The entry: named, described in both languages, started by the installed binary.
    const QString entryPath = prefix + QStringLiteral("/share/applications/") + QString::fromLatin1(kDesktopFileName)
                              + QStringLiteral(".desktop");
    const QMap<QString, QString> entry = readEntry(entryPath);
    ASSERT_FALSE(entry.isEmpty()) << entryPath.toStdString();
    EXPECT_EQ(entry.value(QStringLiteral("Type")), "Application");
    EXPECT_EQ(entry.value(QStringLiteral("Name")), "Tessarvelon");
    EXPECT_FALSE(entry.value(QStringLiteral("Comment")).isEmpty());
    EXPECT_TRUE(entry.value(QStringLiteral("Comment[zh_CN]")).contains(QStringLiteral("应用")));
    EXPECT_EQ(entry.value(QStringLiteral("Exec")), QLatin1Char('"') + binary.absoluteFilePath() + QLatin1Char('"'));
    EXPECT_EQ(entry.value(QStringLiteral("Icon")), "tessarvelon");
    // Listed among the tools for everyone, not the programmers' ones; found by plain words in
    // both languages; launchers hand a start the token it brings a window forward with.
    const QStringList categories = entry.value(QStringLiteral("Categories")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    EXPECT_EQ(categories, QStringList{QStringLiteral("Utility")});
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
    EXPECT_TRUE(xml.contains("<launchable type=\"desktop-id\">" + QFileInfo(entryPath).fileName().toUtf8() + "</launchable>"));
    const QString appstream = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    ASSERT_FALSE(appstream.isEmpty()) << "appstreamcli is missing (appstream, scripts/setup)";
    for (const QStringList& args : {QStringList{QStringLiteral("validate"), QStringLiteral("--pedantic"), QStringLiteral("--no-net"), metainfo},
                                    QStringList{QStringLiteral("validate-tree"), QStringLiteral("--pedantic"), QStringLiteral("--no-net"), prefix}}) {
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
