// Workspace benchmarks against the reference tools. Generates its fixtures in a temporary folder,
// measures each operation and its reference side by side in one run (alternating, median of
// several rounds, both on warm caches) and prints one table.
//
// Usage: tessarvelon_bench [--cores N] [--rounds N] [--keep]
//
// With --cores N the benchmark pins itself to N of the cores it may use before it starts any
// thread or child, so ours and the reference tools run on the same N cores. Without it, it runs
// itself twice, at one core and at all cores, and prints both tables.

#include "BenchCommon.h"
#include "Conversation.h"
#include "DiffLine.h"
#include "Exporter.h"
#include "HistoryStore.h"
#include "LineSplitter.h"
#include "ProjectFiles.h"
#include "SafeFs.h"
#include "SnapshotStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

using namespace tv;

namespace {

int g_rounds = 5;

// ---------------------------------------------------------------- fixtures

const char* const kWords[] = {
    "const", "let",   "function", "return", "import", "export",  "from",  "class",  "this",   "value",   "index",
    "state", "props", "render",   "items",  "length", "await",   "async", "new",    "map",    "filter",  "=>",
    "{",     "}",     "(",        ")",      "=",      "+",       "if",    "else",   "for",    "while",   "true",
    "false", "null",  "div",      "span",   "button", "onClick", "style", "color",  "margin", "padding", "0px",
    "1rem",  "width", "height",   "user",   "data",   "result",  "error", "list",   "count",  "total",   "name",
    "title", "todo",  "done",     "id",     "key",    "el",      "node",  "parent", "child",  "event"};

// Source-like text: compressible like real code, never the same twice.
QByteArray textLike(QRandomGenerator& rng, qsizetype bytes) {
    QByteArray out;
    out.reserve(bytes + 80);
    int col = 0;
    while (out.size() < bytes) {
        if (col == 0) {
            const int indent = static_cast<int>(rng.bounded(4)) * 2;
            out.append(indent, ' ');
            col = indent;
        }
        const char* w = kWords[rng.bounded(static_cast<quint32>(std::size(kWords)))];
        out.append(w);
        if (rng.bounded(9) == 0)
            out.append(QByteArray::number(rng.bounded(100000)));
        col += static_cast<int>(std::strlen(w)) + 1;
        if (col > 60 || rng.bounded(12) == 0) {
            out.append('\n');
            col = 0;
        } else {
            out.append(' ');
        }
    }
    out.truncate(bytes);
    return out;
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// `files` files summing to about `totalBytes`, in nested folders of a web project.
QStringList makeProject(const QString& root, int files, qint64 totalBytes, quint32 seed) {
    QRandomGenerator rng(seed);
    const qint64 average = totalBytes / files;
    const QStringList exts = {"js", "ts", "css", "html", "json", "md", "txt", "svg"};
    QStringList rels;
    for (int i = 0; i < files; ++i) {
        const int folder = i / 50; // 50 files per folder
        const QString dir = QStringLiteral("src/part%1/sub%2").arg(folder / 10).arg(folder % 10);
        const QString rel = QStringLiteral("%1/file%2.%3").arg(dir).arg(i).arg(exts[i % exts.size()]);
        const qint64 size = average / 5 + static_cast<qint64>(rng.bounded(static_cast<quint32>(average * 8 / 5)));
        writeBytes(root + "/" + rel, textLike(rng, size));
        rels << rel;
    }
    return rels;
}

// Changes a tenth of the project the same way every time: modifies 400 files, deletes 50,
// adds 50.
void changeTenth(const QString& root, const QStringList& rels) {
    QRandomGenerator rng(99);
    for (int i = 0; i < 400; ++i)
        writeBytes(root + "/" + rels[i * 10], textLike(rng, 9000));
    for (int i = 0; i < 50; ++i)
        QFile::remove(root + "/" + rels[i * 10 + 5]);
    for (int i = 0; i < 50; ++i)
        writeBytes(root + QStringLiteral("/src/added/new%1.js").arg(i), textLike(rng, 8000));
}

void makeScanTree(const QString& root) {
    // 20,000 project files in 1,000 folders, plus a dependency folder of 20,000 more that the
    // scan passes over.
    for (int d = 0; d < 1000; ++d) {
        const QString dir = root + QStringLiteral("/app/m%1/d%2").arg(d / 50).arg(d);
        QDir().mkpath(dir);
        for (int f = 0; f < 20; ++f)
            writeBytes(dir + QStringLiteral("/f%1.js").arg(f), "x");
    }
    for (int d = 0; d < 1000; ++d) {
        const QString dir = root + QStringLiteral("/node_modules/pkg%1/lib").arg(d);
        QDir().mkpath(dir);
        for (int f = 0; f < 20; ++f)
            writeBytes(dir + QStringLiteral("/m%1.js").arg(f), "y");
    }
}

// `count` conversations of 100 messages; about one message in a hundred holds "Needle".
void makeHistory(const QString& dir, int count) {
    QDir().mkpath(dir);
    QRandomGenerator rng(5);
    const qint64 t0 = 1'700'000'000'000;
    for (int c = 0; c < count; ++c) {
        Session s;
        s.id = HistoryStore::genId(t0 + c * 1000, static_cast<quint32>(c));
        s.projectCwd = "/home/u/project";
        s.projectName = "project";
        s.title = QStringLiteral("Conversation %1").arg(c);
        s.createdAt = t0 + c * 1000;
        s.updatedAt = s.createdAt + 100;
        for (int m = 0; m < 100; ++m) {
            ChatMessage msg;
            msg.id = QStringLiteral("m%1").arg(m);
            msg.n = m + 1;
            msg.role = m % 2 ? Role::claude : Role::user;
            msg.lane = AgentKind::claude;
            msg.ts = s.createdAt + m;
            QString text = QString::fromLatin1(textLike(rng, 300));
            if (rng.bounded(100) == 0)
                text.insert(text.size() / 2, QStringLiteral(" Needle "));
            msg.text = text;
            s.messages << msg;
        }
        s.messageCount = s.messages.size();
        writeBytes(dir + "/" + s.id + ".json", QJsonDocument(toJson(s).toObject()).toJson(QJsonDocument::Compact));
    }
}

QString numberedFile(int lines, int changeEvery, quint32 seed) {
    QRandomGenerator rng(seed);
    QRandomGenerator base(1);
    QString out;
    for (int i = 0; i < lines; ++i) {
        QString line = QString::fromLatin1(textLike(base, 50)).replace('\n', ' ');
        if (changeEvery > 0 && i % changeEvery == changeEvery / 2)
            line = QStringLiteral("changed %1 ").arg(rng.generate()) + line;
        out += line + QLatin1Char('\n');
    }
    return out;
}

// ---------------------------------------------------------------- timing

int run(const QStringList& argv, const QString& cwd = {}) {
    bench::QuietCommand command(argv, cwd);
    const pid_t pid = command.start();
    if (pid < 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void shell(const QString& command) { run({"sh", "-c", command}); }

double timed(const std::function<void()>& work) {
    QElapsedTimer t;
    t.start();
    work();
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// A "<key>: N kB" line of /proc/self/status.
qint64 memoryKb(const char* key) {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
    return 0;
}

// Makes the peak resident size start again from the current one.
void resetPeakMemory() {
    QFile f("/proc/self/clear_refs");
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

struct Row {
    QString operation, fixture, reference;
    double target = 0; // 0: a figure to read, with no goal
    double ours = -1, ref = -1;
    QString note{};
};

// Runs `prepare` (untimed) before each measurement; ours and the reference alternate, so both
// see the same machine state.
void measure(Row& row, const std::function<void()>& prepareOurs, const std::function<void()>& ours,
             const std::function<void()>& prepareRef, const std::function<void()>& ref, int rounds = g_rounds) {
    std::vector<double> a, b;
    for (int i = 0; i <= rounds; ++i) {
        prepareOurs();
        const double ta = timed(ours);
        prepareRef();
        const double tb = timed(ref);
        if (i > 0) { // the first round warms the caches
            a.push_back(ta);
            b.push_back(tb);
        }
    }
    row.ours = bench::median(a);
    row.ref = bench::median(b);
}

void printTable(const QList<Row>& rows) {
    std::printf("\n%-38s %-32s %11s  %-30s %11s %7s %7s  %s\n", "operation", "fixture", "ours (ms)", "reference",
                "ref (ms)", "ratio", "target", "");
    std::printf("%s\n", QByteArray(150, '-').constData());
    for (const Row& r : rows) {
        if (r.ours < 0) {
            std::printf("%-38s %-32s %11s  %-30s %11s %7s %6.1fx  n/a: %s\n", qPrintable(r.operation),
                        qPrintable(r.fixture), "n/a", qPrintable(r.reference), "n/a", "", r.target, qPrintable(r.note));
            continue;
        }
        const double ratio = r.ours / r.ref;
        if (r.target <= 0) {
            std::printf("%-38s %-32s %11.1f  %-30s %11.1f %6.2fx %7s  figure%s%s\n", qPrintable(r.operation),
                        qPrintable(r.fixture), r.ours, qPrintable(r.reference), r.ref, ratio, "-",
                        r.note.isEmpty() ? "" : "  ", qPrintable(r.note));
            continue;
        }
        std::printf("%-38s %-32s %11.1f  %-30s %11.1f %6.2fx %6.1fx  %s%s%s\n", qPrintable(r.operation),
                    qPrintable(r.fixture), r.ours, qPrintable(r.reference), r.ref, ratio, r.target,
                    ratio <= r.target ? "met" : "MISSED", r.note.isEmpty() ? "" : "  ", qPrintable(r.note));
    }
    std::fflush(stdout);
}

// ---------------------------------------------------------------- cores

// The cores this process may run on.
std::vector<int> allowedCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cores;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return cores;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set))
            cores.push_back(c);
    return cores;
}

// Pins the process to the last `count` of its cores; threads and children started later inherit it.
bool pinTo(int count, QString& which) {
    const std::vector<int> cores = allowedCores();
    if (count < 1 || count > static_cast<int>(cores.size()))
        return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    QStringList names;
    for (size_t i = cores.size() - static_cast<size_t>(count); i < cores.size(); ++i) {
        CPU_SET(cores[i], &set);
        names << QString::number(cores[i]);
    }
    which = names.join(',');
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// Runs this benchmark again with `--cores N` for one core and for all cores; the exit code of
// the worse run.
int runAtOneAndAllCores(int argc, char** argv) {
    const int all = static_cast<int>(allowedCores().size());
    std::vector<int> counts{1};
    if (all > 1)
        counts.push_back(all);
    int result = 0;
    for (const int count : counts) {
        std::vector<std::string> args{argv[0], "--cores", std::to_string(count)};
        for (int i = 1; i < argc; ++i)
            args.emplace_back(argv[i]);
        std::vector<char*> raw;
        for (std::string& a : args)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        std::fflush(stdout);
        pid_t pid = 0;
        if (const int rc = posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, raw.data(), environ); rc != 0) {
            std::fprintf(stderr, "bench: cannot run itself: %s\n", std::strerror(rc));
            return 1;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        const int rc = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        result = std::max(result, rc);
    }
    return result;
}

} // namespace

int main(int argc, char** argv) {
    // Pinning comes first: threads (Qt's pool among them) and children inherit it.
    std::optional<int> cores;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--cores") == 0 && i + 1 < argc)
            cores = std::atoi(argv[i + 1]);
    if (!cores)
        return runAtOneAndAllCores(argc, argv);
    QString pinned;
    if (!pinTo(*cores, pinned)) {
        std::fprintf(stderr, "bench: --cores takes 1 to %d here\n", static_cast<int>(allowedCores().size()));
        return 2;
    }

    QCoreApplication app(argc, argv);
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--rounds" && i + 1 < argc)
            g_rounds = std::max(1, QByteArray(argv[++i]).toInt());
        else if (QByteArray(argv[i]) == "--keep")
            keep = true;
        else if (QByteArray(argv[i]) == "--cores")
            ++i;
    }
    std::fprintf(stderr, "pinned to %d core%s (cpu %s)\n", *cores, *cores == 1 ? "" : "s", qPrintable(pinned));
    QTemporaryDir tmp(QDir::tempPath() + "/tessarvelon-bench-XXXXXX");
    tmp.setAutoRemove(!keep);
    const QString root = tmp.path();
    std::fprintf(stderr, "fixtures in %s\n", qPrintable(root));

    QList<Row> rows;

    // ---- checkpoint capture and restore: 5,000 files, 50 MB
    const QString pristine = root + "/pristine";
    std::fprintf(stderr, "generating the 50 MB project...\n");
    const QStringList rels = makeProject(pristine, 5000, 50'000'000, 42);
    const QString project = root + "/project";
    shell(QStringLiteral("cp -a '%1' '%2'").arg(pristine, project));
    {
        Row row{"checkpoint capture", "5,000 files, 50 MB", "cp -a", 1.5};
        std::fprintf(stderr, "capture...\n");
        const QString copy = root + "/cp-copy";
        double ts = 1'700'000'000;
        measure(
            row, [&] { shell(QStringLiteral("rm -rf '%1/.tessarvelon'").arg(project)); },
            [&] { SnapshotStore::snapshot(project, "bench", ts += 1); },
            [&] { shell(QStringLiteral("rm -rf '%1'").arg(copy)); },
            [&] {
                run({"cp", "-a", pristine, copy});
            });
        rows << row;
    }
    {
        Row row{"restore after 10% of files changed", "5,000 files, 50 MB", "rsync -a --delete", 1.5};
        std::fprintf(stderr, "restore...\n");
        shell(QStringLiteral("rm -rf '%1/.tessarvelon'").arg(project));
        const auto cp = SnapshotStore::snapshot(project, "base", 1'800'000'000);
        const QString stored = project + "/.tessarvelon/snapshots/" + cp->id + "/files/";
        const QString dest = root + "/rsync-dest";
        shell(QStringLiteral("cp -a '%1' '%2'").arg(pristine, dest));
        int failed = 0;
        measure(
            row, [&] { changeTenth(project, rels); }, [&] { failed += SnapshotStore::restore(project, cp->id).failed; },
            [&] { changeTenth(dest, rels); },
            [&] {
                run({"rsync", "-a", "--delete", stored, dest + "/"});
            });
        if (failed)
            row.note = QStringLiteral("%1 files failed").arg(failed);
        rows << row;
    }

    // ---- a capture after a small change, and what 40 of them keep: 20,000 files, 40 MB
    {
        const QString big = root + "/big";
        std::fprintf(stderr, "generating the 20,000-file project...\n");
        const QStringList bigRels = makeProject(big, 20000, 40'000'000, 7);
        const QString mirror = root + "/big-previous";
        shell(QStringLiteral("cp -a '%1' '%2'").arg(big, mirror));
        double ts = 1'900'000'000;
        SnapshotStore::snapshot(big, "base", ts);
        qint64 changedBytes = 0;
        int turn = 0;
        QRandomGenerator rng(17);
        // Four files rewritten, as an AI edit does.
        auto changeFour = [&] {
            for (int i = 0; i < 4; ++i) {
                const QByteArray bytes = textLike(rng, 2000);
                writeBytes(big + "/" + bigRels[(turn * 4 + i) * 997 % bigRels.size()], bytes);
                changedBytes += bytes.size();
            }
            ++turn;
        };
        int captures = 1;
        Row row{"capture after 4 of 20,000 files changed", "20,000 files, 40 MB", "rsync -a into previous copy", 1.2};
        std::fprintf(stderr, "capture after a small change...\n");
        measure(
            row, changeFour,
            [&] {
                SnapshotStore::snapshot(big, "turn", ts += 1);
                ++captures;
            },
            [] {},
            [&] {
                run({"rsync", "-a", "--exclude=.tessarvelon", big + "/", mirror + "/"});
            });
        rows << row;

        // What 40 such checkpoints keep on disk against the project and what changed (both as
        // `du` counts them: blocks in use, a hard-linked file once).
        while (captures < 40) {
            changeFour();
            SnapshotStore::snapshot(big, "turn", ts += 1);
            ++captures;
        }
        auto du = [](const QStringList& args) {
            QProcess p;
            p.start("du", QStringList{"-s", "--block-size=1"} + args);
            p.waitForFinished(-1);
            return p.readAllStandardOutput().split('\t').value(0).toDouble();
        };
        const double kept = du({big + "/.tessarvelon"});
        const double project = du({"--exclude=.tessarvelon", big});
        // Printed as a figure: the checkpoints' layout on disk is fixed, so it has no goal.
        Row size{".tessarvelon after 40 such captures", "20,000 files, 40 MB", "project + what changed", 0};
        size.ours = kept / 1e6;
        size.ref = (project + static_cast<double>(changedBytes)) / 1e6;
        size.note = QStringLiteral("MB, not ms");
        rows << size;
    }

    // ---- line diff: two 20,000-line files, 1% changed
    {
        Row row{"line diff", "2 x 20,000 lines, 1% changed", "diff", 1.5};
        std::fprintf(stderr, "diff...\n");
        const QString a = root + "/a.txt", b = root + "/b.txt";
        writeBytes(a, numberedFile(20000, 0, 1).toUtf8());
        writeBytes(b, numberedFile(20000, 100, 2).toUtf8());
        qsizetype lines = 0;
        measure(
            row, [] {},
            [&] {
                const auto before = SafeFs::decodeUtf8(*SafeFs::readBeneath(root, {"a.txt"}));
                const auto after = SafeFs::decodeUtf8(*SafeFs::readBeneath(root, {"b.txt"}));
                lines += DiffLine::compute(before, after, Lang::en, 3, 600).size();
            },
            [] {},
            [&] {
                run({"diff", a, b});
            });
        rows << row;
    }

    // ---- history search: 1,000 and 10,000 conversations of 100 messages. The larger history
    // begins with the conversations of the smaller one, which are linked, not written again.
    {
        std::fprintf(stderr, "history...\n");
        const QString large = root + "/history10k", small = root + "/history";
        makeHistory(large, 10000);
        QDir().mkpath(small);
        const qint64 t0 = 1'700'000'000'000;
        for (int c = 0; c < 1000; ++c) {
            const QString name = HistoryStore::genId(t0 + c * 1000, static_cast<quint32>(c)) + ".json";
            const QString from = large + "/" + name, to = small + "/" + name;
            if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
                QFile::copy(from, to);
        }
        for (const auto& [dir, label] : {std::pair{small, "1,000 conversations x 100 msgs"},
                                         std::pair{large, "10,000 conversations x 100 msgs"}}) {
            Row row{"history search", label, "grep -r -i", 2.0};
            const qint64 before = memoryKb("VmRSS");
            resetPeakMemory();
            HistoryStore::Options options;
            options.dir = dir;
            auto store = std::make_unique<HistoryStore>(options);
            qsizetype hits = 0;
            // The first search of a store decodes every file that may match; later ones walk
            // the raw bytes of the files it has seen.
            const double first = timed([&] { hits += store->search("needle").result().size(); });
            measure(
                row, [] {}, [&] { hits += store->search("needle").result().size(); }, [] {},
                [&] {
                    run({"grep", "-r", "-i", "needle", dir});
                });
            const qint64 peak = memoryKb("VmHWM") - before, held = memoryKb("VmRSS") - before;
            row.note = QStringLiteral("first search %1 ms; memory peak +%2 MB, held +%3 MB")
                           .arg(first, 0, 'f', 0)
                           .arg(peak / 1024.0, 0, 'f', 1)
                           .arg(held / 1024.0, 0, 'f', 1);
            rows << row;
        }
    }

    // ---- export of the 50 MB project
    {
        Row row{"export", "5,000 files, 50 MB", "zip -r -6", 1.2};
        std::fprintf(stderr, "export...\n");
        const QString zipOut = root + "/ref.zip";
        std::optional<QString> made;
        measure(
            row,
            [&] {
                if (made)
                    Exporter::discard(*made);
                made.reset();
            },
            [&] { made = Exporter::makeZip(pristine, "pristine"); }, [&] { QFile::remove(zipOut); },
            [&] {
                run({"zip", "-r", "-6", "-q", zipOut, "pristine"}, root);
            },
            3);
        if (made)
            Exporter::discard(*made);
        rows << row;
    }

    // ---- project scan with dependency folders: 20,000 files
    {
        Row row{"project scan with dependency folders", "20,000 files + node_modules", "find (prune, %T@ %s)", 2.0};
        std::fprintf(stderr, "scan...\n");
        const QString tree = root + "/scan";
        makeScanTree(tree);
        qsizetype seen = 0;
        measure(
            row, [] {}, [&] { seen += ProjectFiles::fileSignatures(tree).size(); }, [] {},
            [&] {
                run({"find", ".", "-path", "./node_modules", "-prune", "-o", "-type", "f", "-printf", "%T@ %s %p\\n"},
                    tree);
            });
        rows << row;
    }

    // ---- a child's output as one 20 MB line without a line break, in pipe-sized reads: cut at the
    // run log's limit, and kept whole (as the agents' JSON lines are). A rescan of the held bytes
    // on every read would make either quadratic.
    {
        std::fprintf(stderr, "long line...\n");
        constexpr qsizetype total = 20 * 1024 * 1024;
        const QString file = root + "/long-line.txt";
        writeBytes(file, QByteArray(total, 'x') + "\nnext\n");
        struct Case {
            const char* fixture;
            qsizetype limit, chunk;
            QStringList reference;
            const char* referenceName;
            double target;
        };
        const Case cases[] = {
            {"20 MB line, 4 KB reads, 8 KB limit", 8192, 4096, {"cut", "-b", "1-8192", file}, "cut -b 1-8192", 1.0},
            // Ours holds and decodes the whole line; cat only passes it on.
            {"20 MB line, 2 KB reads, no limit", 0, 2048, {"cat", file}, "cat", 10.0},
        };
        for (const Case& c : cases) {
            Row row{"line splitting, one unterminated line", c.fixture, c.referenceName, c.target};
            const QByteArray chunk(c.chunk, 'x');
            qsizetype lines = 0;
            measure(
                row, [] {},
                [&] {
                    LineSplitter splitter = c.limit ? LineSplitter(c.limit) : LineSplitter();
                    for (qsizetype fed = 0; fed < total; fed += c.chunk)
                        lines += splitter.feed(chunk).size();
                    lines += splitter.feed("\nnext\n").size();
                },
                [] {}, [&] { run(c.reference); });
            // Each round: the line (cut or whole), then "next".
            if (lines != 2 * (g_rounds + 1))
                row.note = QStringLiteral("%1 lines, not 2 a round").arg(lines);
            rows << row;
        }
    }

    std::printf("\nAt %d core%s (cpu %s):", *cores, *cores == 1 ? "" : "s", qPrintable(pinned));
    printTable(rows);
    return 0;
}
