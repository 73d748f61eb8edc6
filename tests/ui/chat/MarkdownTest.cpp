// The inline Markdown of message bubbles: what becomes markup, what stays literal, and that
// model text can never smuggle markup or a file address into the bubble.

#include "InlineMarkdown.h"
#include "QtPrinters.h"
#include "SelectableText.h"
#include "TextStyles.h"
#include "WaitFor.h"

#include <QDebug>
#include <QGuiApplication>
#include <QPalette>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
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

TEST_P(MarkdownTable, Converts) { EXPECT_EQ(inlineMarkdownHtml(GetParam().in), GetParam().html); }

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
        Case{"unbalancedStrong", "**unbalanced", "**unbalanced"}, Case{"unbalancedMixed", "**a* b", "**a* b"},
        Case{"spacedStars", "2 * 3 * 4", "2 * 3 * 4"},
        Case{"intrawordUnderscore", "snake_case_name and __init__ x", "snake_case_name and <b>init</b> x"},
        Case{"backslashEscapes", "\\*not em\\* \\_x\\_", "*not em* _x_"},
        Case{"blockSyntaxLiteral", "# Heading\n- item\n1. one\n> quote", "# Heading\n- item\n1. one\n&gt; quote"},
        Case{"whitespaceKept", "a\n\n  b  \tc\n", "a\n\n  b  \tc\n"},
        Case{"link", "[site](https://example.com/a?b=1&c=2)", "<a href=\"https://example.com/a?b=1&amp;c=2\">site</a>"},
        Case{"mailto", "[mail](mailto:a@b.org)", "<a href=\"mailto:a@b.org\">mail</a>"},
        Case{"linkLabelMarkup", "[a **b**](http://x.org)", "<a href=\"http://x.org\">a <b>b</b></a>"},
        Case{"linkInStrong", "**[x](http://a.org)**", "<b><a href=\"http://a.org\">x</a></b>"},
        Case{"autolink", "see <https://a.org/c>.", "see <a href=\"https://a.org/c\">https://a.org/c</a>."},
        Case{"fileLinkLiteral", "[x](file:///etc/passwd)", "[x](file:///etc/passwd)"},
        Case{"scriptLinkLiteral", "[x](javascript:alert(1))", "[x](javascript:alert(1))"},
        Case{"fileAutolinkLiteral", "<file:///etc/passwd>", "&lt;file:///etc/passwd&gt;"},
        Case{"hostlessHttpLiteral", "[x](http:foo)", "[x](http:foo)"},
        Case{"quoteInAddress", "[x](https://a.org/\"onmouseover=\"y)", "[x](https://a.org/&quot;onmouseover=&quot;y)"},
        Case{"htmlEscaped", "<b>bold</b> <img src=\"file:///x.png\"> & 'q'",
             "&lt;b&gt;bold&lt;/b&gt; &lt;img src=&quot;file:///x.png&quot;&gt; &amp; &#39;q&#39;"},
        Case{"anchorEscaped", "<a href=\"javascript:x\">click</a>",
             "&lt;a href=&quot;javascript:x&quot;&gt;click&lt;/a&gt;"},
        Case{"nonAscii", "中文 **粗体** 👍🏽 e\u0301", "中文 <b>粗体</b> 👍🏽 e\u0301"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

namespace tv::ui {

// A run in short: its text, its format (b, i, s, c, then a: and the link's address) and the
// elements around it, outermost first, with how many of them begin at it.
std::string describe(const MdRun& run) {
    static const char* const letters[] = {"b", "i", "s", "c", "a"};
    QString format = QString(run.format.bold ? "b" : "") + (run.format.italic ? "i" : "") +
                     (run.format.strike ? "s" : "") + (run.format.code ? "c" : "");
    if (!run.format.href.isEmpty())
        format += "a:" + run.format.href;
    QString elements;
    for (const MdElement e : run.elements)
        elements += letters[int(e)];
    return QStringLiteral("%1|%2|%3/%4").arg(run.text, format, elements).arg(run.opened).toStdString();
}

void PrintTo(const MdRun& run, std::ostream* os) { *os << '"' << describe(run) << '"'; }

void PrintTo(const MdParagraph& paragraph, std::ostream* os) {
    *os << '{';
    for (const MdRun& run : paragraph.runs)
        *os << '"' << describe(run) << "\" ";
    if (paragraph.lineFormat)
        *os << "line " << describe(MdRun{QString(), *paragraph.lineFormat, {}, 0});
    *os << '}';
}

} // namespace tv::ui

namespace {

struct RunsCase {
    const char* name;
    QString in;
    std::vector<std::string> runs;
};

void PrintTo(const RunsCase& c, std::ostream* os) { *os << c.name; }

class MarkdownRuns : public ::testing::TestWithParam<RunsCase> {};

} // namespace

// What the scanner makes of a text: its runs, each with the format it shows in and the elements
// around it, where the markup is written from those elements (so where one begins matters too).
TEST_P(MarkdownRuns, Scans) {
    std::vector<std::string> got;
    for (const MdRun& run : markdownRuns(GetParam().in))
        got.push_back(describe(run));
    EXPECT_EQ(got, GetParam().runs);
}

INSTANTIATE_TEST_SUITE_P(
    Inline, MarkdownRuns,
    ::testing::Values(
        RunsCase{"empty", "", {}}, RunsCase{"plain", "just words\nand a line", {"just words\nand a line||/0"}},
        RunsCase{
            "strongAndEmphasis",
            "a **b** c __d__ *e* _f_ ***g***",
            {"a ||/0", "b|b|b/1", " c ||/0", "d|b|b/1", " ||/0", "e|i|i/1", " ||/0", "f|i|i/1", " ||/0", "g|bi|bi/2"}},
        RunsCase{"nested",
                 "**bold *em* bold** *a **b** c*",
                 {"bold |b|b/1", "em|bi|bi/1", " bold|b|b/0", " ||/0", "a |i|i/1", "b|bi|ib/1", " c|i|i/0"}},
        RunsCase{"emphasisInEmphasis", "*a _b_ c*", {"a |i|i/1", "b|i|ii/1", " c|i|i/0"}},
        RunsCase{"adjacentElements", "_a_*b*~~c~~ ~~d~~", {"a|i|i/1", "b|i|i/1", "c|s|s/1", " ||/0", "d|s|s/1"}},
        RunsCase{"strikeAcrossLines", "~~a\nb~~ ~c~", {"a\nb|s|s/1", " ~c~||/0"}},
        RunsCase{"unclosed", "**a *b ~~c `d _e", {"**a *b ~~c `d _e||/0"}},
        RunsCase{"unclosedCodeBeforeStrong", "`x **y**", {"`x ||/0", "y|b|b/1"}},
        RunsCase{"unbalanced", "**a* b ***c** 2 * 3 ~~~d~~", {"a* b ***c|b|b/1", " 2 * 3 ~~~d~~||/0"}},
        RunsCase{"codeHoldsMarkers",
                 "`*a* [l](https://a.org) \\*` `` ` `` ` `` `",
                 {"*a* [l](https://a.org) \\*|c|c/1", " ||/0", "`|c|c/1", " ||/0", "``|c|c/1"}},
        RunsCase{"codeInsideStrong", "**a `*` b**", {"a |b|b/1", "*|bc|bc/1", " b|b|b/0"}},
        RunsCase{"markerInCodeDoesNotClose", "*a `*` b*", {"a |i|i/1", "*|ic|ic/1", " b|i|i/0"}},
        RunsCase{"escapes",
                 "\\*a\\* \\_b\\_ \\` \\\\ \\a \\[x](https://a.org) \\<https://b.org> end\\",
                 {"*a* _b_ ` \\ \\a [x](https://a.org) <https://b.org> end\\||/0"}},
        RunsCase{"escapeInsideStrong", "**a\\*\\*b**", {"a**b|b|b/1"}},
        RunsCase{"link", "[site](https://example.com/a?b=1&c=2)", {"site|a:https://example.com/a?b=1&c=2|a/1"}},
        RunsCase{"linkTextWithMarkers",
                 "[a **b** `c` ~~d~~](http://x.org)",
                 {"a |a:http://x.org|a/1", "b|ba:http://x.org|ab/1", " |a:http://x.org|a/0", "c|ca:http://x.org|ac/1",
                  " |a:http://x.org|a/0", "d|sa:http://x.org|as/1"}},
        RunsCase{
            "linkInStrong", "**[x *y*](mailto:a@b.org)**", {"x |ba:mailto:a@b.org|ba/2", "y|bia:mailto:a@b.org|bai/1"}},
        RunsCase{"noLinkInLinkText",
                 "[a [b](https://x.org) [<https://y.org>](https://z.org)",
                 {"[a ||/0", "b|a:https://x.org|a/1", " ||/0", "<https://y.org>|a:https://z.org|a/1"}},
        RunsCase{"emptyLinkTextShowsTheAddress",
                 "[](https://e.org)[y](https://e.org)",
                 {"https://e.org|a:https://e.org|a/1", "y|a:https://e.org|a/1"}},
        RunsCase{"autolink",
                 "see <https://a.org/*x*_y_>.",
                 {"see ||/0", "https://a.org/*x*_y_|a:https://a.org/*x*_y_|a/1", ".||/0"}},
        RunsCase{"addressesThatStayText",
                 "[x](file:///etc/passwd) <file:///x> [y](javascript:alert(1)) [z](http:foo) <> <a b>",
                 {"[x](file:///etc/passwd) <file:///x> [y](javascript:alert(1)) [z](http:foo) <> <a b>||/0"}},
        RunsCase{"markupIsText", "<b>x</b> & 'q' \"d\" &amp;", {"<b>x</b> & 'q' \"d\" &amp;||/0"}},
        RunsCase{"intraword",
                 "snake_case_name __init__ 中_文_字 _中文_ x*y*",
                 {"snake_case_name ||/0", "init|b|b/1", " 中_文_字 ||/0", "中文|i|i/1", " x||/0", "y|i|i/1"}},
        RunsCase{"cjk",
                 "中文 **粗体** 👍🏽 e\u0301 ~~删除~~",
                 {"中文 ||/0", "粗体|b|b/1", " 👍🏽 e\u0301 ||/0", "删除|s|s/1"}},
        RunsCase{"fenceNeverClosed",
                 "Code:\n```python\ndef f(*a, **k):\n    return a*b",
                 {"Code:\n||/0", "python\ndef f(*a, **k):\n    return a*b|c|c/1"}},
        RunsCase{
            "tildeFence", "~~~\n*a* _b_ ~~c~~\n~~~\nafter *x*", {"\n*a* _b_ ~~c~~\n|c|c/1", "\nafter ||/0", "x|i|i/1"}},
        RunsCase{"fenceClosesOnlyAtALineOfItsOwn",
                 "```js\nlet s = '```' + `a`;\n ```x\n```\nend",
                 {"js\nlet s = '```' + `a`;\n ```x\n|c|c/1", "\nend||/0"}},
        RunsCase{
            "longerFenceClosesShorterDoesNot", "````\na\n```\nb\n`````  \nc", {"\na\n```\nb\n|c|c/1", "  \nc||/0"}},
        RunsCase{"indentedFence", "   ~~~\n*x*\n   ~~~~", {"   ||/0", "\n*x*\n   |c|c/1"}},
        RunsCase{"fenceAfterALoneReturn", "a\r```\n*x*", {"a\r||/0", "\n*x*|c|c/1"}},
        RunsCase{"notAFence",
                 "a ``` b *c*\n    ~~~\n*d* ~~~e",
                 {"a ``` b ||/0", "c|i|i/1", "\n    ~~~\n||/0", "d|i|i/1", " ~~~e||/0"}},
        RunsCase{"tripleBackticksInALine", "```npm i``` and ``` x ```", {"npm i|c|c/1", " and ||/0", "x|c|c/1"}},
        RunsCase{"fenceHidesMarkersFromEmphasis", "*a\n```\n*\n```\nb*", {"a\n|i|i/1", "\n*\n|ic|ic/1", "\nb|i|i/0"}},
        RunsCase{
            "parenthesesInAnAddress",
            "[Foo](https://en.wikipedia.org/wiki/Foo_(bar)) (see [a](https://a.org/(x)y))",
            {"Foo|a:https://en.wikipedia.org/wiki/Foo_(bar)|a/1", " (see ||/0", "a|a:https://a.org/(x)y|a/1", ")||/0"}},
        RunsCase{"unpairedParenthesesInAnAddress",
                 "[a](https://a.org/(x) [b](https://b.org/x)y)",
                 {"[a](https://a.org/(x) ||/0", "b|a:https://b.org/x|a/1", "y)||/0"}}),
    [](const ::testing::TestParamInfo<RunsCase>& info) { return std::string(info.param.name); });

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
        QStringLiteral("entities stay text: &lt; &amp;lt; &#39; &quot; &gt; &amp"),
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
                mono =
                    fmt.fontFixedPitch() ||
                    fmt.fontFamilies().toStringList().join(',').contains(QLatin1String("mono"), Qt::CaseInsensitive) ||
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

namespace {

// Every character of a document with its format's properties, paragraph and line separators
// left out.
QList<std::pair<QChar, QMap<int, QVariant>>> formattedCharacters(const QTextDocument& doc) {
    QList<std::pair<QChar, QMap<int, QVariant>>> out;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            for (const QChar c : it.fragment().text())
                if (c != QChar::LineSeparator && c != QChar::ParagraphSeparator)
                    out.append({c, it.fragment().charFormat().properties()});
    return out;
}

void buildFromParagraphs(QTextDocument& doc, const QList<MdParagraph>& paragraphs) {
    QTextCursor cursor(&doc);
    for (qsizetype i = 0; i < paragraphs.size(); ++i) {
        if (i > 0)
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        insertMarkdownParagraph(cursor, paragraphs[i]);
    }
}

} // namespace

// The bubble's document is built a paragraph per line; it shows what the rich-text import of the
// same markup shows: the same characters in the same formats, as tall at every width.
TEST(RenderMarkdown, ParagraphsShowWhatTheMarkupShows) {
    const QList<QString> texts{
        QStringLiteral("plain"),
        QString(),
        QStringLiteral("\n\na\n\nb\n"),
        QStringLiteral("**bold\nacross** lines, *it\nalic*, ~~st\nrike~~ and ***both***"),
        QStringLiteral("```\nconst x = 1;\n\nreturn x;\n```\nafter the code"),
        QStringLiteral("`npm install`\n`a\nb` c"),
        QStringLiteral("Code:\n```python\ndef f(*a, **k):\n\n    return a*b"),
        QStringLiteral("~~~\n*a*\r\n~~~\r\nafter *x*"),
        QStringLiteral("x\ry\r\nz"),
        QStringLiteral("[a **b**](https://a.org/?a=1&b=2) and <https://x.org> and [m](mailto:a@b.org)"),
        QStringLiteral("<b>&amp;</b> 'q' \"d\" <img src=\"file:///etc/hostname\">"),
        QStringLiteral(
            "&amp;lt; &lt;b&gt; `&amp;lt; &#39;` **&quot;&amp;** [&lt;x&gt;](https://a.org/?q=&amp;lt;) <https://b.org/&amp;lt;>"),
        QStringLiteral("中文 **粗体** 👍🏽 e\u0301, trailing spaces   \n  leading"),
        QString(QStringLiteral("A paragraph with **bold**, _emphasis_ and `code` that wraps. ")).repeated(6),
        QStringLiteral("https://example.org/") + QString(300, u'x'),
    };
    const QFont font = tv::ui::font(TextStyle::callout);
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        QTextDocument imported, built;
        for (QTextDocument* doc : {&imported, &built}) {
            doc->setDefaultFont(font);
            doc->setDocumentMargin(0);
        }
        imported.setHtml(renderMarkdown(text));
        buildFromParagraphs(built, renderMarkdownParagraphs(text));
        EXPECT_EQ(built.toPlainText(), imported.toPlainText());
        const auto got = formattedCharacters(built);
        const auto want = formattedCharacters(imported);
        ASSERT_EQ(got.size(), want.size());
        for (qsizetype k = 0; k < got.size(); ++k)
            if (got[k] != want[k]) {
                ADD_FAILURE() << "format differs at " << k << " ('" << QString(want[k].first).toStdString()
                              << "'): " << QDebug::toString(got[k].second).toStdString() << " against "
                              << QDebug::toString(want[k].second).toStdString();
                break;
            }
        for (const int width : {90, 240, 520}) {
            imported.setTextWidth(width);
            built.setTextWidth(width);
            EXPECT_EQ(built.size(), imported.size()) << width;
        }
    }
}

