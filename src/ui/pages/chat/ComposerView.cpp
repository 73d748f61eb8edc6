/*
 * Builds the composer: a rounded box holding a growing text field, with a send and a stop button
 * beside it of which `refresh` shows only one, chosen by the busy flag. Return in the field and
 * the send button both go through `send`, which trims and emits the text and clears the field
 * unless a seed arrived during the emit. Seeds are taken over on the first show, or at once when
 * the binding is set after that. Language and theme changes redo tooltips, the stop button's red
 * style and the icons.
 */
#include "ComposerView.h"

#include "AutoGrowTextEdit.h"
#include "Icons.h"
#include "RoundedFrame.h"
#include "UiContext.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace tv::ui {

namespace {

// A 30-pixel square button with a 16-pixel icon; the `prominent` property is set for styling.
QPushButton* squareButton(const QString& name, QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    b->setFixedSize(30, 30);
    b->setProperty("prominent", true);
    b->setIconSize(QSize(16, 16));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

} // namespace

ComposerView::ComposerView(UiContext& ui, QWidget* parent) : QWidget(parent), m_ui(ui) {
    setObjectName(QStringLiteral("composer"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);

    m_box = new RoundedFrame(Tok::textBackground, 10, Ink(Tok::separator), this);
    m_box->setObjectName(QStringLiteral("composer.box"));
    m_box->setMinimumHeight(64);
    m_box->setCursor(Qt::IBeamCursor);
    auto* inside = new QVBoxLayout(m_box);
    inside->setContentsMargins(12, 10, 12, 10);
    m_field = new AutoGrowTextEdit(3, 10, m_box);
    m_field->setObjectName(QStringLiteral("composer.field"));
    inside->addWidget(m_field, 0, Qt::AlignTop);
    inside->addStretch(1);
    m_box->installEventFilter(this);
    row->addWidget(m_box, 1, Qt::AlignBottom);

    m_send = squareButton(QStringLiteral("composer.send"), this);
    m_stop = squareButton(QStringLiteral("composer.stop"), this);
    // The stop button is the window's red; the send button takes the window's tint.
    m_stop->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; border: none; border-radius: 7px; padding: 0px; }")
            .arg(cssColor(Theme::of(this).red)));
    m_send->setStyleSheet(QStringLiteral("QPushButton { padding: 0px; }"));
    row->addWidget(m_send, 0, Qt::AlignBottom);
    row->addWidget(m_stop, 0, Qt::AlignBottom);

    QObject::connect(m_field, &AutoGrowTextEdit::submitted, this, &ComposerView::send);
    QObject::connect(m_field, &QPlainTextEdit::textChanged, this, &ComposerView::refresh);
    // The box's border, not the field's, shows the focus, since the field sits borderless inside
    // it.
    QObject::connect(m_field, &AutoGrowTextEdit::focusChanged, this, [this](bool on) {
        m_focused = on;
        m_box->setBorder(on ? Theme::focusBorder() : Ink(Tok::separator));
    });
    QObject::connect(m_send, &QPushButton::clicked, this, &ComposerView::send);
    QObject::connect(m_stop, &QPushButton::clicked, this, &ComposerView::stopRequested);
    QObject::connect(&ui, &UiContext::langChanged, this, [this] { retranslate(); });
    // The stop button's red is baked into its style sheet, so a theme change must set it again.
    QObject::connect(&ui, &UiContext::themeChanged, this, [this] {
        m_stop->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; border: none; border-radius: 7px; padding: 0px; }")
                .arg(cssColor(m_ui.theme().red)));
        refreshIcons();
    });
    retranslate();
    refreshIcons();
    // Sets the initial visibility and enabled state of the buttons before any text is typed.
    refresh();
}

void ComposerView::setBusy(bool busy) {
    if (busy == m_busy)
        return;
    m_busy = busy;
    refresh();
}

void ComposerView::setInputDisabled(bool disabled) {
    if (disabled == m_disabled)
        return;
    m_disabled = disabled;
    // Disabling the field blocks typing; `send` and the event filter check the flag too.
    m_field->setEnabled(!disabled);
    refresh();
}

void ComposerView::setPlaceholder(const QString& placeholder) {
    if (m_field->placeholderText() == placeholder)
        return;
    m_field->setPlaceholder(placeholder);
    // The placeholder doubles as the field's accessible name.
    m_field->setAccessibleName(placeholder);
}

void ComposerView::setSeed(std::optional<Seed> seed) {
    m_seed = std::move(seed);
    // Before the first show the seed waits; `showEvent` takes it over then.
    if (m_shownOnce)
        consumeSeed();
}

void ComposerView::send() {
    const QString text = m_field->toPlainText().trimmed();
    if (text.isEmpty() || m_disabled)
        return;
    // A send the host refuses comes back as the seed while it is handed over: that text stays.
    const quint64 seeds = m_seedsTaken;
    // If the host refuses the text and offers it back as the seed during this emit, `consumeSeed`
    // runs and the count moves, for example from 2 to 3, so the field keeps the restored text
    // instead of being cleared.
    Q_EMIT sendRequested(text);
    if (m_seedsTaken == seeds)
        m_field->clear();
}

void ComposerView::consumeSeed() {
    // No binding or no reader: nothing to take over.
    if (!m_seed || !m_seed->read)
        return;
    const QString seed = m_seed->read();
    if (seed.isEmpty())
        return;
    m_field->setPlainText(seed);
    m_field->moveCursor(QTextCursor::End);
    ++m_seedsTaken;
    // Emptying the controller's seed keeps the same text from being taken over again on a later
    // change or show.
    if (m_seed->write)
        m_seed->write(QString());
    m_field->setFocus(Qt::OtherFocusReason);
}

void ComposerView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!m_shownOnce) {
        m_shownOnce = true;
        consumeSeed();
    }
}

bool ComposerView::eventFilter(QObject* watched, QEvent* event) {
    // A click anywhere on the box puts the caret in the field.
    if (watched == m_box && event->type() == QEvent::MouseButtonPress && !m_disabled) {
        m_field->setFocus(Qt::MouseFocusReason);
        return true;
    }
    // Every other event and watched object passes through unchanged.
    return QWidget::eventFilter(watched, event);
}

void ComposerView::retranslate() {
    // `pick` chooses the Chinese or the English text by the current language.
    m_send->setToolTip(m_ui.pick(QStringLiteral("发送（回车）"), QStringLiteral("Send (Return)")));
    m_stop->setToolTip(m_ui.pick(QStringLiteral("停止"), QStringLiteral("Stop")));
    m_send->setAccessibleName(m_send->toolTip());
    m_stop->setAccessibleName(m_stop->toolTip());
}

void ComposerView::refresh() {
    m_send->setVisible(!m_busy);
    m_stop->setVisible(m_busy);
    // Whitespace-only text such as "  " trims to empty and keeps send disabled, matching the check
    // in `send`.
    m_send->setEnabled(!m_disabled && !m_field->toPlainText().trimmed().isEmpty());
}

void ComposerView::refreshIcons() {
    const Theme& t = m_ui.theme();
    // The send icon gets a colour for its disabled state; the stop icon is given none.
    m_send->setIcon(Icons::icon(QStringLiteral("arrow.up"), t.onAccent(), 16, t.prominentDisabledText()));
    m_stop->setIcon(Icons::icon(QStringLiteral("stop.fill"), t.onAccent(), 16));
}

} // namespace tv::ui
