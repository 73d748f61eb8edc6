#pragma once

#include <QPlainTextEdit>
#include <QStringList>
#include <QTimer>

namespace tv::ui {

// The run's output: a read-only, selectable monospaced text that keeps the last 800 lines.
// Lines are appended as they come (a burst of lines within one turn of the event loop goes in
// as one edit) and the view follows the newest line; the whole log is set only when the run's
// log starts afresh.
class RunLogPanel : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 800;

    explicit RunLogPanel(QWidget* parent = nullptr);

    // Replaces the whole text (the log started afresh, or the panel was just made).
    void resetLines(const QStringList& lines);
    // Appends one line; it shows with the next turn of the event loop.
    void appendLine(const QString& line);
    // Writes out the lines still waiting (tests and the bench read the text right after).
    void flush();

    int lineCount() const;
    QStringList lines() const;

protected:
    void changeEvent(QEvent* e) override;

private:
    void applyLook();

    QStringList m_pending;
    QTimer m_flush;
    bool m_applying = false;
    bool m_hasLines = false; // an empty document and one empty line look alike
};

} // namespace tv::ui
