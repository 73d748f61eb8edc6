#pragma once

// A QLabel in a named text style whose text colour is an ink (a token such as the secondary
// label colour, or a fixed colour), re-read on every theme switch. Its text is always plain.

#include "TextStyles.h"
#include "Theme.h"

#include <QLabel>

#include <array>

namespace tv::ui {

class InkLabel : public QLabel {
    Q_OBJECT
public:
    explicit InkLabel(TextStyle style = TextStyle::body, Ink ink = Tok::labelPrimary, QWidget* parent = nullptr);
    InkLabel(const QString& text, TextStyle style, Ink ink, QWidget* parent = nullptr);

    void setInk(Ink ink);
    Ink ink() const { return m_ink; }
    QColor currentColor() const { return m_ink.resolve(Theme::of(this)); }

    // QLabel lays its whole text out again for every size it is asked for (a word-wrapped
    // label's least size alone takes up to five layouts), and a window that settles asks the
    // same few widths of every label many times over. The answers are kept for as long as what
    // they are made of stays the same.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* e) override;
    bool event(QEvent* e) override;

private:
    // Everything QLabel's size answers are made of.
    struct SizeInputs {
        QString text;
        QFont font;
        Qt::Alignment alignment;
        bool wordWrap = false;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        Qt::TextFormat format = Qt::PlainText;
        int frameStyle = 0;
        const QWidget* buddy = nullptr;
        int dpi = 0;
        qreal pixelRatio = 1;
        int margin = 0;
        int indent = 0;
        int frameWidth = 0;
        QMargins contents;
        QSize minimum;
        QSize maximum;
        QSizePolicy policy;
        bool operator==(const SizeInputs&) const = default;
    };
    bool showsText() const;
    SizeInputs sizeInputs() const;
    // Forgets the kept answers when their inputs have changed since.
    void checkSizeInputs() const;
    void applyInk();

    Ink m_ink;
    bool m_applying = false;
    mutable SizeInputs m_sizeInputs;
    mutable bool m_sizesKept = false;
    mutable QSize m_sizeHint, m_minimumSizeHint;
    mutable std::array<std::pair<int, int>, 6> m_heights{}; // width, height; a width of -1 is empty
    mutable size_t m_nextHeight = 0;
};

} // namespace tv::ui
