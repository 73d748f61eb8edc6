/*
 * A plain text edit whose fixed height follows its count of visual lines: fit() counts the wrapped
 * lines of every block, clamps them between m_minLines and m_maxLines, and sets that many line
 * spacings plus margins as a fixed height, showing the vertical scroll bar only past the maximum.
 * fit runs on each text change and each resize, because rewrapping at a new width changes the line
 * count. Return becomes submitted(), Shift+Return a line break, and theme switches copy the
 * theme's text colours into the field's own palette.
 */
#include "AutoGrowTextEdit.h"

#include "TextStyles.h"
#include "Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>

namespace tv::ui {

AutoGrowTextEdit::AutoGrowTextEdit(int minLines, int maxLines, QWidget* parent)
    : QPlainTextEdit(parent), m_minLines(qMax(1, minLines)), m_maxLines(qMax(minLines, maxLines)) {
    setFrameShape(QFrame::NoFrame);
    setFont(tv::ui::font(TextStyle::body));
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; }"));
    document()->setDocumentMargin(2);
    QObject::connect(this, &QPlainTextEdit::textChanged, this, &AutoGrowTextEdit::fit);
    fit();
}

void AutoGrowTextEdit::setPlaceholder(const QString& text) {
    if (placeholderText() == text)
        return;
    setPlaceholderText(text);
    viewport()->update();
}

int AutoGrowTextEdit::heightForLines(int lines) const {
    const QFontMetrics fm(font());
    // With a line spacing of 16, no contents margins and the document margin of 2, three lines
    // give 3 * 16 + 4 = 52.
    const int margins = contentsMargins().top() + contentsMargins().bottom() + int(document()->documentMargin() * 2);
    return lines * fm.lineSpacing() + margins;
}

// The hint reports the height fit() last set, so the layout asks for the same height the widget is
// fixed at.
QSize AutoGrowTextEdit::sizeHint() const { return {200, m_lastHeight > 0 ? m_lastHeight : heightForLines(m_minLines)}; }
QSize AutoGrowTextEdit::minimumSizeHint() const { return {60, heightForLines(m_minLines)}; }

void AutoGrowTextEdit::fit() {
    // Count the visual lines of the laid-out text (wrapped lines count too).
    int lines = 0;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        lines += qMax(1, b.layout() ? b.layout()->lineCount() : 1);
    const int visible = qBound(m_minLines, lines, m_maxLines);
    const int h = heightForLines(visible);
    setVerticalScrollBarPolicy(lines > m_maxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // Height is set only when it differs, so the resize that setFixedHeight itself causes reruns
    // fit without setting it again.
    if (h != m_lastHeight) {
        m_lastHeight = h;
        setFixedHeight(h);
        updateGeometry();
    }
}

void AutoGrowTextEdit::resizeEvent(QResizeEvent* e) {
    QPlainTextEdit::resizeEvent(e);
    fit();
}

bool AutoGrowTextEdit::event(QEvent* e) {
    const bool switched =
        e->type() == Theme::switchEventType() || e->type() == QEvent::Polish || e->type() == QEvent::StyleChange;
    // The base class handles the event first, so a polish or style change has set its palette
    // before the theme colours are copied over it.
    const bool result = QPlainTextEdit::event(e);
    if (switched)
        applyThemeColors();
    return result;
}

void AutoGrowTextEdit::applyThemeColors() {
    const QPalette theme = Theme::of(this).palette();
    QPalette p = palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        for (QPalette::ColorRole role :
             {QPalette::Text, QPalette::PlaceholderText, QPalette::Highlight, QPalette::HighlightedText})
            p.setColor(g, role, theme.color(g, role));
    // Skips setPalette when no colour differs.
    if (p != palette())
        setPalette(p);
}

void AutoGrowTextEdit::keyPressEvent(QKeyEvent* e) {
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    // Plain Return submits and leaves the text as it is; Shift is checked so Shift+Return falls
    // through to the next branch.
    if (enter && m_submitOnReturn && !(e->modifiers() & Qt::ShiftModifier)) {
        e->accept();
        Q_EMIT submitted();
        return;
    }
    // Shift+Return inserts the line break itself instead of passing the key on to the base class.
    if (enter && (e->modifiers() & Qt::ShiftModifier)) {
        insertPlainText(QStringLiteral("\n"));
        e->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

void AutoGrowTextEdit::focusInEvent(QFocusEvent* e) {
    QPlainTextEdit::focusInEvent(e);
    Q_EMIT focusChanged(true);
}

void AutoGrowTextEdit::focusOutEvent(QFocusEvent* e) {
    QPlainTextEdit::focusOutEvent(e);
    Q_EMIT focusChanged(false);
}

} // namespace tv::ui
