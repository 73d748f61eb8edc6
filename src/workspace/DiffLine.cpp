#include "DiffLine.h"

#include <QHash>
#include <QStringView>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tv {

namespace {

using Kind = DiffLine::Kind;

// A line before it is given an id: its kind and its text (a view into the input, or a marker).
struct Proto {
    Kind kind;
    QStringView text;
    qsizetype gapCount = -1; // for gap lines: the folded run's length; -1 for the truncation marker
};

// The working storage of a computation. It is kept per thread between calls: the lists of a
// large file are megabytes, and fresh memory costs a page fault per page on every call.
struct Scratch {
    std::vector<QStringView> oldLines, newLines, known;
    std::vector<char> keptOld, keptNew, keptA, keptB;
    std::vector<int> idOld, idNew, countOld, countNew, a, b, v1, v2, cover;
    std::vector<size_t> mapA, mapB;
    std::vector<std::pair<uint64_t, int>> table;
    std::vector<Proto> merged, folded;

    // Lets go of the storage after an unusually large file.
    void trim() {
        size_t bytes = 0;
        const auto add = [&bytes](const auto&... v) { ((bytes += v.capacity() * sizeof(v[0])), ...); };
        add(oldLines, newLines, known, keptOld, keptNew, keptA, keptB, idOld, idNew, countOld, countNew, a, b, v1, v2,
            cover, mapA, mapB, table, merged, folded);
        if (bytes > (size_t(32) << 20))
            *this = Scratch();
    }
};

void linesOf(const std::optional<QString>& text, std::vector<QStringView>& out) {
    out.clear();
    if (!text || text->isEmpty())
        return;
    const char16_t* data = reinterpret_cast<const char16_t*>(text->constData());
    const size_t n = static_cast<size_t>(text->size());
    size_t start = 0;
    const auto cut = [&](size_t nl) {
        out.push_back(QStringView(data + start, static_cast<qsizetype>(nl - start)));
        start = nl + 1;
    };
    size_t i = 0;
#if defined(__SSE2__)
    // Eight code units at a time: most of a text is not line feeds.
    const __m128i lf = _mm_set1_epi16('\n');
    for (; i + 8 <= n; i += 8) {
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), lf)));
        while (mask) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            cut(i + bit / 2);
            mask &= ~(3u << bit);
        }
    }
#endif
    for (; i < n; ++i)
        if (data[i] == u'\n')
            cut(i);
    out.push_back(QStringView(data + start, static_cast<qsizetype>(n - start)));
}

// A 64-bit hash of a line's code units, eight bytes at a time.
uint64_t hashLine(QStringView line) {
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    size_t bytes = static_cast<size_t>(line.size()) * 2;
    uint64_t h = 0x9E3779B97F4A7C15ull ^ bytes;
    const auto mix = [&h](uint64_t v) {
        h ^= v;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    };
    for (; bytes >= 8; bytes -= 8, p += 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        mix(v);
    }
    if (bytes) {
        uint64_t v = 0;
        std::memcpy(&v, p, bytes);
        mix(v);
    }
    h ^= h >> 29;
    h *= 0x94D049BB133111EBull;
    return h ^ (h >> 32);
}

// Gives equal lines equal numbers, 0, 1, 2, ... in order of first appearance (open addressing).
class LineIds {
public:
    // `table` and `lines` are the storage to use.
    LineIds(size_t lines, std::vector<std::pair<uint64_t, int>>& table, std::vector<QStringView>& known)
        : m_table(table), m_lines(known) {
        size_t capacity = 16;
        while (capacity < lines * 2)
            capacity *= 2;
        m_mask = capacity - 1;
        m_table.assign(capacity, {0, -1});
        m_lines.clear();
    }

    int idOf(QStringView line) {
        const uint64_t h = hashLine(line);
        for (size_t at = h & m_mask;; at = (at + 1) & m_mask) {
            auto& [hash, id] = m_table[at];
            if (id < 0) {
                hash = h;
                id = static_cast<int>(m_lines.size());
                m_lines.push_back(line);
                return id;
            }
            if (hash == h) {
                const QStringView known = m_lines[static_cast<size_t>(id)];
                if (known.size() == line.size() &&
                    std::memcmp(known.data(), line.data(), static_cast<size_t>(line.size()) * 2) == 0)
                    return id;
            }
        }
    }
    size_t size() const { return m_lines.size(); }

private:
    std::vector<std::pair<uint64_t, int>>& m_table;
    std::vector<QStringView>& m_lines;
    size_t m_mask = 0;
};

