#include "PickerBox.h"

#include <QAbstractItemView>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>

namespace tv::ui {

PickerBox::PickerBox(QWidget* parent) : QComboBox(parent) {
    // Only a styled delegate draws the items with the style sheet's item padding and colours.
    setItemDelegate(new QStyledItemDelegate(this));
}

int PickerBox::popupWidthHint() const {
    QAbstractItemView* list = view();
    list->ensurePolished();
    int widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, list->sizeHintForIndex(model()->index(i, modelColumn(), rootModelIndex())).width());
    // What the list keeps around its items: its frame, padding and margins.
    const int chrome = list->width() - list->maximumViewportSize().width();
    int width = widest + chrome;
    if (count() > maxVisibleItems())
        width += list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list->verticalScrollBar());
    return width;
}

void PickerBox::showPopup() {
    // Qt sizes the list to the closed button, which cuts longer items short ("S…m").
    view()->setMinimumWidth(popupWidthHint());
    QComboBox::showPopup();
}

} // namespace tv::ui