// A streaming answer is rendered again only from where its end could still change it: however a
// text grows to its final form, its paragraphs are those of the whole text rendered at once, also
// where a later part closes a marker opened earlier. A text that is not a continuation is rendered
// afresh.
TEST(RenderMarkdown, AGrowingTextRendersAsTheWholeText) {
    const QList<QString> texts{
        QStringLiteral("a\nb **c\nd** e\nf\n"),
        QStringLiteral("```\ncode\n```\nafter\nline\n"),
        QStringLiteral("x `a\nb` y\n`z\n"),
        QStringLiteral("see [l](https://a.org/x)\nand <https://b.org>\n[no\n"),
        QStringLiteral("esc\\\n\\*x*\nsnake_case_\n_y_\n__init__\n"),
        QStringLiteral("r\r\ns\rt\n~~u\n~~\n"),
        QStringLiteral("1\n2\n3 *4\n5\n6* 7\n8 **9"),
        QStringLiteral("```py\n*a*\n``\n```x\n```  \nafter *b*\n~~~\n_c_\r~~~~\n"),
        QStringLiteral("[l](https://a.org/x_(y)) *z*\n"),
    };
    for (const QString& text : texts) {
        const QList<MdParagraph> whole = renderMarkdownParagraphs(text);
        for (qsizetype a = 0; a <= text.size(); ++a)
            for (qsizetype b = a; b <= text.size(); ++b) {
                MarkdownParagraphs growing;
                ASSERT_EQ(growing.update(text.left(a)), renderMarkdownParagraphs(text.left(a)))
                    << text.toStdString() << a;
                growing.update(text.left(b));
                ASSERT_EQ(growing.update(text), whole) << text.toStdString() << " after " << a << ", " << b;
            }
    }
    MarkdownParagraphs edited;
    edited.update(QStringLiteral("first **draft\nof it"));
    EXPECT_EQ(edited.update(QStringLiteral("first** draft\n")),
              renderMarkdownParagraphs(QStringLiteral("first** draft\n")));
}

