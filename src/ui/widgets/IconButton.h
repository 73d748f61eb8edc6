#pragma once

// A borderless button showing a symbol (optionally with text beside it) in an ink colour that
// follows the theme. Icon-only buttons must have a tooltip; the accessible name is set from it
// when no text is shown.

#include "Theme.h"

#include <QToolButton>

namespace tv::ui {

class IconButton : public QToolButton {
    Q_OBJECT
public:
    IconButton(const QString& symbol, Ink ink, int pixelSize, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol);
    void setInk(Ink ink);
    Ink ink() const { return m_ink; }
    QString symbol() const { return m_symbol; }
    QColor currentColor() const { return m_ink.resolve(Theme::of(this)); }
    // Sets the tooltip and, for an icon-only button, the accessible name too.
    void setTip(const QString& tip);

protected:
    void changeEvent(QEvent* e) override;
    bool event(QEvent* e) override;

private:
    void refreshIcon();

    QString m_symbol;
    Ink m_ink;
    int m_px;
};

} // namespace tv::ui
