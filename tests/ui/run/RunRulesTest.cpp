/*
 * Checks the run page's pure rules by calling them with plain values and comparing the results to
 * literal expectations. The rules cover which header actions an ActionInput yields, which
 * addresses may open in the browser, and plan titles and hints in both languages. They also cover
 * status dot colours, the preview case chosen, issue count and overflow texts, and when Auto-fix
 * is enabled with which tooltip. Table rows carry a name or text that is streamed into each
 * failing expectation, so a failure points at its row.
 */
#include "RunRules.h"

#include <gtest/gtest.h>

using namespace tv;
using namespace tv::ui::run;

namespace {

// Sets only kind, label and needsInstall. needsInstall defaults to false, so only the install-hint
// cases pass true.
ProjectRunner::Plan plan(ProjectRunner::PlanKind kind, const QString& label, bool needsInstall = false) {
    ProjectRunner::Plan p;
    p.kind = kind;
    p.label = label;
    p.needsInstall = needsInstall;
    return p;
}

} // namespace

// Each row gives ActionInput's fields by position, so the order must follow ActionInput's
// declaration. The expected Actions use designated initializers, so any flag a row leaves out
// keeps Actions' default.
TEST(RunRules, ActionsFollowStatusPlanAddressLogsAndWebView) {
    struct Row {
        const char* name;
        ActionInput in;
        Actions out;
    };
    // This is the only row input with an http address, and it is the one row whose expected
    // actions include openInBrowser.
    const std::optional<QString> web = QStringLiteral("http://localhost:5173/");
    // The last row is running and has an address, but the address is a file URL, so no Open in
    // browser is offered. "stopped without plan" shows that Run stays offered but disabled
    // whenever there is no plan, whatever the status.
    const Row rows[] = {
        {"before a project",
         {RunStatus::idle, false, false, std::nullopt, false, false},
         {.run = true, .runEnabled = false}},
        {"static plan, no view yet",
         {RunStatus::idle, true, true, std::nullopt, false, false},
         {.reload = true, .screenshot = true, .screenshotEnabled = false, .run = true, .runEnabled = true}},
        {"static plan with its view",
         {RunStatus::running, true, true, std::nullopt, false, true},
         {.reload = true, .screenshot = true, .screenshotEnabled = true, .stop = true}},
        {"node installing",
         {RunStatus::installing, true, false, std::nullopt, true, false},
         {.logs = true, .stop = true}},
        {"node running with address",
         {RunStatus::running, true, true, web, true, true},
         {.reload = true,
          .screenshot = true,
          .screenshotEnabled = true,
          .openInBrowser = true,
          .logs = true,
          .stop = true}},
        {"failed with logs",
         {RunStatus::failed, true, false, std::nullopt, true, false},
         {.logs = true, .run = true, .runEnabled = true}},
        {"stopped without plan",
         {RunStatus::stopped, false, false, std::nullopt, false, false},
         {.run = true, .runEnabled = false}},
        {"address that is not a web address",
         {RunStatus::running, true, false, QStringLiteral("file:///etc/passwd"), true, false},
         {.logs = true, .stop = true}},
    };
    for (const Row& r : rows) {
        const Actions a = actions(r.in);
        EXPECT_EQ(a, r.out) << r.name;
        // This invariant is checked apart from the table, so an expected row written wrongly
        // cannot hide a state that shows both Run and Stop, or neither.
        EXPECT_NE(a.run, a.stop) << r.name << ": exactly one of Run and Stop";
    }
}