TEST(RenderMarkdown, OnlyWebAndMailAddressesOpen) {
    struct Row {
        const char* url;
        bool opens;
    };
    const Row rows[] = {{"https://a.org/x", true},
                        {"http://a.org", true},
                        {"HTTPS://A.ORG", true},
                        {"mailto:a@b.org", true},
                        {"file:///etc/passwd", false},
                        {"javascript:alert(1)", false},
                        {"data:text/html,x", false},
                        {"ftp://a.org", false},
                        {"http:nohost", false},
                        {"mailto:", false},
                        {"", false}};
    for (const Row& r : rows)
        EXPECT_EQ(isOpenableLink(QUrl(QString::fromUtf8(r.url))), r.opens) << r.url;
}

namespace {

// A character format in short: the properties the bubble's formats use by name, any other one by
// its number, so that a format nobody expects shows too.
QString describe(const QTextFormat& format) {
    QStringList parts;
    const QMap<int, QVariant> props = format.properties();
    for (auto it = props.begin(); it != props.end(); ++it) {
        const QVariant& v = it.value();
        switch (it.key()) {
        case QTextFormat::FontWeight: parts << QStringLiteral("w%1").arg(v.toInt()); break;
        case QTextFormat::FontItalic: parts << (v.toBool() ? QStringLiteral("i") : QStringLiteral("-i")); break;
        case QTextFormat::FontStrikeOut: parts << (v.toBool() ? QStringLiteral("s") : QStringLiteral("-s")); break;
        case QTextFormat::FontFamilies: parts << QStringLiteral("f=") + v.toStringList().join(u','); break;
        case QTextFormat::FontUnderline: parts << (v.toBool() ? QStringLiteral("ul") : QStringLiteral("-ul")); break;
        case QTextFormat::TextUnderlineStyle: parts << QStringLiteral("u%1").arg(v.toInt()); break;
        case QTextFormat::IsAnchor: parts << (v.toBool() ? QStringLiteral("a") : QStringLiteral("-a")); break;
        case QTextFormat::AnchorHref: parts << QStringLiteral("href=") + v.toString(); break;
        case QTextFormat::ForegroundBrush:
            parts << (v.value<QBrush>() == QGuiApplication::palette().link()
                          ? QStringLiteral("fg=link")
                          : QStringLiteral("fg=") + v.value<QBrush>().color().name());
            break;
        default: parts << QStringLiteral("p%1=").arg(it.key()) + QDebug::toString(v);
        }
    }
    return u'{' + parts.join(u' ') + u'}';
}

QString quoted(const QString& text) {
    QString out(u'"');
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\')
            out += u'\\' + QString(c);
        else if (c.unicode() < 0x20 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + u'"';
}

// A document block by block: the block's own formats, then each fragment's text and format.
QStringList describe(const QTextDocument& doc) {
    QStringList blocks;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        QString line = describe(block.charFormat());
        if (!block.blockFormat().properties().isEmpty())
            line += QStringLiteral(" block") + describe(block.blockFormat());
        for (auto it = block.begin(); !it.atEnd(); ++it)
            line += u' ' + quoted(it.fragment().text()) + describe(it.fragment().charFormat());
        blocks << line;
    }
    return blocks;
}

} // namespace

