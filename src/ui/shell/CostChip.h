#pragma once

// The top bar's chip with this month's estimated spend, coloured by the budget state; a click
// opens or closes the usage popover below it.

#include "Theme.h"

#include <QAbstractButton>
#include <QDateTime>

#include <functional>

namespace tv {
class AppController;
}

namespace tv::ui {

class UiContext;
class UsagePopover;

class CostChip : public QAbstractButton {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    CostChip(AppController& app, UiContext& ui, QWidget* parent = nullptr, Clock now = {});

    // The colour token in force (tests read it instead of pixels).
    Tok colorToken() const { return m_tok; }
    // Made at its first need (a click, a test, a screen reader): the first frame does not show it.
    UsagePopover* popover() const;
    // Whether the popover is open (the bar's showCost).
    bool showCost() const;

    QSize sizeHint() const override;

    void refresh();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void retranslate();

    AppController& m_app;
    UiContext& m_ui;
    Clock m_now;
    Tok m_tok = Tok::labelSecondary;
    mutable UsagePopover* m_popover = nullptr;
};

} // namespace tv::ui
