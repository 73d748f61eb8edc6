/*
 * Checks the tv::Prompts text builders and parsers against hand-written expected strings. The
 * table tests call every builder in both languages and compare the whole text, so any change to
 * quotation marks, full-width punctuation or spacing fails. The other tests cover how systemPrompt
 * joins its parts, the fileExecutor markers standing on their own lines, and character-based
 * truncation of the extraction transcript. They also cover verdictPass reading only the start of a
 * review answer, and rememberFact pulling a fact out after a leading phrase and separator. The
 * inputs in the anonymous namespace are shared by all rows, so each expected string shows where
 * the input is spliced in verbatim.
 */
#include "Prompts.h"

#include <gtest/gtest.h>

#include <QString>

using namespace tv;

namespace {
// Each input reappears unchanged inside the expected strings, so a mismatch shows at once whether
// a builder dropped, moved or altered the text it splices in.
const QString G = QStringLiteral("做一个记账本");
const QString D = QStringLiteral("- 新增 index.html");
const QString P = QStringLiteral("1. 页面");
const QString F = QStringLiteral("改成蓝色");
const QString R = QStringLiteral("- js: x is not defined");
// Passed as the model name to identity(); every identity row expects it quoted unchanged, so only
// the provider wording differs between the three Backend values.
const QString M = QStringLiteral("claude-opus-4-8");
} // namespace

