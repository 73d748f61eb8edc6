/*
 * Paints a file's diff lines as rows, each with an optional marker, a band and text coloured by
 * the line's kind, and lets the user select and copy text within one row. setLines hands the texts
 * to the DiffLayout member, which measures, wraps, hit-tests and draws them. Heights reach the
 * parent layout through heightForWidth and sizeHint. Mouse events keep the selection as a row plus
 * anchor and cursor offsets, which selectedText clamps to that row's text. Accessibility events
 * tell screen readers when the lines or the spoken words change.
 */
#include "DiffBody.h"

#include "AccessibleDiffBody.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace tv {

namespace {

// Scales the alpha the colour already has rather than replacing it, so a half-transparent colour
// times 0.1 ends at 0.05.
QColor withAlpha(QColor c, qreal factor) {
    c.setAlphaF(c.alphaF() * factor);
    return c;
}

} // namespace

DiffBody::DiffBody(QWidget* parent) : QWidget(parent) {
    // Click focus lets the copy shortcut reach keyPressEvent after the user clicks into the text.
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Wrapped rows make the height depend on the width, so the parent layout must ask
    // heightForWidth.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_colors = {QColor(52, 199, 89), QColor(255, 59, 48), palette().color(QPalette::WindowText),
                palette().color(QPalette::PlaceholderText), palette().color(QPalette::Highlight)};
    // The layout measures with the widget's font; changeEvent keeps the two in step.
    m_layout.setFont(font());
    ui::installChangesAccessibility();
}

DiffBody::~DiffBody() = default;

void DiffBody::setLines(QList<DiffLine> lines) {
    m_lines = std::move(lines);
    // Old offsets would point into other text, so new lines drop the selection.
    m_selRow = -1;
    m_dragging = false;
    QStringList texts;
    texts.reserve(m_lines.size());
    for (const DiffLine& line : m_lines)
        texts << line.text;
    // setTexts resets the layout's measurements; invalidate then asks the parent for new geometry
    // and a repaint.
    m_layout.setTexts(texts);
    invalidate();
    QAccessibleEvent event(this, QAccessible::ObjectReorder); // other lines, other items
    QAccessible::updateAccessibility(&event);
}

void DiffBody::setWords(const Words& words) {
    m_words = words;
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

QString DiffBody::spokenLine(int row) const {
    if (row < 0 || row >= m_lines.size())
        return {};
    const DiffLine& line = m_lines[row];
    // An empty line would leave only the prefix, so it is spoken as the blank word: an empty added
    // line reads "Added: blank line".
    const QString text = line.text.isEmpty() ? m_words.blank : line.text;
    switch (line.kind) {
    case DiffLine::Kind::add: return m_words.added + text;
    case DiffLine::Kind::del: return m_words.removed + text;
    case DiffLine::Kind::ctx: return m_words.unchanged + text;
    case DiffLine::Kind::gap: break;
    }
    // Gap rows are already worded notices, so they are read without a kind's prefix.
    return line.text; // a notice: folded lines, or the cut
}

void DiffBody::setColors(const Colors& colors) {
    m_colors = colors;
    update();
}

QString DiffBody::marker(DiffLine::Kind kind) {
    switch (kind) {
    case DiffLine::Kind::add: return QStringLiteral("+");
    case DiffLine::Kind::del: return QString(QChar(0x2212));
    case DiffLine::Kind::ctx:
    case DiffLine::Kind::gap: break;
    }
    return {};
}

QColor DiffBody::textColor(DiffLine::Kind kind) const {
    switch (kind) {
    case DiffLine::Kind::add: return m_colors.green;
    case DiffLine::Kind::del: return m_colors.red;
    // Context text at 85 percent of the primary colour's alpha, so it recedes beside added and
    // removed lines.
    case DiffLine::Kind::ctx: return withAlpha(m_colors.primary, 0.85);
    case DiffLine::Kind::gap: return m_colors.secondary;
    }
    return m_colors.primary;
}

QColor DiffBody::bandColor(DiffLine::Kind kind) const {
    switch (kind) {
    case DiffLine::Kind::add: return withAlpha(m_colors.green, 0.1);
    case DiffLine::Kind::del: return withAlpha(m_colors.red, 0.1);
    case DiffLine::Kind::ctx: return Qt::transparent;
    case DiffLine::Kind::gap: return withAlpha(m_colors.secondary, 0.06);
    }
    return Qt::transparent;
}

void DiffBody::invalidate() {
    updateGeometry();
    update();
}

int DiffBody::heightForWidth(int width) const {
    // The layout asks for several widths while it settles; only the body's own width is kept
    // measured.
    return width == this->width() ? m_layout.height(width) : m_layout.heightAside(width);
}

int DiffBody::unwrappedHeight(qsizetype rows) const {
    // Each row is one line plus kPadY above and below; with a line height of 16 and a padding of
    // 2, ten rows give 200.
    return static_cast<int>(rows) * (kPadY + m_layout.lineHeight() + kPadY);
}

QSize DiffBody::sizeHint() const {
    // Until a layout has given the body its width, its width means nothing: measuring every row
    // against it would wrap them all.
    if (!testAttribute(Qt::WA_Resized))
        return {600, unwrappedHeight(m_lines.size())};
    return {width(), heightForWidth(width())};
}

// Room for both paddings, the marker column, the spacing and 20 pixels of text; the height comes
// from heightForWidth instead.
QSize DiffBody::minimumSizeHint() const { return {kPadX * 2 + kMarkerWidth + kSpacing + 20, 0}; }

int DiffBody::rowAt(int y) const { return m_layout.rowAt(width(), y); }

QRect DiffBody::rowRect(int row) const {
    if (row < 0 || row >= m_lines.size())
        return {};
    return {0, m_layout.rowTop(width(), row), width(), m_layout.rowHeight(width(), row)};
}

void DiffBody::paintEvent(QPaintEvent* event) {
    if (m_lines.isEmpty())
        return;
    QPainter p(this);
    p.setFont(font());
    const QFontMetricsF fm(font());
    const QRect clip = event->rect();
    const bool selected = m_selAnchor != m_selCursor;
    // rowAt gives -1 when the clip starts outside the rows, hence the clamp to the first row.
    for (int row = std::max(0, rowAt(clip.top())); row < m_lines.size(); ++row) {
        const QRect box = rowRect(row);
        // Rows lie in order of their tops, so the first one starting below the clip ends the loop.
        if (box.top() > clip.bottom())
            break;
        const DiffLine& line = m_lines[row];
        const QColor band = bandColor(line.kind);
        if (band.alpha() > 0)
            p.fillRect(box, band);
        const QColor color = textColor(line.kind);
        const QString mark = marker(line.kind);
        if (!mark.isEmpty()) {
            p.setPen(withAlpha(color, 0.6));
            p.drawText(QRectF(kPadX, box.top() + kPadY, kMarkerWidth, fm.height()), Qt::AlignHCenter | Qt::AlignTop,
                       mark);
        }
        p.setPen(color);
        // Rows other than the selected one get the empty range 0 to 0.
        const int selStart = selected && row == m_selRow ? std::min(m_selAnchor, m_selCursor) : 0;
        const int selEnd = selected && row == m_selRow ? std::max(m_selAnchor, m_selCursor) : 0;
        m_layout.drawText(p, width(), row, clip, selStart, selEnd, m_colors.selection);
    }
}

void DiffBody::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new width rewraps the rows; the layout remeasures on the next call that passes it the
    // width.
    update();
}

