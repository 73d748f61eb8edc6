#include "RunLogPanel.h"

#include "TextStyles.h"
#include "Theme.h"

#include <QEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace tv::ui {

RunLogPanel::RunLogPanel(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("run.logPanel"));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setMaximumBlockCount(kMaxLines);
    setFixedHeight(200);
    setFrameShape(QFrame::NoFrame);
    setUndoRedoEnabled(false);
    document()->setDocumentMargin(8);
    m_flush.setSingleShot(true);
    m_flush.setInterval(0);
    connect(&m_flush, &QTimer::timeout, this, &RunLogPanel::flush);
    applyLook();
}

void RunLogPanel::applyLook() {
    if (m_applying)
        return;
    m_applying = true;
    setFont(tv::ui::font(TextStyle::caption2, std::nullopt, true));
    const Theme& theme = Theme::of(this);
    QPalette p = palette();
    p.setColor(QPalette::Base, theme.textBackground);
    p.setColor(QPalette::Text, theme.labelPrimary);
    setPalette(p);
    m_applying = false;
}

void RunLogPanel::changeEvent(QEvent* e) {
    QPlainTextEdit::changeEvent(e);
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange)
        applyLook();
}

void RunLogPanel::resetLines(const QStringList& lines) {
    m_pending.clear();
    m_flush.stop();
    const qsizetype from = qMax<qsizetype>(0, lines.size() - kMaxLines);
    if (lines.isEmpty())
        clear();
    else
        setPlainText(lines.mid(from).join(QLatin1Char('\n')));
    m_hasLines = !lines.isEmpty();
}

void RunLogPanel::appendLine(const QString& line) {
    m_pending.append(line);
    // More than a panel's worth waiting: only the newest can still show.
    if (m_pending.size() > kMaxLines)
        m_pending.remove(0, m_pending.size() - kMaxLines);
    if (!m_flush.isActive())
        m_flush.start();
}

void RunLogPanel::flush() {
    m_flush.stop();
    if (m_pending.isEmpty())
        return;
    const QStringList batch = std::exchange(m_pending, {});
    QScrollBar* bar = verticalScrollBar();
    // appendPlainText adds one block per call and trims the oldest beyond the maximum count, so
    // the document never holds more than the panel keeps.
    const bool empty = !m_hasLines;
    m_hasLines = true;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    for (qsizetype i = 0; i < batch.size(); ++i) {
        if (!(empty && i == 0))
            cursor.insertBlock();
        cursor.insertText(batch[i]);
    }
    cursor.endEditBlock();
    bar->setValue(bar->maximum());
}

int RunLogPanel::lineCount() const { return m_hasLines ? blockCount() : 0; }

QStringList RunLogPanel::lines() const {
    QStringList out;
    if (!m_hasLines)
        return out;
    for (QTextBlock b = document()->firstBlock(); b.isValid(); b = b.next())
        out << b.text();
    return out;
}

} // namespace tv::ui
