/*
 * Tests DiffLine::compute, which turns two optional texts into a list of context, deletion,
 * addition and gap lines. A table of cases renders each result as "kind text" strings and compares
 * the whole list. Other tests check the marker added at the size cap, that scripts rebuild both
 * inputs with the fewest edits on random and large inputs, and that every computed line gets its
 * own id. The reference minimum comes from a separate longest-common-subsequence count, so the
 * check does not depend on how compute finds its script.
 */
#include "DiffLine.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <vector>

using namespace tv;
using Kind = DiffLine::Kind;

namespace {

// "ctx a", "del b", "add c", "gap ⋯ 7 unchanged lines".
QStringList render(const QList<DiffLine>& lines) {
    QStringList out;
    for (const DiffLine& l : lines)
        out << toString(l.kind) + " " + l.text;
    return out;
}

// Builds prefix+from through prefix+to, joined by line feeds with none after the last line, so
// numbered(1, 3) is "l1\nl2\nl3". When from > to the result is an empty string.
QString numbered(int from, int to, const QString& prefix = "l") {
    QStringList l;
    for (int i = from; i <= to; ++i)
        l << prefix + QString::number(i);
    return l.join('\n');
}

QStringList repeat(const QString& line, int n) {
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << line;
    return out;
}

// One table row. An absent optional stands for a missing file and differs from an empty string.
// The rows show that context is the number of unchanged lines kept on each side of a change, and
// cap is the most lines kept before cutting.
struct DiffCase {
    const char* name;
    std::optional<QString> before, after;
    int context, cap;
    QStringList expected;
    Lang lang = Lang::en;
};

// Dynamic programming from the back: t[i][j] is the LCS length of a[i..] and b[j..]. The extra
// last row and column stay zero for empty suffixes. Example: a = {x,y}, b = {y} gives t[1][0] = 1
// and t[0][0] = max(1, 0) = 1. It uses (|a|+1)(|b|+1) ints.
int lcsLength(const QStringList& a, const QStringList& b) {
    std::vector<std::vector<int>> t(static_cast<size_t>(a.size() + 1),
                                    std::vector<int>(static_cast<size_t>(b.size() + 1), 0));
    for (qsizetype i = a.size() - 1; i >= 0; --i)
        for (qsizetype j = b.size() - 1; j >= 0; --j)
            t[i][j] = a[i] == b[j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
    return t[0][0];
}

// An empty text counts as no lines, whereas split would give one empty line. Any other text splits
// at every line feed, so a trailing line feed yields an empty last line, as the table's
// trailing-line-feed case expects.
QStringList linesOf(const QString& s) { return s.isEmpty() ? QStringList{} : s.split('\n'); }

// Checks that the script rebuilds both texts and is as short as possible.
void expectShortestScript(const QString& before, const QString& after, bool shortest = true) {
    // A context and cap of 2^30 leave every line unfolded and uncut, so no gap line may appear.
    const auto lines = DiffLine::compute(before, after, Lang::en, 1 << 30, 1 << 30);
    QStringList rebuiltOld, rebuiltNew;
    int edits = 0;
    for (const DiffLine& l : lines) {
        ASSERT_NE(l.kind, Kind::gap);
        // Every non-addition line belongs to the old text and every non-deletion line to the new
        // one. Rebuilding both in order proves the script is a valid edit of before into after.
        if (l.kind != Kind::add)
            rebuiltOld << l.text;
        if (l.kind != Kind::del)
            rebuiltNew << l.text;
        if (l.kind != Kind::ctx)
            ++edits;
    }
    const QStringList a = linesOf(before), b = linesOf(after);
    EXPECT_EQ(rebuiltOld, a);
    EXPECT_EQ(rebuiltNew, b);
    if (shortest) {
        // A minimal line script leaves exactly one LCS unchanged, so it has |a| + |b| − 2·LCS
        // edits. Example: {a,b} against {b,c} has LCS 1 and needs 2 edits.
        EXPECT_EQ(edits, a.size() + b.size() - 2 * lcsLength(a, b));
    }
}

} // namespace

TEST(LineDiff, FoldingAndCapTable) {
    QString line11 = numbered(1, 21);
    line11.replace("l11\n", "eleven\n");
    // One insertion sits on each side of six or seven unchanged lines. With context 3, six lines
    // are fully covered by l1..l3 and l4..l6. With seven, l1..l3 and l5..l7 show and l4 folds into
    // a gap of one.
    QStringList sixBetween = linesOf(numbered(1, 6));
    sixBetween.prepend("new1");
    sixBetween.append("new2");
    QStringList sevenBetween = linesOf(numbered(1, 7));
    sevenBetween.prepend("new1");
    sevenBetween.append("new2");

    // Over the cap of 600, only a result with both texts present (even if empty) gets the marker.
    // When either side is absent the result is cut silently.
    QStringList adds600 = repeat("add x", 600);
    QStringList adds600Marked = adds600;
    adds600Marked << "gap …diff too large, truncated";

    // In the trailing-line-feed row, context 0 folds the unchanged "a" and the unchanged empty
    // last line into one-line gaps around the addition. In the CRLF row, splitting at line feeds
    // keeps each carriage return, and the empty last line renders as "ctx ".
    const QList<DiffCase> cases = {
        {"one replaced line in 21",
         numbered(1, 21),
         line11,
         3,
         600,
         {"gap ⋯ 7 unchanged lines", "ctx l8", "ctx l9", "ctx l10", "del l11", "add eleven", "ctx l12", "ctx l13",
          "ctx l14", "gap ⋯ 7 unchanged lines"}},
        {"same in Chinese",
         numbered(1, 21),
         line11,
         3,
         600,
         {"gap ⋯ 7 行未改动", "ctx l8", "ctx l9", "ctx l10", "del l11", "add eleven", "ctx l12", "ctx l13", "ctx l14",
          "gap ⋯ 7 行未改动"},
         Lang::zh},
        {"six unchanged lines between two insertions all show",
         numbered(1, 6),
         sixBetween.join('\n'),
         3,
         600,
         {"add new1", "ctx l1", "ctx l2", "ctx l3", "ctx l4", "ctx l5", "ctx l6", "add new2"}},
        {"seven unchanged lines leave a gap of one",
         numbered(1, 7),
         sevenBetween.join('\n'),
         3,
         600,
         {"add new1", "ctx l1", "ctx l2", "ctx l3", "gap ⋯ 1 unchanged lines", "ctx l5", "ctx l6", "ctx l7",
          "add new2"}},
        {"identical texts", numbered(1, 50), numbered(1, 50), 3, 600, {"gap ⋯ 50 unchanged lines"}},
        {"removed lines come before inserted ones",
         "a\nb\nc\nd",
         "a\nX\nY\nd",
         1,
         600,
         {"ctx a", "del b", "del c", "add X", "add Y", "ctx d"}},
        {"trailing line feed is an empty last line",
         "a\n",
         "a\nb\n",
         0,
         600,
         {"gap ⋯ 1 unchanged lines", "add b", "gap ⋯ 1 unchanged lines"}},
        {"CRLF keeps the carriage return",
         "a\r\nb\r\n",
         "a\r\nc\r\n",
         5,
         600,
         {"ctx a\r", "del b\r", "add c\r", "ctx "}},
        {"added file is cut without marker", std::nullopt, numbered(1, 1000), 3, 2, {"add l1", "add l2"}},
        {"deleted file is cut without marker", numbered(1, 1000), std::nullopt, 3, 2, {"del l1", "del l2"}},
        {"both absent", std::nullopt, std::nullopt, 3, 600, {}},
        {"empty before goes through the cap", "", repeat("x", 601).join('\n'), 3, 600, adds600Marked},
        {"absent before is never marked", std::nullopt, repeat("x", 601).join('\n'), 3, 600, adds600},
        {"exactly the cap is whole", "", repeat("x", 600).join('\n'), 3, 600, adds600},
        {"empty texts", "", "", 3, 600, {}},
    };
    for (const DiffCase& c : cases) {
        // One EXPECT covers every row, so the trace labels a failure with the row's name.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render(DiffLine::compute(c.before, c.after, c.lang, c.context, c.cap)), c.expected);
    }
}

// l600 becomes "last": 599 unchanged lines plus one deletion and one addition make 601, one over
// the cap. The result is 601 lines ending in the marker.
TEST(LineDiff, MergedListOverTheCapEndsInTheMarker) {
    // 601 merged lines: one changed line among 600 unchanged ones, with context wide enough to keep all.
    const QString before = numbered(1, 600);
    const QString after = numbered(1, 599) + "\nlast";
    const auto lines = DiffLine::compute(before, after, Lang::zh, 1000, 600);
    ASSERT_EQ(lines.size(), 601);
    EXPECT_EQ(lines.last().kind, Kind::gap);
    EXPECT_EQ(lines.last().text, "…改动过大，已截断");
    // Only dropping l600 gives 599 unchanged lines plus one deletion, exactly 600, so nothing is
    // cut.
    EXPECT_EQ(DiffLine::compute(before, numbered(1, 599), Lang::zh, 1000, 600).size(), 600);
}

TEST(LineDiff, ScriptsAreShortestOnRandomInputs) {
    QRandomGenerator rng(12345);
    // There are 400 seeded rounds of 0 to 13 lines, each drawn from four letters, so repeated
    // lines and ties between equally long LCS choices are common. The fixed seed and the traced
    // texts keep failures reproducible.
    for (int round = 0; round < 400; ++round) {
        auto make = [&] {
            QStringList l;
            const int n = static_cast<int>(rng.bounded(14));
            for (int i = 0; i < n; ++i)
                l << QString(QChar('a' + static_cast<char>(rng.bounded(4))));
            return l.join('\n');
        };
        const QString a = make(), b = make();
        SCOPED_TRACE((a + " | " + b).toStdString());
        expectShortestScript(a, b);
    }
}

TEST(LineDiff, LargeInputsStayBounded) {
    // Two unrelated 40,000-line files and a repetitive rewrite where every line occurs on both
    // sides: the script stays valid and is cut at the cap (what these cost is a bench row).
    QStringList a, b, c, d;
    for (int i = 0; i < 40000; ++i) {
        a << QStringLiteral("old %1").arg(i);
        b << QStringLiteral("new %1").arg(i);
    }
    QRandomGenerator rng(7);
    for (int i = 0; i < 6000; ++i) {
        c << QStringList{"{", "}", "", "  return;"}[static_cast<int>(rng.bounded(4))];
        d << QStringList{"{", "}", "", "  return;"}[static_cast<int>(rng.bounded(4))];
    }
    // The two files share no line, so 40,000 deletions and 40,000 additions form a single change.
    // With cap 600 the result is 601 lines, and deletions come first.
    const auto unrelated = DiffLine::compute(a.join('\n'), b.join('\n'), Lang::en, 3, 600);
    EXPECT_EQ(unrelated.size(), 601);
    EXPECT_EQ(unrelated.first().kind, Kind::del);
    // shortest = false skips lcsLength, whose table for 6000 by 6000 lines would hold about 36
    // million ints. Only the rebuild of both texts is checked.
    expectShortestScript(c.join('\n'), d.join('\n'), false);
}

TEST(LineDiff, EveryLineGetsAFreshId) {
    const QString before = numbered(1, 30), after = numbered(1, 30).replace("l15", "x");
    // Two calls on the same inputs render identically, yet no id repeats within or across them. So
    // an id is not derived from a line's content or position.
    const auto one = DiffLine::compute(before, after, Lang::en, 3, 600);
    const auto two = DiffLine::compute(before, after, Lang::en, 3, 600);
    QSet<QUuid> ids;
    for (const auto& l : one + two)
        ids.insert(l.id);
    EXPECT_EQ(ids.size(), one.size() + two.size());
    EXPECT_EQ(render(one), render(two));
}
