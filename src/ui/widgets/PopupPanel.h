#pragma once

// A popover: a rounded panel in its own popup window, opened below an anchor widget and closed
// by a click anywhere else or Escape. toggle(anchor) opens or closes it; a click on the anchor
// while it is open closes it (and does not open it again). Put the content in its layout.

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

namespace tv::ui {

class PopupPanel : public QWidget {
    Q_OBJECT
public:
    // `parent` is the anchor's window or the anchor; the panel takes the window's palette.
    explicit PopupPanel(QWidget* parent);

    // Opens below `anchor`, its left edge at the anchor's centre minus half the panel's width,
    // kept on the anchor's screen.
    void openBelow(QWidget* anchor);
    void toggle(QWidget* anchor);
    bool isOpen() const { return isVisible(); }
    // Fits the panel to its content again (after content appeared or went) on the next turn.
    void refit();

Q_SIGNALS:
    // Just before it opens (refresh the content here so the size fits it).
    void aboutToOpen();
    void opened();
    void closed();

protected:
    void paintEvent(QPaintEvent*) override;
    void hideEvent(QHideEvent*) override;
    void showEvent(QShowEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QPointer<QWidget> m_anchor;
    QElapsedTimer m_closedAt;
    bool m_closedOverAnchor = false;
};

} // namespace tv::ui
