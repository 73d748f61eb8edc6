#include "HistoryScan.h"

#include "HistoryBytes.h"
#include "HistoryStore.h"
#include "HistoryStream.h"
#include "Json.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace tv::HistoryScan {

namespace {

// ---------------------------------------------------------------- the file's keys

// The members of a conversation file and of each of its messages, as its writer names them.
enum Field { fId, fCwd, fName, fMode, fTitle, fCreated, fUpdated, fCount, fMessages, fieldCount };
constexpr std::string_view kFieldKeys[fieldCount] = {"id",        "projectCwd", "projectName",  "mode",    "title",
                                                     "createdAt", "updatedAt",  "messageCount", "messages"};
enum MessageField { mId, mN, mRole, mKind, mText, mTs, mLane, mAgent, mPending, messageFieldCount };
constexpr std::string_view kMessageKeys[messageFieldCount] = {"id", "n",    "role",      "kind",   "text",
                                                              "ts", "lane", "agentName", "pending"};

// ---------------------------------------------------------------- limits of the decoder

// Containers nested deeper than this are refused by the decoder.
constexpr int kNestingLimit = 1024;
// A number is read whole; one written with more characters than this is left to the decoder.
constexpr size_t kNumberBytes = 4096;

// ---------------------------------------------------------------- receivers of a string

// Receives nothing of a string.
struct SkipText {
    void run(const unsigned char*, size_t, bool) {}
    void escape(char16_t, bool) {}
};

// Receives a string's value, or its first `limit` code units and whether there was more.
struct TextValue {
    explicit TextValue(qsizetype limit = std::numeric_limits<qsizetype>::max()) : limit(limit) {}
    void run(const unsigned char* p, size_t n, bool) {
        if (!over)
            text += QString::fromUtf8(reinterpret_cast<const char*>(p), static_cast<qsizetype>(n));
        over = over || text.size() > limit;
    }
    void escape(char16_t unit, bool) {
        if (!over)
            text += QChar(unit);
        over = over || text.size() > limit;
    }

    QString text;
    qsizetype limit;
    bool over = false;
};

// Receives a short string of ASCII characters, a key or the name of a case of an enumeration;
// any other string is `over`.
struct Name {
    static constexpr size_t kLimit = 32;
    void run(const unsigned char* p, size_t n, bool wide) {
        if (over || wide || size + n > kLimit) {
            over = true;
            return;
        }
        std::memcpy(bytes + size, p, n);
        size += n;
    }
    void escape(char16_t unit, bool) {
        if (over || unit >= 0x80 || size == kLimit) {
            over = true;
            return;
        }
        bytes[size++] = static_cast<char>(unit);
    }
    bool is(std::string_view word) const {
        if (over || size != word.size() || (size > 0 && bytes[0] != word[0]))
            return false;
        for (size_t k = 1; k < size; ++k)
            if (bytes[k] != word[k])
                return false;
        return true;
    }
    // The index of the name in `words`, or `count` when it is none of them.
    template <size_t count>
    int in(const std::string_view (&words)[count]) const {
        int k = 0;
        while (k < static_cast<int>(count) && !is(words[k]))
            ++k;
        return k;
    }
    // The case of E with this name, read from the enumeration's own names.
    template <typename E>
    std::optional<E> as() const {
        static const std::vector<std::string> names = [] {
            std::vector<std::string> out;
            for (const QString& name : enumNames(E{}))
                out.push_back(name.toStdString());
            return out;
        }();
        for (size_t k = 0; k < names.size(); ++k)
            if (is(names[k]))
                return static_cast<E>(k);
        return std::nullopt;
    }

