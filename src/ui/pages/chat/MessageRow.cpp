#include "MessageRow.h"

#include "IconButton.h"
#include "InkLabel.h"
#include "InlineMarkdown.h"
#include "MessageRules.h"
#include "RoundedFrame.h"
#include "SelectableText.h"
#include "UiContext.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tv::ui {

namespace {

constexpr int fadeHeight = 36;

// The fade over the bottom of a collapsed preview, into the pane's background; clicks pass.
class Fade : public QWidget {
public:
    explicit Fade(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QColor end = Theme::of(this).controlBackground;
        QColor start = end;
        start.setAlpha(0);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, start);
        g.setColorAt(1, end);
        p.fillRect(rect(), g);
    }
};

// Shows the top of its one child, cut at a height of at most `cap`, with the fade over the cut
// where it has one. An expanded message stands in one without a cap or fade: as tall as its
// text, in the conversation's own scrolling; the box only clips while its height is animated.
class ClipBox : public QWidget {
public:
    ClipBox(QWidget* child, int cap, bool fade, QWidget* parent) : QWidget(parent), m_child(child), m_cap(cap) {
        child->setParent(this);
        if (fade)
            m_fade = new Fade(this);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        child->show();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return qMin(m_cap, m_child->heightForWidth(w)); }
    QSize sizeHint() const override {
        const int w = width() > 0 ? width() : 300;
        return {w, heightForWidth(w)};
    }
    QSize minimumSizeHint() const override { return {40, 0}; }

protected:
    // The child is placed by hand: a text that grew (written a slice at a time) asks here.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::LayoutRequest) {
            m_child->setGeometry(0, 0, width(), m_child->heightForWidth(width()));
            updateGeometry();
        }
        return QWidget::event(e);
    }
    void resizeEvent(QResizeEvent* e) override {
        const int w = e->size().width();
        m_child->setGeometry(0, 0, w, m_child->heightForWidth(w));
        if (m_fade) {
            m_fade->setGeometry(0, height() - fadeHeight, w, fadeHeight);
            m_fade->raise();
        }
    }

private:
    QWidget* m_child;
    Fade* m_fade = nullptr;
    int m_cap;
};

Ink bubbleFill(Role role) {
    switch (role) {
    case Role::user: return Theme::userBubble();
    case Role::system: return Ink(Tok::labelSecondary, 0.10);
    case Role::claude:
    case Role::codex: return Ink(Tok::textBackground, 0.60);
    }
    return Ink(Tok::textBackground, 0.60);
}

} // namespace

