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

    // Sets the placeholder and repaints it. The plain text edit itself repaints only when the
    // placeholder appears or disappears, so a changed text would stay unseen until something
    // else repainted the field.
    void setPlaceholder(const QString& text);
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
    bool event(QEvent* e) override;

private:
    // The text and placeholder colours of the current theme. The field's own style sheet gives it
    // a palette of its own, which no longer follows the window's on a switch.
    void applyThemeColors();
    int heightForLines(int lines) const;
    void fit();

    int m_minLines;
    int m_maxLines;
    bool m_submitOnReturn = true;
    int m_lastHeight = -1;
};

} // namespace tv::ui
