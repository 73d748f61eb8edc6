#include "ElidedLabel.h"

#include "AccessibleWidgets.h"
#include "PlainToolTip.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace tv::ui {

ElidedLabel::ElidedLabel(TextStyle style, Ink ink, int maxLines, QWidget* parent, Qt::TextElideMode mode)
    : QWidget(parent), m_ink(ink), m_maxLines(std::max(1, maxLines)), m_mode(mode) {
    setFont(ui::font(style));
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(m_maxLines > 1);
    setSizePolicy(policy);
    keepToolTipPlain(this);
    installWidgetAccessibility();
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    forgetLines();
    updateGeometry();
    update();
    refreshTip();
    if (accessibleName().isEmpty()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void ElidedLabel::setInk(Ink ink) {
    if (ink == m_ink)
        return;
    m_ink = ink;
    update();
}

namespace {

// More characters than a line of `width` holds even if each were a third of an average one wide.
qsizetype charsWithin(const QFontMetrics& fm, int width) {
    return qsizetype(width) * 3 / qMax(1, fm.averageCharWidth()) + 8;
}

// One line of `width` from `from` on, ending in "…" when the rest does not fit. Only as much of
// the text is shaped as can show: a piece that does not fit elides as the whole rest would (the
// "…" comes within it), and a piece that fits whole is lengthened until the rest is in it.
QString elideLine(const QFontMetrics& fm, const QString& text, qsizetype from, int width, Qt::TextElideMode mode,
                  bool* elided) {
    if (mode != Qt::ElideRight) {
        const QString rest = text.mid(from);
        const QString shown = fm.elidedText(rest, mode, width);
        *elided = shown != rest;
        return shown;
    }
    qsizetype take = charsWithin(fm, width);
    while (true) {
        const bool more = from + take < text.size();
        const QString piece = text.mid(from, take);
        const QString shown = fm.elidedText(piece, Qt::ElideRight, width);
        if (shown != piece || !more) {
            *elided = shown != piece;
            return shown;
        }
        take *= 2;
    }
}

} // namespace

const QStringList& ElidedLabel::layoutLines(int width, bool* elided) const {
    for (const Lines& laid : m_laid)
        if (laid.width == width) {
            if (elided)
                *elided = laid.elided;
            return laid.lines;
        }
    Lines& slot = m_laid[m_laidNext];
    m_laidNext = (m_laidNext + 1) % 2;
    slot.width = width;
    slot.lines.clear();
    slot.elided = false;
    QStringList& lines = slot.lines;
    bool& cut = slot.elided;
    const QFontMetrics fm(font());
    // Line breaks in the text count as blanks: the label shows a run of text, not a document.
    QString text = m_text;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (width <= 0 || text.isEmpty()) {
        if (!text.isEmpty())
            lines << text;
    } else if (m_maxLines == 1) {
        lines << elideLine(fm, text, 0, width, m_mode, &cut);
    } else {
        // The lines before the last hold fewer characters than `span`; the last is elided apart.
        // Should they still reach past it (a long run of blanks hangs at a line's end), the
        // whole text is laid out.
        const qsizetype span = charsWithin(fm, width) * 2 * (m_maxLines - 1);
        auto wrap = [&](const QString& head) {
            lines.clear();
            cut = false;
            QTextLayout layout(head, font());
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            bool last = false;
            while (true) {
                QTextLine line = layout.createLine();
                if (!line.isValid())
                    break;
                line.setLineWidth(width);
                if (lines.size() == m_maxLines - 1) {
                    lines << elideLine(fm, text, line.textStart(), width, Qt::ElideRight, &cut);
                    last = true;
                    break;
                }
                lines << head.mid(line.textStart(), line.textLength()).trimmed();
            }
            layout.endLayout();
            return last || head.size() == text.size();
        };
        if (!wrap(text.left(span)))
            wrap(text);
    }
    if (elided)
        *elided = cut;
    return lines;
}

void ElidedLabel::forgetLines() {
    for (Lines& laid : m_laid)
        laid = Lines{};
}

bool ElidedLabel::isElided() const {
    bool elided = false;
    layoutLines(contentsRect().width(), &elided);
    return elided;
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics fm(font());
    // The width it would like, up to 600: the advance of no more text than that can hold.
    const QString head = m_text.left(charsWithin(fm, 600));
    const int w = std::min(fm.horizontalAdvance(head) + 2, 600);
    return {w, fm.lineSpacing() * (m_maxLines > 1 ? std::max<int>(1, int(layoutLines(w, nullptr).size())) : 1)};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics fm(font());
    return {0, fm.lineSpacing()};
}

int ElidedLabel::heightForWidth(int width) const {
    const QFontMetrics fm(font());
    const int lines = std::max<int>(1, int(layoutLines(width, nullptr).size()));
    return fm.lineSpacing() * lines;
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(currentColor());
    const QFontMetrics fm(font());
    const QRect r = contentsRect();
    int y = r.top();
    for (const QString& line : layoutLines(r.width(), nullptr)) {
        p.drawText(QRect(r.left(), y, r.width(), fm.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += fm.lineSpacing();
    }
}

void ElidedLabel::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    refreshTip();
}

void ElidedLabel::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        forgetLines();
        updateGeometry();
        refreshTip();
    }
}

void ElidedLabel::refreshTip() { setToolTip(isElided() ? m_text : QString()); }

} // namespace tv::ui