void DiffBody::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_layout.setFont(font());
        invalidate();
    }
}

int DiffBody::cursorAt(int row, QPointF pos) const { return m_layout.cursorAt(width(), row, pos); }

void DiffBody::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const int row = rowAt(event->position().toPoint().y());
    // A press outside every row sets the row to -1, which clears the selection; inside one it
    // starts a collapsed selection at the press.
    m_selRow = row;
    m_dragging = row >= 0;
    if (row >= 0)
        m_selAnchor = m_selCursor = cursorAt(row, event->position());
    update();
}

void DiffBody::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging || m_selRow < 0)
        return;
    // A drag stays in its starting row: DiffLayout maps points above the row to its start and
    // below it to its end.
    const int cursor = cursorAt(m_selRow, event->position());
    if (cursor != m_selCursor) {
        m_selCursor = cursor;
        update(rowRect(m_selRow));
    }
}

void DiffBody::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Where the clipboard has a selection buffer, the selected text goes there as soon as the drag
    // ends.
    if (clipboard && clipboard->supportsSelection() && !selectedText().isEmpty())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void DiffBody::mouseDoubleClickEvent(QMouseEvent* event) {
    const int row = rowAt(event->position().toPoint().y());
    if (row < 0 || m_lines[row].text.isEmpty())
        return;
    const QString& text = m_lines[row].text;
    // Clamped so the boundary finder is given a position inside the text.
    const int at = std::clamp(cursorAt(row, event->position()), 0, static_cast<int>(text.size()));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(at);
    int start = at, end = at;
    // Inside a word, or at its start, the word around the point is selected; in "foo bar", a click
    // at 5 gives 4 to 7, "bar". At any other boundary start equals end and nothing is selected.
    if (!finder.isAtBoundary() || (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)) {
        if (!finder.isAtBoundary())
            start = static_cast<int>(finder.toPreviousBoundary());
        finder.setPosition(at);
        end = static_cast<int>(finder.toNextBoundary());
    }
    // The finder returns -1 when there is no boundary in that direction.
    if (start < 0 || end < 0 || start == end)
        return;
    m_selRow = row;
    m_selAnchor = start;
    m_selCursor = end;
    m_dragging = false;
    update(rowRect(row));
}

QString DiffBody::selectedText() const {
    if (m_selRow < 0 || m_selRow >= m_lines.size() || m_selAnchor == m_selCursor)
        return {};
    const QString& text = m_lines[m_selRow].text;
    // Anchor and cursor may come in either order; clamping keeps mid within the row's text.
    const int start = std::clamp(std::min(m_selAnchor, m_selCursor), 0, static_cast<int>(text.size()));
    const int end = std::clamp(std::max(m_selAnchor, m_selCursor), 0, static_cast<int>(text.size()));
    return text.mid(start, end - start);
}

void DiffBody::copySelection() const {
    const QString text = selectedText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void DiffBody::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        // Accepted so the shortcut goes no further up the parents.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DiffBody::contextMenuEvent(QContextMenuEvent* event) {
    // Not exec(): the cards may be rebuilt while the menu is open, and this body with them.
    auto* menu = new QMenu(this);
    // Freed when it closes; as a child of the body it also goes with the body.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copy = menu->addAction(m_copyText);
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(!selectedText().isEmpty());
    // Bound to this body, so the connection ends if the body is destroyed while the menu is open.
    QObject::connect(copy, &QAction::triggered, this, [this] { copySelection(); });
    menu->popup(event->globalPos());
}

} // namespace tv
