/*
 * Works out how to run a project folder and reads its output. `detect` tries three kinds in a
 * fixed order: a Node script from package.json, then a static page, then a Python entry file. The
 * first kind found wins. For Node, a lock file picks the package manager, and npm takes over when
 * that manager cannot be found on the search path. `buildError` picks out lines of build output
 * that report a failure, and `RunIssue` gives each kind of issue a Chinese or English label and a
 * hash.
 */
#include "ProjectRunner.h"

#include "Json.h"
#include "PathResolver.h"
#include "SafeFs.h"

#include <QFileInfo>
#include <QHashFunctions>
#include <QJsonObject>

namespace tv {

namespace ProjectRunner {

namespace {

// Checks the joined path, so a relative `rel` with folders ("public/index.html") works.
bool exists(const QString& root, const QString& rel) { return QFileInfo::exists(root + QLatin1Char('/') + rel); }

// The script to run: a usual name first, else the smallest name by code point.
std::optional<QString> chooseScript(const QString& cwd) {
    // A FIFO or a link named package.json is not read.
    const std::optional<QByteArray> bytes = SafeFs::readBeneath(cwd, {QStringLiteral("package.json")});
    // A missing or unreadable package.json, JSON that is not an object, or a "scripts" member that
    // is not an object all mean there is no Node plan.
    if (!bytes)
        return std::nullopt;
    const std::optional<QJsonObject> package = jsonObject(*bytes);
    if (!package)
        return std::nullopt;
    const QJsonValue scriptsValue = package->value(QStringLiteral("scripts"));
    if (!scriptsValue.isObject())
        return std::nullopt;
    const QJsonObject scripts = scriptsValue.toObject();
    // The preferred names are tried in this order, so a package with both "start" and "dev" runs
    // "dev".
    for (const char* preferred : {"dev", "start", "serve", "preview"})
        if (scripts.contains(QLatin1String(preferred)))
            return QString::fromLatin1(preferred);
    std::optional<QString> smallest;
    QByteArray smallestBytes;
    // Only reached when no preferred name exists; e.g. {"lint", "build"} gives "build". An empty
    // "scripts" object leaves `smallest` empty, and `detect` then tries the static and Python
    // kinds.
    for (auto it = scripts.begin(); it != scripts.end(); ++it) {
        // UTF-8 byte order is code point order (UTF-16 order is not, past the surrogates).
        const QByteArray bytesOfKey = it.key().toUtf8();
        if (!smallest || bytesOfKey < smallestBytes) {
            smallest = it.key();
            smallestBytes = bytesOfKey;
        }
    }
    return smallest;
}

// Returns the first name that resolves, in the order given.
std::optional<QString> firstFound(const QString& searchPath, std::initializer_list<QString> names) {
    for (const QString& name : names)
        if (std::optional<QString> bin = PathResolver::resolveIn(searchPath, name))
            return bin;
    return std::nullopt;
}

// A summary that counts no errors: "0 error(s)" with no digit before the 0 ("Found 0 errors",
// not "Failed to compile with 10 errors"), or "no error(s)".
bool reportsNoErrors(const QString& lower) {
    if (lower.contains(QLatin1String("no error")))
        return true;
    const QLatin1String zero("0 error");
    // For "failed to compile with 10 errors", "0 error" sits after the digit "1", so it is skipped
    // and the result is false. For "found 0 errors", a blank sits before it, so the result is
    // true.
    for (qsizetype at = lower.indexOf(zero); at >= 0; at = lower.indexOf(zero, at + 1))
        if (at == 0 || !lower.at(at - 1).isDigit())
            return true;
    return false;
}

} // namespace

// pnpm's lock file is checked before yarn's, so a folder holding both uses pnpm.
QString packageManager(const QString& root) {
    if (exists(root, QStringLiteral("pnpm-lock.yaml")))
        return QStringLiteral("pnpm");
    if (exists(root, QStringLiteral("yarn.lock")))
        return QStringLiteral("yarn");
    return QStringLiteral("npm");
}

std::optional<Plan> detect(const QString& cwd) { return detect(cwd, PathResolver::path()); }

std::optional<Plan> detect(const QString& cwd, const QString& searchPath) {
    if (const std::optional<QString> script = chooseScript(cwd)) {
        Plan plan;
        plan.kind = Plan::Kind::node;
        QString pm = packageManager(cwd);
        plan.bin = PathResolver::resolveIn(searchPath, pm);
        // If npm is not found either, `bin` stays empty and `pm` keeps the lock file's manager.
        if (!plan.bin && pm != QLatin1String("npm")) {
            // The lock file's manager is not installed: npm runs the project, in npm's own form
            // ("npm run dev"; npm refuses "npm dev") and with npm's install.
            if (std::optional<QString> npm = PathResolver::resolveIn(searchPath, QStringLiteral("npm"))) {
                plan.bin = std::move(npm);
                pm = QStringLiteral("npm");
            }
        }
        plan.packageManager = pm;
        // yarn runs a script by its bare name ("yarn dev"); pnpm and npm get "run" first ("pnpm
        // run dev").
        plan.args = pm == QLatin1String("yarn") ? QStringList{*script} : QStringList{QStringLiteral("run"), *script};
        // Only the presence of the node_modules name is checked, not its contents.
        plan.needsInstall = !exists(cwd, QStringLiteral("node_modules"));
        plan.label = pm + QLatin1Char(' ') + plan.args.join(QLatin1Char(' '));
        return plan;
    }
    // The first page found in this list is the entry, so a root index.html beats dist/index.html.
    for (const char* page :
         {"index.html", "public/index.html", "dist/index.html", "build/index.html", "src/index.html"}) {
        const QString rel = QString::fromLatin1(page);
        if (exists(cwd, rel)) {
            Plan plan;
            plan.kind = Plan::Kind::staticSite;
            plan.label = rel;
            plan.entryFile = rel;
            return plan;
        }
    }
    for (const char* entry : {"app.py", "main.py", "manage.py", "server.py"}) {
        const QString file = QString::fromLatin1(entry);
        if (exists(cwd, file)) {
            Plan plan;
            plan.kind = Plan::Kind::python;
            // `bin` stays empty when neither python3 nor python is on the search path; the plan is
            // still returned.
            plan.bin = firstFound(searchPath, {QStringLiteral("python3"), QStringLiteral("python")});
            plan.args =
                file == QLatin1String("manage.py") ? QStringList{file, QStringLiteral("runserver")} : QStringList{file};
            plan.label = QStringLiteral("python ") + plan.args.join(QLatin1Char(' '));
            plan.entryFile = file;
            return plan;
        }
    }
    return std::nullopt;
}

std::optional<QString> buildError(const QString& line) {
    // A line that reports zero errors is never an error, even if it also holds a marker such as
    // "Failed to compile".
    if (reportsNoErrors(line.toLower()))
        return std::nullopt;
    // Blanks and tabs go, line breaks stay.
    auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype from = 0, to = line.size();
    while (from < to && blank(line.at(from)))
        ++from;
    while (to > from && blank(line.at(to - 1)))
        --to;
    const QString text = line.mid(from, to - from);
    // npm 10 and later begin each line of a failure with "npm error", where older versions
    // wrote "npm ERR!".
    static const QLatin1String npmError("npm error");
    // "npm error code X" matches, but "npm errors" does not, because the next character must be a
    // blank or the end of the text.
    if (text.startsWith(npmError) && (text.size() == npmError.size() || blank(text.at(npmError.size()))))
        return text;
    static const char* const markers[] = {
        "Failed to compile", "Module not found",      "Cannot find module", "SyntaxError",    "error TS",      "ERR!",
        "Build failed",      "Internal server error", "Unexpected token",   "is not defined", "Cannot resolve"};
    // Markers are searched in the untrimmed line and are case-sensitive, but the trimmed text is
    // what gets returned.
    for (const char* marker : markers)
        if (line.contains(QLatin1String(marker)))
            return text;
    return std::nullopt;
}

} // namespace ProjectRunner

QString RunIssue::label(Kind kind, Lang lang) {
    switch (kind) {
    case Kind::js:
    case Kind::console:
    case Kind::promise: return pick(lang, QStringLiteral("脚本报错"), QStringLiteral("Script error"));
    case Kind::resource: return pick(lang, QStringLiteral("资源加载失败"), QStringLiteral("Resource failed"));
    case Kind::blank: return pick(lang, QStringLiteral("页面空白"), QStringLiteral("Blank page"));
    case Kind::navigation: return pick(lang, QStringLiteral("页面打不开"), QStringLiteral("Page won't load"));
    case Kind::build: return pick(lang, QStringLiteral("编译报错"), QStringLiteral("Build error"));
    }
    // Only reached if `kind` holds a value outside the listed cases; it gives an empty label.
    return {};
}

// Mixes the id, kind and message into the hash, so two issues that differ in any of these usually
// hash differently.
size_t qHash(const RunIssue& issue, size_t seed) noexcept {
    return qHashMulti(seed, issue.id, static_cast<int>(issue.kind), issue.message);
}

} // namespace tv
