#pragma once

#include <QString>

namespace tv {

// One event of a running child process.
struct ProcEvent {
    enum class Kind { line, errorLine, finished };

    Kind kind = Kind::line;
    QString text;       // line: one line of standard output, errorLine: of standard error; without the line feed
    qint32 code = 0;    // finished: exit code, or the number of the signal that ended the child
    QString stderrText; // finished: all of standard error ("" when empty or not UTF-8)

    static ProcEvent line(const QString& text) {
        ProcEvent e;
        e.text = text;
        return e;
    }
    static ProcEvent errorLine(const QString& text) {
        ProcEvent e;
        e.kind = Kind::errorLine;
        e.text = text;
        return e;
    }
    static ProcEvent finished(qint32 code, const QString& stderrText) {
        ProcEvent e;
        e.kind = Kind::finished;
        e.code = code;
        e.stderrText = stderrText;
        return e;
    }
    bool isLine() const { return kind == Kind::line; }
    bool isErrorLine() const { return kind == Kind::errorLine; }

    bool operator==(const ProcEvent&) const = default;
};

} // namespace tv
