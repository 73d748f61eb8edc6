#include "SymbolView.h"

#include "Icons.h"

#include <QPainter>

namespace tv::ui {

SymbolView::SymbolView(const QString& symbol, Ink ink, int pixelSize, QWidget* parent, int box)
    : QWidget(parent), m_symbol(symbol), m_ink(ink), m_px(pixelSize), m_box(box > 0 ? box : pixelSize) {
    setFixedSize(m_box, m_box);
    setAttribute(Qt::WA_TranslucentBackground);
}

void SymbolView::setSymbol(const QString& symbol) {
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

void SymbolView::setInk(Ink ink) {
    if (ink == m_ink)
        return;
    m_ink = ink;
    update();
}

QSize SymbolView::sizeHint() const { return {m_box, m_box}; }

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Icons::paint(p, QRectF(rect()), m_symbol, currentColor(), m_px);
}

} // namespace tv::ui
