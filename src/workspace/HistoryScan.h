#pragma once

// The reader of conversation files: one pass front to back, over an open file through a small
// buffer or over a file already held in memory, without building a document.

#include "Conversation.h"
#include "SafeFs.h"

#include <QString>

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tv::HistoryScan {

// Reads a conversation file exactly as strictly as decoding the whole file as a conversation: it
// accepts the same files (the decoder's leniencies included: a byte order mark, any escaped byte,
// raw control characters, noncharacters, a key given twice, where the last one counts), and reads
// the same values. Optionally it looks for a lower-cased query in the message texts and gives the
// places of the messages that hold it.
class ConversationReader {
public:
    enum class Outcome {
        readable,   // decoding the file would give a conversation with the id asked for
        unreadable, // decoding it would fail (or the file cannot be read)
        undecided,  // a number written with more digits than this reader keeps: decode it instead
    };
    struct Header {
        QString id, projectCwd, projectName, title;
        Mode mode = Mode::solo;
        qint64 createdAt = 0, updatedAt = 0;
        qint64 messages = 0; // the number of messages the file holds
    };
    // A message whose text holds the query, with the byte range of its JSON object in the file.
    struct Match {
        qint64 ts = 0;
        qint64 index = 0;
        qint64 objectBegin = 0, objectEnd = 0;
    };

    // `lowerQuery` is trimmed and lower-cased; only messages that are not system messages and
    // have text can match. Of the matches only the `keep` newest are given (by time, the earlier
    // message first among equal times).
    void setQuery(const QString& lowerQuery, qsizetype keep);
    // Reads the open file `fd` from its start. `bufferBytes` is the size of the read buffer.
    Outcome read(int fd, const QString& id, size_t bufferBytes = size_t(256) << 10);
    // Reads a whole file held in memory. `rawHits`, for a query HistoryBytes::isRawQuery takes,
    // may give every place of the query in the bytes (HistoryBytes::findAll), so that the texts
    // need not be searched again.
    Outcome read(const char* data, size_t size, const QString& id, const std::vector<uint32_t>* rawHits = nullptr);

    const Header& header() const { return m_header; }
    // The kept matches, in file order.
    const std::vector<Match>& matches() const { return m_matches; }

private:
    QString m_query;
    qsizetype m_keep = 0;
    Header m_header;
    std::vector<Match> m_matches;
};

// Opens a conversation file of the open history folder for reading (a regular file only).
SafeFs::Fd openStored(int folder, const QString& id, struct stat& st);
// A conversation file decoded whole; nothing when it is missing or not a conversation with `id`.
std::optional<Session> readStored(const QString& dir, const QString& id);

} // namespace tv::HistoryScan
