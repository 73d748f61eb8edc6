/*
 * Checks the text helpers: trimming trailing whitespace, counting and cutting by grapheme, cutting
 * UTF-8 bytes at a character boundary, and wrapping text in a first-strong isolate. The isolation
 * test checks the returned string and also the bidi levels of a sentence built around it, so
 * controls inside the text cannot change the direction of the words outside. A last test pins the
 * exact Chinese texts that ProviderError shows the user.
 */
#include "Text.h"
#include "ProviderError.h"

#include <gtest/gtest.h>

#include "BidiLevels.h"

using namespace tv;
using tv::test::bidiLevels;

TEST(Text, TrimmedTrailing) {
    struct Row {
        QString in, out;
    };
    // No-break space and ideographic space count as trailing whitespace. Leading spaces are kept,
    // and empty input stays empty.
    const Row rows[] = {
        {"abc \n\t", "abc"}, {"  a", "  a"}, {" \n", ""}, {QString::fromUtf8("x\u00a0\u3000"), "x"}, {"", ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(trimmedTrailing(r.in), r.out) << r.in.toStdString();
}

TEST(Text, GraphemesCountAsOneCharacter) {
    // Several code points joined by zero-width joiners, counted as a single grapheme. With a, b
    // and é the count is 4.
    const QString family = QString::fromUtf8("👨‍👩‍👧");
    const QString text = family + QStringLiteral("ab") + QString::fromUtf8("é");
    EXPECT_EQ(graphemeCount(text), 4);
    EXPECT_EQ(graphemePrefix(text, 1), family);
    // A count past the end returns the whole text instead of failing.
    EXPECT_EQ(graphemePrefix(text, 10), text);
    EXPECT_EQ(graphemeSuffix(text, 2), QStringLiteral("b") + QString::fromUtf8("é"));
}

TEST(Text, Utf8PrefixDropsOnlyTheIncompleteTail) {
    // Two three-byte characters.
    const QByteArray zh = QString::fromUtf8("中文").toUtf8(); // 6 bytes
    EXPECT_EQ(utf8Prefix(zh, 6), zh);
    // Limits of 5 and 4 fall inside the second character, so only its first 3 bytes are kept. A
    // partial sequence is never returned.
    EXPECT_EQ(utf8Prefix(zh, 5), zh.left(3));
    EXPECT_EQ(utf8Prefix(zh, 4), zh.left(3));
    EXPECT_EQ(utf8Prefix(zh, 3), zh.left(3));
    EXPECT_EQ(utf8Prefix("abcdef", 4), QByteArray("abcd"));
}

TEST(Text, IsolatedTextKeepsItsDirectionAndControlsToItself) {
    // U+2068 is FIRST STRONG ISOLATE and U+2069 is POP DIRECTIONAL ISOLATE.
    const QChar fsi(0x2068), pdi(0x2069);
    struct Row {
        const char* name;
        QString in;
        QString out;
    };
    // Embeddings and overrides left open are kept, since the closing PDI ends them. Each isolate
    // left open gets a PDI of its own, and a PDI with nothing to close is removed. A line break
    // ends the paragraph, so the text after it, even empty text, is wrapped anew.
    const Row rows[] = {
        {"plain", QStringLiteral("v2 done"), fsi + QStringLiteral("v2 done") + pdi},
        {"empty", QString(), QString(fsi) + pdi},
        {"right-to-left override left open", QStringLiteral("ab\u202Ecd"), fsi + QStringLiteral("ab\u202Ecd") + pdi},
        {"right-to-left embedding left open", QStringLiteral("ab\u202Bcd"), fsi + QStringLiteral("ab\u202Bcd") + pdi},
        {"left-to-right isolate left open: closed", QStringLiteral("ab\u2066cd"),
         fsi + QStringLiteral("ab\u2066cd") + pdi + pdi},
        {"two isolates left open", QStringLiteral("\u2067a\u2068b"),
         fsi + QStringLiteral("\u2067a\u2068b") + pdi + pdi + pdi},
        {"a stray pop: dropped", QStringLiteral("ab\u2069\u202Ecd"), fsi + QStringLiteral("ab\u202Ecd") + pdi},
        {"a closed isolate stays", QStringLiteral("\u2067ab\u2069cd"), fsi + QStringLiteral("\u2067ab\u2069cd") + pdi},
        {"a line break: the next line isolated anew", QStringLiteral("ab\u2066\n\u202Ecd"),
         fsi + QStringLiteral("ab\u2066\n") + fsi + QStringLiteral("\u202Ecd") + pdi},
        {"ends in a line break", QStringLiteral("ab\r\n"), fsi + QStringLiteral("ab\r\n") + fsi + pdi},
        {"Hebrew", QStringLiteral("שלום 12"), fsi + QStringLiteral("שלום 12") + pdi},
    };
    const QString before = QStringLiteral("Back to “");
    const QString after = QStringLiteral("” now, 3 files.");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(isolated(r.in), r.out);
        // The words around it lay out left to right, at the paragraph's own level.
        const QString sentence = before + isolated(r.in) + after;
        const QList<int> levels = bidiLevels(sentence);
        ASSERT_EQ(levels.size(), sentence.size());
        // Level 0 is left to right, the paragraph's own level here.
        for (int i = 0; i < before.size(); ++i)
            EXPECT_EQ(levels[i], 0) << "before, at " << i;
        for (qsizetype i = sentence.size() - after.size(); i < sentence.size(); ++i)
            EXPECT_EQ(levels[i], 0) << "after, at " << i;
    }
}

// An empty detail drops the colon, and a 400-character detail is cut to 300 characters.
TEST(ProviderErrorText, UserTexts) {
    EXPECT_EQ(ProviderError::missingKey(Backend::deepseek).userText(),
              QString::fromUtf8("请先在设置里填写 DeepSeek 的 API Key。"));
    EXPECT_EQ(ProviderError::http(401, "").userText(), QString::fromUtf8("请求失败（HTTP 401）"));
    EXPECT_EQ(ProviderError::http(400, QString(400, 'x')).userText(),
              QString::fromUtf8("请求失败（HTTP 400）：") + QString(300, 'x'));
    EXPECT_EQ(ProviderError::transient("HTTP 503").userText(), QString::fromUtf8("网络连接被中断：HTTP 503"));
    EXPECT_EQ(ProviderError::cancelled().userText(), QString::fromUtf8("已停止"));
    EXPECT_EQ(ProviderError::empty().userText(), QString::fromUtf8("模型返回为空"));
}
