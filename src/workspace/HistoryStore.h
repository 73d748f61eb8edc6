#pragma once

#include "Conversation.h"

#include <QFuture>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

class QThread;

namespace tv {

// The conversation history: one JSON file per conversation ("<id>.json") in the history folder.
//
// The store is an actor. Its state lives on a worker thread of its own and every call is queued
// there and runs to completion in the order the calls were made, so callers never wait for the
// disk. Results come back as futures (co_await them, or watch them); calls that only change
// state return a future that finishes once the change is done.
//
// Each window records into its own current conversation: calls that touch "the current
// conversation" take the key of the window (any text unique to one window's controller). Two
// windows that adopt the same conversation record into one shared copy of it.
//
// A conversation is saved shortly after its last change, and at once by `flush` (call it at quit).
class HistoryStore : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString dir;                 // the history folder; empty means AppPaths::historyDir()
        int saveDelayMs = 500;       // quiet time after the last change before a save
        std::function<qint64()> now; // milliseconds since 1970; empty means the system clock
        // What a search learns of a stored file is kept only once the file has been left alone
        // this long: file times are coarse, so a file rewritten at once to the same size might
        // otherwise pass for the version read before.
        int settleMs = 1000;
        // A search reads a stored file up to this size whole; a larger one goes through a buffer
        // of readBufferBytes, as every file of a list does, so that no file is ever held.
        qint64 wholeReadBytes = qint64(2) << 20;
        size_t readBufferBytes = size_t(256) << 10;
    };

    // The process-wide store on AppPaths::historyDir(). It is flushed and stopped when the
    // application quits.
    static HistoryStore& shared();

    explicit HistoryStore(QObject* parent = nullptr);
    explicit HistoryStore(Options options, QObject* parent = nullptr);
    // Saves every pending conversation, then stops the worker.
    ~HistoryStore() override;

    // Saves the window's previous conversation, then makes a new, empty one current.
    QFuture<void> startSession(const QString& window, const QString& projectCwd, const QString& projectName, Mode mode);
    // Saves the window's previous conversation, then records into `session` (one read back with
    // `get`). A session whose id is not of the store's own form is refused: the window then has
    // no current conversation.
    QFuture<void> adoptSession(const QString& window, const Session& session);
    // Adds the message to the window's current conversation, or replaces the one with its id.
    QFuture<void> recordMessage(const QString& window, const ChatMessage& message);
    // Changes the mode of the window's current conversation; it is written with the next save.
    QFuture<void> setMode(const QString& window, Mode mode);
    // The window's current conversation as it stands in memory.
    QFuture<std::optional<Session>> current(const QString& window);

    // Writes every conversation with unsaved changes at once.
    QFuture<void> flush();
    // Stops the store after a last flush; later calls do nothing and give empty results.
    // Blocks until done; used at quit.
    void shutdown();

    QFuture<QList<SessionMeta>> list();
    QFuture<std::optional<Session>> get(const QString& id);
    QFuture<void> remove(const QString& id);
    QFuture<QList<SearchHit>> search(const QString& query);
    // The ids of the conversation files, in the folder listing's order.
    QFuture<QStringList> sessionIds();

    // "s_" + base 36 of the time in ms + "_" + base 36 of a random number below 1,000,000.
    static QString genId();
    static QString genId(qint64 nowMs, quint32 random);
    // Whether `id` has the form genId makes; nothing else ever becomes a file name.
    static bool isValidId(const QString& id);
    // A one-line excerpt around a match at `position` (in user-perceived characters) of `length`.
    static QString snippet(const QString& text, qsizetype position, qsizetype length);

    // The title shown for a conversation without one.
    static QString untitledText();

Q_SIGNALS:
    // A conversation file was written (emitted on the worker thread).
    void saved(const QString& id);

private:
    class Worker;

    template <typename T, typename F>
    QFuture<T> call(F&& fn);
    template <typename F>
    QFuture<void> post(F&& fn);

    QThread* m_thread = nullptr;
    Worker* m_worker = nullptr;
    std::atomic_bool m_stopped = false;
};

} // namespace tv
