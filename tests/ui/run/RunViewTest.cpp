/*
 * Drives a RunView hosted in its own window and checks what a person sees: header actions, plan
 * title, status dot, log panel, preview case, issues bar, browser opening and screenshots. The
 * fixture builds the page lazily on the first page() call, so a test can open a project or set the
 * language before the page exists. Most state changes go through runWith, which copies the app's
 * current RunState, edits it and publishes the whole state through probe(). The page therefore
 * sees each edit as a single update. The folder chooser's answer and every opened URL are read
 * from the fixture's desktop object.
 */
#include "RunView.h"
#include "ElidedLabel.h"
#include "IconButton.h"
#include "LoopbackServer.h"
#include "QtPrinters.h"
#include "RunIssuesBar.h"
#include "RunLogPanel.h"
#include "RunPreviewArea.h"
#include "RunWebView.h"
#include "StatusDot.h"
#include "UiFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEnginePage>

#include <functional>
#include <memory>

using namespace tv;
using namespace tv::test;
using tv::ui::RunView;

namespace {

class RunPage : public UiFixture {
protected:
    // The host window owns the page as its Qt child, so resetting it destroys the page too. This
    // happens before the base fixture's teardown.
    void TearDown() override {
        m_host.reset();
        settle();
        UiFixture::TearDown();
    }

    // The page is built once and placed in a zero-margin layout so it fills the 1100×760 host. The
    // host is attached to ui() and shown. The call waits until the window is exposed, so later
    // visibility, painting and grab checks work on a real window.
    RunView& page() {
        if (!m_page) {
            m_host = std::make_unique<QWidget>();
            auto* layout = new QVBoxLayout(m_host.get());
            layout->setContentsMargins(0, 0, 0, 0);
            m_page = new RunView(app(), ui(), m_host.get());
            layout->addWidget(m_page);
            ui().attach(m_host.get());
            m_host->resize(1100, 760);
            m_host->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(m_host.get()));
            settle();
        }
        return *m_page;
    }

    // The window's language as the settings page sets it (the page reads the window's context).
    void useLanguage(Lang lang) {
        setLanguage(lang);
        ui().setLang(lang);
    }

    // The header's actions a person can see now.
    QSet<QString> visibleActions() {
        QSet<QString> out;
        for (const char* name :
             {"run.reload", "run.screenshot", "run.openInBrowser", "run.logs", "run.stop", "run.run"})
            if (QWidget* w = findAny<QWidget>(&page(), name); w && shown(w))
                out << QString::fromLatin1(name);
        return out;
    }

    // The chooser's answer is preset before pickProject asks for it. The wait's result is not
    // checked, so tests that need the detected plan wait for it separately.
    void openProject(const QString& folder) {
        desktop.folderAnswer = folder;
        app().pickProject();
        settle();
        waitFor([&] { return app().project().cwd.has_value(); });
    }

    // Copying the current state keeps every field the edit does not touch. The state that was
    // published is returned.
    RunState runWith(const std::function<void(RunState&)>& change) {
        RunState next = app().run();
        change(next);
        probe().setRun(next);
        return next;
    }

    // The engine's view behind the page's live web view.
    static ui::RunWebView* engineView(RunView& p) { return qobject_cast<ui::RunWebView*>(p.webView()); }

    // Owns the host window, and through it the page.
    std::unique_ptr<QWidget> m_host;
    // Stays null until the first page() call.
    RunView* m_page = nullptr;
};

} // namespace

// With no project, only Run is shown, and it is disabled. The dot uses the half-strength secondary
// label ink. Switching to zh later relabels the title and Run on the existing page.
TEST_F(RunPage, BeforeAProjectOnlyADisabledRunIsOffered) {
    useLanguage(Lang::en);
    RunView& p = page();
    EXPECT_EQ(findAny<QLabel>(&p, "run.planTitle")->text(), "Nothing runnable detected");
    EXPECT_EQ(visibleActions(), QSet<QString>{"run.run"});
    EXPECT_FALSE(findAny<QPushButton>(&p, "run.run")->isEnabled());
    EXPECT_EQ(findAny<ui::StatusDot>(&p, "run.statusDot")->ink(), ui::Ink(ui::Tok::labelSecondary, 0.5));
    EXPECT_FALSE(shown(p.logPanel()));
    EXPECT_FALSE(shown(findAny<QWidget>(&p, "run.issuesBar")));
    EXPECT_EQ(p.preview()->currentCase(), ui::run::PreviewCase::noProject);
    EXPECT_TRUE(shown(findAny<QWidget>(&p, "preview.noProject")));

    useLanguage(Lang::zh);
    EXPECT_EQ(findAny<QLabel>(&p, "run.planTitle")->text(), "未检测到可运行内容");
    EXPECT_EQ(findAny<QPushButton>(&p, "run.run")->text(), "运行");
}

