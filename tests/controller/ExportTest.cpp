#include "ControllerFixture.h"
#include "LogCapture.h"
#include "OffMain.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zip.h>

using namespace tv;
using tv::test::ControllerFixture;
using tv::test::FakeDesktopService;
using tv::test::readFile;
using tv::test::writeFile;

namespace {

// The names in a ZIP archive, read back with libzip.
QStringList zipNames(const QString& path) {
    QStringList names;
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    if (!za)
        return names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i)
        names << QString::fromUtf8(zip_get_name(za, i, 0));
    zip_close(za);
    names.sort();
    return names;
}

// A save panel that, once it has answered, makes every later file write of this process fail past
// a few bytes, as on a full disk; the archive is already made by then, so only saving it fails.
class DiskFullWhenSaving : public FakeDesktopService {
public:
    std::optional<QString> chooseSaveFile(const QString& suggestedName) override {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit tiny = saved;
        tiny.rlim_cur = 8;
        ::setrlimit(RLIMIT_FSIZE, &tiny);
        limited = true;
        return FakeDesktopService::chooseSaveFile(suggestedName);
    }
    void lift() {
        if (limited)
            ::setrlimit(RLIMIT_FSIZE, &saved);
        limited = false;
    }
    ~DiskFullWhenSaving() override { lift(); }

    rlimit saved{};
    bool limited = false;
};

class Export : public ControllerFixture {
protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        tmp = makeDir(QStringLiteral("tmp"));
        setEnv("TMPDIR", tmp.toUtf8());
        project = makeDir(QStringLiteral("My App"));
        ASSERT_TRUE(writeFile(project + QStringLiteral("/index.html"), "<h1>hi</h1>"));
        ASSERT_TRUE(writeFile(project + QStringLiteral("/.env"), "SECRET=1"));
        ASSERT_TRUE(writeFile(project + QStringLiteral("/src/app.js"), "1"));
        out = makeDir(QStringLiteral("out"));
        editSettings([](AppSettings& s) { s.language = Lang::en; });
    }
    void open(AppController& c, const QString& cwd, const QString& name) {
        ControllerProbe{c}.setProjectInfo({cwd, name});
    }
    void runExport(AppController& c) { QCoro::waitFor(c.exportProject()); }
    QStringList stagingLeft() const {
        return QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    QStringList texts() const {
        QStringList t;
        for (const ChatMessage& m : controller->messages())
            t << m.text;
        return t;
    }

    QString tmp, project, out;
};

} // namespace

TEST_F(Export, SavesWhereThePanelSaysReplacingAFileThereAndRevealsIt) {
    open(app(), project, QStringLiteral("My App"));
    const QString dest = out + QStringLiteral("/My App.zip");
    ASSERT_TRUE(writeFile(dest, "an older export"));
    desktop.saveAnswer = dest;

    runExport(app());

    EXPECT_EQ(desktop.saveSuggestions, QStringList{QStringLiteral("My App.zip")});
    EXPECT_EQ(zipNames(dest), (QStringList{QStringLiteral("My App/"), QStringLiteral("My App/index.html"),
                                           QStringLiteral("My App/src/"), QStringLiteral("My App/src/app.js")}));
    EXPECT_EQ(desktop.revealed, QStringList{dest});
    ASSERT_EQ(app().messages().size(), 1);
    const ChatMessage& m = app().messages()[0];
    EXPECT_EQ(m.text, QStringLiteral("✅ Exported ZIP: My App.zip"));
    EXPECT_EQ(m.kind, MsgKind::text);
    EXPECT_EQ(m.role, Role::system);
    EXPECT_EQ(m.lane, AgentKind::claude);
    EXPECT_FALSE(app().exporting());
    EXPECT_TRUE(stagingLeft().isEmpty()) << stagingLeft().join(u',').toStdString();
}

