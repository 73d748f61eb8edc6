#pragma once

// A small filled circle in an ink colour (connection state, run state).

#include "Theme.h"

#include <QWidget>

namespace tv::ui {

class StatusDot : public QWidget {
    Q_OBJECT
public:
    explicit StatusDot(Ink ink = Tok::labelTertiary, int diameter = 8, QWidget* parent = nullptr);
    void setInk(Ink ink);
    Ink ink() const { return m_ink; }
    QColor currentColor() const { return m_ink.resolve(Theme::of(this)); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Ink m_ink;
};

} // namespace tv::ui