// A static page is previewed as soon as its plan is known; Run closes the log.
TEST_F(RunPage, StaticPageIsPreviewedAtOnce) {
    useLanguage(Lang::en);
    const QString project = makeDir("site");
    ASSERT_TRUE(writeFile(project + "/index.html", "<h1>Hello</h1>"));
    openProject(project);
    RunView& p = page();
    ASSERT_TRUE(waitFor([&] { return app().run().plan.has_value(); }));
    settle();
    EXPECT_EQ(findAny<QLabel>(&p, "run.planTitle")->text(), "Static page · \u2068index.html\u2069");
    EXPECT_EQ(p.preview()->currentCase(), ui::run::PreviewCase::web);
    ASSERT_TRUE(p.webView());
    // Before Run, a static plan already has a web view, so Reload and Screenshot appear next to
    // Run and Screenshot is enabled.
    EXPECT_EQ(visibleActions(), (QSet<QString>{"run.reload", "run.screenshot", "run.run"}));
    EXPECT_TRUE(findAny<QWidget>(&p, "run.screenshot")->isEnabled());

    const int token = p.reloadToken();
    // Run on a static page sets running at once, leaves the log closed and does not raise the
    // reload token.
    click(find<QPushButton>(&p, "run.run"));
    EXPECT_EQ(app().run().status, RunStatus::running);
    EXPECT_FALSE(p.showLogs());
    EXPECT_EQ(visibleActions(), (QSet<QString>{"run.reload", "run.screenshot", "run.stop"}));
    EXPECT_EQ(p.reloadToken(), token);

    // Only Reload raises the token here, and the engine view receives the same new token.
    click(find<QWidget>(&p, "run.reload"));
    EXPECT_EQ(p.reloadToken(), token + 1);
    ASSERT_TRUE(engineView(p));
    EXPECT_EQ(engineView(p)->lastToken(), token + 1);
}

// The reload token rises once per change of the run's address and once per reload count of the
// controller, and for nothing else.
TEST_F(RunPage, ReloadTokenRisesOncePerChange) {
    RunView& p = page();
    const int start = p.reloadToken();
    runWith([](RunState& r) {
        r.message = "something";
        r.status = RunStatus::starting;
    });
    // Changing the message and status alone leaves the token unchanged.
    EXPECT_EQ(p.reloadToken(), start);
    runWith([](RunState& r) { r.url = QStringLiteral("http://localhost:1/"); });
    EXPECT_EQ(p.reloadToken(), start + 1);
    probe().appendLog("a line");
    EXPECT_EQ(p.reloadToken(), start + 1);
    runWith([](RunState& r) { r.reloadNonce += 1; });
    EXPECT_EQ(p.reloadToken(), start + 2);
    // Clearing the address and bumping the nonce in one update raises the token by two, once per
    // change: start + 2 becomes start + 4.
    runWith([](RunState& r) {
        r.url.reset();
        r.reloadNonce += 1;
    });
    EXPECT_EQ(p.reloadToken(), start + 4);
}

TEST_F(RunPage, FailureOpensTheLogAndShowsTheMessage) {
    useLanguage(Lang::en);
    RunView& p = page();
    runWith([](RunState& r) {
        ProjectRunner::Plan plan;
        plan.kind = ProjectRunner::PlanKind::node;
        plan.label = "npm run dev";
        r.plan = plan;
        r.status = RunStatus::starting;
    });
    probe().appendLog("$ npm run dev");
    // While starting, a log line leaves the log panel closed, but the Logs button is visible.
    EXPECT_FALSE(p.showLogs());
    EXPECT_TRUE(shown(findAny<QWidget>(&p, "run.logs")));
    runWith([](RunState& r) {
        r.status = RunStatus::failed;
        r.message = "Exit code 1 — see the log.";
    });
    // The failure opens the log, turns the dot red and gives the Logs button accent ink.
    EXPECT_TRUE(p.showLogs());
    EXPECT_TRUE(shown(p.logPanel()));
    EXPECT_EQ(findAny<QLabel>(&p, "run.message")->text(), "Exit code 1 — see the log.");
    EXPECT_EQ(findAny<ui::StatusDot>(&p, "run.statusDot")->ink(), ui::Ink(ui::Tok::red));
    EXPECT_EQ(findAny<ui::IconButton>(&p, "run.logs")->ink(), ui::Ink(ui::Tok::accent));

    // The Logs button toggles the panel, so clicking it here closes the panel that the failure
    // opened.
    click(find<QWidget>(&p, "run.logs"));
    EXPECT_FALSE(p.showLogs());
    EXPECT_FALSE(shown(p.logPanel()));
}

