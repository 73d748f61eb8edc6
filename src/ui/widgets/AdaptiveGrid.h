#pragma once

// A layout of equal-width columns, as many as fit with a minimum column width (at least one),
// items filling the rows left to right; each row is as tall as its tallest item at the
// column width. (The start page's template cards: minimum 240 px, spacing 12.)

#include <QLayout>

namespace tv::ui {

class AdaptiveGrid : public QLayout {
    Q_OBJECT
public:
    explicit AdaptiveGrid(int minColumnWidth = 240, int spacing = 12, QWidget* parent = nullptr);
    ~AdaptiveGrid() override;

    // How many columns a width gives.
    int columnsFor(int width) const;
    int columns() const { return columnsFor(contentsRect().width()); }

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    void invalidate() override;

private:
    int doLayout(const QRect& rect, bool apply) const;

    // The heights of the last widths asked for: a window's layout asks for the same few widths
    // many times, and every answer lays out every item's text. Emptied when anything changes.
    mutable QList<std::pair<int, int>> m_heights;

    QList<QLayoutItem*> m_items;
    int m_minColumn;
    int m_gap;
};

} // namespace tv::ui
