#include "SelectableText.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QTextDocument>

#include <cmath>

namespace tv::ui {

SelectableText::SelectableText(TextStyle style, QWidget* parent) : QTextBrowser(parent) {
    setFont(tv::ui::font(style));
    setReadOnly(true);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; border: none; }"));
    document()->setDocumentMargin(0);
    setContentsMargins(0, 0, 0, 0);
    QObject::connect(this, &QTextBrowser::anchorClicked, this, &SelectableText::linkActivated);
    applyInk();
}

void SelectableText::setPlain(const QString& text) {
    setPlainText(text);
    contentChanged();
}

void SelectableText::setRich(const QString& html) {
    setHtml(html);
    contentChanged();
}

void SelectableText::setInk(Ink ink) {
    m_ink = ink;
    applyInk();
}

void SelectableText::applyInk() {
    if (m_applying)
        return;
    m_applying = true;
    QPalette p = parentWidget() ? parentWidget()->palette() : palette(); // set again on every switch
    p.setColor(QPalette::Text, m_ink.resolve(Theme::of(this)));
    setPalette(p);
    m_applying = false;
}

void SelectableText::changeEvent(QEvent* e) {
    QTextBrowser::changeEvent(e);
    if (e->type() == QEvent::ParentChange)
        applyInk();
}

bool SelectableText::event(QEvent* e) {
    const QEvent::Type type = e->type();
    const bool result = QTextBrowser::event(e);
    // A re-polish by the style sheet (StyleChange) puts back the palette of the first polish.
    if (type == Theme::switchEventType() || type == QEvent::Polish || type == QEvent::StyleChange)
        applyInk();
    return result;
}

int SelectableText::heightForWidth(int width) const {
    for (int i = 0; i < kHeightSlots; ++i)
        if (m_cachedWidth[i] == width)
            return m_cachedHeight[i];
    const QMargins m = contentsMargins();
    const int textWidth = qMax(1, width - m.left() - m.right());
    QTextDocument* doc = document();
    const qreal old = doc->textWidth();
    doc->setTextWidth(textWidth);
    const int h = int(std::ceil(doc->size().height())) + m.top() + m.bottom();
    if (old != textWidth)
        doc->setTextWidth(old);
    m_cachedWidth[m_nextSlot] = width;
    m_cachedHeight[m_nextSlot] = h;
    m_nextSlot = (m_nextSlot + 1) % kHeightSlots;
    return h;
}

QSize SelectableText::sizeHint() const {
    const int w = width() > 0 ? width() : 300;
    return {w, heightForWidth(w)};
}

QSize SelectableText::minimumSizeHint() const { return {40, heightForWidth(width() > 0 ? width() : 300)}; }

void SelectableText::contentChanged() {
    for (int& w : m_cachedWidth)
        w = -1;
    updateGeometry();
}

void SelectableText::resizeEvent(QResizeEvent* e) {
    QTextBrowser::resizeEvent(e);
    const int h = heightForWidth(width());
    if (h != height())
        updateGeometry();
}

} // namespace tv::ui