// Lines are appended as they come; the panel keeps the last 800, follows the newest, and starts
// afresh when the log does.
TEST_F(RunPage, LogPanelAppendsKeepsTheLast800AndFollows) {
    RunView& p = page();
    runWith([](RunState& r) { r.status = RunStatus::running; });
    for (int i = 0; i < 1000; ++i) {
        probe().appendLog(i == 500 ? QString() : QStringLiteral("line %1").arg(i));
        if (i == 0)
            click(find<QWidget>(&p, "run.logs"));
    }
    // Pushes any lines still pending into the panel before they are checked.
    p.logPanel()->flush();
    settle();
    ui::RunLogPanel* log = p.logPanel();
    ASSERT_TRUE(shown(log));
    const QStringList lines = log->lines();
    ASSERT_EQ(lines.size(), 800);
    EXPECT_EQ(lines.first(), "line 200");
    EXPECT_EQ(lines.last(), "line 999");
    EXPECT_EQ(lines.at(300), ""); // an empty line keeps its row
    // The panel matches the state's log, so the state's log is trimmed to the same 800 lines.
    EXPECT_EQ(lines, app().run().logs);
    EXPECT_EQ(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());

    // After a stop, a state whose log is cleared (here with a new plan) empties the panel.
    app().stopRun();
    ProjectRunner::Plan plan;
    plan.kind = ProjectRunner::PlanKind::python;
    runWith([&](RunState& r) {
        r.logs.clear();
        r.plan = plan;
    });
    EXPECT_EQ(log->lineCount(), 0);
}

TEST_F(RunPage, OpenInBrowserOnlyForWebAddresses) {
    RunView& p = page();
    runWith([](RunState& r) {
        r.status = RunStatus::running;
        // A running state with a non-web address must not offer Open in browser.
        r.url = QStringLiteral("vscode://run/x");
    });
    EXPECT_FALSE(visibleActions().contains("run.openInBrowser"));
    runWith([](RunState& r) { r.url = QStringLiteral("http://localhost:5173/"); });
    ASSERT_TRUE(visibleActions().contains("run.openInBrowser"));
    // The click hands exactly that address to the desktop, once.
    click(find<QWidget>(&p, "run.openInBrowser"));
    ASSERT_EQ(desktop.opened.size(), 1);
    EXPECT_EQ(desktop.opened[0], QUrl("http://localhost:5173/"));
}

// The screenshot is a non-blank PNG named by the clock, opened once; without a live view
// nothing happens.
TEST_F(RunPage, ScreenshotWritesAPngOfThePreview) {
    const QString project = makeDir("shot");
    ASSERT_TRUE(
        writeFile(project + "/index.html",
                  "<body style='margin:0;background:#fff'><div style='width:200px;height:120px;background:#e33'></div>"
                  "<h1>Screenshot</h1></body>"));
    openProject(project);
    RunView& p = page();
    // The fixed clock makes the screenshot's file name predictable.
    p.setClock([] { return qint64(1700000000); });
    // On failure, the message reports whether there is a plan, the preview case and the preview
    // URL.
    ASSERT_TRUE(waitFor([&] { return p.webView() != nullptr; }))
        << "plan " << app().run().plan.has_value() << " case " << int(p.preview()->currentCase()) << " url "
        << app().runPreviewURL().value_or(QUrl()).toString().toStdString();
    ui::RunWebView* view = engineView(p);
    ASSERT_TRUE(view);
    // Waits until the page has finished loading a valid URL before its pixels are judged.
    ASSERT_TRUE(waitFor([&] { return !view->page()->isLoading() && view->page()->url().isValid(); }));
    // Samples every 7th pixel in both directions and counts the distinct colours. More than two
    // means the page's content has been painted, not just a plain background.
    const auto colours = [](const QImage& image) {
        QSet<QRgb> seen;
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7)
                seen << image.pixel(x, y);
        return seen.size();
    };
    // The page has been painted into the view.
    ASSERT_TRUE(waitFor([&] { return colours(view->grab().toImage()) > 2; }));

    // The file goes under the project's data folder, in screenshots, named by the clock. The
    // desktop then opens it once as a local file.
    const auto path = p.snapshot();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, project + "/.tessarvelon/screenshots/shot-1700000000.png");
    QImage image(*path);
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(colours(image), 2);
    ASSERT_EQ(desktop.opened.size(), 1);
    EXPECT_EQ(desktop.opened[0], QUrl::fromLocalFile(*path));

    // The same second again replaces the file; once the preview is gone nothing is written.
    EXPECT_EQ(p.snapshot(), path);
    // Stopping and clearing the project info drop the web view. Without a live view, snapshot
    // returns nothing.
    app().stopRun();
    probe().setProjectInfo(ProjectInfo{});
    settle();
    EXPECT_FALSE(p.webView());
    EXPECT_FALSE(p.snapshot());
}

