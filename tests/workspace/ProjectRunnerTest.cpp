/*
 * Tests how ProjectRunner picks a way to run a project folder, how it recognises build errors in
 * output lines, and the labels it gives to run issues. The fixture puts fake executable tools into
 * two folders. Each case then builds a fresh project from a list of files and calls
 * ProjectRunner::detect with a chosen search path. The result is compared whole with a plan made
 * by the node, page and python builders, and describe prints both plans when they differ. FIFO
 * fixtures are opened for writing by letFifoReadersGo, so a detection stuck reading one can
 * finish.
 */
#include "ProjectRunner.h"
#include "PathResolver.h"
#include "TempEnv.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tv;
using Plan = ProjectRunner::Plan;

namespace {

// Fixture files: a path ending in "/" is a folder, "|fifo" makes a FIFO.
using Files = QList<std::pair<QString, QByteArray>>;

// Expected plan for a package.json script. A nullopt bin means no package manager is expected to
// be found on the search path; install says whether an install step is expected before the script
// runs.
Plan node(const QString& label, std::optional<QString> bin, QStringList args, const QString& pm, bool install) {
    Plan p;
    p.kind = Plan::Kind::node;
    p.label = label;
    p.bin = std::move(bin);
    p.args = std::move(args);
    p.packageManager = pm;
    p.needsInstall = install;
    return p;
}

// Expected plan for a static page: the label and the entry file are the same relative path, such
// as "dist/index.html", and bin, args and packageManager stay unset.
Plan page(const QString& rel) {
    Plan p;
    p.kind = Plan::Kind::staticSite;
    p.label = rel;
    p.entryFile = rel;
    return p;
}

// Expected plan for a Python script; entry holds the script's relative path, such as "main.py",
// while args hold what the interpreter is given.
Plan python(const QString& label, std::optional<QString> bin, QStringList args, const QString& entry) {
    Plan p;
    p.kind = Plan::Kind::python;
    p.label = label;
    p.bin = std::move(bin);
    p.args = std::move(args);
    p.entryFile = entry;
    return p;
}

// Prints an unset bin, package manager or entry file as "-", so a failure message shows which
// optional field is absent. The first arg call fills %1 to %5 and the next two fill %6 and %7.
std::string describe(const std::optional<Plan>& p) {
    if (!p)
        return "no plan";
    return QString("%1 [%2] bin=%3 args=%4 pm=%5 install=%6 entry=%7")
        .arg(toString(p->kind), p->label, p->bin.value_or("-"), p->args.join(","), p->packageManager.value_or("-"))
        .arg(p->needsInstall)
        .arg(p->entryFile.value_or("-"))
        .toStdString();
}

// Opens and closes the writing end of each FIFO of the fixture: a reader blocked on one goes on
// and reads its end.
void letFifoReadersGo(const QString& root, const Files& files) {
    for (const auto& [rel, bytes] : files) {
        // Only entries marked "|fifo" were made as FIFOs by makeProject; all other entries are
        // plain files or folders.
        if (bytes != "|fifo")
            continue;
        // With O_NONBLOCK, opening a FIFO for writing fails at once when no reader has it open,
        // instead of waiting for one. The negative fd then needs no close, and no case can hang
        // here.
        const int fd = ::open(QFile::encodeName(root + "/" + rel).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
}

} // namespace

// Builds fake tools and project folders inside the temporary environment that TempEnv provides.
class ProjectRunnerTest : public test::TempEnv {
protected:
    void SetUp() override {
        TempEnv::SetUp();
        // Fake tools: node managers in one folder, yarn and a plain "python" in another.
        tools = makeDir("tools");
        more = makeDir("more");
        // After this loop, tools holds npm, pnpm and python3, and more holds yarn and python. The
        // search paths in the tests are built from these two folders.
        for (const QString& t : {tools + "/npm", tools + "/pnpm", more + "/yarn", more + "/python", tools + "/python3"})
            makeTool(t);
        // An entry that is not executable is passed over.
        test::writeFile(makeDir("plain") + "/npm", "not a program");
    }
    // A shell script that exits 0, with mode 0755, so it counts as an executable tool during
    // detection.
    static void makeTool(const QString& path) {
        ASSERT_TRUE(test::writeFile(path, "#!/bin/sh\nexit 0\n"));
        ::chmod(QFile::encodeName(path).constData(), 0755);
    }
    // Each call makes a new folder from the counter (project-1, project-2, …), so the cases of one
    // test never see each other's files.
    QString makeProject(const Files& files) {
        const QString root = makeDir(QString("project-%1").arg(++count));
        for (const auto& [rel, bytes] : files) {
            const QString path = root + "/" + rel;
            // A trailing "/" makes an empty folder, such as "node_modules/" or "lib/".
            if (rel.endsWith("/")) {
                QDir().mkpath(path);
            } else if (bytes == "|fifo") {
                ::mkfifo(QFile::encodeName(path).constData(), 0644);
            } else {
                EXPECT_TRUE(test::writeFile(path, bytes));
            }
        }
        return root;
    }

    QString tools, more;
    // Only ever incremented, so the folder names within one test stay unique.
    int count = 0;
};

TEST_F(ProjectRunnerTest, DetectsTheFirstMatchingPlan) {
    // "plain" comes first, so its non-executable npm is met before tools/npm. The expected bin
    // tools/npm shows that such an entry is passed over.
    const QString all = home() + "/plain:" + tools + ":" + more;
    const QString noPython3 = more; // only "python" and "yarn" there
    const QString noYarn = tools;   // npm, pnpm, python3
    // An empty folder as the whole search path, so no tool can be found and a plan carries no bin.
    const QString nothing = makeDir("empty");
    // A folder holding npm alone, to show that a pnpm lock file falls back to npm when pnpm is
    // absent.
    const QString onlyNpm = makeDir("only-npm");
    makeTool(onlyNpm + "/npm");
    // Has both "dev" and "build", so the cases that use it expect "dev" to be chosen.
    const QByteArray devScripts = R"({"scripts": {"dev": "vite", "build": "vite build"}})";
    // A nullopt expected means detect must return no plan at all, as in the last case.
    struct Case {
        const char* name;
        Files files;
        QString searchPath;
        std::optional<Plan> expected;
    } cases[] = {
        {"a usual name beats the alphabet",
         {{"package.json", R"({"scripts": {"build": "b", "start": "s"}})"}},
         all,
         node("npm run start", tools + "/npm", {"run", "start"}, "npm", true)},
        // A Next.js project: "start" serves a build that "dev" never needs.
        {"dev before start",
         {{"package.json", R"({"scripts": {"start": "next start", "build": "next build", "dev": "next dev"}})"}},
         all,
         node("npm run dev", tools + "/npm", {"run", "dev"}, "npm", true)},
        {"start before serve and preview",
         {{"package.json", R"({"scripts": {"preview": "p", "serve": "s", "start": "t"}})"}},
         all,
         node("npm run start", tools + "/npm", {"run", "start"}, "npm", true)},
        {"serve before preview",
         {{"package.json", R"({"scripts": {"preview": "p", "build": "b", "serve": "s"}})"}},
         all,
         node("npm run serve", tools + "/npm", {"run", "serve"}, "npm", true)},
        {"preview before the alphabet",
         {{"package.json", R"({"scripts": {"build": "b", "preview": "p"}})"}},
         all,
         node("npm run preview", tools + "/npm", {"run", "preview"}, "npm", true)},
        {"else the smallest name",
         {{"package.json", R"({"scripts": {"lint": "l", "build": "b"}})"}},
         all,
         node("npm run build", tools + "/npm", {"run", "build"}, "npm", true)},
        {"smallest by code point, not by UTF-16 unit",
         {{"package.json", QString(R"({"scripts": {"😀": "a", "～": "b"}})").toUtf8()}},
         all,
         node("npm run ～", tools + "/npm", {"run", "～"}, "npm", true)},
        {"upper case sorts first",
         {{"package.json", R"({"scripts": {"beta": "", "Alpha": ""}})"}},
         all,
         node("npm run Alpha", tools + "/npm", {"run", "Alpha"}, "npm", true)},
        {"pnpm wins over yarn",
         {{"package.json", devScripts}, {"pnpm-lock.yaml", ""}, {"yarn.lock", ""}},
         all,
         node("pnpm run dev", tools + "/pnpm", {"run", "dev"}, "pnpm", true)},
        {"yarn takes the bare script name",
         {{"package.json", devScripts}, {"yarn.lock", ""}},
         all,
         node("yarn dev", more + "/yarn", {"dev"}, "yarn", true)},
        // npm takes "run" before the script; "npm dev" is refused by npm. The install is npm's too.
        {"a missing yarn runs as npm",
         {{"package.json", devScripts}, {"yarn.lock", ""}},
         noYarn,
         node("npm run dev", tools + "/npm", {"run", "dev"}, "npm", true)},
        {"a missing pnpm runs as npm",
         {{"package.json", devScripts}, {"pnpm-lock.yaml", ""}},
         onlyNpm,
         node("npm run dev", onlyNpm + "/npm", {"run", "dev"}, "npm", true)},
        {"no manager at all keeps the lock file's",
         {{"package.json", devScripts}, {"yarn.lock", ""}},
         nothing,
         node("yarn dev", std::nullopt, {"dev"}, "yarn", true)},
        {"nothing found: no bin, still a plan",
         {{"package.json", devScripts}},
         nothing,
         node("npm run dev", std::nullopt, {"run", "dev"}, "npm", true)},
        {"an empty node_modules is installed",
         {{"package.json", devScripts}, {"node_modules/", ""}},
         all,
         node("npm run dev", tools + "/npm", {"run", "dev"}, "npm", false)},
        {"empty scripts: the static page",
         {{"package.json", R"({"scripts": {}})"}, {"index.html", ""}},
         all,
         page("index.html")},
        {"no scripts: the static page",
         {{"package.json", R"({"name": "x"})"}, {"index.html", ""}},
         all,
         page("index.html")},
        {"scripts not an object",
         {{"package.json", R"({"scripts": ["dev"]})"}, {"index.html", ""}},
         all,
         page("index.html")},
        {"malformed package.json",
         {{"package.json", R"({"scripts": {"dev": )"}, {"index.html", ""}},
         all,
         page("index.html")},
        {"top level not an object",
         {{"package.json", R"([{"scripts": {"dev": "x"}}])"}, {"index.html", ""}},
         all,
         page("index.html")},
        {"a FIFO named package.json is not read",
         {{"package.json", "|fifo"}, {"index.html", ""}},
         all,
         page("index.html")},
        {"static pages before python", {{"public/index.html", ""}, {"app.py", ""}}, all, page("public/index.html")},
        {"dist before build", {{"build/index.html", ""}, {"dist/index.html", ""}}, all, page("dist/index.html")},
        {"src last", {{"src/index.html", ""}, {"src/main.js", ""}}, all, page("src/index.html")},
        {"manage.py runs the server",
         {{"manage.py", ""}},
         all,
         python("python manage.py runserver", tools + "/python3", {"manage.py", "runserver"}, "manage.py")},
        {"main.py before server.py",
         {{"server.py", ""}, {"main.py", ""}},
         all,
         python("python main.py", tools + "/python3", {"main.py"}, "main.py")},
        {"python when there is no python3",
         {{"app.py", ""}},
         noPython3,
         python("python app.py", more + "/python", {"app.py"}, "app.py")},
        {"no interpreter: no bin",
         {{"server.py", ""}},
         nothing,
         python("python server.py", std::nullopt, {"server.py"}, "server.py")},
        {"nothing to run", {{"README.md", "hi"}, {"lib/", ""}}, all, std::nullopt},
    };
    // Each case gets its own project folder and its own search path.
    for (const Case& c : cases) {
        const QString root = makeProject(c.files);
        std::optional<Plan> plan;
        // Every case must return without blocking, including the one whose package.json is a FIFO.
        // letFifoReadersGo is passed along to release a read held on such a FIFO.
        EXPECT_TRUE(test::returnsWithoutBlocking([&] { plan = ProjectRunner::detect(root, c.searchPath); },
                                                 [&] { letFifoReadersGo(root, c.files); }))
            << c.name << ": nothing may block";
        // Compares the whole plan, so a wrong bin, args, packageManager, needsInstall or entryFile
        // fails the case, and describe prints both plans.
        EXPECT_EQ(plan, c.expected) << c.name << "\n  got      " << describe(plan) << "\n  expected "
                                    << describe(c.expected);
    }
}

TEST_F(ProjectRunnerTest, WithoutASearchPathTheMergedPathIsUsed) {
    // An empty environment and "more" as the path, so detect with no search path can only find
    // tools in "more".
    PathResolver::overrideForTesting(EnvMap{}, more);
    const QString root = makeProject({{"package.json", R"({"scripts": {"dev": "x"}})"}, {"yarn.lock", ""}});
    const std::optional<Plan> plan = ProjectRunner::detect(root);
    // Resets the override before any ASSERT. A failing ASSERT returns early, and the override
    // would otherwise stay in place for later tests.
    PathResolver::overrideForTesting(std::nullopt, std::nullopt);
    ASSERT_TRUE(plan);
    // The yarn.lock file leads to yarn, which exists only in "more", so this bin proves the
    // overridden path was searched.
    EXPECT_EQ(plan->bin, more + "/yarn");
}

TEST_F(ProjectRunnerTest, BuildErrorsAreRecognisedByTheirMarkers) {
    // nullopt means the line is not a build error; otherwise it is the text that buildError
    // returns. Lines that mention a zero error count are never errors, even with another marker.
    // "npm error" counts only at the start of a line and not as "npm errors". Lower-case
    // "syntaxerror" is not matched. Leading spaces, tabs and ideographic spaces are dropped, but
    // in the expected results a trailing no-break space and carriage return stay.
    const std::pair<QString, std::optional<QString>> cases[] = {
        {"Found 0 errors. Watching for file changes.", std::nullopt},
        {"Found 0 error in 3 files", std::nullopt},
        {"0 errors, but Failed to compile", std::nullopt},
        {"Failed to compile with 10 errors", "Failed to compile with 10 errors"},
        {"Failed to compile with 20 errors.", "Failed to compile with 20 errors."},
        {"Build failed with 100 errors", "Build failed with 100 errors"},
        {"Failed to compile: 10 errors, 0 errors in tests", std::nullopt}, // a zero count still holds
        {"SyntaxError: but No Errors reported", std::nullopt},
        {"  Module not found: Error: Can't resolve './x'  ", "Module not found: Error: Can't resolve './x'"},
        {"\t\u3000Cannot find module 'express'\u00a0\r", "Cannot find module 'express'\u00a0\r"},
        {"src/a.ts(3,1): error TS2304: Cannot find name", "src/a.ts(3,1): error TS2304: Cannot find name"},
        {"npm ERR! missing script: dev", "npm ERR! missing script: dev"},
        {"npm error code E404", "npm error code E404"},
        {"  npm error notsup Unsupported engine for demo@1.0.0  ",
         "npm error notsup Unsupported engine for demo@1.0.0"},
        {"npm error", "npm error"},
        {"npm errors are explained in the docs", std::nullopt},
        {"see how npm error lines look", std::nullopt},
        {"ReferenceError: foo is not defined", "ReferenceError: foo is not defined"},
        {"syntaxerror in lower case", std::nullopt},
        {"Compiled successfully", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(ProjectRunner::buildError(line), expected) << line.toStdString();
}

TEST_F(ProjectRunnerTest, IssueLabelsInBothLanguages) {
    const std::tuple<RunIssue::Kind, QString, QString> cases[] = {
        {RunIssue::Kind::js, "脚本报错", "Script error"},
        {RunIssue::Kind::console, "脚本报错", "Script error"},
        {RunIssue::Kind::promise, "脚本报错", "Script error"},
        {RunIssue::Kind::resource, "资源加载失败", "Resource failed"},
        {RunIssue::Kind::blank, "页面空白", "Blank page"},
        {RunIssue::Kind::navigation, "页面打不开", "Page won't load"},
        {RunIssue::Kind::build, "编译报错", "Build error"},
    };
    // Each kind must have both a Chinese and an English label; the three script kinds share one
    // label.
    for (const auto& [kind, zh, en] : cases) {
        EXPECT_EQ(RunIssue::label(kind, Lang::zh), zh) << toString(kind).toStdString();
        EXPECT_EQ(RunIssue::label(kind, Lang::en), en) << toString(kind).toStdString();
    }
    // enumFromString accepts only the exact enumerator name: "staticSite" parses, and the shorter
    // "static" gives an empty result.
    EXPECT_EQ(enumFromString<Plan::Kind>(QStringLiteral("staticSite")), Plan::Kind::staticSite);
    EXPECT_FALSE(enumFromString<Plan::Kind>(QStringLiteral("static")));
}
