#pragma once

// Fake "claude" and "codex" command-line tools for tests: python scripts generated into a
// temporary folder that tests put on the search path. Each call is logged (arguments, standard
// input, working folder, environment, process and group id) and answered by the first queued
// reply that matches it, or by a built-in default: a short answer for a turn, the stored login
// state for "auth status" / "login status", and a login that prints an address and logs in.
// A SIGTERM leaves a marker naming the call.
//
// Typical use: point PathResolver at binDir() (PathResolver::overrideForTesting(EnvMap{}, binDir())),
// then queue replies, picked by tool, arguments or prompt text:
//   fake.push({.tool = "claude", .whenArgs = {"--disallowedTools"}, .whenStdin = "review",
//              .stdoutLines = {FakeCli::claudeEnvelope("✅ 通过", QString("S-1"))}});
//   fake.push({.tool = "codex", .files = {{"index.html", "<h1>hi</h1>"}},
//              .stdoutLines = {FakeCli::codexThreadStarted("T-1"), FakeCli::codexMessage("done")}});
// A reply with times = 0 answers every matching call (a standing rule); the queue is searched in
// order, so push specific replies before general ones. Calls of both tools may run at once.

#include "WaitFor.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace tv::test {

// One scripted answer. Empty conditions match every call.
struct FakeReply {
    QString tool;         // "claude" or "codex"; empty: either
    QStringList whenArgs; // each of these must be one of the arguments
    QString whenStdin;    // the standard input must contain this text
    int times = 1;        // how many calls it answers; 0: every matching call, never used up

    int delayMs = 0;              // before anything else
    QMap<QString, QString> files; // written into the working folder (relative path: content)
    QStringList stdoutLines;      // each followed by a line feed
    int lineDelayMs = 0;          // after each line
    QString stdoutRaw;            // written as it stands after the lines
    QString stderrText;
    std::optional<bool> setLoggedIn; // changes the tool's stored login state
    bool hang = false;               // never exits by itself
    int holdMs = 0;                  // stays alive this long after its output
    bool ignoreTerm = false;         // leaves the marker but keeps running on SIGTERM
    int exitCode = 0;
};

struct FakeCall {
    int n = 0; // 1 for the first call of either tool
    QString tool;
    QStringList args;
    QString input; // standard input (read for turns only)
    QString cwd;
    QMap<QString, QString> env;
    qint64 pid = 0;
    qint64 pgid = 0;
};

class FakeCli {
public:
    // Both tools start logged in.
    FakeCli();

    bool isValid() const { return m_valid; }
    QString binDir() const;
    QString executable(const QString& tool) const { return binDir() + QLatin1Char('/') + tool; }
    // Removes one tool, as if it were not installed.
    void uninstall(const QString& tool);

    void push(const FakeReply& reply);
    void setLoggedIn(const QString& tool, bool loggedIn);

    QList<FakeCall> calls() const;
    // Waits (running the event loop) until at least `count` calls were logged.
    bool waitForCalls(int count, int timeoutMs = kWaitMs) const;
    // Numbers of the calls that received SIGTERM.
    QList<int> terminated() const;
    static bool processAlive(qint64 pid);

    // Output builders.
    static QString claudeEnvelope(const QString& result, const std::optional<QString>& sessionId = {},
                                  bool isError = false, const std::optional<QString>& error = {});
    static QString codexThreadStarted(const QString& threadId);
    static QString codexMessage(const QString& text);
    // An item event: `phase` is "started" or "completed"; `command` only for command items.
    static QString codexItem(const QString& phase, const QString& type, const std::optional<QString>& command = {});
    static QString codexError(const QString& message);

private:
    QString statePath(const QString& name) const;

    QTemporaryDir m_dir;
    bool m_valid = false;
};

} // namespace tv::test