// The bubble's document, written as a message row writes it, for texts that reach every rule of
// the paragraphs: fragments, formats and the formats of the paragraphs themselves stay as they
// are, whether the text comes at once or grows a character at a time.
TEST(RenderMarkdown, BubbleDocumentsKeepTheirShape) {
    struct Row {
        QString text;
        QStringList document; // a line per block
    };
    const Row rows[] = {
        {QStringLiteral("plain"), {R"({} "plain"{})"}},
        {QString(), {R"({})"}},
        {QStringLiteral("\n\na\n\nb\n"), {R"({})", R"({})", R"({} "a"{})", R"({})", R"({} "b"{})", R"({})"}},
        {QStringLiteral("**bold\nacross** lines, *it\nalic*, ~~st\nrike~~ and ***both***"),
         {R"({} "bold"{w700})", R"({} "across"{w700} " lines, "{} "it"{i})", R"({} "alic"{i} ", "{} "st"{s})",
          R"({} "rike"{s} " and "{} "both"{w700 i})"}},
        {QStringLiteral("**a\n\nb** and *c\r\n\r\nd*"),
         {R"({} "a"{w700})", R"({w700})", R"({} "b"{w700} " and "{} "c"{i})", R"({i})", R"({} "d"{i})"}},
        {QStringLiteral("```\nconst x = 1;\n\nreturn x;\n```\nafter the code"),
         {R"({f=monospace})", R"({} "const x = 1;"{f=monospace})", R"({f=monospace})", R"({} "return x;"{f=monospace})",
          R"({})", R"({} "after the code"{})"}},
        {QStringLiteral("`npm install`\n`a\nb` c\n`x` y\nz"),
         {R"({} "npm install"{f=monospace} "\u2028"{} "a"{f=monospace})", R"({} "b"{f=monospace} " c"{})",
          R"({} "x"{f=monospace} " y"{})", R"({} "z"{})"}},
        {QStringLiteral("`\n` and `\r` and `a\r\n`"),
         {R"({f=monospace})", R"({} " and "{})", R"({f=monospace} " and "{} "a"{f=monospace})", R"({})"}},
        {QStringLiteral("x\ry\r\nz"), {R"({} "x"{})", R"({} "y"{})", R"({} "z"{})"}},
        {QStringLiteral("\rstart\r\r**b\rc**\r`d`\r"),
         {R"({})", R"({} "start"{})", R"({})", R"({w700} "b"{w700})", R"({w700} "c"{w700})",
          R"({f=monospace} "d"{f=monospace})", R"({})"}},
        {QStringLiteral("**x\r**y** z**\r"), {R"({} "x"{w700})", R"({w700} "**y"{w700} " z**"{})", R"({})"}},
        {QStringLiteral("*a _b_ c* **a __b__ c** _a_*b* ***x*** **_y_** _**z**_"),
         {R"({} "a b c"{i} " "{} "a b c"{w700} " "{} "ab"{i} " "{} "x"{w700 i} " "{} "y"{w700 i} " "{} "z"{w700 i})"}},
        {QStringLiteral("[a **b**](https://a.org/?a=1&b=2) and <https://x.org> and [m](mailto:a@b.org)"),
         {R"({} "a "{fg=link ul u1 a href=https://a.org/?a=1&b=2} "b"{fg=link w700 ul u1 a href=https://a.org/?a=1&b=2} " and "{} "https://x.org"{fg=link ul u1 a href=https://x.org} " and "{} "m"{fg=link ul u1 a href=mailto:a@b.org})"}},
        {QStringLiteral("**[*x*](https://a.org)** [`c` ~~d~~](http://b.org)[](https://e.org)[y](https://e.org)"),
         {R"({} "x"{fg=link w700 i ul u1 a href=https://a.org} " "{} "c"{fg=link f=monospace ul u1 a href=http://b.org} " "{fg=link ul u1 a href=http://b.org} "d"{fg=link ul s u1 a href=http://b.org} "https://e.orgy"{fg=link ul u1 a href=https://e.org})"}},
        {QStringLiteral("[l\nm](https://a.org) **[b\n](https://b.org)**"),
         {R"({} "l"{fg=link ul u1 a href=https://a.org})",
          R"({} "m"{fg=link ul u1 a href=https://a.org} " "{} "b"{fg=link w700 ul u1 a href=https://b.org})", R"({})"}},
        {QStringLiteral("<b>&amp;</b> 'q' \"d\" <img src=\"file:///etc/hostname\">"),
         {R"({} "<b>&amp;</b> 'q' \"d\" <img src=\"file:///etc/hostname\">"{})"}},
        {QStringLiteral(
             "&amp;lt; &lt;b&gt; `&amp;lt; &#39;` **&quot;&amp;** [&lt;x&gt;](https://a.org/?q=&amp;lt;) <https://b.org/&amp;lt;>"),
         {R"({} "&amp;lt; &lt;b&gt; "{} "&amp;lt; &#39;"{f=monospace} " "{} "&quot;&amp;"{w700} " "{} "&lt;x&gt;"{fg=link ul u1 a href=https://a.org/?q=&amp;lt;} " "{} "https://b.org/&amp;lt;"{fg=link ul u1 a href=https://b.org/&amp;lt;})"}},
        {QStringLiteral("\\*not\\* \\\\ \\a **\\*** `\\*` trailing\\"),
         {R"({} "*not* \\ \\a "{} "*"{w700} " "{} "\\*"{f=monospace} " trailing\\"{})"}},
        {QStringLiteral("**unclosed *mixed ~~spans `code\nnext line_ __x"),
         {R"({} "**unclosed *mixed ~~spans `code"{})", R"({} "next line_ __x"{})"}},
        {QStringLiteral("snake_case_name __init__ 2 * 3 * 4 ~single~"),
         {R"({} "snake_case_name "{} "init"{w700} " 2 * 3 * 4 ~single~"{})"}},
        {QStringLiteral("中文 **粗体** 👍🏽 e\u0301, trailing spaces   \n  leading\t*斜体*"),
         {R"({} "中文 "{} "粗体"{w700} " 👍🏽 é, trailing spaces   "{})",
          R"({} "  leading\u0009"{} "斜体"{i})"}},
        {QStringLiteral("a\u2028b **c\u2029d**"), {R"({} "a\u2028b "{} "c"{w700})", R"({w700} "d"{w700})"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(quoted(r.text).toStdString());
        SelectableText whole;
        MarkdownParagraphs paragraphs;
        whole.setParagraphs(paragraphs.update(r.text), &insertMarkdownParagraph);
        ASSERT_TRUE(tv::test::waitFor([&] { return !whole.writing(); }));
        EXPECT_EQ(describe(*whole.document()), r.document);
        SelectableText grown;
        MarkdownParagraphs growing;
        for (qsizetype n = 0; n <= r.text.size(); ++n)
            grown.setParagraphs(growing.update(r.text.left(n)), &insertMarkdownParagraph);
        ASSERT_TRUE(tv::test::waitFor([&] { return !grown.writing(); }));
        EXPECT_EQ(describe(*grown.document()), r.document);
    }
}
