#include "ElidedLabel.h"

#include "AccessibleWidgets.h"
#include "PlainToolTip.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace tv::ui {

ElidedLabel::ElidedLabel(TextStyle style, Ink ink, int maxLines, QWidget* parent, Qt::TextElideMode mode)
    : QWidget(parent), m_ink(ink), m_maxLines(std::max(1, maxLines)), m_mode(mode) {
    setFont(ui::font(style));
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(m_maxLines > 1);
    setSizePolicy(policy);
    keepToolTipPlain(this);
    installWidgetAccessibility();
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
    refreshTip();
    if (accessibleName().isEmpty()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void ElidedLabel::setInk(Ink ink) {
    if (ink == m_ink)
        return;
    m_ink = ink;
    update();
}

QStringList ElidedLabel::layoutLines(int width, bool* elided) const {
    if (elided)
        *elided = false;
    const QFontMetrics fm(font());
    // Line breaks in the text count as blanks: the label shows a run of text, not a document.
    QString text = m_text;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (width <= 0 || text.isEmpty())
        return text.isEmpty() ? QStringList() : QStringList{text};
    if (m_maxLines == 1) {
        const QString shown = fm.elidedText(text, m_mode, width);
        if (elided)
            *elided = shown != text;
        return {shown};
    }
    QStringList lines;
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == m_maxLines - 1) {
            const QString rest = text.mid(line.textStart());
            const QString shown = fm.elidedText(rest, Qt::ElideRight, width);
            if (elided)
                *elided = shown != rest;
            lines << shown;
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}


bool ElidedLabel::isElided() const {
    bool elided = false;
    layoutLines(contentsRect().width(), &elided);
    return elided;
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics fm(font());
    const int w = fm.horizontalAdvance(m_text) + 2;
    return {std::min(w, 600), fm.lineSpacing() * (m_maxLines > 1 ? std::max<int>(1, int(layoutLines(600, nullptr).size())) : 1)};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics fm(font());
    return {0, fm.lineSpacing()};
}

int ElidedLabel::heightForWidth(int width) const {
    const QFontMetrics fm(font());
    const int lines = std::max<int>(1, int(layoutLines(width, nullptr).size()));
    return fm.lineSpacing() * lines;
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(currentColor());
    const QFontMetrics fm(font());
    const QRect r = contentsRect();
    int y = r.top();
    for (const QString& line : layoutLines(r.width(), nullptr)) {
        p.drawText(QRect(r.left(), y, r.width(), fm.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += fm.lineSpacing();
    }
}

void ElidedLabel::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    refreshTip();
}

void ElidedLabel::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        updateGeometry();
        refreshTip();
    }
}

void ElidedLabel::refreshTip() { setToolTip(isElided() ? m_text : QString()); }

} // namespace tv::ui
