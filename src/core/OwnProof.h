#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace tv {

// What this application wrote into a project folder (checkpoints, memory notes, a restore in
// progress) is recognised by a MAC under a secret that only this user's data folder holds.
// Anything in a project folder may have come from elsewhere, so a record without a valid MAC
// is never taken as the application's own, wherever the folder lives now.
//
// The secret is 32 random bytes in `<data folder>/own.key` (mode 0600), made at first use.
// Each record kind signs under its own purpose string, so a MAC for one kind never stands for
// another. Safe to call from any thread.
namespace OwnProof {

// Hex HMAC-SHA256 of `data` for `purpose`; empty when the secret can be neither read nor made
// (then nothing verifies, so nothing counts as own).
QByteArray sign(QByteArrayView purpose, QByteArrayView data);

// True when `mac` is sign(purpose, data); compared in constant time.
bool verify(QByteArrayView purpose, QByteArrayView data, QByteArrayView mac);

// The secret's file.
QString keyFile();

} // namespace OwnProof

} // namespace tv
