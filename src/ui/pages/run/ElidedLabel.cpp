#include "ElidedLabel.h"

#include <QEvent>
#include <QFontMetrics>

namespace tv::ui {

ElidedLabel::ElidedLabel(TextStyle style, Ink ink, Qt::TextElideMode mode, QWidget* parent)
    : InkLabel(style, ink, parent), m_mode(mode) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
    // Line breaks would make a second line: the issue shows on one.
    QString one = text;
    one.replace(QLatin1Char('\n'), QLatin1Char(' '));
    one.replace(QLatin1Char('\r'), QLatin1Char(' '));
    if (one == m_full)
        return;
    m_full = one;
    setToolTip(text);
    elide();
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(m_full) + 2, QLabel::sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* e) {
    InkLabel::resizeEvent(e);
    elide();
}

void ElidedLabel::changeEvent(QEvent* e) {
    InkLabel::changeEvent(e);
    if (e->type() == QEvent::FontChange)
        elide();
}

void ElidedLabel::elide() {
    const QFontMetrics fm(font());
    setText(fm.elidedText(m_full, m_mode, qMax(0, contentsRect().width())));
}

} // namespace tv::ui
