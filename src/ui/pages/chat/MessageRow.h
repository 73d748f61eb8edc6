#pragma once

// One chat message in a conversation: a header with the author's label, the line count of a long
// message and the message number, and the text in a rounded bubble with inline Markdown. A long
// message is collapsed to a faded preview of its first characters until the user expands it to
// its full height. Re-posting the message (a streaming answer) updates the row in place and keeps
// its expanded state.

#include "InlineMarkdown.h"
#include "Types.h"

#include <QColor>
#include <QWidget>

class QVBoxLayout;
class QVariantAnimation;

namespace tv::ui {

class InkLabel;
class RoundedFrame;
class SelectableText;
class UiContext;
class IconButton;

class MessageRow : public QWidget {
    Q_OBJECT
public:
    MessageRow(const ChatMessage& message, const QColor& accent, UiContext& ui, QWidget* parent = nullptr);

    const ChatMessage& message() const { return m_message; }
    // The message re-posted in place; the row keeps its expanded state.
    void setMessage(const ChatMessage& message);
    void setAccent(const QColor& accent);

    bool isLong() const { return m_long; }
    bool expanded() const { return m_expanded; }
    // Switches at once; the expand button switches through an animation of the body's height.
    void setExpanded(bool expanded);
    // The expand button's action: toggles `expanded`, the body's height easing in and out over
    // `expandAnimationMs` from where it was to where it goes.
    void toggleExpandedAnimated();
    bool animating() const;
    static constexpr int expandAnimationMs = 150;

    // For tests and the conversation's own checks.
    InkLabel* label() const { return m_label; }
    InkLabel* lineCountLabel() const { return m_lines; }
    InkLabel* numberLabel() const { return m_number; }
    SelectableText* text() const { return m_text; }
    RoundedFrame* bubble() const { return m_bubble; }
    // Present once the message has been long.
    IconButton* expandButton() const { return m_expand; }
    // The height the collapsed preview is cut to.
    static constexpr int collapsedHeight = 168;

    // Remembered for the last two widths: a long conversation asks every row again whenever one
    // row is added, and the text's layout is the costly part.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* e) override;

Q_SIGNALS:
    // A link in the text was clicked; the owner decides whether it opens.
    void linkActivated(const QUrl& url);

private:
    void retranslate();
    void refreshLooks();
    void refreshBody();
    void placeBody();
    void reshapeBody(bool shrinking);
    void ensureExpandButton();
    void refreshExpandLooks();

    ChatMessage m_message;
    QColor m_accent;
    UiContext& m_ui;
    bool m_long = false;
    bool m_expanded = false;
    qsizetype m_lineCount = 1;
    MarkdownParagraphs m_markdown;
    mutable int m_hfwWidth[2] = {-1, -1};
    mutable int m_hfwHeight[2] = {0, 0};
    mutable int m_hfwNext = 0;
    void forgetHeights();

    InkLabel* m_label;
    InkLabel* m_lines;
    InkLabel* m_number;
    QVBoxLayout* m_layout;
    // The bubble sits in one of three holders: directly (short), in a clipping box with a fade
    // (collapsed) or in one without a cap (expanded, clipping only while animated).
    QWidget* m_holder = nullptr;
    RoundedFrame* m_bubble;
    SelectableText* m_text;
    IconButton* m_expand = nullptr;
    QVariantAnimation* m_animation = nullptr;
    void releaseHeight();
};

} // namespace tv::ui
