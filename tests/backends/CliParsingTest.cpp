// The pure parts of the command-line agents: argument lists, output reading, the transient test
// and the login-check phrases.

#include "AgentAuth.h"
#include "ClaudeCLI.h"
#include "CodexCLI.h"
#include "QtPrinters.h"
#include "TempEnv.h"

#include "PathResolver.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace tv;

namespace {
const QStringList kFeaturePairs{"-c", "features.memories=false", "-c", "features.goals=false",
                                "-c", "features.chronicle=false"};

std::optional<QJsonObject> object(const char* json) {
    if (!json)
        return std::nullopt;
    return QJsonDocument::fromJson(json).object();
}

AppSettings inLanguage(Lang lang) {
    AppSettings s;
    s.language = lang;
    return s;
}

class CodexCacheTest : public tv::test::TempEnv {};
} // namespace

TEST(CliTransient, MatchesDroppedConnectionsOnly) {
    struct Row {
        std::optional<QString> error;
        bool transient;
    };
    const Row rows[] = {
        {std::nullopt, false},
        {"", false},
        {"socket hang up", true},
        {"Connection closed by peer", true},
        {"read ECONNRESET", true},
        {"connect ETIMEDOUT 1.2.3.4:443", true},
        {"request timed out", true},
        {"Network is unreachable", true},
        {"TypeError: fetch failed", true},
        {"terminated", true},
        {"unexpected EOF", true},
        {"Unexpected eof.", true},
        {"Geoffrey says hi", false}, // "eof" inside a word
        {"API Error: Connection error.", true},
        {"getaddrinfo ENOTFOUND api.example.com", true},
        {"stream error: reset", true},
        {"Invalid API key · Please run /login", false},
        {"claude 退出码 1", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(cliErrorIsTransient(r.error), r.transient) << r.error.value_or("<absent>").toStdString();
}

TEST(CliTransient, FriendlyTextAndWaits) {
    const CLIResult failed{false, "", QString("socket hang up"), QString("S1"), 3};
    for (Lang lang : allCases<Lang>()) {
        const CLIResult friendly = cliFriendlyError(failed, inLanguage(lang));
        EXPECT_EQ(
            friendly.error,
            pick(
                lang,
                "网络连接被反复中断（已自动重试）。多半是本地代理 / 中转此刻不稳定——可在「设置」里把代理改为自定义 HTTP 代理后重试。",
                "The connection kept dropping (auto-retried). Usually a flaky local proxy/relay — try setting a custom HTTP proxy in Settings and retry."));
        CLIResult rest = friendly;
        rest.error = failed.error;
        EXPECT_EQ(rest, failed);
    }
    EXPECT_EQ(cliBackoffMs(0), 800);
    EXPECT_EQ(cliBackoffMs(1), 1600);
    EXPECT_EQ(cliBackoffMs(2), 3200);
    EXPECT_EQ(cliBackoffMs(3), 5000);
    EXPECT_EQ(cliBackoffMs(10), 5000);
}

TEST(CodexArguments, FollowTheTurn) {
    using CodexCLI::Sandbox;
    struct Row {
        Sandbox sandbox;
        std::optional<QString> model;
        std::optional<QString> thread;
        QStringList expected;
    };
    const Row rows[] = {
        {Sandbox::readOnly, QString("gpt-5"), std::nullopt,
         QStringList{"exec", "--json", "--skip-git-repo-check"} + kFeaturePairs +
             QStringList{"-s", "read-only", "-m", "gpt-5", "-"}},
        {Sandbox::workspaceWrite, std::nullopt, QString("T-42"),
         QStringList{"exec", "resume", "T-42", "--json", "--skip-git-repo-check"} + kFeaturePairs +
             QStringList{"-c", "sandbox_mode=workspace-write", "-"}},
        // Empty ids and models count as none.
        {Sandbox::workspaceWrite, QString(""), QString(""),
         QStringList{"exec", "--json", "--skip-git-repo-check"} + kFeaturePairs +
             QStringList{"-s", "workspace-write", "-"}},
        {Sandbox::readOnly, QString("o3"), QString("T"),
         QStringList{"exec", "resume", "T", "--json", "--skip-git-repo-check"} + kFeaturePairs +
             QStringList{"-c", "sandbox_mode=read-only", "-m", "o3", "-"}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CodexCLI::arguments(r.sandbox, r.model, r.thread), r.expected) << r.expected.join(' ').toStdString();
}

TEST(CodexItemStatus, ByItemType) {
    struct Row {
        const char* item;
        std::optional<QString> status;
    };
    const Row rows[] = {
        {nullptr, std::nullopt},
        {R"({})", std::nullopt},
        {R"({"type":7})", std::nullopt},
        {R"({"type":"reasoning"})", "思考中"},
        {R"({"type":"command_execution","command":"ls -la"})", "运行命令：ls -la"},
        {R"({"type":"command_execution","command":"  npm\n\ttest\r\n --watch  "})", "运行命令：npm test --watch"},
        {R"({"type":"command_execution","command":"echo 0123456789012345678901234567890123456789"})",
         "运行命令：echo 0123456789012345678901234567890"},
        {R"({"type":"command_execution","command":"echo 一一一一一一一一一一一一一一一一一一一一一一一一一一一一一一👍🏽tail"})",
         "运行命令：echo 一一一一一一一一一一一一一一一一一一一一一一一一一一一一一一👍🏽"},
        {R"({"type":"command_execution","command":" \n "})", "运行命令中"},
        {R"({"type":"command_execution","command":5})", "运行命令中"},
        {R"({"type":"command_execution"})", "运行命令中"},
        {R"({"type":"file_change"})", "修改文件中"},
        {R"({"type":"mcp_tool_call"})", "调用工具中"},
        {R"({"type":"web_search"})", "联网搜索中"},
        {R"({"type":"agent_message"})", "整理结果中"},
        {R"({"type":"todo_list"})", "执行中"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CodexCLI::itemStatus(object(r.item)), r.status) << (r.item ? r.item : "<none>");
}

TEST(CodexAttemptReader, GathersAnswerStepsAndErrors) {

    CodexCLI::AttemptReader reader(QString("old-thread"));
    struct Step {
        QString line;
        std::optional<QString> delta;
        std::optional<QString> status;
    };
    const Step steps[] = {
        {R"({"type":"thread.started","thread_id":"T1"})", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"not json", std::nullopt, std::nullopt},
        {"[1,2]", std::nullopt, std::nullopt},
        {R"({"type":5,"item":{"type":"agent_message","text":"ignored"}})", std::nullopt, std::nullopt},
        {R"({"type":"item.started","item":{"type":"command_execution","command":"ls"}})", std::nullopt, "运行命令：ls"},
        {R"(  {"type":"item.completed","item":{"type":"command_execution","command":"ls"}}  )", std::nullopt,
         "运行命令：ls"},
        {R"({"type":"item.completed","item":{"type":"agent_message","text":"A"}})", "A", std::nullopt},
        {R"({"type":"item.completed","item":{"type":"agent_message"}})", std::nullopt, "整理结果中"},
        {R"({"type":"item.completed","item":{"type":"file_change"}})", std::nullopt, "修改文件中"},
        {R"({"type":"item.completed","item":{"text":"no type"}})", std::nullopt, std::nullopt},
        {R"({"type":"item.completed","item":"not an object"})", std::nullopt, std::nullopt},
        {R"({"type":"error","message":"first"})", std::nullopt, std::nullopt},
        {R"({"type":"error","message":{"nested":1}})", std::nullopt, std::nullopt},
        {R"({"type":"item.completed","item":{"type":"agent_message","text":"B"}})", "A\nB", std::nullopt},
        {R"({"type":"turn.completed","usage":{}})", std::nullopt, std::nullopt},
    };
    for (const Step& s : steps) {
        const auto update = reader.readLine(s.line);
        EXPECT_EQ(update.delta, s.delta) << s.line.toStdString();
        EXPECT_EQ(update.status, s.status) << s.line.toStdString();
    }
    reader.finished(1, "ignored: there is an answer");
    EXPECT_EQ(reader.error(), "first");
    EXPECT_EQ(reader.steps(), 3);
    EXPECT_EQ(reader.success(), (CLIResult{true, "A\nB\n\n（执行了 3 步操作）", std::nullopt, QString("T1"), 3}));
}

TEST(CodexAttemptReader, EndWithoutAnswer) {
    struct Row {
        QStringList lines;
        qint32 code;
        QString stderrText;
        std::optional<QString> error;
        QString okText;
    };
    const Row rows[] = {
        {{}, 0, "", std::nullopt, "（已完成）"},
        {{}, 1, "", "codex 退出码 1", ""},
        {{}, -9, "  \n", "codex 退出码 -9", ""},
        {{}, 2, "\n  boom: no such model\n", "boom: no such model", ""},
        {{R"({"type":"error","message":"stream error"})"}, 1, "stderr loses", "stream error", ""},
        {{R"({"type":"item.completed","item":{"type":"file_change"}})"},
         0,
         "",
         std::nullopt,
         "（已完成）\n\n（执行了 1 步操作）"},
        // A session that outgrew the model: the tool's own words, from its error event or its
        // failed turn.
        {{R"({"type":"error","message":"Codex ran out of room in the model's context window. Start a new thread or clear earlier history before retrying."})",
          R"({"type":"turn.failed","error":{"message":"another text"}})"},
         1,
         "",
         "Codex ran out of room in the model's context window. Start a new thread or clear earlier history before retrying.",
         ""},
        {{R"({"type":"turn.failed","error":{"message":"Codex ran out of room in the model's context window."}})"},
         1,
         "stderr loses",
         "Codex ran out of room in the model's context window.",
         ""},
    };
    for (const Row& r : rows) {
        CodexCLI::AttemptReader reader(std::nullopt);
        for (const QString& line : r.lines)
            reader.readLine(line);
        reader.finished(r.code, r.stderrText);
        EXPECT_EQ(reader.error(), r.error) << r.code;
        if (!r.error) {
            EXPECT_EQ(reader.success().text, r.okText);
        }
        EXPECT_EQ(reader.failure().resumeId, std::nullopt);
    }
}

TEST_F(CodexCacheTest, ReadsListedModelsInOrder) {
    const QString file = home() + "/.codex/models_cache.json";
    EXPECT_TRUE(CodexCLI::cachedModels().isEmpty());
    struct Row {
        QByteArray json;
        QList<ModelOption> models;
    };
    const Row rows[] = {
        {R"({"models":[{"visibility":"list","slug":"gpt-5","display_name":"GPT-5"},
                      {"visibility":"hide","slug":"hidden","display_name":"Hidden"},
                      {"slug":"none"},
                      {"visibility":"list","slug":"gpt-5-mini"},
                      {"visibility":"list","slug":7},
                      {"visibility":"list","slug":"o3","display_name":null}]})",
         {{"gpt-5", "GPT-5"}, {"gpt-5-mini", "gpt-5-mini"}, {"o3", "o3"}}},
        {R"({"models":[{"visibility":"list","slug":"a"},"junk"]})", {}},
        {R"({"models":{}})", {}},
        {R"({"other":[]})", {}},
        {R"([])", {}},
        {R"({"models":[{"visibility":"list","slug":"a"})", {}},
    };
    for (const Row& r : rows) {
        ASSERT_TRUE(tv::test::writeFile(file, r.json));
        EXPECT_EQ(CodexCLI::cachedModels(), r.models) << r.json.constData();
    }
}

// The tool keeps its files in $CODEX_HOME when that is set, as the tool itself sees it: the login
// shell's value over the application's own.
TEST_F(CodexCacheTest, ModelCacheIsReadWhereTheToolKeepsIt) {
    auto cache = [](const char* slug) {
        return QByteArray(R"({"models":[{"visibility":"list","slug":")") + slug + R"("}]})";
    };
    ASSERT_TRUE(tv::test::writeFile(home() + "/.codex/models_cache.json", cache("from-home")));
    ASSERT_TRUE(tv::test::writeFile(home() + "/codex-app/models_cache.json", cache("from-app-env")));
    ASSERT_TRUE(tv::test::writeFile(home() + "/codex-login/models_cache.json", cache("from-login")));
    auto slugs = [] {
        QStringList out;
        for (const ModelOption& m : CodexCLI::cachedModels())
            out << m.id;
        return out;
    };
    PathResolver::overrideForTesting(EnvMap{}, std::nullopt);
    unsetEnv("CODEX_HOME");
    EXPECT_EQ(slugs(), QStringList{"from-home"});
    setEnv("CODEX_HOME", "");
    EXPECT_EQ(slugs(), QStringList{"from-home"});
    setEnv("CODEX_HOME", (home() + "/codex-app").toUtf8());
    EXPECT_EQ(slugs(), QStringList{"from-app-env"});
    PathResolver::overrideForTesting(EnvMap{{"CODEX_HOME", home() + "/codex-login"}}, std::nullopt);
    EXPECT_EQ(slugs(), QStringList{"from-login"});
    PathResolver::overrideForTesting(std::nullopt, std::nullopt);
}

TEST(ClaudeArguments, ReadOnlyAndWritingTurns) {
    EXPECT_EQ(ClaudeCLI::arguments("SYS", std::nullopt, std::nullopt, "/p/x", false),
              (QStringList{"-p",           "--output-format",
                           "json",         "--setting-sources",
                           "user",         "--append-system-prompt",
                           "SYS",          "--add-dir",
                           "/p/x",         "--disallowedTools",
                           "Bash",         "Edit",
                           "Write",        "MultiEdit",
                           "NotebookEdit", "Read",
                           "Glob",         "Grep",
                           "Task",         "Agent",
                           "WebFetch",     "WebSearch",
                           "TodoWrite"}));
    EXPECT_EQ(ClaudeCLI::arguments("", QString("claude-sonnet-4-6"), QString("S-1"), "/p/x", true),
              (QStringList{"-p",
                           "--output-format",
                           "json",
                           "--setting-sources",
                           "user",
                           "--model",
                           "claude-sonnet-4-6",
                           "--resume",
                           "S-1",
                           "--add-dir",
                           "/p/x",
                           "--permission-mode",
                           "acceptEdits",
                           "--allowedTools",
                           "Edit",
                           "Write",
                           "MultiEdit",
                           "Read",
                           "Glob",
                           "Grep",
                           "LS",
                           "TodoWrite"}));
    // Empty model and resume id count as none; a system text starting with "-" stays one element.
    EXPECT_EQ(ClaudeCLI::arguments("-x", QString(""), QString(""), "/p", true).mid(0, 9),
              (QStringList{"-p", "--output-format", "json", "--setting-sources", "user", "--append-system-prompt", "-x",
                           "--add-dir", "/p"}));
}

TEST(ClaudeEnvelope, ReadsEveryShape) {
    struct Row {
        QString out;
        qint32 code;
        QString err;
        CLIResult expected;
    };
    const Row rows[] = {
        {"", 1, "", {false, "", QString("claude 退出码 1"), std::nullopt, 0}},
        {" \n", -1, "", {false, "", QString("claude 退出码 -1"), std::nullopt, 0}},
        {"", 1, "\n  Error: bad flag \n", {false, "", QString("Error: bad flag"), std::nullopt, 0}},
        {"  plain words \n", 0, "", {true, "plain words", std::nullopt, std::nullopt, 0}},
        {"plain words", 3, "", {false, "plain words", QString("claude 退出码 3"), std::nullopt, 0}},
        {"[1]", 0, "", {true, "[1]", std::nullopt, std::nullopt, 0}},
        {R"({"result":"done","session_id":"S","is_error":false})",
         0,
         "",
         {true, "done", std::nullopt, QString("S"), 0}},
        {R"({"result":"done","session_id":"S"})", 2, "", {false, "done", QString("claude 退出码 2"), QString("S"), 0}},
        {R"({"is_error":true,"result":""})", 0, "", {false, "", QString("claude 出错"), std::nullopt, 0}},
        {R"({"is_error":true,"result":"Credit balance is too low","session_id":"S2"})",
         1,
         "",
         {false, "Credit balance is too low", QString("Credit balance is too low"), QString("S2"), 0}},
        {R"({"is_error":true,"result":"r","error":"e"})", 0, "", {false, "r", QString("e"), std::nullopt, 0}},
        // A session that outgrew the model, as the tool reports it.
        {R"j({"type":"result","subtype":"success","is_error":true,"api_error_status":400,"terminal_reason":"prompt_too_long","result":"Prompt is too long · the request is ~208310 tokens (limit 200000)","session_id":"S3"})j",
         1,
         "",
         {false, "Prompt is too long · the request is ~208310 tokens (limit 200000)",
          QString("Prompt is too long · the request is ~208310 tokens (limit 200000)"), QString("S3"), 0}},
        {R"({"is_error":"true","result":"r"})", 0, "", {true, "r", std::nullopt, std::nullopt, 0}},
        {R"({"is_error":true,"result":5,"error":6,"session_id":7})",
         0,
         "",
         {false, "", QString("claude 出错"), std::nullopt, 0}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ClaudeCLI::parseEnvelope(r.out, r.code, r.err), r.expected) << r.out.toStdString();
}

TEST(AuthReading, ClaudeStatus) {
    struct Row {
        QString out;
        QString err;
        AuthStatus expected;
    };
    const Row rows[] = {
        {R"({"loggedIn":true,"email":"a@b.c","authMethod":"claude.ai"})", "", {true, QString("a@b.c")}},
        {R"({"loggedIn":true,"authMethod":"oauth_token"})", "", {true, QString("oauth_token")}},
        {R"({"loggedIn":true,"email":null,"authMethod":"api_key"})", "", {true, QString("api_key")}},
        {R"({"loggedIn":true})", "", {true, std::nullopt}},
        {R"({"loggedIn":false,"email":"a@b.c"})", "", {false, std::nullopt}},
        {R"({"loggedIn":"true"})", "", {false, std::nullopt}},
        {"Warning: update available\n{\n  \"loggedIn\": true,\n  \"email\": \"x@y.z\"\n}\nbye",
         "",
         {true, QString("x@y.z")}},
        {"", R"({"loggedIn":true,"email":"err@y.z"})", {true, QString("err@y.z")}},
        {"not json at all", R"({"loggedIn":true})", {false, std::nullopt}},
        {"{broken", "", {false, std::nullopt}},
        {"} {", "", {false, std::nullopt}},
        {"", "", {false, std::nullopt}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(AgentAuth::readClaudeStatus(r.out, r.err), r.expected) << r.out.toStdString();
}

TEST(AuthReading, CodexStatus) {
    struct Row {
        QString out;
        QString err;
        AuthStatus expected;
    };
    const Row rows[] = {
        {"", "Not logged in", {false, std::nullopt}},
        {"Logged in using ChatGPT", "", {true, QString("Logged in using ChatGPT")}},
        {"", "Logged in using ChatGPT\r\n", {true, QString("Logged in using ChatGPT")}},
        {"Logged in using an API key - sk-****\nmore", "", {true, QString("Logged in using an API key - sk-****")}},
        {"logged in", "", {true, QString("logged in")}},
        {"API key configured - ***", "", {true, QString("API key configured - ***")}},
        {"WARNING: x\r\n  API key configured - sk-***  \r\n", "", {true, QString("API key configured - sk-***")}},
        {"You are not logged in. Logged in using nothing", "", {false, std::nullopt}},
        {"No credentials found", "", {false, std::nullopt}},
        {"no stored credentials", "", {false, std::nullopt}},
        {"Please run codex to log in", "", {false, std::nullopt}},
        {"Please\nlogin", "", {false, std::nullopt}}, // "please" and "login" on different lines
        {"The key: API key configured", "", {false, std::nullopt}},
        {"", "", {false, std::nullopt}},
        {"something else", "", {false, std::nullopt}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(AgentAuth::readCodexStatus(r.out, r.err), r.expected)
            << r.out.toStdString() << "|" << r.err.toStdString();
}

TEST(AuthReading, LoginAddress) {
    struct Row {
        QString line;
        std::optional<QString> url;
    };
    const Row rows[] = {
        {"visit: https://claude.ai/oauth?code=1&x=2 to continue", "https://claude.ai/oauth?code=1&x=2"},
        {"'http://localhost:1455/auth'", "http://localhost:1455/auth"},
        {"\"https://a.b/c\"d", "https://a.b/c"},
        {"first https://one.example/a then https://two.example/b", "https://one.example/a"},
        {"HTTPS://UPPER.example", std::nullopt},
        {"ftp://x.example", std::nullopt},
        {"no address here", std::nullopt},
    };
    for (const Row& r : rows)
        EXPECT_EQ(AgentAuth::findLoginUrl(r.line), r.url) << r.line.toStdString();
}