// Every builder in both languages, byte for byte: quotation marks, full-width punctuation and
// spaces are what the models are told, and slips there are the likely fault.
TEST(Prompts, BuildersGiveTheExactTexts) {
    // The name is streamed into the failure message, so a failing row reports which builder and
    // language went wrong.
    struct Row {
        const char* name;
        QString actual;
        QString expected;
    };
    // Every builder runs while the array is initialised, before any comparison. The
    // memoryExtractPrompt rows show that memory holding only whitespace ("  \n") gets the same
    // empty marker as an empty string, while " uses vite\n" is trimmed to "uses vite".
    // withFileContext puts an empty-project marker in place of an empty context.
    const Row rows[] = {
        {"plan zh", Prompts::plan(G, Lang::zh),
         QStringLiteral("用户目标：做一个记账本\n\n请给出一个简短的分步实现计划（3 步以内），供执行方实现。")},
        {"plan en", Prompts::plan(G, Lang::en),
         QStringLiteral("User goal: 做一个记账本\n\nGive a short step-by-step plan (≤3 steps) for the executor.")},
        {"execute zh", Prompts::execute(P, Lang::zh),
         QStringLiteral(
             "请在当前项目里按以下计划实现，直接新建/修改文件；完成后用一两句话说明你做了什么改动：\n\n1. 页面")},
        {"execute en", Prompts::execute(P, Lang::en),
         QStringLiteral(
             "Implement this plan in the current project by creating/modifying files; then describe your changes briefly:\n\n1. 页面")},
        {"review zh", Prompts::review(G, D, Lang::zh),
         QStringLiteral(
             "用户目标：做一个记账本\n\n以下是执行方刚做的改动（含文件内容）：\n\n- 新增 index.html\n\n请审查是否达成目标且无明显问题。若可以，回复以「✅ 通过」开头并一句话总结；若需修改，回复以「❌ 需修改」开头，并简要列出要改的点。")},
        {"review en", Prompts::review(G, D, Lang::en),
         QStringLiteral(
             "User goal: 做一个记账本\n\nHere are the executor's changes (with file contents):\n\n- 新增 index.html\n\nReview whether the goal is met with no obvious problems. If OK, start your reply with “✅ Pass” and a one-line summary; if changes are needed, start with “❌ Needs changes” and briefly list what to fix.")},
        {"revise zh", Prompts::revise(F, Lang::zh), QStringLiteral("审查反馈如下，请据此继续修改代码：\n\n改成蓝色")},
        {"revise en", Prompts::revise(F, Lang::en),
         QStringLiteral("Review feedback below — revise the code accordingly:\n\n改成蓝色")},
        {"fix zh", Prompts::fixIssues(R, Lang::zh),
         QStringLiteral(
             "运行这个项目时检测到下面的问题，请定位根因并直接修改文件修复，不要只是绕过表象：\n\n- js: x is not defined\n\n修复后用一两句话说明你改了什么、为什么。")},
        {"fix en", Prompts::fixIssues(R, Lang::en),
         QStringLiteral(
             "Running this project surfaced the problems below. Find the root cause and fix it by editing files directly — don't just paper over symptoms:\n\n- js: x is not defined\n\nAfter fixing, say in a sentence or two what you changed and why.")},
        {"identity claude zh", Prompts::identity(Backend::claude, M, Lang::zh),
         QStringLiteral(
             "（身份说明：你当前的底层模型是「claude-opus-4-8」，由 Anthropic（Claude） 提供。如果用户问你是什么模型、用的什么 AI、由谁开发，请如实、简要地告知，不要回避或含糊。）")},
        {"identity claude en", Prompts::identity(Backend::claude, M, Lang::en),
         QStringLiteral(
             "(Identity: your underlying model is “claude-opus-4-8”, provided by Anthropic (Claude). If asked what model/AI you are or who built you, answer truthfully and briefly — don't deflect.)")},
        {"identity codex zh", Prompts::identity(Backend::codex, M, Lang::zh),
         QStringLiteral(
             "（身份说明：你当前的底层模型是「claude-opus-4-8」，由 OpenAI 提供。如果用户问你是什么模型、用的什么 AI、由谁开发，请如实、简要地告知，不要回避或含糊。）")},
        {"identity codex en", Prompts::identity(Backend::codex, M, Lang::en),
         QStringLiteral(
             "(Identity: your underlying model is “claude-opus-4-8”, provided by OpenAI. If asked what model/AI you are or who built you, answer truthfully and briefly — don't deflect.)")},
        {"identity deepseek zh", Prompts::identity(Backend::deepseek, M, Lang::zh),
         QStringLiteral(
             "（身份说明：你当前的底层模型是「claude-opus-4-8」，由 DeepSeek 提供。如果用户问你是什么模型、用的什么 AI、由谁开发，请如实、简要地告知，不要回避或含糊。）")},
        {"identity deepseek en", Prompts::identity(Backend::deepseek, M, Lang::en),
         QStringLiteral(
             "(Identity: your underlying model is “claude-opus-4-8”, provided by DeepSeek. If asked what model/AI you are or who built you, answer truthfully and briefly — don't deflect.)")},
        {"additions zh", Prompts::withAdditions(QStringLiteral("a\nb"), P, Lang::zh),
         QStringLiteral("（用户临时补充指令，请务必优先考虑）：a\nb\n\n1. 页面")},
        {"additions en", Prompts::withAdditions(QStringLiteral("a\nb"), P, Lang::en),
         QStringLiteral("(User added instructions — prioritize these): a\nb\n\n1. 页面")},
        {"extract zh empty", Prompts::memoryExtractPrompt(QStringLiteral("  \n"), QStringLiteral("用户：hi"), Lang::zh),
         QStringLiteral(
             "已有记忆（不要重复其中已有的）：\n（空）\n\n本次对话：\n用户：hi\n\n请只输出新增、值得长期记住的要点：")},
        {"extract en notes",
         Prompts::memoryExtractPrompt(QStringLiteral(" uses vite\n"), QStringLiteral("t"), Lang::en),
         QStringLiteral(
             "Existing memory (don't repeat what's there):\nuses vite\n\nThis conversation:\nt\n\nOutput only new points worth keeping long-term:")},
        {"extract en empty", Prompts::memoryExtractPrompt(QStringLiteral(""), QStringLiteral("t"), Lang::en),
         QStringLiteral(
             "Existing memory (don't repeat what's there):\n(empty)\n\nThis conversation:\nt\n\nOutput only new points worth keeping long-term:")},
        {"tidy zh", Prompts::tidyPrompt(F, Lang::zh), QStringLiteral("请整理以下记忆：\n\n改成蓝色")},
        {"tidy en", Prompts::tidyPrompt(F, Lang::en), QStringLiteral("Tidy these memory notes:\n\n改成蓝色")},
        {"file context", Prompts::withFileContext(G, QStringLiteral("ctx")),
         QStringLiteral("做一个记账本\n\n当前项目文件（在此基础上新建/修改；为空则从零创建）：\nctx")},
        {"file context empty", Prompts::withFileContext(G, QStringLiteral("")),
         QStringLiteral("做一个记账本\n\n当前项目文件（在此基础上新建/修改；为空则从零创建）：\n（空项目）")},
        {"pass transcript", Prompts::passTranscript(G, P, QStringLiteral("ok")),
         QStringLiteral("目标：做一个记账本\n计划：1. 页面\n审查：ok")},
        {"give-up transcript", Prompts::giveUpTranscript(G, P, QStringLiteral("no")),
         QStringLiteral("目标：做一个记账本\n计划：1. 页面\n最近审查：no")},
        {"solo transcript", Prompts::soloTranscript(G, QStringLiteral("done")),
         QStringLiteral("用户：做一个记账本\n助手：done")},

    };
    // EXPECT rather than ASSERT, so every mismatching row is reported in one run instead of
    // stopping at the first.
    for (const Row& r : rows)
        EXPECT_EQ(r.actual, r.expected) << r.name;
}

