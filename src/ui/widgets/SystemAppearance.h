#pragma once

// Whether the desktop prefers a dark look, for the "system" theme. Qt 6.4 cannot ask: we read
// the desktop portal's org.freedesktop.appearance "color-scheme" over D-Bus and follow its
// SettingChanged signal; without a portal we judge the platform palette's window colour.

#include <QColor>
#include <QDBusVariant>
#include <QObject>

#include <optional>

namespace tv::ui {

class SystemAppearance : public QObject {
    Q_OBJECT
public:
    explicit SystemAppearance(QObject* parent = nullptr);

    bool prefersDark() const { return m_dark; }

    // The portal's value: 1 prefers dark, 2 prefers light, 0 no preference.
    static std::optional<bool> fromColorScheme(uint value);
    // The fallback judgement of a window colour.
    static bool isDarkWindowColor(const QColor& c);

Q_SIGNALS:
    void prefersDarkChanged(bool dark);

private Q_SLOTS:
    void onPortalSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void update();
    void askPortal();

    std::optional<bool> m_portal; // the portal's preference, when it gave one
    bool m_dark = false;
};

} // namespace tv::ui
