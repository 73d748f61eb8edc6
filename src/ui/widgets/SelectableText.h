#pragma once

// Read-only text the user can select and copy: plain or rich (HTML from the owner), wrapping
// anywhere so a long address never widens its container, as tall as its text at the given width
// (no scroll bars). Links are never opened here: a click emits linkActivated and the owner
// decides (through the desktop service, which opens only safe addresses).

#include "TextStyles.h"
#include "Theme.h"

#include <QTextBrowser>

namespace tv::ui {

class SelectableText : public QTextBrowser {
    Q_OBJECT
public:
    explicit SelectableText(TextStyle style = TextStyle::body, QWidget* parent = nullptr);

    void setPlain(const QString& text);
    void setRich(const QString& html);
    void setInk(Ink ink);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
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

    Ink m_ink{Tok::labelPrimary};
    // Heights of the last few widths asked for: layouts ask again and again, with and without a
    // scroll bar's width, and each answer costs a full layout of the text.
    static constexpr int kHeightSlots = 4;
    mutable int m_cachedWidth[kHeightSlots] = {-1, -1, -1, -1};
    mutable int m_cachedHeight[kHeightSlots] = {0, 0, 0, 0};
    mutable int m_nextSlot = 0;
    bool m_applying = false;
};

} // namespace tv::ui