TEST_F(Export, CancelledPanelRemovesTheStagingFolderAndSaysNothing) {
    open(app(), project, QStringLiteral("My App"));
    desktop.saveAnswer.reset();
    runExport(app());
    EXPECT_EQ(desktop.saveSuggestions.size(), 1);
    EXPECT_TRUE(app().messages().isEmpty());
    EXPECT_TRUE(desktop.revealed.isEmpty());
    EXPECT_TRUE(stagingLeft().isEmpty()) << stagingLeft().join(u',').toStdString();
    EXPECT_FALSE(app().exporting());
}

TEST_F(Export, FailuresAreReportedAndKeepWhatWasAtTheDestination) {
    // A folder where the archive should go is never replaced.
    open(app(), project, QStringLiteral("My App"));
    const QString folderDest = out + QStringLiteral("/My App.zip");
    ASSERT_TRUE(writeFile(folderDest + QStringLiteral("/keep.txt"), "mine"));
    desktop.saveAnswer = folderDest;
    runExport(app());
    EXPECT_EQ(texts(), QStringList{QStringLiteral("Saving failed, please try again.")});
    EXPECT_EQ(app().messages().last().kind, MsgKind::error);
    EXPECT_EQ(readFile(folderDest + QStringLiteral("/keep.txt")), "mine");
    EXPECT_TRUE(desktop.revealed.isEmpty());
    EXPECT_FALSE(app().exporting());

    // A copy that fails half-way leaves the older file as it was.
    DiskFullWhenSaving full;
    ControllerServices withFullDisk = services();
    withFullDisk.desktop = &full;
    controller = std::make_unique<AppController>(withFullDisk);
    open(app(), project, QStringLiteral("My App"));
    const QString fileDest = out + QStringLiteral("/older.zip");
    ASSERT_TRUE(writeFile(fileDest, "an older export that must survive"));
    full.saveAnswer = fileDest;
    runExport(app());
    full.lift();
    EXPECT_EQ(texts(), QStringList{QStringLiteral("Saving failed, please try again.")});
    EXPECT_EQ(readFile(fileDest), "an older export that must survive");
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("older.zip")});
    EXPECT_FALSE(app().exporting());

    // Without a place for the staging folder nothing is packed.
    controller = makeController();
    open(app(), project, QStringLiteral("My App"));
    editSettings([](AppSettings& s) { s.language = Lang::zh; });
    const QString notAFolder = out + QStringLiteral("/plain-file");
    ASSERT_TRUE(writeFile(notAFolder, "x"));
    setEnv("TMPDIR", notAFolder.toUtf8());
    desktop.saveSuggestions.clear();
    runExport(app());
    EXPECT_EQ(texts(), QStringList{QStringLiteral("打包失败，请重试。")});
    EXPECT_EQ(app().messages().last().kind, MsgKind::error);
    EXPECT_TRUE(desktop.saveSuggestions.isEmpty());
    EXPECT_FALSE(app().exporting());
}

TEST_F(Export, NothingHappensWithoutAProjectOrWhileOneRuns) {
    runExport(app());
    EXPECT_TRUE(desktop.saveSuggestions.isEmpty());
    EXPECT_FALSE(app().exporting());

    open(app(), project, QStringLiteral("My App"));
    desktop.saveAnswer = out + QStringLiteral("/a.zip");
    auto first = app().exportProject();
    EXPECT_TRUE(app().exporting());
    auto second = app().exportProject();
    QCoro::waitFor(std::move(second));
    QCoro::waitFor(std::move(first));
    EXPECT_EQ(desktop.saveSuggestions.size(), 1);
    EXPECT_EQ(texts(), QStringList{QStringLiteral("✅ Exported ZIP: a.zip")});
    EXPECT_FALSE(app().exporting());
}

TEST_F(Export, ResultPageIsTheFirstEntryPageFound) {
    EXPECT_FALSE(app().hasOpenableResult());
    app().openResult();
    EXPECT_TRUE(desktop.opened.isEmpty());

    const QString site = makeDir(QStringLiteral("site"));
    open(app(), site, QStringLiteral("site"));
    EXPECT_FALSE(app().hasOpenableResult());
    app().openResult();
    EXPECT_TRUE(desktop.opened.isEmpty());

    ASSERT_TRUE(writeFile(site + QStringLiteral("/public/index.html"), "p"));
    ASSERT_TRUE(writeFile(site + QStringLiteral("/dist/index.html"), "d"));
    EXPECT_TRUE(app().hasOpenableResult());
    app().openResult();
    EXPECT_EQ(desktop.opened, QList<QUrl>{QUrl::fromLocalFile(site + QStringLiteral("/dist/index.html"))});
}

