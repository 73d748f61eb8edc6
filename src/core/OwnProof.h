#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace tv {

// What this application wrote into a project folder (checkpoints, memory notes, a restore in
// progress) is recognised by a MAC under a secret that only this user's data folder holds.
// Anything in a project folder may have come from elsewhere, so a record without a valid MAC
// is never taken as the application's own, wherever the folder lives now.
//
// The secret is 32 random bytes in `<data folder>/own.key` (mode 0600), made when the file is
// missing and only then. A key file that is there but cannot be used (cut short, a link, a folder,
// another user's file, not readable now) is never replaced: everything made earlier rests on it.
// Such a run verifies and signs nothing; a file that is ours but cut short is moved aside (to
// "own.key.damaged-<ms>") so the next start makes a new one. Each record kind signs under its own
// purpose string, so a MAC for one kind never stands for another. Safe to call from any thread.
namespace OwnProof {

// Why the secret cannot be used now.
struct Unusable {
    // `unreadable`: a key file is there but cannot be used; this lasts for the rest of the run.
    // `notMade`: there is none and none could be made (tried again at the next use).
    enum class Kind { unreadable, notMade };
    Kind kind = Kind::unreadable;
    int err = 0;    // the errno behind it, 0 when the file itself is wrong
    QString reason; // for the event log
};

// Absent when the secret can be used (reading or making it first).
std::optional<Unusable> unusable();

// Hex HMAC-SHA256 of `data` for `purpose`; empty when the secret can be neither read nor made
// (then nothing verifies, so nothing counts as own).
QByteArray sign(QByteArrayView purpose, QByteArrayView data);

// True when `mac` is sign(purpose, data); compared in constant time.
bool verify(QByteArrayView purpose, QByteArrayView data, QByteArrayView mac);

// The secret's file.
QString keyFile();

// Forgets the secrets read so far, as a new start of the application would.
void forgetForTesting();

} // namespace OwnProof

} // namespace tv