MessageRow::MessageRow(const ChatMessage& message, const QColor& accent, UiContext& ui, QWidget* parent)
    : QWidget(parent), m_message(message), m_accent(accent), m_ui(ui) {
    setObjectName(QStringLiteral("message.row"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(4);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    m_label = new InkLabel(TextStyle::caption, Tok::labelPrimary, this);
    m_label->setFont(tv::ui::font(TextStyle::caption, QFont::DemiBold));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setObjectName(QStringLiteral("message.label"));
    m_lines = new InkLabel(TextStyle::caption2, Tok::labelTertiary, this);
    m_lines->setTextFormat(Qt::PlainText);
    m_lines->setObjectName(QStringLiteral("message.lines"));
    m_number = new InkLabel(TextStyle::caption2, Tok::labelTertiary, this);
    m_number->setTextFormat(Qt::PlainText);
    m_number->setObjectName(QStringLiteral("message.number"));
    header->addWidget(m_label);
    header->addStretch(1);
    header->addWidget(m_lines);
    header->addWidget(m_number);
    m_layout->addLayout(header);

    m_bubble = new RoundedFrame(bubbleFill(message.role), 10, std::nullopt, this);
    m_bubble->setObjectName(QStringLiteral("message.bubble"));
    auto* inside = new QVBoxLayout(m_bubble);
    inside->setContentsMargins(10, 10, 10, 10);
    m_text = new SelectableText(TextStyle::callout, m_bubble);
    m_text->setObjectName(QStringLiteral("message.text"));
    // A click puts the caret in the text to select and copy it; Tab passes the bubbles by: the
    // conversation's scroll area is its one stop, where the arrow keys scroll, and a screen
    // reader reads each bubble from the accessibility tree.
    m_text->setFocusPolicy(Qt::ClickFocus);
    inside->addWidget(m_text);
    QObject::connect(m_text, &SelectableText::linkActivated, this, &MessageRow::linkActivated);

    QObject::connect(&ui, &UiContext::langChanged, this, [this] { retranslate(); });
    m_long = isLongMessage(m_message.text);
    m_lineCount = messageLineCount(m_message.text);
    refreshLooks();
    placeBody();
    refreshBody();
    retranslate();
}

int MessageRow::heightForWidth(int width) const {
    for (int i = 0; i < 2; ++i)
        if (m_hfwWidth[i] == width)
            return m_hfwHeight[i];
    const int h = m_layout->totalHeightForWidth(width);
    m_hfwWidth[m_hfwNext] = width;
    m_hfwHeight[m_hfwNext] = h;
    m_hfwNext = 1 - m_hfwNext;
    return h;
}

bool MessageRow::event(QEvent* e) {
    // A part of the row changed its height (an expanded text written a slice at a time): the
    // heights remembered are out of date.
    if (e->type() == QEvent::LayoutRequest)
        forgetHeights();
    return QWidget::event(e);
}

void MessageRow::forgetHeights() {
    m_hfwWidth[0] = m_hfwWidth[1] = -1;
    updateGeometry();
}

void MessageRow::setMessage(const ChatMessage& message) {
    const bool wasLong = m_long;
    const Role oldRole = m_message.role;
    const MsgKind oldKind = m_message.kind;
    m_message = message;
    m_long = isLongMessage(m_message.text);
    m_lineCount = messageLineCount(m_message.text);
    if (oldRole != message.role || oldKind != message.kind)
        refreshLooks();
    if (wasLong != m_long)
        reshapeBody(wasLong);
    else
        refreshBody();
    retranslate();
}

// The text is moved while it is short: a long one would be laid out again at its new width. So
// a body that shrinks is shortened first and then moved, one that grows is moved first.
void MessageRow::reshapeBody(bool shrinking) {
    if (shrinking) {
        refreshBody();
        placeBody();
    } else {
        placeBody();
        refreshBody();
    }
}

void MessageRow::setAccent(const QColor& accent) {
    if (accent == m_accent)
        return;
    m_accent = accent;
    refreshLooks();
}

void MessageRow::setExpanded(bool expanded) {
    if (expanded == m_expanded)
        return;
    if (m_animation)
        m_animation->stop();
    releaseHeight();
    m_expanded = expanded;
    if (m_long)
        reshapeBody(!expanded);
    retranslate();
}

void MessageRow::toggleExpandedAnimated() {
    const int from = m_holder ? m_holder->height() : 0;
    setExpanded(!m_expanded);
    if (!m_long || !m_holder || from <= 0)
        return;
    const int to = m_holder->heightForWidth(width() > 0 ? width() : m_holder->width());
    if (to <= 0 || to == from)
        return;
    if (!m_animation) {
        m_animation = new QVariantAnimation(this);
        m_animation->setDuration(expandAnimationMs);
        m_animation->setEasingCurve(QEasingCurve::InOutQuad);
        QObject::connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            if (!m_holder || m_animation->state() != QAbstractAnimation::Running)
                return;
            m_holder->setFixedHeight(v.toInt());
            forgetHeights();
        });
        QObject::connect(m_animation, &QVariantAnimation::finished, this, [this] { releaseHeight(); });
    }
    m_holder->setFixedHeight(from);
    forgetHeights();
    m_animation->setStartValue(from);
    m_animation->setEndValue(to);
    m_animation->start();
    // The rest of a long text once the box has its size: the list around it may get a scroll bar
    // as it grows, and the text would be laid out again at the narrower width.
    m_text->deferWriting(expandAnimationMs);
}

