#include "MemoryUpkeep.h"

#include "BackendInfo.h"
#include "Text.h"

#include <QRegularExpression>

namespace tv::MemoryUpkeep {

QString smallModel(Backend backend) { return backendInfo(backend).smallModel; }

QStringList learnedItems(const QString& answer) {
    // Unicode classes, so that full-width digits and ideographic spaces count as marks too.
    static const QRegularExpression marks(QStringLiteral("^[-*•\\d.、)\\s]+"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    QStringList items;
    for (const QString& line : answer.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QString item = line;
        item.remove(marks);
        item = item.trimmed();
        if (graphemeCount(item) > 2 && item != QStringLiteral("无"))
            items << item;
    }
    return items;
}

QString mergeTidied(const QString& asRead, const QString& current, const QString& tidied) {
    if (current == asRead)
        return tidied;
    // An append keeps the note's text without its trailing white space and adds item lines.
    const QString base = trimmedTrailing(asRead);
    if (!current.startsWith(base))
        return tidied;
    const QString appended = current.mid(base.size()).trimmed();
    if (appended.isEmpty())
        return tidied;
    return tidied + QLatin1Char('\n') + appended + QLatin1Char('\n');
}

} // namespace tv::MemoryUpkeep
