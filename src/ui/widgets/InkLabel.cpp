#include "InkLabel.h"

#include <QEvent>
#include <QMovie>

namespace tv::ui {

InkLabel::InkLabel(TextStyle style, Ink ink, QWidget* parent) : QLabel(parent), m_ink(ink) {
    m_heights.fill({-1, 0});
    // Inside a button a label would draw in the button's text role, which the ink does not set.
    setForegroundRole(QPalette::WindowText);
    setFont(tv::ui::font(style));
    // Labels show names, errors and model text from outside too: never taken for markup.
    setTextFormat(Qt::PlainText);
    applyInk();
}

InkLabel::InkLabel(const QString& text, TextStyle style, Ink ink, QWidget* parent) : InkLabel(style, ink, parent) {
    setText(text);
}

void InkLabel::setInk(Ink ink) {
    if (ink == m_ink)
        return;
    m_ink = ink;
    applyInk();
}

void InkLabel::applyInk() {
    if (m_applying)
        return;
    m_applying = true;
    // The parent's palette with our two roles; set again on every theme switch.
    QPalette p = parentWidget() ? parentWidget()->palette() : palette();
    const QColor c = currentColor();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    setPalette(p);
    m_applying = false;
}

InkLabel::SizeInputs InkLabel::sizeInputs() const {
    SizeInputs in;
    in.text = text();
    in.font = font();
    in.alignment = alignment();
    in.wordWrap = wordWrap();
    in.direction = layoutDirection();
    in.format = textFormat();
    in.frameStyle = frameStyle();
    in.buddy = buddy();
    in.dpi = logicalDpiY();
    in.pixelRatio = devicePixelRatioF();
    in.margin = margin();
    in.indent = indent();
    in.frameWidth = frameWidth();
    in.contents = contentsMargins();
    in.minimum = minimumSize();
    in.maximum = maximumSize();
    in.policy = sizePolicy();
    return in;
}

void InkLabel::checkSizeInputs() const {
    // The style may still change the font: polished first, as QLabel would be.
    ensurePolished();
    SizeInputs now = sizeInputs();
    if (m_sizesKept && now == m_sizeInputs)
        return;
    // QLabel forgets its own least size on most of these changes, but not on a new minimum or
    // maximum width, which its answers depend on too: it is told, as on a change of its margins.
    if (m_sizesKept && (now.minimum != m_sizeInputs.minimum || now.maximum != m_sizeInputs.maximum)) {
        QEvent changed(QEvent::ContentsRectChange);
        const_cast<InkLabel*>(this)->QLabel::changeEvent(&changed);
    }
    m_sizeInputs = std::move(now);
    m_sizesKept = true;
    m_sizeHint = m_minimumSizeHint = QSize();
    m_heights.fill({-1, 0});
}

// A picture in place of the text is measured as QLabel measures it.
bool InkLabel::showsText() const { return pixmap().isNull() && !movie(); }

QSize InkLabel::sizeHint() const {
    if (!showsText())
        return QLabel::sizeHint();
    checkSizeInputs();
    if (!m_sizeHint.isValid())
        m_sizeHint = QLabel::sizeHint();
    return m_sizeHint;
}

QSize InkLabel::minimumSizeHint() const {
    if (!showsText())
        return QLabel::minimumSizeHint();
    checkSizeInputs();
    if (!m_minimumSizeHint.isValid())
        m_minimumSizeHint = QLabel::minimumSizeHint();
    return m_minimumSizeHint;
}

int InkLabel::heightForWidth(int width) const {
    if (!showsText())
        return QLabel::heightForWidth(width);
    checkSizeInputs();
    for (const auto& [w, h] : m_heights)
        if (w == width && w >= 0)
            return h;
    const int h = QLabel::heightForWidth(width);
    m_heights[m_nextHeight] = {width, h};
    m_nextHeight = (m_nextHeight + 1) % m_heights.size();
    return h;
}

void InkLabel::changeEvent(QEvent* e) {
    QLabel::changeEvent(e);
    if (e->type() == QEvent::ParentChange)
        applyInk();
}

bool InkLabel::event(QEvent* e) {
    const QEvent::Type type = e->type();
    const bool result = QLabel::event(e);
    // A re-polish by the style sheet (StyleChange) puts back the palette of the first polish.
    if (type == QEvent::Polish || type == QEvent::StyleChange || type == Theme::switchEventType())
        applyInk();
    return result;
}

} // namespace tv::ui
