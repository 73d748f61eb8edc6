#include "RunRules.h"

#include "DesktopService.h"
#include "Text.h"

namespace tv::ui::run {

DotColor statusColor(RunStatus status) {
    switch (status) {
    case RunStatus::installing:
    case RunStatus::starting: return DotColor::orange;
    case RunStatus::running: return DotColor::green;
    case RunStatus::failed: return DotColor::red;
    case RunStatus::idle:
    case RunStatus::stopped: break;
    }
    return DotColor::secondaryHalf;
}

bool isActive(RunStatus status) {
    return status == RunStatus::installing || status == RunStatus::starting || status == RunStatus::running;
}

QString planTitle(const std::optional<ProjectRunner::Plan>& plan, Lang lang) {
    if (!plan)
        return pick(lang, QStringLiteral("未检测到可运行内容"), QStringLiteral("Nothing runnable detected"));
    if (plan->kind == ProjectRunner::PlanKind::staticSite)
        return pick(lang, QStringLiteral("静态页面 · "), QStringLiteral("Static page · ")) + isolated(plan->label);
    return plan->label;
}

QString runHint(const ProjectRunner::Plan& plan, Lang lang) {
    switch (plan.kind) {
    case ProjectRunner::PlanKind::node:
        if (plan.needsInstall)
            return pick(lang, QStringLiteral("首次运行会自动安装依赖，可能要等一会儿。"),
                        QStringLiteral("First run auto-installs dependencies — it may take a moment."));
        return pick(lang, QStringLiteral("将启动开发服务器："), QStringLiteral("Will start the dev server: ")) +
               isolated(plan.label);
    case ProjectRunner::PlanKind::python:
        return pick(lang, QStringLiteral("将运行："), QStringLiteral("Will run: ")) + isolated(plan.label);
    case ProjectRunner::PlanKind::staticSite: break;
    }
    return pick(lang, QStringLiteral("将直接预览页面。"), QStringLiteral("Will preview the page directly."));
}

QString previewHint(const ProjectRunner::Plan& plan, RunStatus status, const QString& message, Lang lang) {
    if (status == RunStatus::failed && !message.isEmpty())
        return message;
    return runHint(plan, lang);
}

std::optional<QUrl> browsableUrl(const std::optional<QString>& runUrl) {
    if (!runUrl)
        return std::nullopt;
    // The address comes from the project's own output: only a web address goes to the browser.
    const QUrl url(*runUrl, QUrl::StrictMode);
    if (!DesktopService::isBrowsable(url))
        return std::nullopt;
    return url;
}

Actions actions(const ActionInput& in) {
    Actions a;
    a.reload = in.hasPreviewUrl;
    a.screenshot = in.hasPreviewUrl;
    a.screenshotEnabled = in.hasPreviewUrl && in.hasWebView;
    a.openInBrowser = browsableUrl(in.runUrl).has_value();
    a.logs = in.hasLogs;
    a.stop = isActive(in.status);
    a.run = !a.stop;
    a.runEnabled = a.run && in.hasPlan;
    return a;
}

QString screenshotFileName(qint64 secondsSinceEpoch) {
    return QStringLiteral("shot-") + QString::number(secondsSinceEpoch) + QStringLiteral(".png");
}

PreviewCase previewCase(bool hasProject, bool hasPreviewUrl, RunStatus status, bool hasPlan) {
    if (!hasProject)
        return PreviewCase::noProject;
    if (hasPreviewUrl)
        return PreviewCase::web;
    if (isActive(status))
        return PreviewCase::starting;
    if (hasPlan)
        return PreviewCase::planReady;
    return PreviewCase::nothingToRun;
}

QString issueCountText(int count, Lang lang) {
    return pick(lang, QStringLiteral("检测到 ") + QString::number(count) + QStringLiteral(" 个运行时问题"),
                QStringLiteral("Found ") + QString::number(count) + QStringLiteral(" runtime issue(s)"));
}

QString hiddenIssuesText(int count, Lang lang) {
    if (count <= kListedIssues)
        return {};
    const QString n = QString::number(count - kListedIssues);
    return pick(lang, QStringLiteral("…还有 ") + n + QStringLiteral(" 个"),
                QStringLiteral("…and ") + n + QStringLiteral(" more"));
}

bool autoFixEnabled(const AutoFixInput& in) {
    return !in.healing && !in.leftBusy && !in.rightBusy && in.rightConnected;
}

QString autoFixToolTip(const AutoFixInput& in, Lang lang) {
    if (in.rightConnected)
        return {};
    return pick(lang, QStringLiteral("先连接右栏的执行方"), QStringLiteral("Connect the executor lane first"));
}

} // namespace tv::ui::run