    char bytes[kLimit];
    size_t size = 0;
    bool over = false;
};

// Looks for the lower-cased query in the lower-cased text of one message while its raw bytes go
// by. Queries that show in raw bytes as their own UTF-8 (HistoryBytes::isRawQuery) are looked for
// there, run by run of literal bytes, or among the places of the query in the whole file when the
// caller found them already; escapes end a run, as none of them can stand for a character of such
// a query. Otherwise, or when the text holds a place only its decoded form settles, the text is
// decoded afterwards, piece by piece, from the buffer or from the file.
class TextMatcher {
public:
    // `pieceBytes`: how much of a text is read again at a time when it is gone from the buffer.
    void setQuery(const QString& lowerQuery, size_t pieceBytes, const std::vector<uint32_t>* rawHits) {
        m_pieceBytes = std::max<size_t>(pieceBytes, 16);
        m_query = lowerQuery;
        m_raw = HistoryBytes::isRawQuery(lowerQuery);
        m_utf8 = lowerQuery.toUtf8();
        m_hits = m_raw ? rawHits : nullptr;
        m_nextHit = 0;
    }
    void start() {
        m_found = m_special = false;
        m_carry.clear();
    }
    // A run of literal bytes (whole characters); `wide` when some of them are not ASCII.
    void run(const unsigned char* p, size_t n, bool wide) {
        if (!m_raw || m_found || m_special)
            return;
        if (wide && HistoryBytes::holdsAsciiLowering(p, n)) {
            m_special = true;
            return;
        }
        if (m_hits)
            return;
        const char* c = reinterpret_cast<const char*>(p);
        const size_t keep = static_cast<size_t>(m_utf8.size()) - 1;
        if (!m_carry.empty()) {
            m_seam.assign(m_carry).append(c, std::min(n, keep));
            m_found = HistoryBytes::holds(m_seam.data(), m_seam.size(), m_utf8);
        }
        m_found = m_found || HistoryBytes::holds(c, n, m_utf8);
        if (n >= keep) {
            m_carry.assign(c + n - keep, keep);
        } else {
            m_carry.append(c, n);
            if (m_carry.size() > keep)
                m_carry.erase(0, m_carry.size() - keep);
        }
    }
    void escape(char16_t, bool special) {
        m_special = m_special || special;
        m_carry.clear();
    }

    // Whether the text whose raw bytes lie at [begin, end) of the file holds the query.
    bool holds(const Stream& stream, int fd, qint64 begin, qint64 end) {
        if (begin == end)
            return false;
        if (m_raw && !m_special)
            return m_hits ? rawHitWithin(stream, begin, end) : m_found;
        Lowered lowered(m_query);
        if (begin >= stream.bufferStart()) {
            QString units;
            decodeSome(stream.bytesAt(begin), static_cast<size_t>(end - begin), true, units);
            return lowered.add(units, true);
        }
        // Gone from the buffer: read again, a piece at a time (from the page cache, as a rule).
        m_piece.resize(m_pieceBytes);
        qint64 at = begin;
        while (at < end) {
            const size_t got = static_cast<size_t>(std::min<qint64>(end - at, static_cast<qint64>(m_piece.size())));
            if (!HistoryBytes::readAt(fd, m_piece.data(), got, at))
                return false; // the file changed under the read; the hits are checked again later
            const bool last = at + static_cast<qint64>(got) == end;
            QString units;
            const size_t used = decodeSome(m_piece.data(), got, last, units);
            if (used == 0)
                return false;
            if (lowered.add(units, last))
                return true;
            at += static_cast<qint64>(used);
        }
        return false;
    }

private:
    // Whether one of the given places of the query lies in the text: the query has no quote or
    // backslash, so a place inside the text is one of its characters, unless it starts on an
    // escaped letter ("\n" before "needle"). The texts come in file order.
    bool rawHitWithin(const Stream& stream, qint64 begin, qint64 end) {
        const std::vector<uint32_t>& hits = *m_hits;
        const qint64 m = m_utf8.size();
        while (m_nextHit < hits.size() && hits[m_nextHit] < begin)
            ++m_nextHit;
        const char* data = reinterpret_cast<const char*>(stream.bytesAt(0));
        for (size_t k = m_nextHit; k < hits.size() && hits[k] + m <= end; ++k)
            if (!HistoryBytes::escapedAt(data, hits[k]))
                return true;
        return false;
    }