// A project can hold links where the screenshot goes; the screenshot never writes through one.
TEST_F(RunPage, ScreenshotNeverWritesThroughALink) {
    const QString outside = makeDir("outside");
    ASSERT_TRUE(writeFile(outside + "/target.png", "KEEP"));
    // Each case plants a link at a different level: the data folder, its screenshots folder, or
    // the screenshot file itself. Every link points into outside, whose target.png holds "KEEP".
    struct Case {
        const char* name;
        std::function<bool(const QString& data)> plant;
    };
    const Case cases[] = {
        {"the data folder is a link", [&](const QString& data) { return QFile::link(outside, data); }},
        {"the screenshots folder is a link",
         [&](const QString& data) { return QDir().mkpath(data) && QFile::link(outside, data + "/screenshots"); }},
        {"the file is a link",
         [&](const QString& data) {
             return QDir().mkpath(data + "/screenshots") &&
                    QFile::link(outside + "/target.png", data + "/screenshots/shot-1700000000.png");
         }},
    };
    RunView& p = page();
    p.setClock([] { return qint64(1700000000); });
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case, so an open left over from an earlier case cannot hide or fake one.
        desktop.opened.clear();
        const QString project = makeDir(QStringLiteral("linked%1").arg(n++));
        ASSERT_TRUE(writeFile(project + "/index.html", "<body><h1>Screenshot</h1></body>"));
        ASSERT_TRUE(c.plant(project + "/.tessarvelon"));
        openProject(project);
        const QUrl address = QUrl::fromLocalFile(project + "/index.html");
        // Waits until the view has loaded this project's own page. A failed snapshot then comes
        // from the link, not from a view that is not ready.
        ASSERT_TRUE(waitFor(
            [&] {
                ui::RunWebView* view = engineView(p);
                return view && view->lastUrl() == address && view->page()->url().isValid() &&
                       !view->page()->isLoading();
            },
            kWaitMs));

        // Snapshot returns nothing, outside still holds only target.png with its original bytes,
        // and nothing is opened.
        EXPECT_FALSE(p.snapshot());
        EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"target.png"});
        QFile target(outside + "/target.png");
        ASSERT_TRUE(target.open(QIODevice::ReadOnly));
        EXPECT_EQ(target.readAll(), "KEEP");
        EXPECT_TRUE(desktop.opened.isEmpty());
    }
}

