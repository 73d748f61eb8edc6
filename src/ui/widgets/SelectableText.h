#pragma once

// Read-only text the user can select and copy, given as paragraphs by the owner, wrapping
// anywhere so a long address never widens its container, as tall as its text at the given width
// (no scroll bars). Links are never opened here: a click emits linkActivated and the owner
// decides (through the desktop service, which opens only safe addresses).

#include "TextStyles.h"
#include "Theme.h"

#include <QList>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>

#include <algorithm>
#include <memory>

class QTextCursor;

namespace tv::ui {

class SelectableText : public QTextBrowser {
    Q_OBJECT
public:
    explicit SelectableText(TextStyle style = TextStyle::body, QWidget* parent = nullptr);

    void setInk(Ink ink);

    // Text given as paragraphs, each put into the document by `write` at the cursor (the owner
    // knows what a paragraph holds). A later call with the same writer keeps the leading
    // paragraphs equal to those written and rewrites from the first one that is not, so a text
    // that grows at its end is only added to and only its new part laid out. A long text is
    // written a slice at a time: the first at once, the rest on the next turns of the event loop,
    // so its first lines show without waiting.
    template <typename Paragraph>
    using ParagraphWriter = void (*)(QTextCursor& cursor, const Paragraph& paragraph);
    template <typename Paragraph>
    void setParagraphs(const QList<Paragraph>& paragraphs, ParagraphWriter<Paragraph> write);
    // Whether paragraphs are still waiting for their turn.
    bool writing() const { return m_paragraphs && m_written < m_paragraphs->count(); }
    // The next slice waits this long (while the text's box is still changing size, say: a
    // change of width lays out again all that is written).
    void deferWriting(int ms);
    // About this many characters of paragraphs per slice.
    static constexpr qsizetype writeSliceChars = 6000;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // A height the text has at any width, found without laying it out: every paragraph takes a
    // line at least.
    int leastHeight() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void linkActivated(const QUrl& url);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool event(QEvent* e) override;

private:
    void contentChanged();
    void applyInk();
    void writeSlice();
    static void keepGlyphs(QTextBlock from, const QTextBlock& to);

    // The paragraphs given, of whichever type their owner writes.
    class Paragraphs {
    public:
        virtual ~Paragraphs() = default;
        virtual qsizetype count() const = 0;
        virtual void write(QTextCursor& cursor, qsizetype k) const = 0;
    };
    template <typename Paragraph>
    class ParagraphsOf final : public Paragraphs {
    public:
        ParagraphsOf(const QList<Paragraph>& list, ParagraphWriter<Paragraph> writer) : list(list), writer(writer) {}
        qsizetype count() const override { return list.size(); }
        void write(QTextCursor& cursor, qsizetype k) const override { writer(cursor, list[k]); }
        const QList<Paragraph> list;
        const ParagraphWriter<Paragraph> writer;
    };
    // Shows `paragraphs` in place of those written, keeping the first `keep` of these.
    void replaceParagraphs(std::unique_ptr<const Paragraphs> paragraphs, qsizetype keep);

    std::unique_ptr<const Paragraphs> m_paragraphs;
    qsizetype m_written = 0; // the first m_written paragraphs are the document's blocks
    QTimer m_writeLater;

    Ink m_ink{Tok::labelPrimary};
    // Heights of the last few widths asked for: layouts ask again and again, with and without a
    // scroll bar's width, and each answer costs a full layout of the text.
    static constexpr int kHeightSlots = 4;
    mutable int m_cachedWidth[kHeightSlots] = {-1, -1, -1, -1};
    mutable int m_cachedHeight[kHeightSlots] = {0, 0, 0, 0};
    mutable int m_nextSlot = 0;
    bool m_applying = false;
};

template <typename Paragraph>
void SelectableText::setParagraphs(const QList<Paragraph>& paragraphs, ParagraphWriter<Paragraph> write) {
    qsizetype keep = 0;
    const auto* before = dynamic_cast<const ParagraphsOf<Paragraph>*>(m_paragraphs.get());
    if (before && before->writer == write) {
        // Paragraphs kept by the owner share their data, which their comparison sees first.
        const qsizetype common = std::min(m_written, paragraphs.size());
        while (keep < common && paragraphs[keep] == before->list[keep])
            ++keep;
        if (keep == m_written && keep == paragraphs.size() && keep == before->list.size())
            return;
    }
    replaceParagraphs(std::make_unique<const ParagraphsOf<Paragraph>>(paragraphs, write), keep);
}

} // namespace tv::ui
