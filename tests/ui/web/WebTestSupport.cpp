/*
 * Helpers the web view tests share. runScript turns the asynchronous runJavaScript call into a
 * blocking one by spinning waitFor until the callback fills a shared slot. waitForScript polls
 * that until the answer is something other than null, undefined or false. writeFile and servePages
 * supply pages to load, either from disk or from a LoopbackServer fallback that answers from a
 * fixed path-to-bytes map.
 */
#include "WebTestSupport.h"

#include "LoopbackServer.h"
#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <memory>

namespace tv::test {

QVariant runScript(QWebEnginePage* page, const QString& script, int timeoutMs) {
    // The callback can arrive after the wait has given up, so it holds its own reference to the
    // slot rather than to this frame.
    auto result = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, QWebEngineScript::MainWorld, [result](const QVariant& v) { *result = v; });
    waitFor([&] { return result->has_value(); }, timeoutMs);
    return result->value_or(QVariant());
}

QVariant waitForScript(QWebEnginePage* page, const QString& script, int timeoutMs) {
    QVariant value;
    waitFor(
        [&] {
            value = runScript(page, script, 2000);
            // Only a Bool false is rejected, so 0 or an empty string ends the wait; on timeout the
            // last answer is returned, which may be invalid.
            return value.isValid() && !value.isNull() && !(value.typeId() == QMetaType::Bool && !value.toBool());
        },
        timeoutMs);
    return value;
}

void writeFile(const QString& root, const QString& relative, const QByteArray& content) {
    const QString path = root + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

static QByteArray contentType(const QString& path) {
    if (path.endsWith(QLatin1String(".js")) || path.endsWith(QLatin1String(".mjs")))
        return "text/javascript";
    if (path.endsWith(QLatin1String(".css")))
        return "text/css";
    if (path.endsWith(QLatin1String(".png")))
        return "image/png";
    return "text/html; charset=utf-8";
}

void servePages(LoopbackServer& server, const QHash<QString, QByteArray>& pages) {
    server.setFallback([pages](const RecordedRequest& request) {
        const auto it = pages.find(request.path);
        if (it == pages.end())
            return Reply::status(404, "not found", "text/plain");
        return Reply::status(200, it.value(), contentType(request.path));
    });
}

} // namespace tv::test
