#pragma once

// The lanes' API keys in the system's secret store (the Secret Service on Linux), one item per
// lane. Every call is asynchronous: it starts a job on the calling thread, which must run an
// event loop, and reports there. Failures are logged as events with the store's error text,
// never with the key.

#include "Types.h"

#include <QObject>
#include <QString>

#include <functional>

namespace tv::KeychainStore {

// "com.pemdax.tessarvelon"
QString service();
// "apiKey.lane." followed by the lane's stored form.
QString account(Lane lane);

// Reads the lane's key and hands the stored text, unchanged, to `done`; the empty text when
// there is no item, it cannot be read, or its data is not valid UTF-8. `done` runs on the
// calling thread, and not at all when `context` is destroyed first.
void get(Lane lane, QObject* context, std::function<void(QString)> done);

// Stores the key trimmed of white space and line breaks; an empty trimmed key deletes the item.
// `done` (optional) runs on the calling thread once the store has answered, whatever the outcome,
// unless `context` (optional) is destroyed first.
void set(const QString& key, Lane lane, QObject* context = nullptr, std::function<void()> done = {});

} // namespace tv::KeychainStore
