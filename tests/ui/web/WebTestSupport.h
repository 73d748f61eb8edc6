#pragma once

// What the web view tests share: running a script in a page and waiting for its answer, writing
// fixture files, and serving fixture pages from a loopback server.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

#include "WaitFor.h"

class QWebEnginePage;

namespace tv::test {

class LoopbackServer;

// Runs `script` in the page's main world and waits for its value (an invalid QVariant when the
// page gave none in time).
QVariant runScript(QWebEnginePage* page, const QString& script, int timeoutMs = 5000);

// Waits until `script` yields a value that is not null/undefined/false; returns it.
QVariant waitForScript(QWebEnginePage* page, const QString& script, int timeoutMs = kWaitMs);

// Writes `content` to `root/relative`, creating the folders on the way.
void writeFile(const QString& root, const QString& relative, const QByteArray& content);

// Answers GET <path> with the given bytes as 200 (content type from the name's suffix); every
// other path gets 404 with a short body.
void servePages(LoopbackServer& server, const QHash<QString, QByteArray>& pages);

} // namespace tv::test
