#pragma once

// Text in a named style and an ink colour, wrapped to at most `maxLines` lines, the last of
// which ends in "…" when the text does not fit (titles: one line; excerpts: two). Paths use
// middle elision on one line. The full text is the tooltip whenever something is cut.

#include "TextStyles.h"
#include "Theme.h"

#include <QWidget>

namespace tv::ui {

class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(TextStyle style = TextStyle::body, Ink ink = Tok::labelPrimary, int maxLines = 1,
                         QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideRight);

    void setFullText(const QString& text);
    QString fullText() const { return m_text; }
    bool isElided() const;

    void setInk(Ink ink);
    Ink ink() const { return m_ink; }
    QColor currentColor() const { return m_ink.resolve(Theme::of(this)); }
    int maxLines() const { return m_maxLines; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_maxLines > 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void changeEvent(QEvent*) override;

private:
    // The lines shown at `width`, kept for the last width asked (painting, the height for a width
    // and the tooltip ask for the same one): the text is laid out once per text, font and width,
    // and only as far as it can show.
    const QStringList& layoutLines(int width, bool* elided) const;
    void forgetLines();
    void refreshTip();

    QString m_text;
    struct Lines {
        int width = -1;
        QStringList lines;
        bool elided = false;
    };
    // Two widths: the one shown and the one the size hint asks about.
    mutable Lines m_laid[2];
    mutable int m_laidNext = 0;
    Ink m_ink;
    int m_maxLines;
    Qt::TextElideMode m_mode;
};

} // namespace tv::ui
