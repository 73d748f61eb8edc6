#pragma once

// A card the whole of which is one button: a rounded control-background rectangle with a 1-px
// separator border (accent at 50 % when `primary`), a light hover, and any layout of children
// inside (children do not take the clicks). Emits clicked() like any button; Space and Return
// press it when it has the focus.

#include "Theme.h"

#include <QAbstractButton>

namespace tv::ui {

class CardButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CardButton(int radius = 12, QWidget* parent = nullptr);

    void setPrimary(bool primary);
    bool primary() const { return m_primary; }
    // The border ink when not primary (default: separator) and the fill (default: control bg).
    void setFill(Ink fill);
    void setBorderInk(Ink border);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void childEvent(QChildEvent*) override;

private:
    int m_radius;
    bool m_primary = false;
    bool m_hover = false;
    Ink m_fill{Tok::controlBackground};
    Ink m_border{Tok::separator};
};

} // namespace tv::ui