TEST(RunRules, OnlyWebAddressesGoToTheBrowser) {
    struct Row {
        const char* text;
        bool browsable;
    };
    const Row rows[] = {
        {"http://localhost:5173/", true},
        {"https://127.0.0.1:8443/app", true},
        {"HTTP://localhost:3000", true},
        {"file:///home/me/.ssh/id_rsa", false},
        {"javascript:alert(1)", false},
        {"vscode://open?file=/x", false},
        {"http://", false},
        {"not a url at all", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(browsableUrl(QString::fromUtf8(r.text)).has_value(), r.browsable) << r.text;
    // An absent address is never browsable.
    EXPECT_FALSE(browsableUrl(std::nullopt));
}

TEST(RunRules, TitlesHintsAndColours) {
    using K = ProjectRunner::PlanKind;
    EXPECT_EQ(planTitle(std::nullopt, Lang::en), "Nothing runnable detected");
    EXPECT_EQ(planTitle(std::nullopt, Lang::zh), "未检测到可运行内容");
    EXPECT_EQ(planTitle(plan(K::node, "npm run dev"), Lang::en), "npm run dev");
    // Static-site titles wrap the label in U+2068 and U+2069 (first strong isolate and pop
    // directional isolate), so the file name's text direction cannot reorder the text around it.
    // Node titles use the label bare.
    EXPECT_EQ(planTitle(plan(K::staticSite, "index.html"), Lang::en), "Static page · \u2068index.html\u2069");
    EXPECT_EQ(planTitle(plan(K::staticSite, "index.html"), Lang::zh), "静态页面 · \u2068index.html\u2069");

    // With needsInstall set, the hint speaks of the dependency install instead of naming the
    // command.
    EXPECT_EQ(runHint(plan(K::node, "npm run dev", true), Lang::en),
              "First run auto-installs dependencies — it may take a moment.");
    EXPECT_EQ(runHint(plan(K::node, "npm run dev"), Lang::en), "Will start the dev server: \u2068npm run dev\u2069");
    EXPECT_EQ(runHint(plan(K::node, "npm run dev"), Lang::zh), "将启动开发服务器：\u2068npm run dev\u2069");
    EXPECT_EQ(runHint(plan(K::python, "python3 app.py"), Lang::en), "Will run: \u2068python3 app.py\u2069");
    EXPECT_EQ(runHint(plan(K::staticSite, "index.html"), Lang::zh), "将直接预览页面。");

    // After a failure the preview says what failed, not what the next run will do.
    const QString installFailed = "Dependency install failed — see the log.";
    // The status message replaces the hint only when the status is failed. The stopped case
    // ignores its "Stopped." message, and a failed run with an empty message falls back to the run
    // hint.
    EXPECT_EQ(previewHint(plan(K::node, "npm run dev", true), RunStatus::failed, installFailed, Lang::en),
              installFailed);
    EXPECT_EQ(previewHint(plan(K::node, "npm run dev", true), RunStatus::stopped, "Stopped.", Lang::en),
              "First run auto-installs dependencies — it may take a moment.");
    EXPECT_EQ(previewHint(plan(K::node, "npm run dev", true), RunStatus::idle, QString(), Lang::zh),
              "首次运行会自动安装依赖，可能要等一会儿。");
    EXPECT_EQ(previewHint(plan(K::python, "python3 app.py"), RunStatus::failed, QString(), Lang::en),
              "Will run: \u2068python3 app.py\u2069");

    // Idle and stopped share the half-strength secondary colour, and installing and starting share
    // orange.
    EXPECT_EQ(statusColor(RunStatus::idle), DotColor::secondaryHalf);
    EXPECT_EQ(statusColor(RunStatus::installing), DotColor::orange);
    EXPECT_EQ(statusColor(RunStatus::starting), DotColor::orange);
    EXPECT_EQ(statusColor(RunStatus::running), DotColor::green);
    EXPECT_EQ(statusColor(RunStatus::stopped), DotColor::secondaryHalf);
    EXPECT_EQ(statusColor(RunStatus::failed), DotColor::red);

    // The clock's seconds are written in decimal between "shot-" and ".png".
    EXPECT_EQ(screenshotFileName(1700000000), "shot-1700000000.png");
}

// The rows show a precedence. No project wins even with an address and a running status. Then any
// address gives web, whatever the status or plan. Without an address, installing or running gives
// starting, failed with a plan gives planReady, and no plan gives nothingToRun.
TEST(RunRules, PreviewCasesInTheirOrder) {
    struct Row {
        bool project, address;
        RunStatus status;
        bool plan;
        PreviewCase out;
    };
    const Row rows[] = {
        {false, true, RunStatus::running, true, PreviewCase::noProject},
        {true, true, RunStatus::idle, true, PreviewCase::web},
        {true, true, RunStatus::stopped, false, PreviewCase::web},
        {true, false, RunStatus::installing, true, PreviewCase::starting},
        {true, false, RunStatus::running, true, PreviewCase::starting},
        {true, false, RunStatus::failed, true, PreviewCase::planReady},
        {true, false, RunStatus::idle, false, PreviewCase::nothingToRun},
    };
    for (const Row& r : rows)
        EXPECT_EQ(previewCase(r.project, r.address, r.status, r.plan), r.out);
}

TEST(RunRules, IssueTexts) {
    EXPECT_EQ(issueCountText(1, Lang::en), "Found 1 runtime issue(s)");
    EXPECT_EQ(issueCountText(12, Lang::zh), "检测到 12 个运行时问题");
    // Four rows are shown, so the overflow text counts what lies past them. For example, 5 issues
    // give "1 more", 50 give "46 more", and 4 give an empty string.
    EXPECT_EQ(hiddenIssuesText(4, Lang::en), "");
    EXPECT_EQ(hiddenIssuesText(5, Lang::en), "…and 1 more");
    EXPECT_EQ(hiddenIssuesText(50, Lang::zh), "…还有 46 个");

    struct Row {
        AutoFixInput in;
        bool enabled;
        const char* tip;
    };
    // Each of the first three flags alone disables Auto-fix with no tooltip. The fourth flag set
    // to false disables it and shows the connect tip, and that tip wins even when the other three
    // flags are also set.
    const Row rows[] = {
        {{false, false, false, true}, true, ""},
        {{true, false, false, true}, false, ""},
        {{false, true, false, true}, false, ""},
        {{false, false, true, true}, false, ""},
        {{false, false, false, false}, false, "Connect the executor lane first"},
        {{true, true, true, false}, false, "Connect the executor lane first"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(autoFixEnabled(r.in), r.enabled);
        EXPECT_EQ(autoFixToolTip(r.in, Lang::en), QString::fromUtf8(r.tip));
    }
    // A default AutoFixInput has the fourth flag false, so the connect tip appears, here in the zh
    // text.
    EXPECT_EQ(autoFixToolTip({}, Lang::zh), "先连接右栏的执行方");
}