// Myers' O(ND) difference in linear space: the middle snake splits each problem in two.
// Lines are compared as interned integers. A pathological input spends a bounded amount of
// work; a sub-problem past the bound is shown as removed and inserted whole, which is still a
// valid script, only not the shortest.
class Myers {
public:
    Myers(const std::vector<int>& a, const std::vector<int>& b, std::vector<char>& keptA, std::vector<char>& keptB,
          std::vector<int>& v1, std::vector<int>& v2)
        : m_a(a), m_b(b), m_keptA(keptA), m_keptB(keptB), m_v1(v1), m_v2(v2) {}

    void run() { solve(0, static_cast<int>(m_a.size()), 0, static_cast<int>(m_b.size())); }

private:
    static constexpr long long kBudget = 200'000'000;

    void solve(int a0, int a1, int b0, int b1) {
        while (a0 < a1 && b0 < b1 && m_a[a0] == m_b[b0]) {
            m_keptA[a0++] = 1;
            m_keptB[b0++] = 1;
        }
        while (a0 < a1 && b0 < b1 && m_a[a1 - 1] == m_b[b1 - 1]) {
            m_keptA[--a1] = 1;
            m_keptB[--b1] = 1;
        }
        if (a0 == a1 || b0 == b1)
            return;
        int x = 0, y = 0;
        if (!bisect(a0, a1, b0, b1, x, y))
            return;
        solve(a0, a0 + x, b0, b0 + y);
        solve(a0 + x, a1, b0 + y, b1);
    }

    // Finds a point (x, y) on a shortest path through a[a0..a1) x b[b0..b1), relative to a0/b0.
    bool bisect(int a0, int a1, int b0, int b1, int& sx, int& sy) {
        const int n = a1 - a0, m = b1 - b0;
        const int* a = m_a.data() + a0;
        const int* b = m_b.data() + b0;
        const int maxD = (n + m + 1) / 2;
        const int off = maxD;
        const int len = 2 * maxD + 2;
        m_v1.assign(static_cast<size_t>(len), -1);
        m_v2.assign(static_cast<size_t>(len), -1);
        int* v1 = m_v1.data();
        int* v2 = m_v2.data();
        v1[off + 1] = 0;
        v2[off + 1] = 0;
        const int delta = n - m;
        const bool front = (delta % 2) != 0;
        int k1start = 0, k1end = 0, k2start = 0, k2end = 0;
        for (int d = 0; d < maxD; ++d) {
            if (m_spent > kBudget)
                return false;
            for (int k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
                const int k1o = off + k1;
                int x1 = (k1 == -d || (k1 != d && v1[k1o - 1] < v1[k1o + 1])) ? v1[k1o + 1] : v1[k1o - 1] + 1;
                int y1 = x1 - k1;
                const int snakeFrom = x1;
                while (x1 < n && y1 < m && a[x1] == b[y1]) {
                    ++x1;
                    ++y1;
                }
                m_spent += 1 + (x1 - snakeFrom);
                v1[k1o] = x1;
                if (x1 > n) {
                    k1end += 2;
                } else if (y1 > m) {
                    k1start += 2;
                } else if (front) {
                    const int k2o = off + delta - k1;
                    if (k2o >= 0 && k2o < len && v2[k2o] != -1 && x1 >= n - v2[k2o]) {
                        sx = x1;
                        sy = y1;
                        return true;
                    }
                }
            }
            for (int k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
                const int k2o = off + k2;
                int x2 = (k2 == -d || (k2 != d && v2[k2o - 1] < v2[k2o + 1])) ? v2[k2o + 1] : v2[k2o - 1] + 1;
                int y2 = x2 - k2;
                const int snakeFrom = x2;
                while (x2 < n && y2 < m && a[n - x2 - 1] == b[m - y2 - 1]) {
                    ++x2;
                    ++y2;
                }
                m_spent += 1 + (x2 - snakeFrom);
                v2[k2o] = x2;
                if (x2 > n) {
                    k2end += 2;
                } else if (y2 > m) {
                    k2start += 2;
                } else if (!front) {
                    const int k1o = off + delta - k2;
                    if (k1o >= 0 && k1o < len && v1[k1o] != -1) {
                        const int x1 = v1[k1o];
                        const int y1 = off + x1 - k1o;
                        if (x1 >= n - x2) {
                            sx = x1;
                            sy = y1;
                            return true;
                        }
                    }
                }
            }
        }
        return false;
    }

