#pragma once

// One section of the settings form: a title above a rounded group of rows, each row a label on
// the leading side and its control on the trailing side, rows parted by thin lines.

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace tv::ui {

class InkLabel;

class SettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSection(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;

    // A row of a label and a control; returns the row (hide it to hide both). The label is the
    // control's buddy, so it names the control for screen readers.
    QWidget* addRow(QLabel* label, QWidget* control);
    // A row that holds one widget across its full width.
    QWidget* addWide(QWidget* content);
    // A note in the caption style and the secondary colour.
    InkLabel* addNote();

    // Rows hidden or shown change which parting lines are drawn.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* append(QWidget* row);
    void updateDividers();

    InkLabel* m_title;
    QVBoxLayout* m_rows;
    QList<QWidget*> m_rowWidgets;
    QList<QWidget*> m_dividers;
};

} // namespace tv::ui
