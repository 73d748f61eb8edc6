#pragma once

// The changes page's left column: the "Change history" header with Refresh, and one row per
// checkpoint, newest first.

#include <QWidget>

class QVBoxLayout;

namespace tv::ui {

class ChangesView;
class IconButton;
class InkLabel;
class TimelineRow;

class ChangesTimeline : public QWidget {
    Q_OBJECT
public:
    ChangesTimeline(ChangesView& page, QWidget* parent = nullptr);

    // Makes one row per listed checkpoint.
    void rebuildRows();
    // Re-reads the current and selected flags and the relative times.
    void refreshRows();
    void retranslate();

    QList<TimelineRow*> rows() const { return m_rows; }

private:
    ChangesView& m_page;
    InkLabel* m_title = nullptr;
    IconButton* m_refresh = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    QList<TimelineRow*> m_rows;
};

} // namespace tv::ui