    const std::vector<int>& m_a;
    const std::vector<int>& m_b;
    std::vector<char>& m_keptA;
    std::vector<char>& m_keptB;
    std::vector<int>& m_v1;
    std::vector<int>& m_v2;
    long long m_spent = 0;
};

// Marks the old and new lines that a shortest edit script keeps.
void editScript(Scratch& w) {
    const std::vector<QStringView>& oldLines = w.oldLines;
    const std::vector<QStringView>& newLines = w.newLines;
    std::vector<char>& keptOld = w.keptOld;
    std::vector<char>& keptNew = w.keptNew;
    const size_t n = oldLines.size(), m = newLines.size();
    keptOld.assign(n, 0);
    keptNew.assign(m, 0);
    size_t pre = 0;
    while (pre < n && pre < m && oldLines[pre] == newLines[pre]) {
        keptOld[pre] = keptNew[pre] = 1;
        ++pre;
    }
    size_t suf = 0;
    while (suf < n - pre && suf < m - pre && oldLines[n - 1 - suf] == newLines[m - 1 - suf]) {
        keptOld[n - 1 - suf] = keptNew[m - 1 - suf] = 1;
        ++suf;
    }
    if (pre + suf == n || pre + suf == m)
        return;

    // Intern the middle lines; a line found on one side only can never be kept, so it is left
    // out of the search, which keeps rewrites of whole files cheap.
    LineIds ids((n - pre - suf) + (m - pre - suf), w.table, w.known);
    std::vector<int>& idOld = w.idOld;
    std::vector<int>& idNew = w.idNew;
    std::vector<int>& countOld = w.countOld;
    std::vector<int>& countNew = w.countNew;
    idOld.clear();
    idNew.clear();
    countOld.clear();
    countNew.clear();
    auto intern = [&](QStringView line, std::vector<int>& counts) {
        const int id = ids.idOf(line);
        if (static_cast<size_t>(id) == countOld.size()) {
            countOld.push_back(0);
            countNew.push_back(0);
        }
        ++counts[static_cast<size_t>(id)];
        return id;
    };
    idOld.reserve(n - pre - suf);
    idNew.reserve(m - pre - suf);
    for (size_t i = pre; i < n - suf; ++i)
        idOld.push_back(intern(oldLines[i], countOld));
    for (size_t j = pre; j < m - suf; ++j)
        idNew.push_back(intern(newLines[j], countNew));

    std::vector<int>& a = w.a;
    std::vector<int>& b = w.b;
    std::vector<size_t>& mapA = w.mapA;
    std::vector<size_t>& mapB = w.mapB;
    a.clear();
    b.clear();
    mapA.clear();
    mapB.clear();
    for (size_t i = 0; i < idOld.size(); ++i)
        if (countNew[static_cast<size_t>(idOld[i])] > 0) {
            a.push_back(idOld[i]);
            mapA.push_back(pre + i);
        }
    for (size_t j = 0; j < idNew.size(); ++j)
        if (countOld[static_cast<size_t>(idNew[j])] > 0) {
            b.push_back(idNew[j]);
            mapB.push_back(pre + j);
        }
    std::vector<char>& keptA = w.keptA;
    std::vector<char>& keptB = w.keptB;
    keptA.assign(a.size(), 0);
    keptB.assign(b.size(), 0);
    Myers(a, b, keptA, keptB, w.v1, w.v2).run();
    for (size_t i = 0; i < a.size(); ++i)
        if (keptA[i])
            keptOld[mapA[i]] = 1;
    for (size_t j = 0; j < b.size(); ++j)
        if (keptB[j])
            keptNew[mapB[j]] = 1;
}

