#include "WindowActivation.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace tv::ui {

namespace {

constexpr qsizetype kPiece = 20; // the data of one 8-bit client message

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return atom;
}

void activateOnX11(QWidget* window, const QByteArray& startupId) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c || !window->windowHandle())
        return;
    const auto own = xcb_window_t(window->winId());
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, own), nullptr);
    if (!geometry)
        return;
    const xcb_window_t root = geometry->root;
    std::free(geometry);

    // Asked again with the launch's time: the one Qt sends is that of the last event it saw,
    // older than the user's click on the launcher.
    if (const quint32 time = startupIdTime(startupId)) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = own;
        ev.type = internAtom(c, "_NET_ACTIVE_WINDOW");
        ev.data.data32[0] = 1; // from an application
        ev.data.data32[1] = time;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&ev));
    }
    // The launch has been answered: the launcher stops its busy feedback.
    const xcb_atom_t begin = internAtom(c, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = internAtom(c, "_NET_STARTUP_INFO");
    const QList<QByteArray> pieces = startupMessagePieces("remove: ID=" + startupId);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 8;
        ev.window = own;
        ev.type = i == 0 ? begin : more;
        std::memcpy(ev.data.data8, pieces.at(i).constData(), size_t(kPiece));
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char*>(&ev));
    }
    xcb_flush(c);
}

} // namespace

quint32 startupIdTime(const QByteArray& startupId) {
    const qsizetype at = startupId.lastIndexOf("_TIME");
    if (at < 0)
        return 0;
    bool ok = false;
    const qulonglong time = startupId.mid(at + 5).toULongLong(&ok);
    return ok && time <= 0xffffffffULL ? quint32(time) : 0;
}

QList<QByteArray> startupMessagePieces(const QByteArray& message) {
    QByteArray bytes = message + '\0';
    bytes.append((kPiece - bytes.size() % kPiece) % kPiece, '\0');
    QList<QByteArray> pieces;
    for (qsizetype i = 0; i < bytes.size(); i += kPiece)
        pieces.append(bytes.mid(i, kPiece));
    return pieces;
}

void activateWithLaunch(QWidget* window, const QByteArray& token, const QByteArray& startupId) {
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    // Qt's Wayland plugin reads the token from the environment when it activates a window. It
    // goes again at once, so that no process started later inherits it.
    if (wayland && !token.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", token);
    window->activateWindow();
    if (wayland)
        qunsetenv("XDG_ACTIVATION_TOKEN");
    if (QGuiApplication::platformName() == QLatin1String("xcb") && !startupId.isEmpty())
        activateOnX11(window, startupId);
}

} // namespace tv::ui