// A desktop without a file manager or a program for the page: the export is saved all the same,
// and whoever asked learns that it could not be shown or opened; the log says what.
TEST_F(Export, ADesktopThatCannotOpenSaysSoAndTheLogKeepsIt) {
    struct Case {
        bool fails;
        bool revealsLater; // the file manager answers over the bus after the export has ended
    };
    int n = 0;
    for (const Case& c : {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
        SCOPED_TRACE(testing::Message() << "fails " << c.fails << ", later " << c.revealsLater);
        controller = makeController();
        open(app(), project, QStringLiteral("My App"));
        desktop.opensFail = c.fails;
        desktop.revealsLater = c.revealsLater;
        const QString dest = out + QStringLiteral("/export-%1.zip").arg(n++);
        desktop.saveAnswer = dest;
        tv::test::LogCapture log;
        QSignalSpy revealed(&app(), &AppController::exportRevealed);

        runExport(app());
        EXPECT_TRUE(QFileInfo(dest).isFile());
        EXPECT_EQ(texts().last(), QStringLiteral("✅ Exported ZIP: ") + QFileInfo(dest).fileName());
        if (c.revealsLater) {
            EXPECT_TRUE(revealed.isEmpty());
            desktop.finishReveals();
        }
        ASSERT_EQ(revealed.size(), 1);
        EXPECT_EQ(revealed[0][0].toString(), dest);
        EXPECT_EQ(revealed[0][1].toBool(), !c.fails);

        std::optional<bool> opened;
        app().openResult([&](bool ok) { opened = ok; });
        EXPECT_EQ(opened, std::optional<bool>(!c.fails));

        const QList<QJsonObject> failed = log.events(QStringLiteral("desktop.open.failed"));
        if (!c.fails) {
            EXPECT_TRUE(failed.isEmpty());
            continue;
        }
        ASSERT_EQ(failed.size(), 2);
        EXPECT_EQ(failed[0].value(QStringLiteral("what")).toString(), QStringLiteral("reveal"));
        EXPECT_EQ(failed[0].value(QStringLiteral("target")).toString(), dest);
        EXPECT_EQ(failed[1].value(QStringLiteral("what")).toString(), QStringLiteral("file"));
        EXPECT_EQ(failed[1].value(QStringLiteral("target")).toString(), project + QStringLiteral("/index.html"));
    }
    // Nothing to open: nobody is told anything.
    open(app(), makeDir(QStringLiteral("empty")), QStringLiteral("empty"));
    bool told = false;
    app().openResult([&](bool) { told = true; });
    EXPECT_FALSE(told);
}

// An export cut off by a kill leaves its staging folder behind; the next start removes it once it
// is an hour old, and leaves a younger one (an export in another window may still need it).
TEST_F(Export, StartRemovesStagingLeftoversOfAnHourAgo) {
    auto age = [](const QString& path, int seconds) {
        const struct timespec t[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), t, AT_SYMLINK_NOFOLLOW), 0);
    };
    const QString stale = tmp + QStringLiteral("/TessarvelonExport-5E1F0000-0000-4000-8000-000000000001");
    const QString fresh = tmp + QStringLiteral("/TessarvelonExport-5E1F0000-0000-4000-8000-000000000002");
    ASSERT_TRUE(writeFile(stale + QStringLiteral("/My App/index.html"), "<h1>hi</h1>"));
    age(stale, 7200);
    ASSERT_TRUE(writeFile(fresh + QStringLiteral("/My App.zip"), "zip"));
    age(fresh, 60);

    QCoro::waitFor(app().startup());
    waitForBackgroundWork();
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(fresh + QStringLiteral("/My App.zip")));
}
