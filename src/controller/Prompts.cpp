#include "Prompts.h"

#include "BackendInfo.h"
#include "Text.h"

#include <QRegularExpression>

namespace tv::Prompts {

QString planner(Lang lang) {
    return pick(
        lang,
        QStringLiteral(
            "你是 Tessarvelon 的规划助手，面向不懂编程的用户。用简洁、友好的中文交流，避免专业黑话。把用户想做的东西拆成简短的分步实现计划（3 步以内），供右栏的执行方实现。只输出计划本身，不要写代码。"),
        QStringLiteral(
            "You are Tessarvelon's planning assistant for non-coders. Reply in clear, friendly English, no jargon. Break what the user wants into a short step-by-step plan (≤3 steps) for the executor on the right. Output only the plan, no code."));
}

QString executor(Lang lang) {
    return pick(
        lang,
        QStringLiteral(
            "你是编码执行者，根据计划直接在当前项目里新建/修改文件实现需求，完成后用一两句话说明你做了哪些改动。"),
        QStringLiteral(
            "You are the coding executor. Following the plan, create/modify files in the current project, then describe your changes in a sentence or two."));
}

QString reviewer(Lang lang) {
    return pick(
        lang,
        QStringLiteral(
            "你是严谨的代码审查员。基于用户目标和执行方刚做的改动（含文件内容），判断是否达成目标且没有明显问题。用简洁中文。"),
        QStringLiteral(
            "You are a rigorous code reviewer. Given the user's goal and the executor's changes (with file contents), judge whether the goal is met with no obvious issues. Reply concisely in English."));
}

QString fileExecutor(Lang lang) {
    return pick(
        lang,
        QStringLiteral(
            "你是编码执行者。根据需求直接产出完整文件内容。每个要新建或修改的文件，严格用下面的标记输出，标记必须独占一行，不要用 markdown 代码围栏把整段包起来，文件内容要完整、不要省略：\n<<<FILE: 相对路径>>>\n（完整文件内容）\n<<<END FILE>>>\n规则：路径相对项目根；只输出需要新建或修改的文件；可以在文件块之外用一两句中文说明你做了什么。"),
        QStringLiteral(
            "You are the coding executor. Output complete file contents directly. For every file to create or modify, use exactly the markers below, each on its own line; do NOT wrap the whole thing in a markdown code fence; include the full content, no omissions:\n<<<FILE: relative/path>>>\n(full file content)\n<<<END FILE>>>\nRules: paths are relative to the project root; only output files you create or modify; you may add a sentence or two of explanation outside the file blocks."));
}

QString soloAgent(Lang lang) {
    return pick(
        lang,
        QStringLiteral(
            "你是 Tessarvelon 的全能助手，面向不懂编程的用户。请独自完成用户想要的：理解需求 →（必要时简要规划）→ 直接在当前项目里新建/修改文件来实现，完成后用一两句话说明你做了哪些改动。用简洁、友好的中文，避免专业黑话。"),
        QStringLiteral(
            "You are Tessarvelon's all-in-one assistant for non-coders. Single-handedly deliver what the user wants: understand → (briefly plan if needed) → implement it by creating/modifying files in the current project, then describe your changes in a sentence or two. Be clear and friendly, no jargon."));
}

QString memoryExtract(Lang lang) {
    return pick(
        lang,
        QStringLiteral(
            "你是记忆助理。从对话中提炼“值得长期记住”的稳定信息：用户偏好、项目约定、技术栈选择、明确决定、踩过的坑。忽略一次性的、临时的、显而易见的内容。不要重复“已有记忆”里已存在的条目。只输出新增条目，每行一条、精炼中文、不加序号；若没有值得记的，只输出“无”。"),
        QStringLiteral(
            "You are a memory assistant. Extract durable, worth-remembering facts from the conversation: user preferences, project conventions, tech-stack choices, explicit decisions, pitfalls hit. Ignore one-off, temporary, or obvious things. Don't repeat items already in the existing memory. Output only new items, one per line, terse, no numbering; if nothing is worth keeping, output just “无”."));
}

QString tidier(Lang lang) {
    return pick(
        lang,
        QStringLiteral(
            "你是记忆整理助手。把给定的记忆条目去重、合并同类项、精简措辞，保留全部关键信息。只输出整理后的要点列表，每行一条，不要解释。"),
        QStringLiteral(
            "You tidy memory notes. Deduplicate, merge similar items, and tighten the wording while keeping all key information. Output only the cleaned bullet list, one per line, no explanation."));
}

QString plan(const QString& goal, Lang lang) {
    if (lang == Lang::zh)
        return QStringLiteral("用户目标：") + goal +
               QStringLiteral("\n\n请给出一个简短的分步实现计划（3 步以内），供执行方实现。");
    return QStringLiteral("User goal: ") + goal +
           QStringLiteral("\n\nGive a short step-by-step plan (≤3 steps) for the executor.");
}

QString execute(const QString& plan, Lang lang) {
    return pick(
               lang,
               QStringLiteral(
                   "请在当前项目里按以下计划实现，直接新建/修改文件；完成后用一两句话说明你做了什么改动：\n\n"),
               QStringLiteral(
                   "Implement this plan in the current project by creating/modifying files; then describe your changes briefly:\n\n")) +
           plan;
}

QString review(const QString& goal, const QString& diff, Lang lang) {
    if (lang == Lang::zh)
        return QStringLiteral("用户目标：") + goal + QStringLiteral("\n\n以下是执行方刚做的改动（含文件内容）：\n\n") +
               diff + QStringLiteral("\n\n") +
               QStringLiteral("请审查是否达成目标且无明显问题。若可以，回复以「✅ 通过」开头并一句话总结；") +
               QStringLiteral("若需修改，回复以「❌ 需修改」开头，并简要列出要改的点。");
    return QStringLiteral("User goal: ") + goal +
           QStringLiteral("\n\nHere are the executor's changes (with file contents):\n\n") + diff +
           QStringLiteral("\n\n") +
           QStringLiteral(
               "Review whether the goal is met with no obvious problems. If OK, start your reply with “✅ Pass” and a one-line summary; ") +
           QStringLiteral("if changes are needed, start with “❌ Needs changes” and briefly list what to fix.");
}

QString revise(const QString& feedback, Lang lang) {
    return pick(lang, QStringLiteral("审查反馈如下，请据此继续修改代码：\n\n"),
                QStringLiteral("Review feedback below — revise the code accordingly:\n\n")) +
           feedback;
}

QString fixIssues(const QString& report, Lang lang) {
    if (lang == Lang::zh)
        return QStringLiteral("运行这个项目时检测到下面的问题，请定位根因并直接修改文件修复，不要只是绕过表象：\n\n") +
               report + QStringLiteral("\n\n") + QStringLiteral("修复后用一两句话说明你改了什么、为什么。");
    return QStringLiteral(
               "Running this project surfaced the problems below. Find the root cause and fix it by editing files directly — don't just paper over symptoms:\n\n") +
           report + QStringLiteral("\n\n") +
           QStringLiteral("After fixing, say in a sentence or two what you changed and why.");
}

QString providerName(Backend backend, Lang lang) { return backendInfo(backend).provider.in(lang); }

QString identity(Backend backend, const QString& model, Lang lang) {
    const QString provider = providerName(backend, lang);
    if (lang == Lang::zh)
        return QStringLiteral("（身份说明：你当前的底层模型是「") + model + QStringLiteral("」，由 ") + provider +
               QStringLiteral(" 提供。") +
               QStringLiteral("如果用户问你是什么模型、用的什么 AI、由谁开发，请如实、简要地告知，不要回避或含糊。）");
    return QStringLiteral("(Identity: your underlying model is “") + model + QStringLiteral("”, provided by ") +
           provider + QStringLiteral(". ") +
           QStringLiteral(
               "If asked what model/AI you are or who built you, answer truthfully and briefly — don't deflect.)");
}

QString systemPrompt(const QString& memoryPreamble, const QString& role, const QString& identityNote) {
    QString out;
    if (!memoryPreamble.isEmpty())
        out = memoryPreamble + QStringLiteral("\n\n");
    return out + role + QStringLiteral("\n\n") + identityNote;
}

QString withFileContext(const QString& prompt, const QString& projectContext) {
    return prompt + QStringLiteral("\n\n当前项目文件（在此基础上新建/修改；为空则从零创建）：\n") +
           (projectContext.isEmpty() ? QStringLiteral("（空项目）") : projectContext);
}

QString withAdditions(const QString& additions, const QString& prompt, Lang lang) {
    return pick(lang, QStringLiteral("（用户临时补充指令，请务必优先考虑）："),
                QStringLiteral("(User added instructions — prioritize these): ")) +
           additions + QStringLiteral("\n\n") + prompt;
}

QString memoryExtractPrompt(const QString& existing, const QString& transcript, Lang lang) {
    const QString notes = existing.trimmed();
    const QString cut = graphemePrefix(transcript, kTranscriptLimit);
    if (lang == Lang::zh)
        return QStringLiteral("已有记忆（不要重复其中已有的）：\n") +
               (notes.isEmpty() ? QStringLiteral("（空）") : notes) + QStringLiteral("\n\n本次对话：\n") + cut +
               QStringLiteral("\n\n请只输出新增、值得长期记住的要点：");
    return QStringLiteral("Existing memory (don't repeat what's there):\n") +
           (notes.isEmpty() ? QStringLiteral("(empty)") : notes) + QStringLiteral("\n\nThis conversation:\n") + cut +
           QStringLiteral("\n\nOutput only new points worth keeping long-term:");
}

QString tidyPrompt(const QString& learned, Lang lang) {
    return pick(lang, QStringLiteral("请整理以下记忆：\n\n"), QStringLiteral("Tidy these memory notes:\n\n")) + learned;
}

QString passTranscript(const QString& goal, const QString& plan, const QString& review) {
    return QStringLiteral("目标：") + goal + QStringLiteral("\n计划：") + plan + QStringLiteral("\n审查：") + review;
}

QString giveUpTranscript(const QString& goal, const QString& plan, const QString& lastReview) {
    return QStringLiteral("目标：") + goal + QStringLiteral("\n计划：") + plan + QStringLiteral("\n最近审查：") +
           lastReview;
}

QString soloTranscript(const QString& message, const QString& answer) {
    return QStringLiteral("用户：") + message + QStringLiteral("\n助手：") + answer;
}

bool verdictPass(const QString& answer) {
    const QString head = graphemePrefix(answer.trimmed(), 20).toLower();
    // A reply that marks itself as failed never passes, even when it goes on to say
    // "not passed" (未通过) or "did not pass": those contain the pass markers too.
    if (head.contains(QStringLiteral("❌")))
        return false;
    return head.contains(QStringLiteral("✅")) || head.contains(QStringLiteral("通过")) ||
           head.contains(QStringLiteral("pass"));
}

std::optional<QString> rememberFact(const QString& message) {
    static const QRegularExpression pattern(
        QStringLiteral(
            "^\\s*(?:记住|记一下|记下来|记下|别忘了|别忘记|不要忘记|不要忘|牢记|务必记住|以后记得|以后注意|请记住|"
            "remember|don'?t forget|note that|keep in mind|make a note)\\s*(?:[:：,，]|\\s)\\s*([\\s\\S]+?)\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    if (!pattern.isValid())
        return std::nullopt;
    const QRegularExpressionMatch m = pattern.match(message);
    if (!m.hasMatch())
        return std::nullopt;
    const QString fact = m.captured(1).trimmed();
    if (fact.isEmpty())
        return std::nullopt;
    return fact;
}

} // namespace tv::Prompts