// A null first part adds no leading blank line: the remaining parts are joined by "\n\n", giving
// "ROLE\n\nID".
TEST(Prompts, SystemPromptPutsThePreambleFirstOnlyWhenThereIsOne) {
    EXPECT_EQ(Prompts::systemPrompt(QString(), QStringLiteral("ROLE"), QStringLiteral("ID")),
              QStringLiteral("ROLE\n\nID"));
    // When the preamble is present it comes first, and the same "\n\n" separates all three parts.
    EXPECT_EQ(Prompts::systemPrompt(QStringLiteral("MEM"), QStringLiteral("ROLE"), QStringLiteral("ID")),
              QStringLiteral("MEM\n\nROLE\n\nID"));
}

// Checks only the line structure the file parser depends on; the full wording is pinned by
// RoleTextsStandExactly.
TEST(Prompts, FileExecutorAsksForTheMarkersOnTheirOwnLines) {
    // Iterating allCases keeps the check valid if another Lang value is added.
    for (Lang lang : allCases<Lang>()) {
        // Splitting on '\n' means a marker embedded in the middle of a sentence would not satisfy
        // the checks below.
        const QStringList lines = Prompts::fileExecutor(lang).split(QLatin1Char('\n'));
        // The opening marker carries a path placeholder, so it is matched by prefix and suffix;
        // the closing marker must be a whole line.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [](const QString& l) { return l.startsWith("<<<FILE: ") && l.endsWith(">>>"); }));
        EXPECT_TRUE(lines.contains(QStringLiteral("<<<END FILE>>>")));
    }
}

TEST(Prompts, ExtractionPromptCutsTheTranscriptByCharacters) {
    // 5,999 ASCII letters and then emoji that are two UTF-16 units each: the cut counts
    // characters, so exactly one emoji survives and none is split.
    const QString transcript = QString(5999, QLatin1Char('a')) + QStringLiteral("😀😀😀");
    // The transcript is 6,002 characters but 6,005 UTF-16 units. The existing memory is null, so
    // the empty marker is used.
    const QString prompt = Prompts::memoryExtractPrompt(QString(), transcript, Lang::en);
    // The kept text is followed directly by the closing section, so nothing is appended where the
    // transcript was cut.
    EXPECT_TRUE(prompt.contains(QString(5999, QLatin1Char('a')) + QStringLiteral("😀\n\nOutput only")));
    // A second emoji would mean more than 6,000 characters were kept.
    EXPECT_FALSE(prompt.contains(QStringLiteral("😀😀")));
}

