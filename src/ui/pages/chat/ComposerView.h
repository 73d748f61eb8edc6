#pragma once

// The input strip at the bottom of an agent pane: a growing text field in a rounded box and one
// button beside it that sends the typed text or, while the pane works, stops it. It takes over
// text the controller offers (the seed) by replacing what was typed. The host decides what
// sending and stopping do; the composer only trims, hands over and clears.

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;

namespace tv::ui {

class AutoGrowTextEdit;
class RoundedFrame;
class UiContext;

class ComposerView : public QWidget {
    Q_OBJECT
public:
    // A two-way binding to a text the controller offers (the pane's composer seed).
    struct Seed {
        std::function<QString()> read;
        std::function<void(const QString&)> write;
    };

    explicit ComposerView(UiContext& ui, QWidget* parent = nullptr);

    void setBusy(bool busy);
    // Blocks typing, focusing by click and sending (the stop button still works).
    void setInputDisabled(bool disabled);
    void setPlaceholder(const QString& placeholder);
    void setSeed(std::optional<Seed> seed);

    bool busy() const { return m_busy; }
    bool inputDisabled() const { return m_disabled; }

    // Hands the trimmed text over and clears the field; nothing when it is empty or disabled.
    void send();
    // Takes over a non-empty seed: it replaces the text, the seed is emptied, the field focused.
    void consumeSeed();

    AutoGrowTextEdit* field() const { return m_field; }
    QPushButton* sendButton() const { return m_send; }
    QPushButton* stopButton() const { return m_stop; }
    RoundedFrame* box() const { return m_box; }

Q_SIGNALS:
    void sendRequested(const QString& text);
    void stopRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* e) override;

private:
    void retranslate();
    void refresh();
    void refreshIcons();

    UiContext& m_ui;
    bool m_busy = false;
    bool m_disabled = false;
    bool m_focused = false;
    bool m_shownOnce = false;
    std::optional<Seed> m_seed;
    quint64 m_seedsTaken = 0; // seeds taken over, so that a send sees one arrive while it hands over
    RoundedFrame* m_box;
    AutoGrowTextEdit* m_field;
    QPushButton* m_send;
    QPushButton* m_stop;
};

} // namespace tv::ui
