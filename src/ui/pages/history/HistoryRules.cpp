#include "HistoryRules.h"

#include "RelativeTime.h"
#include "Text.h"
#include "VisibleName.h"

namespace tv::HistoryRules {

bool searching(const QString& query) { return !query.trimmed().isEmpty(); }

QString modeSymbol(Mode mode) { return mode == Mode::collab ? QStringLiteral("person.2") : QStringLiteral("person"); }

QString caption(const SessionMeta& meta, Lang lang, const QDateTime& now) {
    const QString sep = QStringLiteral(" · ");
    const QString when =
        relativeTime(QDateTime::fromMSecsSinceEpoch(meta.updatedAt), now, lang, RelativeTimeStyle::fullUnits);
    return isolated(ui::visibleFileName(meta.projectName)) + sep + QString::number(meta.messageCount) +
           QLatin1Char(' ') + pick(lang, QStringLiteral("条"), QStringLiteral("msgs")) + sep + when;
}

} // namespace tv::HistoryRules
