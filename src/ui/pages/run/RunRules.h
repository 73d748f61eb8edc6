#pragma once

// The run page's rules from state to what is shown: texts, the status colour, which actions
// are offered, which preview case applies. Pure functions, tested without a window.

#include "ProjectRunner.h"
#include "Types.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace tv::ui::run {

// The status dot's colour, as a theme role.
enum class DotColor { secondaryHalf, orange, green, red };
DotColor statusColor(RunStatus status);

// installing, starting or running.
bool isActive(RunStatus status);

QString planTitle(const std::optional<ProjectRunner::Plan>& plan, Lang lang);
QString runHint(const ProjectRunner::Plan& plan, Lang lang);
// The line under the preview's "Hit Run": after a run that failed, what went wrong (a failed
// install must not go on promising that the first run installs); else the plan's runHint.
QString previewHint(const ProjectRunner::Plan& plan, RunStatus status, const QString& message, Lang lang);

// What the header's action row offers.
struct ActionInput {
    RunStatus status = RunStatus::idle;
    bool hasPlan = false;
    bool hasPreviewUrl = false;    // the controller's runPreviewURL() gives an address
    std::optional<QString> runUrl; // the run's own address as the controller holds it
    bool hasLogs = false;
    bool hasWebView = false;
};
struct Actions {
    bool reload = false;
    bool screenshot = false;
    bool screenshotEnabled = false;
    bool openInBrowser = false;
    bool logs = false;
    bool stop = false;
    bool run = false;
    bool runEnabled = false;
    bool operator==(const Actions&) const = default;
};
Actions actions(const ActionInput& in);

// The run's address when it may be opened in the browser: it parses and is http or https.
std::optional<QUrl> browsableUrl(const std::optional<QString>& runUrl);

// "shot-<seconds since 1970>.png"
QString screenshotFileName(qint64 secondsSinceEpoch);

// The preview area's cases, in the order they are tested.
enum class PreviewCase { noProject, web, starting, planReady, nothingToRun };
PreviewCase previewCase(bool hasProject, bool hasPreviewUrl, RunStatus status, bool hasPlan);

// The issues bar.
QString issueCountText(int count, Lang lang);
// Empty when at most four issues are listed.
QString hiddenIssuesText(int count, Lang lang);
constexpr int kListedIssues = 4;

// Auto-fix: pressable only with the executing pane connected and nothing busy or healing.
struct AutoFixInput {
    bool healing = false;
    bool leftBusy = false;
    bool rightBusy = false;
    bool rightConnected = false;
};
bool autoFixEnabled(const AutoFixInput& in);
QString autoFixToolTip(const AutoFixInput& in, Lang lang);

} // namespace tv::ui::run
