#pragma once

// The first-run tour: five pages on a card over a dimmed backdrop that covers the window's
// content. It only calls finished() (Skip on the first page, Get started on the last); the root
// view stores "hasOnboarded" and removes it. Return presses the right-hand button.

#include "OverlayHost.h"
#include "Types.h"

#include <QList>

class QLabel;
class QPushButton;

namespace tv::ui {

class InkLabel;
class SymbolView;
class UiContext;

class OnboardingView : public OverlayHost {
    Q_OBJECT
public:
    struct Page {
        QString icon;
        QString zhTitle, enTitle;
        QString zhBody, enBody;
    };
    static QList<Page> pages();

    OnboardingView(UiContext& ui, QWidget* parent);

    int step() const { return m_step; }
    // The index of the dot drawn in the accent colour (tests).
    int highlightedDot() const { return m_step; }
    int dotCount() const { return int(pages().size()); }

Q_SIGNALS:
    void finished();

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void retranslate();
    void goTo(int step);
    void onLeft();
    void onRight();

    UiContext& m_ui;
    int m_step = 0;
    QWidget* m_card;
    SymbolView* m_icon;
    InkLabel* m_title;
    InkLabel* m_body;
    QWidget* m_dots;
    QPushButton* m_left;
    QPushButton* m_right;
};

} // namespace tv::ui