// Folds every run of unchanged lines that lies outside all context windows into one gap line.
// Stops after `limit` lines: the rest would be cut anyway.
void collapse(const std::vector<Proto>& lines, int context, size_t limit, std::vector<int>& cover,
              std::vector<Proto>& out) {
    out.clear();
    if (lines.empty())
        return;
    const qsizetype n = static_cast<qsizetype>(lines.size());
    cover.assign(static_cast<size_t>(n) + 1, 0);
    for (qsizetype p = 0; p < n; ++p) {
        if (lines[static_cast<size_t>(p)].kind == Kind::ctx)
            continue;
        ++cover[static_cast<size_t>(std::max<qsizetype>(0, p - context))];
        --cover[static_cast<size_t>(std::min(p + context, n - 1) + 1)];
    }
    int depth = 0;
    qsizetype run = 0;
    for (qsizetype p = 0; p < n && out.size() < limit; ++p) {
        depth += cover[static_cast<size_t>(p)];
        if (depth > 0) {
            if (run > 0)
                out.push_back({Kind::gap, {}, run});
            run = 0;
            out.push_back(lines[static_cast<size_t>(p)]);
        } else {
            ++run;
        }
    }
    if (run > 0 && out.size() < limit)
        out.push_back({Kind::gap, {}, run});
}

void prefixCapped(std::vector<Proto>& lines, int cap) {
    if (static_cast<qsizetype>(lines.size()) <= cap)
        return;
    lines.resize(static_cast<size_t>(cap));
    lines.push_back({Kind::gap, {}, -1});
}

QList<DiffLine> materialise(const std::vector<Proto>& lines, Lang lang) {
    QList<DiffLine> out;
    out.reserve(static_cast<qsizetype>(lines.size()));
    for (const Proto& p : lines) {
        QString text;
        if (p.kind != Kind::gap)
            text = p.text.toString();
        else if (p.gapCount < 0)
            text = pick(lang, QStringLiteral("…改动过大，已截断"), QStringLiteral("…diff too large, truncated"));
        else
            text = pick(lang, QStringLiteral("⋯ %1 行未改动"), QStringLiteral("⋯ %1 unchanged lines")).arg(p.gapCount);
        out.push_back({QUuid::createUuid(), p.kind, text});
    }
    return out;
}

} // namespace

QList<DiffLine> DiffLine::compute(const std::optional<QString>& before, const std::optional<QString>& after, Lang lang,
                                  int context, int cap) {
    context = std::max(context, 0);
    cap = std::max(cap, 0);
    thread_local Scratch w;
    linesOf(before, w.oldLines);
    linesOf(after, w.newLines);
    const std::vector<QStringView>& oldLines = w.oldLines;
    const std::vector<QStringView>& newLines = w.newLines;

    // A file on one side only: its lines, cut, neither folded nor marked.
    if (!before || !after) {
        const Kind kind = !before ? Kind::add : Kind::del;
        const auto& lines = !before ? newLines : oldLines;
        std::vector<Proto> out;
        for (size_t i = 0; i < lines.size() && static_cast<qsizetype>(i) < cap; ++i)
            out.push_back({kind, lines[i]});
        w.trim();
        return materialise(out, lang);
    }

    editScript(w);
    const std::vector<char>& keptOld = w.keptOld;
    const std::vector<char>& keptNew = w.keptNew;

    // Removed lines of a changed block come first, then its inserted lines.
    std::vector<Proto>& merged = w.merged;
    merged.clear();
    merged.reserve(oldLines.size() + newLines.size());
    size_t cursor = 0;
    for (size_t i = 0; i < oldLines.size(); ++i) {
        if (!keptOld[i]) {
            merged.push_back({Kind::del, oldLines[i]});
            continue;
        }
        while (cursor < newLines.size() && !keptNew[cursor])
            merged.push_back({Kind::add, newLines[cursor++]});
        merged.push_back({Kind::ctx, oldLines[i]});
        ++cursor;
    }
    while (cursor < newLines.size())
        merged.push_back({Kind::add, newLines[cursor++]});

    // Folded only as far as the cap reaches; one line more tells that the marker is due.
    std::vector<Proto>& folded = w.folded;
    collapse(merged, context, static_cast<size_t>(cap) + 1, w.cover, folded);
    prefixCapped(folded, cap);
    QList<DiffLine> result = materialise(folded, lang);
    w.trim();
    return result;
}

size_t qHash(const DiffLine& line, size_t seed) {
    return qHashMulti(seed, line.id, static_cast<int>(line.kind), line.text);
}

} // namespace tv
