#include "ProjectFiles+Parts.h"

#include "Log.h"
#include "SafeFs.h"

namespace tv::ProjectFiles {

using namespace Parts;

namespace {

// The path as folder segments: empty and "." segments dropped, ".." removing the one before.
QStringList standardSegments(const QString& path) {
    QStringList out;
    for (const QString& seg : path.split(QLatin1Char('/'))) {
        if (seg.isEmpty() || seg == QLatin1String("."))
            continue;
        if (seg == QLatin1String("..")) {
            if (!out.isEmpty())
                out.removeLast();
            continue;
        }
        out << seg;
    }
    return out;
}

void logSkip(const QString& path, const char* reason) {
    Log::event(QStringLiteral("files.write.skip"),
               {{QStringLiteral("path"), path}, {QStringLiteral("reason"), QString::fromLatin1(reason)}});
}

} // namespace

WriteReport applyFilesReport(const QString& cwd, const QList<ParsedFile>& files) {
    WriteReport report;
    const QStringList rootSegs = standardSegments(cwd);
    const QString root = QLatin1Char('/') + rootSegs.join(QLatin1Char('/'));
    auto refuse = [&](const ParsedFile& file, const char* reason, Refusal why) {
        logSkip(file.path, reason);
        report.notWritten.push_back({file.path, why});
    };
    for (const ParsedFile& file : files) {
        // C APIs would cut the path at the NUL and write a different file than the one reported.
        if (file.path.contains(QChar(0))) {
            refuse(file, "contains nul", Refusal::name);
            continue;
        }
        // What is left of quoting or emphasis around a name, a folder, another computer's drive
        // or a web address: writing it would make up a file nobody asked for.
        if (const std::optional<Refusal> problem = plainPathProblem(file.path)) {
            refuse(file, "not a plain path", *problem);
            continue;
        }
        qsizetype lead = 0;
        while (lead < file.path.size() && (file.path[lead] == u'/' || file.path[lead] == u'\\'))
            ++lead;
        const QString rel = file.path.mid(lead);
        const QStringList target = standardSegments(root + QLatin1Char('/') + rel);
        if (target.size() < rootSegs.size() || target.mid(0, rootSegs.size()) != rootSegs) {
            refuse(file, "escapes root", Refusal::outside);
            continue;
        }
        const QStringList inner = target.mid(rootSegs.size());
        // The project's own data (checkpoints, memory notes) and git's folder (hooks run on the
        // user's next commit) are never written from an answer.
        if (inner.contains(QStringLiteral(".tessarvelon"))) {
            refuse(file, "data folder", Refusal::dataFolder);
            continue;
        }
        if (inner.contains(QStringLiteral(".git"))) {
            refuse(file, "git folder", Refusal::gitFolder);
            continue;
        }
        // A change sent as a patch would replace the page with the patch text; the file stays as
        // it is (unless it is a patch itself).
        if (isPatchText(file.content, rel)) {
            const std::optional<QByteArray> existing = SafeFs::readBeneath(root, inner);
            if (existing && !isPatchText(QString::fromUtf8(*existing), rel)) {
                refuse(file, "patch", Refusal::patch);
                continue;
            }
        }
        const SafeFs::Result r = SafeFs::writeBeneath(root, inner, file.content.toUtf8());
        if (r.status == SafeFs::Status::symlink) {
            refuse(file, "symlink", Refusal::symlink);
            continue;
        }
        if (!r.ok()) {
            Log::event(QStringLiteral("files.write.error"),
                       {{QStringLiteral("path"), rel}, {QStringLiteral("err"), r.error}});
            report.notWritten.push_back({file.path, Refusal::failed});
            continue;
        }
        report.written << rel;
    }
    return report;
}

QStringList applyFiles(const QString& cwd, const QList<ParsedFile>& files) {
    return applyFilesReport(cwd, files).written;
}

WriteReport applyFileBlocks(const QString& cwd, const FileBlocks& blocks) {
    WriteReport report = applyFilesReport(cwd, blocks.files);
    for (const QString& path : blocks.examples)
        report.notWritten.push_back({path, Refusal::example});
    return report;
}

} // namespace tv::ProjectFiles
