// The first web view after start, in each view that makes one, made through the views' library
// as the application makes it: this program does not link the engine, and each case runs in a
// process of its own (see CMakeLists.txt), so each view is the first. Until then neither the
// engine nor the OpenGL context the views share is in the process; then the view shows its page
// with the page's own style sheet and script, read from the project folder through the views'
// scheme, and the run page's view reports the page's problems.

#include "RunView.h"
#include "UiFixture.h"
#include "WebModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QOpenGLContext>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

using namespace tv;
using namespace tv::test;
using namespace tv::ui;

namespace {

bool engineInProcess() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

// Whether the image shows both colours of the fixture page: the red the style sheet gives the
// page and the blue box its script adds.
bool showsThePage(const QImage& image) {
    int red = 0;
    int blue = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 60 && c.blue() < 60)
                ++red;
            else if (c.blue() > 200 && c.red() < 60 && c.green() < 60)
                ++blue;
        }
    return red > 100 && blue > 100;
}

class FirstWebView : public UiFixture {
protected:
    // A static site whose script also fails, for the run page to report.
    QString writeSite() {
        const QString folder = makeDir(QStringLiteral("site"));
        EXPECT_TRUE(writeFile(folder + "/index.html",
                              "<!doctype html><html><head><link rel='stylesheet' href='style.css'></head>"
                              "<body><script src='app.js'></script></body></html>"));
        EXPECT_TRUE(writeFile(folder + "/style.css", "html, body { margin: 0; height: 100%; background: #ff0000; }"));
        EXPECT_TRUE(writeFile(folder + "/app.js",
                              "const box = document.createElement('div');\n"
                              "box.style.cssText = 'width: 120px; height: 120px; background: #0000ff';\n"
                              "document.body.appendChild(box);\n"
                              "setTimeout(() => { throw new Error('first view failure'); }, 0);\n"));
        return folder;
    }

    void openSite(RootView& r) {
        desktop.folderAnswer = writeSite();
        click(find<QPushButton>(&r, QStringLiteral("sidebar.newProject")));
        ASSERT_TRUE(waitFor([&] { return app().project().cwd.has_value(); }));
    }

    void expectNoEngineYet() {
        EXPECT_FALSE(WebModule::isLoaded());
        EXPECT_FALSE(engineInProcess());
        EXPECT_EQ(QOpenGLContext::globalShareContext(), nullptr);
    }

    void expectEngineLoaded() {
        EXPECT_TRUE(WebModule::isLoaded());
        EXPECT_TRUE(engineInProcess());
        EXPECT_NE(QOpenGLContext::globalShareContext(), nullptr);
    }
};

} // namespace

TEST_F(FirstWebView, ChatPreviewShowsItsPage) {
    RootView& r = root();
    settle();
    expectNoEngineYet();
    openSite(r);
    click(find<QPushButton>(&r, QStringLiteral("sidebar.chat")));
    settle();
    expectNoEngineYet();

    auto* pane = find<QWidget>(&r, QStringLiteral("pane.claude"));
    click(find<QToolButton>(pane, QStringLiteral("pane.mode.preview")));
    QWidget* view = nullptr;
    ASSERT_TRUE(waitFor([&] { return (view = findAny<QWidget>(pane, QStringLiteral("preview.web"))) != nullptr; }));
    expectEngineLoaded();
    EXPECT_TRUE(waitFor([&] { return showsThePage(view->grab().toImage()); }));
}

TEST_F(FirstWebView, RunPageShowsItsPageAndReportsItsProblems) {
    RootView& r = root();
    settle();
    expectNoEngineYet();
    openSite(r);
    click(find<QPushButton>(&r, QStringLiteral("sidebar.run")));
    auto* page = qobject_cast<RunView*>(r.page());
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitFor([&] { return page->webView() != nullptr; }));
    expectEngineLoaded();

    EXPECT_TRUE(waitFor(
        [&] {
            for (const RunIssue& issue : app().runIssues())
                if (issue.kind == RunIssueKind::js && issue.message.contains(QStringLiteral("first view failure")))
                    return true;
            return false;
        },
        30000));
    ASSERT_TRUE(waitFor([&] { return showsThePage(page->webView()->grab().toImage()); }));
    // The screenshot is taken of the same view.
    page->setClock([] { return qint64(1700000000); });
    const std::optional<QString> shot = page->snapshot();
    ASSERT_TRUE(shot);
    EXPECT_TRUE(showsThePage(QImage(*shot)));
}

// The loader opens the views' library by its path, found from where the program is: lib/tessarvelon
// beside an installed program's bin/, or the build's own for a program of the build; never the
// build's for a program elsewhere.
TEST(WebModuleTest, FindsTheLibraryFromWhereTheProgramIs) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = QFileInfo(QStringLiteral(TV_WEB_MODULE)).fileName();
    const auto touch = [&](const QString& path) {
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    };
    const QString installedProgram = dir.path() + QStringLiteral("/usr/bin/tessarvelon");
    const QString installedLibrary = dir.path() + QStringLiteral("/usr/lib/tessarvelon/") + name;
    touch(installedProgram);
    touch(installedLibrary);
    const QString lonelyProgram = dir.path() + QStringLiteral("/elsewhere/bin/tessarvelon");
    touch(lonelyProgram);

    const struct {
        const char* name;
        QString program;
        QString library;
    } cases[] = {
        {"installed", installedProgram, QFileInfo(installedLibrary).canonicalFilePath()},
        {"outside the build, nothing beside it", lonelyProgram, QString()},
        {"one of the build's programs", QCoreApplication::applicationFilePath(),
         QFileInfo(QStringLiteral(TV_WEB_MODULE)).canonicalFilePath()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WebModule::libraryPath(c.program), c.library);
    }
}
