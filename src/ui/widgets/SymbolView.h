#pragma once

// A symbol drawn from the icon font in an ink colour, at a fixed pixel size; follows the theme.

#include "Theme.h"

#include <QWidget>

namespace tv::ui {

class SymbolView : public QWidget {
    Q_OBJECT
public:
    // `box` is the widget's square side; 0 means the symbol's size.
    SymbolView(const QString& symbol, Ink ink, int pixelSize, QWidget* parent = nullptr, int box = 0);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);
    void setInk(Ink ink);
    Ink ink() const { return m_ink; }
    // The ink colour in the current theme (tests look at it instead of pixels).
    QColor currentColor() const { return m_ink.resolve(Theme::of(this)); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_symbol;
    Ink m_ink;
    int m_px;
    int m_box;
};

} // namespace tv::ui
