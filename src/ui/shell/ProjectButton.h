#pragma once

// The top bar's project button: a folder symbol and the project's name on one line, cut off
// with "…" when the bar has no room for it (it never widens the window).

#include <QAbstractButton>

namespace tv::ui {

class ProjectButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ProjectButton(QWidget* parent = nullptr);

    // The text as drawn now (elided to the width).
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
};

} // namespace tv::ui