// The rows show that leading whitespace is skipped, "pass" is matched regardless of case, a
// variation selector after the check mark is tolerated, and a leading ❌ fails even when a ✅
// follows it.
TEST(Prompts, VerdictReadsOnlyTheStartAndNeverPassesAFailureMark) {
    struct Row {
        const char* answer;
        bool pass;
    };
    // With 16 emoji, "pass" ends at the 20th character and counts; with 19 it would end at the
    // 23rd and does not. Although 16 emoji are 32 UTF-16 units, the limit is counted in
    // characters. An empty answer and text with neither mark nor pass word both fail.
    const Row rows[] = {
        {"\n\n  ✅ 通过，页面已完成", true},
        {"✅ Pass — looks good", true},
        {"PASS: all fine", true},
        {"通过。", true},
        {"✅️ 通过", true}, // with the emoji variation selector
        {"❌ 需修改：按钮没反应", false},
        {"❌ Needs changes: the button does nothing", false},
        {"❌ 未通过", false},
        {"❌ did not pass", false},
        {"  ❌ Not passed ✅ later", false},
        {"Looks mostly fine but I need to see it pass", false}, // "pass" starts after the 20th character
        {"🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂pass",
         false}, // emoji count as one character each
        {"🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂pass", true},
        {"", false},
        {"需要修改", false},
    };
    // The answers are raw UTF-8 literals, so they are decoded before the call; the answer itself
    // labels a failure.
    for (const Row& r : rows)
        EXPECT_EQ(Prompts::verdictPass(QString::fromUtf8(r.answer)), r.pass) << r.answer;
}

// The phrase must open the message (after leading whitespace) and is matched regardless of case.
// Separators that work include ASCII and full-width colons, commas, tabs, the ideographic space,
// and for English phrases a plain space. "Remembering" fails because letters follow the phrase
// directly. Trailing whitespace is trimmed, but inner line breaks are kept.
TEST(Prompts, RememberRequestsNeedAPhraseASeparatorAndAFact) {
    struct Row {
        const char* message;
        // nullopt means no remember request at all. A request with nothing after the separator
        // also yields nullopt, not an empty string.
        std::optional<QString> fact;
    };
    const Row rows[] = {
        {"记住：  我喜欢蓝色  ", QStringLiteral("我喜欢蓝色")},
        {"  请记住，以后都用 TypeScript", QStringLiteral("以后都用 TypeScript")},
        {"记住我喜欢蓝色", std::nullopt}, // no separator
        {"记住：   ", std::nullopt},      // nothing after the separator
        {"帮我记住：蓝色", std::nullopt}, // not at the start
        {"记住：第一行\n第二行\n", QStringLiteral("第一行\n第二行")},
        {"DON'T FORGET: tabs not spaces", QStringLiteral("tabs not spaces")},
        {"dont forget the footer", QStringLiteral("the footer")},
        {"Remember\tuse pnpm", QStringLiteral("use pnpm")},
        {"记住\u3000用中文回复", QStringLiteral("用中文回复")}, // ideographic space as the separator
        {"Note that: the API is v2", QStringLiteral("the API is v2")},
        {"Remembering things is hard", std::nullopt},
        {"make a note, deploy on fridays", QStringLiteral("deploy on fridays")},
    };
    // Comparing optionals checks both presence and value, so returning an empty string where
    // nullopt is expected fails.
    for (const Row& r : rows)
        EXPECT_EQ(Prompts::rememberFact(QString::fromUtf8(r.message)), r.fact) << r.message;
}

