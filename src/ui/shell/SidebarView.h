#pragma once

// The window's left column: the product mark, "New Project", one row per page and the
// settings row at the bottom. It shows the current page and asks the root view to switch.

#include "MainView.h"
#include "Types.h"

#include <QHash>
#include <QWidget>

class QPushButton;

namespace tv::ui {

class UiContext;

class SidebarView : public QWidget {
    Q_OBJECT
public:
    explicit SidebarView(UiContext& ui, QWidget* parent = nullptr);

    // Marks the row of the page shown (also for switches made elsewhere); emits nothing.
    void setView(MainView view);
    MainView view() const { return m_view; }

    // Row title of a page in a language (the table the rows show).
    static QString rowTitle(MainView view, Lang lang);
    static QString newProjectTitle(Lang lang);

Q_SIGNALS:
    // A click on a page's row (also the active one; the root ignores an unchanged page).
    void viewChosen(tv::ui::MainView view);
    void newProjectClicked();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void retranslate();
    QPushButton* makeRow(const QString& objectName);

    UiContext& m_ui;
    MainView m_view = MainView::start;
    QPushButton* m_newProject = nullptr;
    QHash<MainView, QPushButton*> m_rows;
};

} // namespace tv::ui
