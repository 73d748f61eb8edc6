#pragma once

// Bringing a window forward with what the desktop gave the start that asked for it. On Wayland a
// compositor focuses a window (or marks it as wanting attention) only for an activation token
// it handed out. On X11 the startup notification id carries the time of the launch, which a
// window manager that prevents focus stealing compares with the user's last input, and its
// "remove" message ends the launcher's busy feedback.

#include <QByteArray>
#include <QList>

class QWidget;

namespace tv::ui {

// Shows `window` unminimised, raises and activates it, using `token` on Wayland and `startupId`
// on X11 where given (either may be empty).
void activateWithLaunch(QWidget* window, const QByteArray& token, const QByteArray& startupId);

// The X server time in a startup id ("…_TIME<n>"); 0 when it has none.
quint32 startupIdTime(const QByteArray& startupId);

// A startup notification message as the client messages carry it: 20 bytes each, the
// terminating NUL included, the last piece filled with NULs.
QList<QByteArray> startupMessagePieces(const QByteArray& message);

} // namespace tv::ui
