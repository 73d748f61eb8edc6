#include "PlaceholderPage.h"

#include "Theme.h"

#include <QPainter>

namespace tv::ui {

PlaceholderPage::PlaceholderPage(UiContext&, QWidget* parent) : QWidget(parent) {}

void PlaceholderPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::of(this).underPageBackground);
}

} // namespace tv::ui
