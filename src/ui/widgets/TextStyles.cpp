#include "TextStyles.h"

#include <QStringList>

namespace tv::ui {

namespace {

struct StyleRow {
    TextStyle style;
    int px;
    QFont::Weight weight;
};

constexpr StyleRow kStyles[] = {
    {TextStyle::largeTitle, 26, QFont::Normal}, {TextStyle::title2, 17, QFont::Normal},
    {TextStyle::title3, 15, QFont::Normal},     {TextStyle::headline, 13, QFont::DemiBold},
    {TextStyle::body, 13, QFont::Normal},       {TextStyle::callout, 12, QFont::Normal},
    {TextStyle::caption, 11, QFont::Normal},    {TextStyle::caption2, 10, QFont::Normal},
};

const StyleRow& row(TextStyle s) {
    for (const StyleRow& r : kStyles)
        if (r.style == s)
            return r;
    return kStyles[4];
}

// Latin letters and Western punctuation from a Latin face (the CJK face's quotes are full-width
// and spread English text apart); Chinese from Noto CJK.
QStringList sansFamilies() { return {QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC")}; }

QStringList monoFamilies() {
    return {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("monospace")};
}

} // namespace

int pixelSize(TextStyle style) { return row(style).px; }

QFont baseFont() {
    QFont f;
    f.setFamilies(sansFamilies());
    f.setPixelSize(pixelSize(TextStyle::body));
    return f;
}

QFont font(TextStyle style, std::optional<QFont::Weight> weight, bool mono) {
    const StyleRow& r = row(style);
    QFont f;
    if (mono) {
        f.setFamilies(monoFamilies());
        f.setStyleHint(QFont::Monospace);
        f.setFixedPitch(true);
    } else {
        f.setFamilies(sansFamilies());
    }
    f.setPixelSize(r.px);
    f.setWeight(weight.value_or(r.weight));
    return f;
}

} // namespace tv::ui
