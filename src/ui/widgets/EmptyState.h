#pragma once

// The empty state of a page or panel: a centred column (spacing 8, padded 24) of a symbol in the
// secondary colour (28 or 30 px, light), a title in the body font and the secondary colour, an
// optional subtitle in the caption font and the tertiary colour, and an optional small button
// 2 px further down. Texts are set by the owner's retranslate().

#include <QWidget>

class QLabel;
class QPushButton;
class QSpacerItem;

namespace tv::ui {

class SymbolView;

class EmptyState : public QWidget {
    Q_OBJECT
public:
    explicit EmptyState(const QString& symbol, int symbolPx = 28, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    // Empty hides the subtitle.
    void setSubtitle(const QString& subtitle);
    // Empty hides the button; the button emits buttonClicked().
    void setButtonText(const QString& text);
    // The subtitle's wrap width (default 360).

    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }
    QPushButton* button() const { return m_button; }

Q_SIGNALS:
    void buttonClicked();

private:
    SymbolView* m_symbol;
    QLabel* m_title;
    QLabel* m_subtitle;
    QPushButton* m_button;
    QSpacerItem* m_buttonGap;
};

} // namespace tv::ui
