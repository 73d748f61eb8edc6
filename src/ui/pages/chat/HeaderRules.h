#pragma once

// What an agent pane's header shows for the pane's connection state: the control in place of
// the connect button, the status dot and the tooltips, and the key grid's texts.

#include "KeychainStore.h"
#include "Types.h"

#include <QString>

namespace tv::ui {

enum class ConnectionControl { spinner, disconnect, connect };

// A running attempt shows the spinner; otherwise a connected pane offers Disconnect.
ConnectionControl connectionControl(bool connecting, bool connected);
// The button's title; empty for the spinner.
QString connectionControlText(ConnectionControl control, Lang lang);
// The button's tooltip; empty for the spinner.
QString connectionControlTooltip(ConnectionControl control, bool isKey, Lang lang);

// The dot is green only while connected (also orange while connecting).
bool statusDotGreen(const AuthStatus& auth);
QString statusDotTooltip(const AuthStatus& auth, Lang lang);

QString laneOptionTooltip(Lang lang);
QString defaultModelTitle(Lang lang);
// Says where the key is kept: in the system keyring, or for this run only when the keyring
// refused it.
QString apiKeyTooltip(Backend backend, bool keptForThisRunOnly, Lang lang);
// A hint at the form of the provider's keys.
QString apiKeyPlaceholder(Backend backend);
// Under the key field while the keyring could not store the key.
QString keyNotStoredText(Lang lang);
// Under the key field of a pane on lane `lane` showing the key of `shown`: what a carry-over of
// the keys an earlier version kept per pane did with this lane's key, or with a key it made
// `shown`'s. Empty when there is nothing to tell.
QString keyCarryText(const QList<KeychainStore::CarryNote>& notes, Lane lane, Backend shown, Lang lang);
QString baseUrlTooltip(Lang lang);
QString useDefaultBaseUrlTitle(Lang lang);

} // namespace tv::ui
