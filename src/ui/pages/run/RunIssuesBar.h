#pragma once

#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tv {
class AppController;
}

namespace tv::ui {

class ElidedLabel;
class InkLabel;
class Spinner;
class UiContext;

// The run's problems under the page's header: how many, the first four, how many more, Dismiss
// (empties the list) and Auto-fix (the right pane repairs them). Shown by the page only while
// there are problems.
class RunIssuesBar : public QWidget {
    Q_OBJECT
public:
    RunIssuesBar(AppController& app, UiContext& ui, QWidget* parent = nullptr);

    // Rows shown now (tests).
    int rowCount() const;
    QString rowKindText(int row) const;
    QString rowMessage(int row) const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refreshIssues();
    void refreshAutoFix();
    void retranslate();

    struct Row {
        QWidget* widget = nullptr;
        InkLabel* chip = nullptr;
        ElidedLabel* message = nullptr;
    };

    AppController& m_app;
    UiContext& m_ui;
    InkLabel* m_count = nullptr;
    QPushButton* m_dismiss = nullptr;
    QPushButton* m_autoFix = nullptr;
    Spinner* m_spinner = nullptr;
    QList<Row> m_rows;
    InkLabel* m_more = nullptr;
};

} // namespace tv::ui