TEST_F(RunPage, IssuesBarCountsRowsDismissAndAutoFix) {
    useLanguage(Lang::en);
    RunView& p = page();
    auto* bar = findAny<ui::RunIssuesBar>(&p, "run.issuesBar");
    EXPECT_FALSE(shown(bar));

    // One issue is enough to show the bar with its count and one row, and no overflow label.
    app().addRunIssue(RunIssueKind::js, "Uncaught TypeError: x is undefined");
    ASSERT_TRUE(shown(bar));
    EXPECT_EQ(findAny<QLabel>(bar, "issues.count")->text(), "Found 1 runtime issue(s)");
    EXPECT_EQ(bar->rowCount(), 1);
    EXPECT_FALSE(shown(findAny<QWidget>(bar, "issues.more")));

    struct Step {
        int total;
        int rows;
        const char* more;
    };
    // Totals are capped at 50, so the step asking for 51 still has 50 issues and shows "46 more".
    // The bar never shows more than 4 rows, and the overflow label is visible only when its
    // expected text is non-empty.
    const Step steps[] = {{4, 4, ""}, {5, 4, "…and 1 more"}, {51, 4, "…and 46 more"}};
    for (const Step& s : steps) {
        while (app().runIssues().size() < std::min(s.total, 50))
            app().addRunIssue(RunIssueKind::console, QStringLiteral("problem %1").arg(app().runIssues().size()));
        EXPECT_EQ(bar->rowCount(), s.rows);
        auto* more = findAny<QLabel>(bar, "issues.more");
        EXPECT_EQ(shown(more), QString(s.more).size() > 0);
        if (shown(more)) {
            EXPECT_EQ(more->text(), QString::fromUtf8(s.more));
        }
    }
    EXPECT_EQ(findAny<QLabel>(bar, "issues.count")->text(), "Found 50 runtime issue(s)");
    // Row 0 is still the first issue added, the js one, so the rows show the oldest issues first.
    EXPECT_EQ(bar->rowKindText(0), RunIssue::label(RunIssueKind::js, Lang::en));
    EXPECT_EQ(bar->rowMessage(0), "Uncaught TypeError: x is undefined");
    app().setRunIssues({});
    app().addRunIssue(RunIssueKind::promise, "Error: nope\n    at run (http://localhost:5173/app.js:3:9)");
    // The message's newline is shown as a single space, which joins the four indent spaces that
    // follow it.
    EXPECT_EQ(bar->rowMessage(0), "Error: nope     at run (http://localhost:5173/app.js:3:9)");
    for (int i = 1; i < 50; ++i)
        app().addRunIssue(RunIssueKind::console, QStringLiteral("problem %1").arg(i));

    // Auto-fix: only with the executing pane connected and nothing busy or healing.
    auto* fix = findAny<QPushButton>(bar, "issues.autoFix");
    // Auto-fix stays disabled, with the connect tip, until the codex session is authenticated.
    EXPECT_FALSE(fix->isEnabled());
    EXPECT_EQ(fix->toolTip(), "Connect the executor lane first");
    probe().setSessionAuth(AgentKind::codex, AuthStatus{true, std::nullopt});
    EXPECT_TRUE(fix->isEnabled());
    EXPECT_EQ(fix->toolTip(), "");
    // Activity on the claude pane disables Auto-fix without a tooltip.
    probe().setActivity(AgentKind::claude, "Thinking");
    EXPECT_FALSE(fix->isEnabled());
    EXPECT_EQ(fix->toolTip(), "");
    probe().setActivity(AgentKind::claude, "");
    // While healing, the button is disabled, its text is empty and a spinner is shown instead.
    // Ending healing restores both.
    probe().setHealing(true);
    EXPECT_FALSE(fix->isEnabled());
    EXPECT_TRUE(shown(findAny<QWidget>(bar, "issues.autoFix.spinner")));
    EXPECT_TRUE(fix->text().isEmpty());
    probe().setHealing(false);
    EXPECT_TRUE(fix->isEnabled());
    EXPECT_EQ(fix->text(), "Auto-fix");

    // Dismiss clears every issue from the app and hides the bar.
    click(find<QPushButton>(bar, "issues.dismiss"));
    EXPECT_TRUE(app().runIssues().isEmpty());
    EXPECT_FALSE(shown(bar));
}

TEST_F(RunPage, PlaceholdersSayWhatToDoNext) {
    useLanguage(Lang::en);
    const QString project = makeDir("empty");
    openProject(project);
    RunView& p = page();
    settle();
    // An empty folder yields no plan, so the preview offers Re-detect.
    ASSERT_TRUE(waitFor([&] { return p.preview()->currentCase() == ui::run::PreviewCase::nothingToRun; }));
    auto* redetect = find<QPushButton>(&p, "preview.redetect");
    ASSERT_TRUE(redetect);
    EXPECT_EQ(redetect->text(), "Re-detect");

    // Something runnable appears; Re-detect finds it.
    ASSERT_TRUE(writeFile(project + "/app.py", "print('hi')\n"));
    click(redetect);
    ASSERT_TRUE(waitFor([&] { return app().run().plan.has_value(); }));
    settle();
    // Which plan detection picks is not asserted here; the planReady checks apply only when it is
    // python.
    if (app().run().plan->kind == ProjectRunner::PlanKind::python) {
        EXPECT_EQ(p.preview()->currentCase(), ui::run::PreviewCase::planReady);
        auto* ready = findAny<QWidget>(&p, "preview.planReady");
        EXPECT_TRUE(shown(ready));
    }
    // Installing without an address shows the starting case, whatever kind of plan was detected.
    runWith([](RunState& r) { r.status = RunStatus::installing; });
    EXPECT_EQ(p.preview()->currentCase(), ui::run::PreviewCase::starting);
}
