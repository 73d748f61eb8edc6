#include "SystemAppearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace tv::ui {

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// The portal wraps the value in one or two variants depending on its version.
std::optional<uint> unwrapScheme(QVariant v) {
    for (int i = 0; i < 3 && v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>(); ++i)
        v = v.value<QDBusVariant>().variant();
    bool ok = false;
    const uint n = v.toUInt(&ok);
    return ok ? std::optional<uint>(n) : std::nullopt;
}
} // namespace

SystemAppearance::SystemAppearance(QObject* parent) : QObject(parent) {
    if (qApp)
        qApp->installEventFilter(this);
    update();
    askPortal();
}

std::optional<bool> SystemAppearance::fromColorScheme(uint value) {
    if (value == 1)
        return true;
    if (value == 2)
        return false;
    return std::nullopt;
}

bool SystemAppearance::isDarkWindowColor(const QColor& c) { return c.lightnessF() < 0.5; }

void SystemAppearance::askPortal() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onPortalSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    call << kNamespace << kKey;
    // Asynchronous: a missing portal may take a while to answer with an error, and the window
    // must not wait for it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000), this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QVariant> reply = *w;
        if (reply.isError())
            return;
        if (const auto scheme = unwrapScheme(reply.value())) {
            m_portal = fromColorScheme(*scheme);
            if (!m_portal) // "no preference": the palette decides
                m_portal.reset();
            update();
        }
    });
}

void SystemAppearance::onPortalSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value) {
    if (ns != kNamespace || key != kKey)
        return;
    if (const auto scheme = unwrapScheme(value.variant())) {
        m_portal = fromColorScheme(*scheme);
        update();
    }
}

bool SystemAppearance::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange))
        update();
    return QObject::eventFilter(watched, event);
}

void SystemAppearance::update() {
    bool dark = false;
    if (m_portal) {
        dark = *m_portal;
    } else if (qApp) {
        // The style's standard palette, not the application palette we may have set ourselves.
        dark = isDarkWindowColor(QGuiApplication::palette().color(QPalette::Window));
    }
    if (dark == m_dark)
        return;
    m_dark = dark;
    Q_EMIT prefersDarkChanged(dark);
}

} // namespace tv::ui
