#pragma once

// The window's interface context: its language and its theme, both observable. Every view takes
// the context of its window by reference, picks its texts with `pick(zh, en)` in retranslate()
// (connected to langChanged) and reads colours from `theme()` or Theme::of(widget).

#include "LangContext.h"
#include "Theme.h"
#include "Types.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace tv::ui {

class SystemAppearance;

class UiContext : public QObject {
    Q_OBJECT
public:
    // `system` answers the "system" theme; a context without one follows its own reader.
    explicit UiContext(SystemAppearance* system = nullptr, QObject* parent = nullptr);

    // ---- language ----
    Lang lang() const { return m_lang.lang(); }
    void setLang(Lang lang) { m_lang.setLang(lang); }
    QString pick(const QString& zh, const QString& en) const { return m_lang.pick(zh, en); }

    // ---- theme ----
    void setThemeMode(ThemeMode mode);
    // Whether the window is dark now (the mode, or the desktop's preference for "system").
    bool dark() const { return m_dark; }
    const Theme& theme() const { return Theme::forDark(m_dark); }

    // Puts the theme on a top-level widget now and on every change; the widget can find the
    // context again with of().
    void attach(QWidget* window);
    // The context of the window a widget stands in; nullptr when none is attached.
    static UiContext* of(const QWidget* widget);

Q_SIGNALS:
    void langChanged(tv::Lang lang);
    // The resolved look changed (light ↔ dark).
    void themeChanged(bool dark);

private:
    void resolve();

    LangContext m_lang;
    ThemeMode m_mode = ThemeMode::system;
    bool m_dark = false;
    SystemAppearance* m_system = nullptr;
    QList<QPointer<QWidget>> m_windows;
};

} // namespace tv::ui