    // The lower-cased text, a piece at a time: lower-casing maps each code point on its own, so
    // pieces cut between code points lower-case to the pieces of the whole.
    struct Lowered {
        explicit Lowered(const QString& query) : query(query) {}
        bool add(QString units, bool last) {
            units.prepend(pending);
            pending.clear();
            if (!last && !units.isEmpty() && units.back().isHighSurrogate()) {
                pending = units.back();
                units.chop(1);
            }
            const QString window = carry + units.toLower();
            if (window.contains(query))
                return true;
            carry = window.right(query.size() - 1);
            return false;
        }
        const QString& query;
        QString carry, pending;
    };

    QString m_query;
    QByteArray m_utf8;
    size_t m_pieceBytes = 0;
    bool m_raw = false;
    bool m_found = false, m_special = false;
    const std::vector<uint32_t>* m_hits = nullptr; // the places of the query in a file held whole
    size_t m_nextHit = 0;
    std::string m_carry, m_seam; // the last bytes of the run so far; they and the next ones
    std::vector<unsigned char> m_piece;
};

// ---------------------------------------------------------------- the grammar

// A value's kind, and for a number whether the decoder reads it as a 64-bit integer.
struct Value {
    enum Type : quint8 { null, boolean, number, string, array, object } type = null;
    bool integral = false;
    qint64 integer = 0;
};

// Member state as the conversation reader sees it: the last occurrence of a key counts.
enum class Member : quint8 { missing, ok, bad };

// The grammar and the limits of the decoder, over a Stream; the values the conversation needs are
// kept, everything else is only checked.
class Parser {
public:
    Parser(Stream& s, int fd, const QString& id, TextMatcher* matcher, qsizetype keep,
           ConversationReader::Header& header, std::vector<ConversationReader::Match>& matches)
        : s(s), m_fd(fd), m_id(id), m_matcher(matcher), m_keep(keep), m_header(header), m_matches(matches) {}

