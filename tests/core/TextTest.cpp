#include "ProviderError.h"
#include "Text.h"

#include <gtest/gtest.h>

using namespace tv;

TEST(Text, TrimmedTrailing) {
    struct Row { QString in, out; };
    const Row rows[] = {
        {"abc \n\t", "abc"},
        {"  a", "  a"},
        {" \n", ""},
        {QString::fromUtf8("x\u00a0\u3000"), "x"},
        {"", ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(trimmedTrailing(r.in), r.out) << r.in.toStdString();
}

TEST(Text, GraphemesCountAsOneCharacter) {
    const QString family = QString::fromUtf8("👨‍👩‍👧");
    const QString text = family + QStringLiteral("ab") + QString::fromUtf8("é");
    EXPECT_EQ(graphemeCount(text), 4);
    EXPECT_EQ(graphemePrefix(text, 1), family);
    EXPECT_EQ(graphemePrefix(text, 10), text);
    EXPECT_EQ(graphemeSuffix(text, 2), QStringLiteral("b") + QString::fromUtf8("é"));
}

TEST(Text, Utf8PrefixDropsOnlyTheIncompleteTail) {
    const QByteArray zh = QString::fromUtf8("中文").toUtf8(); // 6 bytes
    EXPECT_EQ(utf8Prefix(zh, 6), zh);
    EXPECT_EQ(utf8Prefix(zh, 5), zh.left(3));
    EXPECT_EQ(utf8Prefix(zh, 4), zh.left(3));
    EXPECT_EQ(utf8Prefix(zh, 3), zh.left(3));
    EXPECT_EQ(utf8Prefix("abcdef", 4), QByteArray("abcd"));
}

TEST(ProviderErrorText, UserTexts) {
    EXPECT_EQ(ProviderError::missingKey(Backend::deepseek).userText(), QString::fromUtf8("请先在设置里填写 DeepSeek 的 API Key。"));
    EXPECT_EQ(ProviderError::http(401, "").userText(), QString::fromUtf8("请求失败（HTTP 401）"));
    EXPECT_EQ(ProviderError::http(400, QString(400, 'x')).userText(),
              QString::fromUtf8("请求失败（HTTP 400）：") + QString(300, 'x'));
    EXPECT_EQ(ProviderError::transient("HTTP 503").userText(), QString::fromUtf8("网络连接被中断：HTTP 503"));
    EXPECT_EQ(ProviderError::cancelled().userText(), QString::fromUtf8("已停止"));
    EXPECT_EQ(ProviderError::empty().userText(), QString::fromUtf8("模型返回为空"));
}
