/*
 * A one-pixel separator line: its fixed thickness and expanding length come from the orientation,
 * and painting fills the whole widget in the theme's separator colour.
 */
#include "Divider.h"

#include "PaintBands.h"
#include "Theme.h"

#include <QPaintEvent>
#include <QPainter>

namespace tv::ui {

Divider::Divider(QWidget* parent, Qt::Orientation orientation) : QWidget(parent) {
    if (orientation == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

void Divider::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    // The colour is read at each paint, so a theme switch takes effect on the next repaint.
    const QColor separator = Theme::of(this).separator;
    const auto line = [&] { p.fillRect(rect(), separator); };
    // One span per row: bands of 64 rows stay on this thread.
    paintInBands(p, QRectF(rect()), line, 64, QRectF(e->rect()));
}

} // namespace tv::ui
