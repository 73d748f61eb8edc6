/*
 * Lays out items in equal-width columns: columnsFor picks how many columns fit, and doLayout both
 * measures (apply false, for heightForWidth and sizeHint) and places items (apply true, from
 * setGeometry). Heights measured per width are cached in m_heights, which addItem, takeAt and
 * invalidate empty, so a changed set of items is never answered from old entries.
 */
#include "AdaptiveGrid.h"

#include <QWidget>

namespace tv::ui {

AdaptiveGrid::AdaptiveGrid(int minColumnWidth, int spacing, QWidget* parent)
    : QLayout(parent), m_minColumn(qMax(1, minColumnWidth)), m_gap(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, so every item still held is deleted here.
AdaptiveGrid::~AdaptiveGrid() {
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

// The gap is added to the width because n columns need only n-1 gaps: width 500, minimum 240, gap
// 12 gives (512)/(252) = 2 columns; width 200 gives 0, raised to 1.
int AdaptiveGrid::columnsFor(int width) const { return qMax(1, (width + m_gap) / (m_minColumn + m_gap)); }

void AdaptiveGrid::addItem(QLayoutItem* item) {
    m_items.append(item);
    m_heights.clear();
}

QLayoutItem* AdaptiveGrid::takeAt(int index) {
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem* item = m_items.takeAt(index);
    m_heights.clear();
    return item;
}

int AdaptiveGrid::heightForWidth(int width) const {
    for (const auto& [w, h] : std::as_const(m_heights))
        if (w == width)
            return h;
    // A width not in the cache is measured without moving anything; at most four widths are kept,
    // the oldest dropped first.
    const int h = doLayout(QRect(0, 0, width, 0), false);
    if (m_heights.size() >= 4)
        m_heights.removeFirst();
    m_heights.append({width, h});
    return h;
}

void AdaptiveGrid::invalidate() {
    m_heights.clear();
    QLayout::invalidate();
}

QSize AdaptiveGrid::sizeHint() const {
    const QMargins m = contentsMargins();
    const int w = m_minColumn + m.left() + m.right();
    return {w, heightForWidth(w)};
}

QSize AdaptiveGrid::minimumSize() const {
    const QMargins m = contentsMargins();
    return {m_minColumn + m.left() + m.right(), 0};
}

void AdaptiveGrid::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    doLayout(rect, true);
}

int AdaptiveGrid::doLayout(const QRect& rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect r = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    const int cols = columnsFor(r.width());
    // Width 500 in 2 columns: (500 - 12) / 2 = 244 each; pixels left over by the division stay
    // unused at the right.
    const int colWidth = qMax(1, (r.width() - (cols - 1) * m_gap) / cols);
    int y = r.y();
    QList<QLayoutItem*> visible;
    // Empty (hidden) items take no cell, so later items close up behind them.
    for (QLayoutItem* item : m_items)
        if (!item->isEmpty())
            visible << item;
    for (int start = 0; start < visible.size(); start += cols) {
        int rowHeight = 0;
        for (int i = start; i < qMin(start + cols, int(visible.size())); ++i) {
            QLayoutItem* item = visible[i];
            const int h = item->hasHeightForWidth() ? item->heightForWidth(colWidth) : item->sizeHint().height();
            rowHeight = qMax(rowHeight, h);
        }
        if (apply) {
            for (int i = start; i < qMin(start + cols, int(visible.size())); ++i) {
                const int col = i - start;
                visible[i]->setGeometry(QRect(r.x() + col * (colWidth + m_gap), y, colWidth, rowHeight));
            }
        }
        y += rowHeight + m_gap;
    }
    // Drops the gap added after the last row; an empty grid measures only its margins.
    if (!visible.isEmpty())
        y -= m_gap;
    return y - r.y() + m.top() + m.bottom();
}

} // namespace tv::ui
