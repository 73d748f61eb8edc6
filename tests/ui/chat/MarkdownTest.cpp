// The inline Markdown of message bubbles: what becomes markup, what stays literal, and that
// model text can never smuggle markup or a file address into the bubble.

#include "InlineMarkdown.h"

#include <QTextDocument>
#include <QTextBlock>
#include <QTextFragment>

#include <gtest/gtest.h>

using namespace tv;
using namespace tv::ui;

namespace {

struct Case {
    const char* name;
    QString in;
    QString html;
};

class MarkdownTable : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(MarkdownTable, Converts) {
    EXPECT_EQ(inlineMarkdownHtml(GetParam().in), GetParam().html);
}

INSTANTIATE_TEST_SUITE_P(
    Inline, MarkdownTable,
    ::testing::Values(
        Case{"plain", "just words, nothing else", "just words, nothing else"},
        Case{"strong", "a **b** c __d__", "a <b>b</b> c <b>d</b>"},
        Case{"emphasis", "*em* and _em_", "<i>em</i> and <i>em</i>"},
        Case{"strongAndEmphasis", "***both***", "<b><i>both</i></b>"},
        Case{"nested", "**bold *em* bold**", "<b>bold <i>em</i> bold</b>"},
        Case{"emphasisAroundStrong", "*a **b** c*", "<i>a <b>b</b> c</i>"},
        Case{"strike", "~~gone~~ ~single~", "<s>gone</s> ~single~"},
        Case{"code", "`code *x*` after", "<code>code *x*</code> after"},
        Case{"codeWithBacktick", "``a ` b``", "<code>a ` b</code>"},
        Case{"codeEscapesMarkup", "`<b>&</b>`", "<code>&lt;b&gt;&amp;&lt;/b&gt;</code>"},
        Case{"unclosedCode", "`unclosed **x**", "`unclosed <b>x</b>"},
        Case{"unbalancedStrong", "**unbalanced", "**unbalanced"},
        Case{"unbalancedMixed", "**a* b", "**a* b"},
        Case{"spacedStars", "2 * 3 * 4", "2 * 3 * 4"},
        Case{"intrawordUnderscore", "snake_case_name and __init__ x", "snake_case_name and <b>init</b> x"},
        Case{"backslashEscapes", "\\*not em\\* \\_x\\_", "*not em* _x_"},
        Case{"blockSyntaxLiteral", "# Heading\n- item\n1. one\n> quote", "# Heading\n- item\n1. one\n&gt; quote"},
        Case{"whitespaceKept", "a\n\n  b  \tc\n", "a\n\n  b  \tc\n"},
        Case{"link", "[site](https://example.com/a?b=1&c=2)",
             "<a href=\"https://example.com/a?b=1&amp;c=2\">site</a>"},
        Case{"mailto", "[mail](mailto:a@b.org)", "<a href=\"mailto:a@b.org\">mail</a>"},
        Case{"linkLabelMarkup", "[a **b**](http://x.org)", "<a href=\"http://x.org\">a <b>b</b></a>"},
        Case{"linkInStrong", "**[x](http://a.org)**", "<b><a href=\"http://a.org\">x</a></b>"},
        Case{"autolink", "see <https://a.org/c>.", "see <a href=\"https://a.org/c\">https://a.org/c</a>."},
        Case{"fileLinkLiteral", "[x](file:///etc/passwd)", "[x](file:///etc/passwd)"},
        Case{"scriptLinkLiteral", "[x](javascript:alert(1))", "[x](javascript:alert(1))"},
        Case{"fileAutolinkLiteral", "<file:///etc/passwd>", "&lt;file:///etc/passwd&gt;"},
        Case{"hostlessHttpLiteral", "[x](http:foo)", "[x](http:foo)"},
        Case{"quoteInAddress", "[x](https://a.org/\"onmouseover=\"y)",
             "[x](https://a.org/&quot;onmouseover=&quot;y)"},
        Case{"htmlEscaped", "<b>bold</b> <img src=\"file:///x.png\"> & 'q'",
             "&lt;b&gt;bold&lt;/b&gt; &lt;img src=&quot;file:///x.png&quot;&gt; &amp; &#39;q&#39;"},
        Case{"anchorEscaped", "<a href=\"javascript:x\">click</a>",
             "&lt;a href=&quot;javascript:x&quot;&gt;click&lt;/a&gt;"},
        Case{"nonAscii", "中文 **粗体** 👍🏽 e\u0301", "中文 <b>粗体</b> 👍🏽 e\u0301"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// What a person sees in the bubble: the rendered document's characters are the text's own for
// text without markers, whitespace and line breaks included, and HTML arrives as text.
TEST(RenderMarkdown, DocumentShowsTextWithoutMarkersUnchanged) {
    const QList<QString> texts{
        QStringLiteral("one line"),
        QStringLiteral("a\nb\n\nc"),
        QStringLiteral("\nstarts with a break"),
        QStringLiteral("ends with a break\n"),
        QStringLiteral("  two leading, three trailing   "),
        QStringLiteral("tab\there   and  runs"),
        QStringLiteral("<b>not bold</b> <img src=\"file:///etc/hostname\"> &amp;"),
        QStringLiteral("中文，emoji 👍🏽 and e\u0301"),
        QStringLiteral("# heading\n- list\n1. item"),
    };
    for (const QString& text : texts) {
        QTextDocument doc;
        doc.setHtml(renderMarkdown(text));
        EXPECT_EQ(doc.toPlainText(), text) << text.toStdString();
    }
}

TEST(RenderMarkdown, MarkersBecomeFormatsAndLinksKeepTheirAddress) {
    QTextDocument doc;
    doc.setHtml(renderMarkdown(QStringLiteral("x **b** *i* `c` [l](https://a.org)")));
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("x b i c l"));
    bool bold = false, italic = false, mono = false, anchor = false;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat fmt = f.charFormat();
            if (f.text() == QLatin1String("b"))
                bold = fmt.fontWeight() >= QFont::Bold;
            if (f.text() == QLatin1String("i"))
                italic = fmt.fontItalic();
            if (f.text() == QLatin1String("c"))
                mono = fmt.fontFixedPitch() || fmt.fontFamilies().toStringList().join(',').contains(QLatin1String("mono"), Qt::CaseInsensitive) ||
                       fmt.fontFamilies().toStringList().join(',').contains(QLatin1String("Courier"), Qt::CaseInsensitive);
            if (f.text() == QLatin1String("l"))
                anchor = fmt.isAnchor() && fmt.anchorHref() == QLatin1String("https://a.org");
        }
    }
    EXPECT_TRUE(bold);
    EXPECT_TRUE(italic);
    EXPECT_TRUE(mono);
    EXPECT_TRUE(anchor);
}

TEST(RenderMarkdown, OnlyWebAndMailAddressesOpen) {
    struct Row {
        const char* url;
        bool opens;
    };
    const Row rows[] = {{"https://a.org/x", true}, {"http://a.org", true},     {"HTTPS://A.ORG", true},
                        {"mailto:a@b.org", true},  {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
                        {"data:text/html,x", false}, {"ftp://a.org", false},   {"http:nohost", false},
                        {"mailto:", false},        {"", false}};
    for (const Row& r : rows)
        EXPECT_EQ(isOpenableLink(QUrl(QString::fromUtf8(r.url))), r.opens) << r.url;
}
