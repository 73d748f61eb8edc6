#pragma once

// The providers' API keys in the system's secret store (the Secret Service on Linux), one item
// per provider. Every call is asynchronous and may be made from any thread: the job itself always runs
// on the application's main thread (whose event loop must turn), and the answer comes back on
// the context's thread. Failures are logged as events with the store's error text, never with
// the key.

#include "Types.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tv::KeychainStore {

// "com.pemdax.tessarvelon"
QString service();
// Tests put their items under a service of their own, out of reach of any other copy of the
// application that shares their keyring (its key carry-over moves lane items it finds); empty
// gives the real one back.
void setServiceForTesting(const QString& name);
// "apiKey.provider." followed by the backend's stored form.
QString account(Backend backend);
// "apiKey.lane." followed by the lane's stored form: where earlier versions kept a pane's key.
QString laneAccount(Lane lane);

// Reads the provider's key and hands the stored text, unchanged, to `done`; the empty text when
// there is no item, it cannot be read, or its data is not valid UTF-8. `done` runs on the
// thread of `context`, and not at all when `context` is destroyed first (a context living on
// another thread than the main one must not be destroyed while a call is in flight).
void get(Backend backend, QObject* context, std::function<void(QString)> done);

// Stores the key trimmed of white space and line breaks; an empty trimmed key deletes the item.
// `done` (optional) runs once the store has answered, with whether the item now holds the key
// (or, for a delete, is gone): on the thread of `context` unless it was destroyed first, or on
// the main thread when no context is given.
void set(const QString& key, Backend backend, QObject* context = nullptr, std::function<void(bool stored)> done = {});

// Carries each lane's item of an earlier version over to the provider whose form its key has
// (see providerOfKey), master first, then removes it; a key of no provider's form goes nowhere
// and stays under its lane item, since its pane may have used another provider when it was
// typed (the user is told once, and types it again). A provider that already has an item keeps
// it; a key that cannot be placed (its provider holds another key, the store failed) stays under
// its lane item and is tried again on later starts; the data folder remembers what the user was
// told ("keychain-carry.json"). Calls of get and set made meanwhile wait until it is done.
// `done` (optional) runs like set's.
void carryOverLaneKeys(PerLane<Backend> providers, QObject* context = nullptr, std::function<void()> done = {});

// The provider whose documented form a key has ("sk-ant-…" is Anthropic's; "sk-proj-…",
// "sk-svcacct-…", "sk-admin-…" and the older "sk-" with 48 letters and digits around "T3BlbkFJ"
// are OpenAI's; "sk-" with 32 hexadecimal digits is DeepSeek's); absent for any other form.
std::optional<Backend> providerOfKey(const QString& key);

// What a carry-over did with one lane's key, for the user to be told once.
struct CarryNote {
    Lane lane = Lane::master;
    Backend to = Backend::claude; // where it went, or where it was meant to go
    bool placed = false;          // false: it stays under the lane's item
    bool byForm = false;          // `to` was chosen by the key's form, not by the lane's provider
    bool taken = false;           // not placed because `to` holds another key
    bool unclear = false;         // not placed because its form names no provider (`to`: the lane's)
    bool operator==(const CarryNote&) const = default;
};
// What the carry-overs of this run did that was not told on an earlier start (main thread).
QList<CarryNote> carryNotes();
// Runs `fn` on the main thread once no carry-over is under way (at once when none is), unless
// `context` is destroyed first.
void whenCarried(QObject* context, std::function<void()> fn);

} // namespace tv::KeychainStore