    ConversationReader::Outcome run() {
        using Outcome = ConversationReader::Outcome;
        s.has(4);
        if (s.available() > 3 && s.at(0) == 0xEF && s.at(1) == 0xBB && s.at(2) == 0xBF)
            s.skip(3);
        const bool parsed = nextToken() == '{' && topObject();
        if (m_undecided)
            return Outcome::undecided;
        if (!parsed || ws() || s.failed())
            return Outcome::unreadable;
        for (const Member m : m_fields)
            if (m != Member::ok)
                return Outcome::unreadable;
        keepNewest();
        std::sort(m_matches.begin(), m_matches.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
        return Outcome::readable;
    }

private:
    // Skips blanks; whether a byte follows.
    bool ws() { return (s.available() > 0 && !blank(s.at())) || blanks(); }
    bool blanks() {
        while (s.more()) {
            if (!blank(s.at()))
                return true;
            s.skip();
        }
        return false;
    }
    static bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    // The next byte after blanks, taken; 0 for one that is not a structural character.
    char nextToken() {
        if (!ws())
            return 0;
        const char c = static_cast<char>(s.at());
        s.skip();
        switch (c) {
        case '{':
        case '}':
        case '[':
        case ']':
        case ':':
        case ',':
        case '"': return c;
        default: return 0;
        }
    }

    // A short string after its opening quote, as `string` reads it: straight from the buffer when
    // it is there whole and plain, as keys and names are.
    bool string(Name& name) {
        const unsigned char* p = s.here();
        const size_t n = std::min(s.available(), Name::kLimit + 1);
        for (size_t j = 0; j < n; ++j) {
            if (p[j] == '"') {
                name.run(p, j, false);
                s.skip(j + 1);
                return true;
            }
            if (p[j] == '\\' || p[j] >= 0x80)
                break;
        }
        return string<Name>(name);
    }

    // The body of a string after its opening quote, up to and with its closing quote.
    template <typename Sink>
    bool string(Sink& sink) {
        while (true) {
            const unsigned char* p = s.here();
            const size_t n = s.available();
            size_t i = 0;
            bool wide = false;
            while (true) {
                i = plainEnd(p, n, i);
                if (i == n || p[i] == '"' || p[i] == '\\')
                    break;
                const int len = utf8Length(p + i, n - i);
                if (len < 0)
                    return false;
                if (len == 0)
                    break; // the character goes on beyond the buffer
                i += static_cast<size_t>(len);
                wide = true;
            }
            if (i > 0) {
                sink.run(p, i, wide);
                s.skip(i);
            }
            if (!s.more())
                return false;
            const unsigned char c = s.at();
            if (c == '"') {
                s.skip();
                return true;
            }
            if (c == '\\') {
                if (!s.has(2))
                    return false;
                const unsigned char e = s.at(1);
                char16_t unit = e;
                bool special = false;
                switch (e) {
                case '"':
                case '\\':
                case '/': break;
                case 'b': unit = 0x08; break;
                case 'f': unit = 0x0C; break;
                case 'n': unit = 0x0A; break;
                case 'r': unit = 0x0D; break;
                case 't': unit = 0x09; break;
                case 'u': {
                    if (!s.has(6))
                        return false;
                    unit = 0;
                    for (size_t k = 2; k < 6; ++k) {
                        const int h = hexValue(s.at(k));
                        if (h < 0)
                            return false;
                        unit = static_cast<char16_t>(unit * 16 + h);
                    }
                    s.skip(4);
                    special = true;
                    break;
                }
                default: special = true; break; // any other byte stands for itself
                }
                s.skip(2);
                sink.escape(unit, special);
                continue;
            }
            // A character cut by the end of the buffer.
            if (!s.has(4) && utf8Length(s.here(), s.available()) <= 0)
                return false;
        }
    }

    bool number(Value& v) {
        // Most numbers are plain integers that end inside the buffer: read in place.
        const unsigned char* p = s.here();
        const size_t n = s.available();
        const size_t minus = n > 0 && p[0] == '-' ? 1 : 0;
        size_t j = minus;
        // At most 18 digits, which cannot overflow; a longer number has a digit next and takes the
        // careful way below.
        qint64 plain = 0;
        while (j < n && j - minus < 18 && p[j] >= '0' && p[j] <= '9')
            plain = plain * 10 + (p[j++] - '0');
        const size_t count = j - minus;
        if (j < n && count >= 1 && (p[minus] != '0' || count == 1) && p[j] != '.' && p[j] != 'e' && p[j] != 'E' &&
            !(p[j] >= '0' && p[j] <= '9')) {
            s.skip(j);
            v.type = Value::number;
            v.integral = true;
            v.integer = minus ? -plain : plain;
            return true;
        }
        std::string& t = m_number;
        t.clear();
        bool tooLong = false;
        const auto take = [&] {
            if (t.size() < kNumberBytes)
                t.push_back(static_cast<char>(s.at()));
            else
                tooLong = true;
            s.skip();
        };
        const auto digit = [&] { return s.more() && s.at() >= '0' && s.at() <= '9'; };
        if (s.more() && s.at() == '-')
            take();
        if (s.more() && s.at() == '0')
            take();
        else
            while (digit())
                take();
        if (s.more() && s.at() == '.') {
            take();
            while (digit())
                take();
        }
        if (s.more() && (s.at() == 'e' || s.at() == 'E')) {
            take();
            if (s.more() && (s.at() == '-' || s.at() == '+'))
                take();
            while (digit())
                take();
        }
        if (!s.more() || t.empty())
            return false;
        if (tooLong) {
            m_undecided = true;
            return false;
        }
        v.type = Value::number;
        // A plain integer of up to 18 digits is what it says; anything else is read by the decoder.
        const size_t sign = t[0] == '-' ? 1 : 0;
        const size_t digits = t.size() - sign;
        if (digits >= 1 && digits <= 18 && (t[sign] != '0' || digits == 1) &&
            std::all_of(t.begin() + static_cast<std::ptrdiff_t>(sign), t.end(),
                        [](char c) { return c >= '0' && c <= '9'; })) {
            qint64 n = 0;
            for (size_t k = sign; k < t.size(); ++k)
                n = n * 10 + (t[k] - '0');
            v.integral = true;
            v.integer = sign ? -n : n;
            return true;
        }
        QJsonParseError error;
        const QJsonDocument doc =
            QJsonDocument::fromJson("[" + QByteArray(t.data(), static_cast<qsizetype>(t.size())) + "]", &error);
        if (error.error != QJsonParseError::NoError)
            return false;
        const QJsonValue value = doc.array().at(0);
        v.integral = value.isDouble() && value.toInteger(0) == value.toInteger(1);
        v.integer = value.toInteger(0);
        return true;
    }

    bool literal(const char* rest, size_t need) {
        s.skip();
        if (!s.has(need))
            return false;
        for (size_t k = 0; rest[k]; ++k)
            if (s.at(k) != static_cast<unsigned char>(rest[k]))
                return false;
        s.skip(std::strlen(rest));
        return true;
    }

    // Any value; its text, when it is a string, goes to `sink`. `level` is the nesting level of
    // the container the value stands in.
    template <typename Sink>
    bool value(Value& v, Sink& sink, int level) {
        switch (s.at()) {
        case 'n': v.type = Value::null; return literal("ull", 4);
        case 't': v.type = Value::boolean; return literal("rue", 4);
        case 'f': v.type = Value::boolean; return literal("alse", 5);
        case '"':
            v.type = Value::string;
            s.skip();
            return string(sink);
        case '[':
            v.type = Value::array;
            s.skip();
            return array(level + 1);
        case '{':
            v.type = Value::object;
            s.skip();
            return object(level + 1);
        case ',':
        case '}':
        case ']': return false;
        default: return number(v);
        }
    }
    bool skipValue(int level) {
        Value v;
        SkipText skip;
        return value(v, skip, level);
    }

    // The members of an object after its opening brace, each handed to `member` after its colon
    // and the blanks behind it.
    template <typename OnMember>
    bool members(OnMember&& member) {
        char t = nextToken();
        while (t == '"') {
            Name key;
            if (!string(key) || nextToken() != ':' || !ws() || !member(key))
                return false;
            t = nextToken();
            if (t != ',')
                break;
            t = nextToken();
            if (t == '}')
                return false;
        }
        return t == '}';
    }
    // The elements of an array after its opening bracket, each handed to `element` at its first byte.
    template <typename OnElement>
    bool elements(OnElement&& element) {
        if (!ws())
            return false;
        if (s.at() == ']') {
            s.skip();
            return true;
        }
        while (true) {
            if (!ws() || !element())
                return false;
            const char t = nextToken();
            if (t == ']')
                return true;
            if (t != ',')
                return false;
        }
    }
    bool object(int level) {
        return level <= kNestingLimit && members([&](const Name&) { return skipValue(level); });
    }
    bool array(int level) {
        return level <= kNestingLimit && elements([&] { return skipValue(level); });
    }

    // A member whose value is a string: its state, and its text in `out` when there is one.
    bool text(Member& state, QString* out, qsizetype limit, int level) {
        Value v;
        TextValue t(limit);
        if (!value(v, t, level))
            return false;
        const bool ok = v.type == Value::string && !t.over;
        state = ok ? Member::ok : Member::bad;
        if (ok && out)
            *out = std::move(t.text);
        return true;
    }
    // A member whose value is an integer: its state, and the integer in `out`.
    bool integer(Member& state, qint64* out, int level) {
        Value v;
        SkipText skip;
        if (!value(v, skip, level))
            return false;
        state = v.type == Value::number && v.integral ? Member::ok : Member::bad;
        if (out)
            *out = v.integer;
        return true;
    }
    // A member whose value is the name of a case of E: its state, and that case in `found`.
    template <typename E>
    bool name(Member& state, std::optional<E>& found, int level) {
        Value v;
        Name t;
        if (!value(v, t, level))
            return false;
        found = v.type == Value::string ? t.as<E>() : std::nullopt;
        state = found ? Member::ok : Member::bad;
        return true;
    }

    bool topObject() {
        return members([&](const Name& key) {
            switch (static_cast<Field>(key.in(kFieldKeys))) {
            case fId: {
                QString id;
                if (!text(m_fields[fId], &id, m_id.size(), 1))
                    return false;
                if (id != m_id)
                    m_fields[fId] = Member::bad; // a copied or renamed file must not stand for another
                return true;
            }
            case fCwd: return text(m_fields[fCwd], &m_header.projectCwd, std::numeric_limits<qsizetype>::max(), 1);
            case fName: return text(m_fields[fName], &m_header.projectName, std::numeric_limits<qsizetype>::max(), 1);
            case fTitle: return text(m_fields[fTitle], &m_header.title, std::numeric_limits<qsizetype>::max(), 1);
            case fMode: {
                std::optional<Mode> mode;
                if (!name(m_fields[fMode], mode, 1))
                    return false;
                if (mode)
                    m_header.mode = *mode;
                return true;
            }
            case fCreated: return integer(m_fields[fCreated], &m_header.createdAt, 1);
            case fUpdated: return integer(m_fields[fUpdated], &m_header.updatedAt, 1);
            // The stored count must be an integer; the messages themselves are counted.
            case fCount: return integer(m_fields[fCount], nullptr, 1);
            case fMessages:
                if (s.at() != '[') {
                    m_fields[fMessages] = Member::bad;
                    return skipValue(1);
                }
                s.skip();
                return messages();
            case fieldCount: break; // a member the conversation does not read
            }
            return skipValue(1);
        });
    }

    // The messages array after its bracket (level 2).
    bool messages() {
        m_matches.clear();
        qint64 count = 0;
        bool good = true;
        const bool parsed = elements([&] {
            const qint64 index = count++;
            if (s.at() != '{') {
                good = false;
                return skipValue(2);
            }
            bool valid = false;
            if (!message(index, valid))
                return false;
            good = good && valid;
            return true;
        });
        m_fields[fMessages] = good ? Member::ok : Member::bad;
        m_header.messages = count;
        return parsed;
    }

    // One message object at its opening brace (level 3).
    bool message(qint64 index, bool& valid) {
        Member m[messageFieldCount] = {};
        bool system = false, holds = false;
        qint64 ts = 0;
        const qint64 begin = s.offset();
        s.skip();
        const bool parsed = members([&](const Name& key) {
            Value v;
            SkipText skip;
            const auto field = static_cast<MessageField>(key.in(kMessageKeys));
            switch (field) {
            case mText: {
                if (s.at() != '"') {
                    m[mText] = Member::bad;
                    return skipValue(3);
                }
                s.skip();
                const qint64 textBegin = s.offset();
                bool ok = false;
                if (m_matcher) {
                    m_matcher->start();
                    ok = string(*m_matcher);
                    holds = ok && m_matcher->holds(s, m_fd, textBegin, s.offset() - 1);
                } else {
                    ok = string(skip);
                }
                m[mText] = Member::ok;
                return ok;
            }
            case mRole: {
                std::optional<Role> role;
                if (!name(m[mRole], role, 3))
                    return false;
                system = role == Role::system;
                return true;
            }
            case mKind: {
                std::optional<MsgKind> kind;
                return name(m[mKind], kind, 3);
            }
            case mLane: {
                std::optional<AgentKind> lane;
                return name(m[mLane], lane, 3);
            }
            case mId:
            case mAgent:
                if (!value(v, skip, 3))
                    return false;
                m[field] = v.type == Value::string                      ? Member::ok
                           : (field == mAgent && v.type == Value::null) ? Member::missing
                                                                        : Member::bad;
                return true;
            case mN: return integer(m[mN], nullptr, 3);
            case mTs: return integer(m[mTs], &ts, 3);
            case mPending:
                if (!value(v, skip, 3))
                    return false;
                m[mPending] = v.type == Value::boolean ? Member::ok
                              : v.type == Value::null  ? Member::missing
                                                       : Member::bad;
                return true;
            case messageFieldCount: break; // a member the message does not read
            }
            return skipValue(3);
        });
        if (!parsed)
            return false;
        valid = m[mAgent] != Member::bad && m[mPending] != Member::bad;
        for (const int k : {mId, mN, mRole, mKind, mText, mTs, mLane})
            valid = valid && m[k] == Member::ok;
        if (valid && holds && !system) {
            m_matches.push_back({ts, index, begin, s.offset()});
            if (m_matches.size() >= static_cast<size_t>(2 * m_keep + 64))
                keepNewest();
        }
        return true;
    }

    // Drops all but the newest `keep` matches (among equal times the earlier message stays).
    void keepNewest() {
        if (m_matches.size() <= static_cast<size_t>(m_keep))
            return;
        const auto newer = [](const auto& a, const auto& b) { return a.ts != b.ts ? a.ts > b.ts : a.index < b.index; };
        std::nth_element(m_matches.begin(), m_matches.begin() + m_keep, m_matches.end(), newer);
        m_matches.resize(static_cast<size_t>(m_keep));
    }

    Stream& s;
    int m_fd;
    const QString& m_id;
    TextMatcher* m_matcher;
    qsizetype m_keep;
    ConversationReader::Header& m_header;
    std::vector<ConversationReader::Match>& m_matches;
    Member m_fields[fieldCount] = {};
    std::string m_number;
    bool m_undecided = false;
};

} // namespace

void ConversationReader::setQuery(const QString& lowerQuery, qsizetype keep) {
    m_query = lowerQuery;
    m_keep = lowerQuery.isEmpty() ? 0 : keep;
}

ConversationReader::Outcome ConversationReader::read(int fd, const QString& id, size_t bufferBytes) {
    thread_local std::vector<unsigned char> buffer;
    buffer.resize(std::max<size_t>(bufferBytes, 16));
    m_header = Header{};
    m_header.id = id;
    m_matches.clear();
    Stream stream(fd, buffer.data(), buffer.size());
    std::optional<TextMatcher> matcher;
    if (m_keep > 0) {
        matcher.emplace();
        matcher->setQuery(m_query, buffer.size(), nullptr);
    }
    const Outcome outcome = Parser(stream, fd, id, matcher ? &*matcher : nullptr, m_keep, m_header, m_matches).run();
    if (outcome != Outcome::readable)
        m_matches.clear();
    return outcome;
}

ConversationReader::Outcome ConversationReader::read(const char* data, size_t size, const QString& id,
                                                     const std::vector<uint32_t>* rawHits) {
    m_header = Header{};
    m_header.id = id;
    m_matches.clear();
    Stream stream(reinterpret_cast<const unsigned char*>(data), size);
    std::optional<TextMatcher> matcher;
    if (m_keep > 0) {
        matcher.emplace();
        matcher->setQuery(m_query, size, rawHits);
    }
    const Outcome outcome = Parser(stream, -1, id, matcher ? &*matcher : nullptr, m_keep, m_header, m_matches).run();
    if (outcome != Outcome::readable)
        m_matches.clear();
    return outcome;
}

SafeFs::Fd openStored(int folder, const QString& id, struct stat& st) {
    if (!HistoryStore::isValidId(id))
        return {};
    const QByteArray name = (id + QStringLiteral(".json")).toUtf8();
    SafeFs::Fd fd(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return fd;
}

std::optional<Session> readStored(const QString& dir, const QString& id) {
    if (!HistoryStore::isValidId(id))
        return std::nullopt;
    const std::optional<QByteArray> bytes = SafeFs::readBeneath(dir, {id + QStringLiteral(".json")});
    if (!bytes)
        return std::nullopt;
    const std::optional<QJsonObject> object = jsonObject(*bytes);
    if (!object)
        return std::nullopt;
    std::optional<Session> s = fromJson<Session>(*object);
    // A copied or renamed file must not stand for another conversation.
    if (!s || s->id != id)
        return std::nullopt;
    return s;
}

} // namespace tv::HistoryScan
