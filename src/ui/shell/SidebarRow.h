#pragma once

// One navigation row of the sidebar: the title in the callout style, full width, left-aligned,
// on a rounded accent-tinted background and in the accent colour while active.

#include <QPushButton>

namespace tv::ui {

class SidebarRow : public QPushButton {
    Q_OBJECT
public:
    explicit SidebarRow(QWidget* parent = nullptr);
    void setActive(bool active);
    bool active() const { return m_active; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_active = false;
    // The size last answered and what it was measured from: the window asks every row several
    // times while it settles.
    mutable QSize m_hint;
    mutable QString m_hintText;
    mutable QFont m_hintFont;
};

} // namespace tv::ui
