#include "SelectableText.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tv::ui {

SelectableText::SelectableText(TextStyle style, QWidget* parent) : QTextBrowser(parent) {
    setFont(tv::ui::font(style));
    setReadOnly(true);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; border: none; }"));
    document()->setDocumentMargin(0);
    document()->setUndoRedoEnabled(false);
    setContentsMargins(0, 0, 0, 0);
    m_writeLater.setSingleShot(true);
    QObject::connect(&m_writeLater, &QTimer::timeout, this, [this] {
        writeSlice();
        contentChanged();
    });
    QObject::connect(this, &QTextBrowser::anchorClicked, this, &SelectableText::linkActivated);
    applyInk();
}

void SelectableText::replaceParagraphs(std::unique_ptr<const Paragraphs> paragraphs, qsizetype keep) {
    QTextDocument* doc = document();
    QTextCursor cursor(doc);
    // One edit: the document lays out once, from the first changed paragraph.
    cursor.beginEditBlock();
    if (keep == 0) {
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
        cursor.setBlockFormat(QTextBlockFormat());
        cursor.setBlockCharFormat(QTextCharFormat());
    } else if (keep < m_written) {
        const QTextBlock last = doc->findBlockByNumber(int(keep) - 1);
        cursor.setPosition(last.position() + last.length() - 1);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    m_paragraphs = std::move(paragraphs);
    m_written = keep;
    writeSlice();
    cursor.endEditBlock();
    contentChanged();
}

void SelectableText::deferWriting(int ms) {
    if (writing())
        m_writeLater.start(ms);
}

void SelectableText::writeSlice() {
    if (!m_paragraphs)
        return;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    qsizetype chars = 0;
    const qsizetype count = m_paragraphs->count();
    while (m_written < count && chars < writeSliceChars) {
        if (m_written > 0)
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        const int start = cursor.position();
        m_paragraphs->write(cursor, m_written);
        chars += cursor.position() - start + 1;
        ++m_written;
        keepGlyphs(document()->findBlock(start), cursor.block());
    }
    cursor.endEditBlock();
    if (m_written < count)
        m_writeLater.start(0);
}

// A paragraph's layout keeps its shaped glyphs: by default they are dropped once it is laid out
// and every paint shapes the text again (an emoji's glyph is even decoded again), which made
// painting, mostly while the conversation scrolls to its end, the costliest part of showing a
// message. The glyphs take tens of bytes a character, so a very long paragraph, of which a
// paint shapes only the lines in view anyway, is left to shape them again.
void SelectableText::keepGlyphs(QTextBlock from, const QTextBlock& to) {
    constexpr int longestKept = 4000;
    for (; from.isValid(); from = from.next()) {
        if (from.length() <= longestKept)
            from.layout()->setCacheEnabled(true);
        if (from == to)
            break;
    }
}

void SelectableText::setInk(Ink ink) {
    m_ink = ink;
    applyInk();
}

void SelectableText::applyInk() {
    if (m_applying)
        return;
    m_applying = true;
    QPalette p = parentWidget() ? parentWidget()->palette() : palette(); // set again on every switch
    p.setColor(QPalette::Text, m_ink.resolve(Theme::of(this)));
    setPalette(p);
    m_applying = false;
}

void SelectableText::changeEvent(QEvent* e) {
    QTextBrowser::changeEvent(e);
    if (e->type() == QEvent::ParentChange)
        applyInk();
}

bool SelectableText::event(QEvent* e) {
    const QEvent::Type type = e->type();
    const bool result = QTextBrowser::event(e);
    // A re-polish by the style sheet (StyleChange) puts back the palette of the first polish.
    if (type == Theme::switchEventType() || type == QEvent::Polish || type == QEvent::StyleChange)
        applyInk();
    return result;
}

int SelectableText::heightForWidth(int width) const {
    for (int i = 0; i < kHeightSlots; ++i)
        if (m_cachedWidth[i] == width)
            return m_cachedHeight[i];
    const QMargins m = contentsMargins();
    const int textWidth = qMax(1, width - m.left() - m.right());
    QTextDocument* doc = document();
    int h = 0;
    if (doc->textWidth() == textWidth) {
        h = int(std::ceil(doc->size().height()));
    } else {
        // Another width is measured on a copy: the shown text keeps its layout, and no layout
        // of it runs (and reports its new size) from inside the layout of whoever asks.
        const std::unique_ptr<QTextDocument> copy(doc->clone());
        // The copy leaves out the formats of the paragraphs themselves, which give an empty
        // line its height.
        for (QTextBlock from = doc->begin(), to = copy->begin(); from.isValid() && to.isValid();
             from = from.next(), to = to.next())
            if (from.charFormat() != to.charFormat())
                QTextCursor(to).setBlockCharFormat(from.charFormat());
        copy->setTextWidth(textWidth);
        h = int(std::ceil(copy->size().height()));
    }
    h += m.top() + m.bottom();
    m_cachedWidth[m_nextSlot] = width;
    m_cachedHeight[m_nextSlot] = h;
    m_nextSlot = (m_nextSlot + 1) % kHeightSlots;
    return h;
}

int SelectableText::leastHeight() const {
    // Half a line of the widget's font: no format of a paragraph's text is that much smaller.
    return document()->blockCount() * (fontMetrics().lineSpacing() / 2);
}

QSize SelectableText::sizeHint() const {
    const int w = width() > 0 ? width() : 300;
    return {w, heightForWidth(w)};
}

QSize SelectableText::minimumSizeHint() const { return {40, heightForWidth(width() > 0 ? width() : 300)}; }

void SelectableText::contentChanged() {
    for (int& w : m_cachedWidth)
        w = -1;
    updateGeometry();
}

void SelectableText::resizeEvent(QResizeEvent* e) {
    QTextBrowser::resizeEvent(e);
    const int h = heightForWidth(width());
    if (h != height())
        updateGeometry();
}

} // namespace tv::ui
