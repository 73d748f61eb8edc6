#pragma once

// A file's finished diff lines as a compact monospaced block: a marker column, then the text,
// wrapped to the width, on a band coloured by the line's kind. It computes nothing; the lines
// arrive ready (folded context and the truncation notice included).
//
// Rows are painted as they come into view; DiffLayout measures, wraps and draws their text.
// Text can be selected within one line and copied.

#include "DiffLayout.h"
#include "DiffLine.h"

#include <QColor>
#include <QList>
#include <QWidget>

namespace tv {

class DiffBody : public QWidget {
    Q_OBJECT
public:
    // The colours the kinds take; the owner sets them from the theme.
    struct Colors {
        QColor green, red, primary, secondary, selection;
    };

    explicit DiffBody(QWidget* parent = nullptr);
    ~DiffBody() override;

    void setLines(QList<DiffLine> lines);
    const QList<DiffLine>& lines() const { return m_lines; }
    void setColors(const Colors& colors);
    // The context menu's wording.
    void setCopyText(const QString& text) { m_copyText = text; }
    // What a screen reader says: the body's name, the words before a line of each kind, and
    // the word for an empty line. The owner sets them in the interface's language.
    struct Words {
        QString name = QStringLiteral("Diff");
        QString added = QStringLiteral("Added: ");
        QString removed = QStringLiteral("Removed: ");
        QString unchanged = QStringLiteral("Unchanged: ");
        QString blank = QStringLiteral("blank line");
    };
    void setWords(const Words& words);
    const Words& words() const { return m_words; }
    // A line as a screen reader reads it: its kind's words, then its text.
    QString spokenLine(int row) const;

    // The marker of a kind: "+", "−" (U+2212) or nothing.
    static QString marker(DiffLine::Kind kind);
    // The text colour and row band of a kind.
    QColor textColor(DiffLine::Kind kind) const;
    QColor bandColor(DiffLine::Kind kind) const;

    // Rows and selection as a test or an accessibility tool sees them.
    int rowAt(int y) const;
    QRect rowRect(int row) const;
    QString selectedText() const;

    // The height of that many rows when none of them wraps.
    int unwrappedHeight(qsizetype rows) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Paddings and the marker column, in pixels.
    static constexpr int kPadX = DiffLayout::kPadX;
    static constexpr int kPadY = DiffLayout::kPadY;
    static constexpr int kMarkerWidth = DiffLayout::kMarkerWidth;
    static constexpr int kSpacing = DiffLayout::kSpacing;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int cursorAt(int row, QPointF pos) const;
    void invalidate();
    void copySelection() const;

    QList<DiffLine> m_lines;
    Colors m_colors;
    QString m_copyText = QStringLiteral("Copy");
    Words m_words;

    mutable DiffLayout m_layout; // what it measured is kept

    // The selection lives in one row: [min(anchor, cursor), max(anchor, cursor)).
    int m_selRow = -1;
    int m_selAnchor = 0;
    int m_selCursor = 0;
    bool m_dragging = false;
};

} // namespace tv
