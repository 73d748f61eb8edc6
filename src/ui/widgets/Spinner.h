#pragma once

// A small indeterminate spinner (an arc turning), in an ink colour. It turns only while visible.

#include "Theme.h"

#include <QTimer>
#include <QWidget>

namespace tv::ui {

class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int size = 14, Ink ink = Tok::labelSecondary, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    int m_size;
    Ink m_ink;
    int m_angle = 0;
    QTimer m_timer;
};

} // namespace tv::ui