bool MessageRow::animating() const { return m_animation && m_animation->state() == QAbstractAnimation::Running; }

// Gives the body back its own height once an animation is over (or cut short).
void MessageRow::releaseHeight() {
    if (!m_holder)
        return;
    if (m_holder->minimumHeight() == 0 && m_holder->maximumHeight() == QWIDGETSIZE_MAX)
        return;
    m_holder->setMinimumHeight(0);
    m_holder->setMaximumHeight(QWIDGETSIZE_MAX);
    forgetHeights();
}

// Only long messages have the button; most rows never need one.
void MessageRow::ensureExpandButton() {
    if (m_expand)
        return;
    m_expand = new IconButton(QStringLiteral("chevron.down"), Ink(m_accent), 12, this);
    m_expand->setObjectName(QStringLiteral("message.expand"));
    m_expand->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_expand->setFont(tv::ui::font(TextStyle::caption));
    m_expand->setCursor(Qt::PointingHandCursor);
    QObject::connect(m_expand, &QToolButton::clicked, this, [this] { toggleExpandedAnimated(); });
    m_layout->addWidget(m_expand, 0, Qt::AlignLeft);
    refreshExpandLooks();
}

void MessageRow::refreshExpandLooks() {
    if (!m_expand)
        return;
    m_expand->setInk(Ink(m_accent));
    m_expand->setStyleSheet(
        QStringLiteral("QToolButton { color: %1; background: transparent; border: none; padding: 0px; }")
            .arg(cssColor(m_accent)));
}

void MessageRow::refreshLooks() {
    switch (m_message.role) {
    case Role::user: m_label->setInk(Tok::accent); break;
    case Role::system: m_label->setInk(Tok::labelSecondary); break;
    case Role::claude:
    case Role::codex: m_label->setInk(Ink(m_accent)); break;
    }
    m_bubble->setFill(bubbleFill(m_message.role));
    m_text->setInk(m_message.kind == MsgKind::error ? Ink(Tok::red) : Ink(Tok::labelPrimary));
    refreshExpandLooks();
}

// Moves the bubble into the holder its state asks for.
void MessageRow::placeBody() {
    if (m_animation)
        m_animation->stop();
    QWidget* old = m_holder;
    if (old && old != m_bubble) {
        m_layout->removeWidget(old);
        old->hide();
        m_bubble->setParent(this);
        old->deleteLater();
    } else if (old == m_bubble) {
        m_layout->removeWidget(m_bubble);
    }
    if (!m_long)
        m_holder = m_bubble;
    else if (m_expanded)
        m_holder = new ClipBox(m_bubble, QWIDGETSIZE_MAX, false, this);
    else
        m_holder = new ClipBox(m_bubble, collapsedHeight, true, this);
    m_layout->insertWidget(1, m_holder);
    m_bubble->show();
    m_holder->show();
    if (m_long) {
        ensureExpandButton();
        m_expand->show();
    } else if (m_expand) {
        m_expand->hide();
    }
}

void MessageRow::refreshBody() {
    const QString display = messageDisplayText(m_message);
    const QString shown = (m_long && !m_expanded) ? collapsedPreview(display) : display;
    // Line by line, and rendered from where the last rendering may differ: a re-posted answer that
    // grew at its end only renders and adds its new lines.
    m_text->setParagraphs(m_markdown.update(shown), &insertMarkdownParagraph);
    if (m_holder != m_bubble)
        m_holder->updateGeometry();
    forgetHeights();
}

void MessageRow::retranslate() {
    const Lang lang = m_ui.lang();
    m_label->setText(messageLabel(m_message.role, m_message.agentName, lang));
    m_lines->setVisible(m_long);
    if (m_long)
        m_lines->setText(lineCountText(m_lineCount, lang));
    m_number->setText(QStringLiteral("#") + QString::number(m_message.n));
    if (m_expand) {
        m_expand->setSymbol(m_expanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"));
        m_expand->setText(expandButtonText(m_expanded, m_lineCount, lang));
    }
    forgetHeights();
}

} // namespace tv::ui
