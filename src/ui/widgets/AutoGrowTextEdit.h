#pragma once

// A plain-text field that grows with its text between a minimum and a maximum number of lines
// and then scrolls. Return submits (submitted()), Shift+Return inserts a line break; while an
// input method composes, Return belongs to it. Frameless and transparent: put it inside a
// RoundedFrame for the framed look.

#include <QPlainTextEdit>

namespace tv::ui {

class AutoGrowTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit AutoGrowTextEdit(int minLines = 1, int maxLines = 6, QWidget* parent = nullptr);

    void setLineRange(int minLines, int maxLines);
    // When false, Return inserts a line break like Shift+Return.
    void setSubmitOnReturn(bool on) { m_submitOnReturn = on; }
    // The text trimmed of white space and line breaks at both ends.
    QString trimmedText() const { return toPlainText().trimmed(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // Return was pressed (the text is not cleared; the owner decides).
    void submitted();
    // Focus came or went (for a focus border drawn by the owner).
    void focusChanged(bool focused);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    int heightForLines(int lines) const;
    void fit();

    int m_minLines;
    int m_maxLines;
    bool m_submitOnReturn = true;
    int m_lastHeight = -1;
};

} // namespace tv::ui
