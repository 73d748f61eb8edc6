#pragma once

// A layer that covers its parent widget completely, follows its resizes, and while shown keeps
// every click, wheel turn and key press away from the widgets it covers (the menu bar stays
// usable). It paints an optional backdrop; put the content (a card) in its layout.

#include "Theme.h"

#include <QWidget>

#include <optional>

namespace tv::ui {

class OverlayHost : public QWidget {
    Q_OBJECT
public:
    explicit OverlayHost(QWidget* parent, std::optional<QColor> backdrop = QColor(0, 0, 0, 128));

    // Stops covering: input passes through from now on (an overlay fading out).
    void release();

    // The widget that gets the keyboard focus when the overlay shows.
    void setFocusTarget(QWidget* w) { m_focusTarget = w; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    void cover();
    bool covers(const QWidget* w) const;

    std::optional<QColor> m_backdrop;
    QWidget* m_focusTarget = nullptr;
    bool m_filtering = false;
    bool m_released = false;
};

} // namespace tv::ui
