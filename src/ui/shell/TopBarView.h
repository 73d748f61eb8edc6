#pragma once

// The strip above every page: the open project (a click picks another), the month's estimated
// spend, the solo/collab switch and the language switch.

#include <QWidget>

class QPushButton;

namespace tv {
class AppController;
}

namespace tv::ui {

class CostChip;
class ProjectButton;
class SegmentedControl;
class UiContext;

class TopBarView : public QWidget {
    Q_OBJECT
public:
    TopBarView(AppController& app, UiContext& ui, QWidget* parent = nullptr);

    CostChip* costChip() const { return m_cost; }

Q_SIGNALS:
    // The project button was clicked (the root view picks a folder).
    void pickRequested();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void retranslate();
    void refreshProject();
    void refreshMode();

    AppController& m_app;
    UiContext& m_ui;
    ProjectButton* m_project;
    CostChip* m_cost;
    SegmentedControl* m_mode;
    QPushButton* m_lang;
};

} // namespace tv::ui
