#include "VisibleName.h"

namespace tv::ui {

namespace {

bool needsMark(char16_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) // C0 and C1 controls, line breaks and tabs among them
        return true;
    switch (c) {
    case 0x061C: // arabic letter mark
    case 0x200E: // left-to-right and right-to-left marks
    case 0x200F:
    case 0x2028: // line and paragraph separators
    case 0x2029: return true;
    default: break;
    }
    return (c >= 0x202A && c <= 0x202E)     // embeddings, overrides and their end
           || (c >= 0x2066 && c <= 0x2069); // isolates and their end
}

} // namespace

QString visibleFileName(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (const QChar ch : name) {
        const char16_t c = ch.unicode();
        if (needsMark(c))
            out += QStringLiteral("<U+%1>").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
        else
            out += ch;
    }
    return out;
}

} // namespace tv::ui
