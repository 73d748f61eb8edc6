#pragma once

// The values that describe how a project is run and how its run goes: the run plan, the run's
// state and the problems it reports. ProjectRunner makes the plan and reads the run's output.

#include "EnumText.h"
#include "Types.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tv {

namespace ProjectRunner {

TV_ENUM(PlanKind, node, python, staticSite)

struct Plan {
    using Kind = PlanKind;
    Kind kind = Kind::staticSite;
    QString label;              // the command line, or the entry page of a static plan
    std::optional<QString> bin; // absolute path of the executable; absent when not found
    QStringList args;
    std::optional<QString> packageManager; // "pnpm", "yarn" or "npm" for a node plan
    bool needsInstall = false;             // a node project without "node_modules"
    std::optional<QString> entryFile;      // relative page or script; absent for a node plan
    bool operator==(const Plan&) const = default;
};

} // namespace ProjectRunner

TV_ENUM(RunStatus, idle, installing, starting, running, stopped, failed)

struct RunState {
    RunStatus status = RunStatus::idle;
    std::optional<ProjectRunner::Plan> plan;
    QStringList logs; // oldest first
    std::optional<QString> url;
    QString message;
    qint64 reloadNonce = 0;
    bool operator==(const RunState&) const = default;
};

TV_ENUM(RunIssueKind, js, console, promise, resource, blank, navigation, build)

// One runtime or build problem of the current run; issues with the same id are the same issue.
struct RunIssue {
    using Kind = RunIssueKind;
    QString id; // kind + "|" + the first 160 characters of the trimmed message
    Kind kind = Kind::js;
    QString message;
    bool operator==(const RunIssue&) const = default;

    // The short label of a kind in the issue bar and the self-heal report.
    static QString label(Kind kind, Lang lang);
};

size_t qHash(const RunIssue& issue, size_t seed = 0) noexcept;

} // namespace tv