// The seven role texts as the models receive them, written out here rather than built from the
// functions under test, so that any change to a role text shows.
TEST(Prompts, RoleTextsStandExactly) {
    // The function pointer lets a single row call one role builder for both languages.
    struct Row {
        const char* name;
        QString (*text)(Lang);
        // char16_t literals turned into QString by fromUtf16 give the exact UTF-16 text, with no
        // dependence on how narrow literals are decoded.
        const char16_t* zh;
        const char16_t* en;
    };
    const Row
        rows[] =
            {
                {"planner", &Prompts::planner,
                 u"你是 Tessarvelon 的规划助手，面向不懂编程的用户。用简洁、友好的中文交流，避免专业黑话。把用户想做的东西拆成简短的分步实现计划（3 步以内），供右栏的执行方实现。只输出计划本身，不要写代码。",
                 u"You are Tessarvelon's planning assistant for non-coders. Reply in clear, friendly English, no jargon. Break what the user wants into a short step-by-step plan (≤3 steps) for the executor on the right. Output only the plan, no code."},
                {"executor", &Prompts::executor,
                 u"你是编码执行者，根据计划直接在当前项目里新建/修改文件实现需求，完成后用一两句话说明你做了哪些改动。",
                 u"You are the coding executor. Following the plan, create/modify files in the current project, then describe your changes in a sentence or two."},
                {"reviewer", &Prompts::reviewer,
                 u"你是严谨的代码审查员。基于用户目标和执行方刚做的改动（含文件内容），判断是否达成目标且没有明显问题。用简洁中文。",
                 u"You are a rigorous code reviewer. Given the user's goal and the executor's changes (with file contents), judge whether the goal is met with no obvious issues. Reply concisely in English."},
                {"fileExecutor", &Prompts::fileExecutor,
                 u"你是编码执行者。根据需求直接产出完整文件内容。每个要新建或修改的文件，严格用下面的标记输出，标记必须独占一行，不要用 markdown 代码围栏把整段包起来，文件内容要完整、不要省略：\n<<<FILE: 相对路径>>>\n（完整文件内容）\n<<<END FILE>>>\n规则：路径相对项目根；只输出需要新建或修改的文件；可以在文件块之外用一两句中文说明你做了什么。",
                 u"You are the coding executor. Output complete file contents directly. For every file to create or modify, use exactly the markers below, each on its own line; do NOT wrap the whole thing in a markdown code fence; include the full content, no omissions:\n<<<FILE: relative/path>>>\n(full file content)\n<<<END FILE>>>\nRules: paths are relative to the project root; only output files you create or modify; you may add a sentence or two of explanation outside the file blocks."},
                {"soloAgent", &Prompts::soloAgent,
                 u"你是 Tessarvelon 的全能助手，面向不懂编程的用户。请独自完成用户想要的：理解需求 →（必要时简要规划）→ 直接在当前项目里新建/修改文件来实现，完成后用一两句话说明你做了哪些改动。用简洁、友好的中文，避免专业黑话。",
                 u"You are Tessarvelon's all-in-one assistant for non-coders. Single-handedly deliver what the user wants: understand → (briefly plan if needed) → implement it by creating/modifying files in the current project, then describe your changes in a sentence or two. Be clear and friendly, no jargon."},
                {"memoryExtract", &Prompts::memoryExtract, u"你是记忆助理。从对话中提炼“值得长期记住”的稳定信息：用户偏好、项目约定、技术栈选择、明确决定、踩过的坑。忽略一次性的、临时的、显而易见的内容。不要重复“已有记忆”里已存在的条目。只输出新增条目，每行一条、精炼中文、不加序号；若没有值得记的，只输出“无”。", u"You are a memory assistant. Extract durable, worth-remembering facts from the conversation: user preferences, project conventions, tech-stack choices, explicit decisions, pitfalls hit. Ignore one-off, temporary, or obvious things. Don't repeat items already in the existing memory. Output only new items, one per line, terse, no numbering; if nothing is worth keeping, output just “无”."},
                {"tidier", &Prompts::tidier,
                 u"你是记忆整理助手。把给定的记忆条目去重、合并同类项、精简措辞，保留全部关键信息。只输出整理后的要点列表，每行一条，不要解释。",
                 u"You tidy memory notes. Deduplicate, merge similar items, and tighten the wording while keeping all key information. Output only the cleaned bullet list, one per line, no explanation."},
            };
    // SCOPED_TRACE tags both expectations with the role name, because EXPECT_EQ here carries no
    // message of its own.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.text(Lang::zh), QString::fromUtf16(r.zh));
        EXPECT_EQ(r.text(Lang::en), QString::fromUtf16(r.en));
    }
}
