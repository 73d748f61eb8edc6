#pragma once

// One large action of the share page: an icon tile in the card's tint (a spinner while busy),
// a title and a subtitle, and a chevron. The whole card is the button; a disabled card is drawn
// at half opacity, a busy one keeps its full opacity but cannot be pressed.

#include "CardButton.h"
#include "ShareRules.h"

namespace tv::ui {

class InkLabel;
class RoundedFrame;
class Spinner;
class SymbolView;

class ShareActionCard : public CardButton {
    Q_OBJECT
public:
    explicit ShareActionCard(QWidget* parent = nullptr);

    void setCard(const ShareRules::CardSpec& card);
    const ShareRules::CardSpec& card() const { return m_card; }

    SymbolView* icon() const { return m_icon; }
    Spinner* spinner() const { return m_spinner; }
    // The opacity the card is drawn at.
    qreal drawnOpacity() const;

    static Tok tokenOf(ShareRules::Tint tint);

private:
    ShareRules::CardSpec m_card{};
    RoundedFrame* m_tile = nullptr;
    SymbolView* m_icon = nullptr;
    Spinner* m_spinner = nullptr;
    InkLabel* m_title = nullptr;
    InkLabel* m_subtitle = nullptr;
};

} // namespace tv::ui
