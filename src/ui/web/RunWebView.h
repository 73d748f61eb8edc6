#pragma once

#include "ProjectRunner.h"
#include "Types.h"
#include "WebPreview.h"

#include <QString>
#include <QTimer>
#include <QUrl>

class QWebEngineLoadingInfo;

namespace tv::ui {

class ReporterPage;

// The run page's browser. Besides showing the run's address it reports the shown page's runtime
// problems: a script put into every frame before the page's own scripts reports uncaught errors,
// failed resources, unhandled rejections and console.error calls; a probe 1.5 s after each
// finished load reports a blank page; failed loads of a network address are retried twice,
// 1.2 s apart, before one "navigation" problem is reported (a file page reports at once).
//
// The script's reports reach us as console messages that carry the script's own source name and
// a secret of this view's that the page cannot read, so a page cannot forge a report, and no
// object of ours is exposed to the page. Reports count only while the page shown is the run's
// own (the run's origin, or for a file page a file inside the project folder), and only from
// frames that are the run's own too (the reporter notes each frame's address before the frame's
// scripts run): a site the user clicked through to, or a foreign frame inside the run's page,
// cannot hand text to the agent that writes the files.
class RunWebView : public WebPreview {
    Q_OBJECT
public:
    struct Timing {
        int probeDelayMs = 1500;
        int retryDelayMs = 1200;
        int loadLimitMs = 60000;
    };

    // The texts of the reports keep `lang` for the view's whole life.
    explicit RunWebView(Lang lang, QWidget* parent = nullptr);
    RunWebView(Lang lang, Timing timing, QWidget* parent = nullptr);
    ~RunWebView() override;

    // The folder whose files count as the run's own pages; by default the shown page's folder.
    void setProjectFolder(const QString& folder);

    Lang lang() const { return m_lang; }
    int retries() const { return m_retries; }

    // The source name the reporter script's console messages carry.
    static QString reporterSourceId();
    // Load errors as a sentence in the language, for the common cases; otherwise the engine's text.
    static QString loadErrorText(int code, const QString& engineText, Lang lang);

Q_SIGNALS:
    void issueReported(tv::RunIssueKind kind, const QString& text);
    // A blank probe has ended: it ran in the page (and reported a blank one), or found the page
    // shown no longer the run's or a newer load begun. As it runs through the page, every report
    // the page sent before has arrived by then.
    void probeFinished();

protected:
    void willApply(const QUrl& url, int token) override;

private:
    friend class ReporterPage;
    void handleConsoleMessage(int level, const QString& message, const QString& sourceId);
    void handleLoading(const QWebEngineLoadingInfo& info);
    void handleLoadFailure(const QUrl& url, int code, const QString& engineText);
    void scheduleProbe();
    void loadTimedOut();
    bool showsOwnPage() const;
    bool isOwnAddress(const QUrl& url) const;
    bool isOwnFrame(const QString& href, const QString& origin) const;
    void report(RunIssueKind kind, const QString& text);

    ReporterPage* m_reporter = nullptr;
    Lang m_lang;
    Timing m_timing;
    QString m_projectFolder;
    // Marks the reporter's lines of this view; see newSecret().
    QString m_secret;
    int m_retries = 0;
    // Raised by every apply: a retry or time-out scheduled for an older load does nothing.
    quint64 m_generation = 0;
    QTimer m_loadLimit;
    bool m_stoppedByLimit = false;
    // Main-frame loads begun so far: a blank probe is only for the load it was scheduled after.
    quint64 m_loadsStarted = 0;
};

} // namespace tv::ui
