#include "UiContext.h"

#include "FocusRing.h"
#include "SystemAppearance.h"

#include <QWidget>

namespace tv::ui {

namespace {
const char* const kContextProperty = "tv.uiContext";
}

UiContext::UiContext(SystemAppearance* system, QObject* parent) : QObject(parent), m_system(system) {
    if (!m_system)
        m_system = new SystemAppearance(this);
    QObject::connect(&m_lang, &LangContext::langChanged, this, &UiContext::langChanged);
    QObject::connect(m_system, &SystemAppearance::prefersDarkChanged, this, [this] { resolve(); });
    resolve();
}

void UiContext::setThemeMode(ThemeMode mode) {
    if (mode == m_mode)
        return;
    m_mode = mode;
    resolve();
}

void UiContext::resolve() {
    bool dark = false;
    switch (m_mode) {
    case ThemeMode::system: dark = m_system && m_system->prefersDark(); break;
    case ThemeMode::light: dark = false; break;
    case ThemeMode::dark: dark = true; break;
    }
    if (dark == m_dark)
        return;
    m_dark = dark;
    for (const QPointer<QWidget>& w : m_windows)
        if (w)
            theme().applyTo(w);
    Q_EMIT themeChanged(dark);
}

void UiContext::attach(QWidget* window) {
    if (!window)
        return;
    window->setProperty(kContextProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    FocusRing::install();
    m_windows.removeAll(nullptr);
    if (!m_windows.contains(window))
        m_windows.append(window);
    theme().applyTo(window);
}

UiContext* UiContext::of(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(kContextProperty);
        if (v.isValid())
            return qobject_cast<UiContext*>(v.value<QObject*>());
    }
    return nullptr;
}

} // namespace tv::ui
