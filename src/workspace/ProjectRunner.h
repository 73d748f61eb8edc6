#pragma once

// How a project folder is run: detection of a run plan (a package script, a static page or a
// python entry file), the recognition of build errors in run output, and the values that describe
// a run. Stateless; nothing here writes to the disk or starts a process.

#include "EnumText.h"
#include "Types.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tv {

namespace ProjectRunner {

TV_ENUM(PlanKind, node, python, staticSite)

struct Plan {
    using Kind = PlanKind;
    Kind kind = Kind::staticSite;
    QString label;                 // the command line, or the entry page of a static plan
    std::optional<QString> bin;    // absolute path of the executable; absent when not found
    QStringList args;
    std::optional<QString> packageManager; // "pnpm", "yarn" or "npm" for a node plan
    bool needsInstall = false;     // a node project without "node_modules"
    std::optional<QString> entryFile;      // relative page or script; absent for a node plan
    bool operator==(const Plan&) const = default;
};

// The plan for the project at `cwd`, looking executables up on PathResolver::path(), or nothing.
// The first lookup may run the login shell: call it off the main thread.
std::optional<Plan> detect(const QString& cwd);
// The same with executables looked up on the given search path (folders joined by ":").
std::optional<Plan> detect(const QString& cwd, const QString& searchPath);

// "pnpm" with a pnpm-lock.yaml, "yarn" with a yarn.lock, otherwise "npm".
QString packageManager(const QString& root);

// The line without its outer blanks when it reports a build or runtime error, otherwise nothing.
std::optional<QString> buildError(const QString& line);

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
