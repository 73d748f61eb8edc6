#include "RunOutput.h"

#include <QRegularExpression>
#include <QUrl>

namespace tv::RunOutput {

QString stripEscapes(const QString& line) {
    static const QRegularExpression escape(QStringLiteral("\\x{1B}\\[[0-9;?]*[ -/]*[@-~]"));
    if (!line.contains(QChar(0x1B)))
        return line;
    QString out = line;
    out.remove(escape);
    return out;
}

namespace {

QString trimPunctuation(QString text) {
    static const QString edge = QStringLiteral(".,)]}>");
    qsizetype start = 0, end = text.size();
    while (start < end && edge.contains(text.at(start)))
        ++start;
    while (end > start && edge.contains(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

} // namespace

std::optional<QString> localAddress(const QString& line) {
    static const QRegularExpression pattern(
        QStringLiteral("https?://(?:localhost|127\\.0\\.0\\.1|0\\.0\\.0\\.0)(?::\\d+)?[^\\s\"'`]*"),
        QRegularExpression::UseUnicodePropertiesOption);
    auto it = pattern.globalMatch(line);
    while (it.hasNext()) {
        QString found = it.next().captured(0);
        found.replace(QStringLiteral("0.0.0.0"), QStringLiteral("localhost"));
        found = trimPunctuation(found);
        // The address is loaded into the preview and offered to the browser: what the pattern
        // saw as the host must be the host a URL parser sees.
        const QUrl url(found);
        const QString host = url.host();
        if (!url.isValid() || !url.userInfo().isEmpty() ||
            (host != QLatin1String("localhost") && host != QLatin1String("127.0.0.1")))
            continue;
        // Kept as printed: the check parses it, but what is shown and loaded is the server's own text.
        return found;
    }
    return std::nullopt;
}

} // namespace tv::RunOutput
