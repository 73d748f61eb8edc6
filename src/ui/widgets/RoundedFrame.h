#pragma once

// A container painted as a rounded rectangle: a fill ink, a corner radius and a 1-px border drawn
// inside the shape. Used for panes, cards, chips, bubbles and framed inputs. Lay children out in
// it as in any QWidget; they are not clipped, so keep the layout's margins ≥ the radius / 3.

#include "Theme.h"

#include <QWidget>

#include <optional>

namespace tv::ui {

class RoundedFrame : public QWidget {
    Q_OBJECT
public:
    // `border` absent: no border. A radius < 0 draws a capsule (radius = half the height).
    explicit RoundedFrame(Ink fill = Tok::controlBackground, int radius = 10,
                          std::optional<Ink> border = Ink(Tok::separator), QWidget* parent = nullptr);

    void setFill(Ink fill);
    void setBorder(std::optional<Ink> border);
    Ink fill() const { return m_fill; }
    std::optional<Ink> border() const { return m_border; }
    int radius() const { return m_radius; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    Ink m_fill;
    int m_radius;
    std::optional<Ink> m_border;
};

// Paints the same shape anywhere (custom widgets, delegates). `exposed`, when given, is the part
// that is being painted (a paint event's rect): a tall shape is painted only there.
void paintRounded(class QPainter& p, const QRectF& rect, qreal radius, const QColor& fill,
                  const std::optional<QColor>& border, const QRectF& exposed = QRectF());

} // namespace tv::ui
