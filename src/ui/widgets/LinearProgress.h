#pragma once

// A thin determinate progress bar (value 0..1) in an ink colour on a faint track.

#include "Theme.h"

#include <QWidget>

namespace tv::ui {

class LinearProgress : public QWidget {
    Q_OBJECT
public:
    explicit LinearProgress(QWidget* parent = nullptr, int height = 6);

    void setValue(double fraction); // clamped to 0..1
    double value() const { return m_value; }
    void setInk(Ink ink);
    Ink ink() const { return m_ink; }
    QColor currentColor() const { return m_ink.resolve(Theme::of(this)); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double m_value = 0;
    Ink m_ink{Tok::accent};
};

} // namespace tv::ui
