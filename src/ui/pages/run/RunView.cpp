#include "RunView.h"

#include "AppController.h"
#include "DesktopService.h"
#include "Divider.h"
#include "IconButton.h"
#include "Icons.h"
#include "InkLabel.h"
#include "RunIssuesBar.h"
#include "RunLogPanel.h"
#include "RunPreviewArea.h"
#include "RunRules.h"
#include "SafeFs.h"
#include "StatusDot.h"
#include "TextStyles.h"
#include "Theme.h"
#include "UiContext.h"
#include "WebViews.h"

#include <QBuffer>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tv::ui {

using namespace run;

namespace {

Ink dotInk(DotColor c) {
    switch (c) {
    case DotColor::orange: return Ink(Tok::warning);
    case DotColor::green: return Ink(Tok::green);
    case DotColor::red: return Ink(Tok::red);
    case DotColor::secondaryHalf: break;
    }
    return Ink(Tok::labelSecondary, 0.5);
}

} // namespace

RunView::RunView(AppController& app, UiContext& ui, QWidget* parent)
    : QWidget(parent), m_app(app), m_ui(ui), m_now([] { return QDateTime::currentSecsSinceEpoch(); }) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("run.header"));
    buildHeader(header);
    col->addWidget(header);
    col->addWidget(new Divider(this));

    m_issues = new RunIssuesBar(app, ui, this);
    col->addWidget(m_issues);
    m_issuesDivider = new Divider(this);
    col->addWidget(m_issuesDivider);

    m_preview = new RunPreviewArea(app, ui, this);
    col->addWidget(m_preview, 1);
    connect(m_preview, &RunPreviewArea::webViewCreated, this, [this](QWidget* view) {
        m_webView = view;
        refreshHeader();
    });
    if (RunWeb* web = m_preview->webView()) // the preview may have made one already
        m_webView = web->widget();

    m_logDivider = new Divider(this);
    col->addWidget(m_logDivider);
    m_log = new RunLogPanel(this);
    col->addWidget(m_log);
    m_log->resetLines(app.run().logs);

    connect(&m_app, &AppController::runChanged, this, &RunView::refreshRun);
    connect(&m_app, &AppController::runLogAppended, m_log, &RunLogPanel::appendLine);
    connect(&m_app, &AppController::runLogsReset, this, [this] { m_log->resetLines(m_app.run().logs); });
    connect(&m_app, &AppController::runIssuesChanged, this, &RunView::refreshIssuesBar);
    connect(&m_app, &AppController::projectChanged, this, [this] {
        refreshRun();
        detectPlan();
    });
    connect(&m_ui, &UiContext::langChanged, this, &RunView::retranslate);

    retranslate();
    refreshIssuesBar();
    detectPlan();
}

RunView::~RunView() = default;

void RunView::buildHeader(QWidget* header) {
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);
    m_dot = new StatusDot(Ink(Tok::labelSecondary, 0.5), 9, header);
    m_dot->setObjectName(QStringLiteral("run.statusDot"));
    row->addWidget(m_dot, 0, Qt::AlignVCenter);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    m_title = new InkLabel(TextStyle::callout, Tok::labelPrimary, header);
    m_title->setObjectName(QStringLiteral("run.planTitle"));
    m_title->setFont(tv::ui::font(TextStyle::callout, QFont::Medium));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titles->addWidget(m_title);
    m_message = new InkLabel(TextStyle::caption, Tok::labelSecondary, header);
    m_message->setObjectName(QStringLiteral("run.message"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titles->addWidget(m_message);
    row->addLayout(titles, 1);

    auto icon = [header, row](const QString& symbol, const char* name) {
        auto* b = new IconButton(symbol, Ink(Tok::labelSecondary), 16, header);
        b->setObjectName(QString::fromLatin1(name));
        row->addWidget(b);
        return b;
    };
    m_reload = icon(QStringLiteral("arrow.clockwise"), "run.reload");
    m_screenshot = icon(QStringLiteral("camera"), "run.screenshot");
    m_openBrowser = icon(QStringLiteral("safari"), "run.openInBrowser");
    m_logs = icon(QStringLiteral("list.bullet.rectangle"), "run.logs");

    m_stop = new QPushButton(header);
    m_stop->setObjectName(QStringLiteral("run.stop"));
    m_stop->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_stop);
    m_run = new QPushButton(header);
    m_run->setObjectName(QStringLiteral("run.run"));
    m_run->setProperty("prominent", true);
    m_run->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_run);

    connect(m_reload, &QToolButton::clicked, this, [this] {
        ++m_reloadToken;
        m_preview->refresh(m_reloadToken);
    });
    connect(m_screenshot, &QToolButton::clicked, this, [this] { snapshot(); });
    connect(m_openBrowser, &QToolButton::clicked, this, [this] {
        if (const auto url = browsableUrl(m_app.run().url))
            if (DesktopService* desktop = m_app.desktop())
                desktop->openInBrowser(*url);
    });
    connect(m_logs, &QToolButton::clicked, this, [this] { setShowLogs(!m_showLogs); });
    connect(m_stop, &QPushButton::clicked, this, [this] { m_app.stopRun(); });
    connect(m_run, &QPushButton::clicked, this, &RunView::pressRun);
}

void RunView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::of(this).underPageBackground);
}

void RunView::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    // The Run and Stop icons and the Stop text carry theme colours.
    if (e->type() == QEvent::PaletteChange && m_run)
        refreshHeader();
}

void RunView::detectPlan() {
    // Keyed by the folder: the controller drops a detection whose folder is no longer open.
    AppController* app = &m_app;
    m_app.startTask([app]() -> QCoro::Task<> { co_await app->detectRunPlan(); });
}

void RunView::pressRun() {
    m_app.startRun();
    // The log opens for a process run, which prints; a static page has nothing to say.
    const auto& plan = m_app.run().plan;
    if (plan)
        setShowLogs(plan->kind != ProjectRunner::PlanKind::staticSite);
}

void RunView::setShowLogs(bool on) {
    if (on == m_showLogs)
        return;
    m_showLogs = on;
    refreshHeader();
    refreshLogPanel();
}

void RunView::retranslate() {
    m_reload->setTip(m_ui.pick(QStringLiteral("刷新"), QStringLiteral("Reload")));
    m_screenshot->setTip(m_ui.pick(QStringLiteral("截图"), QStringLiteral("Screenshot")));
    m_openBrowser->setTip(m_ui.pick(QStringLiteral("在浏览器打开"), QStringLiteral("Open in browser")));
    m_logs->setTip(m_ui.pick(QStringLiteral("日志"), QStringLiteral("Logs")));
    m_stop->setText(m_ui.pick(QStringLiteral("停止"), QStringLiteral("Stop")));
    m_stop->setAccessibleName(m_stop->text());
    m_run->setText(m_ui.pick(QStringLiteral("运行"), QStringLiteral("Run")));
    m_run->setAccessibleName(m_run->text());
    m_shown.reset(); // texts depend on the language: show everything anew
    refreshRun();
}

// Called for every change of the run, a log line included: whatever did not change since the
// last call costs one comparison.
void RunView::refreshRun() {
    const RunState& run = m_app.run();
    Shown now{m_app.project().cwd, run.status, run.plan, run.url, run.message, run.reloadNonce, !run.logs.isEmpty()};
    if (m_shown && *m_shown == now)
        return;
    if (m_shown) {
        // The preview loads again when the run's address or the controller's reload counter moves.
        if (now.url != m_shown->url)
            ++m_reloadToken;
        if (now.nonce != m_shown->nonce)
            ++m_reloadToken;
        if (now.status != m_shown->status && now.status == RunStatus::failed)
            m_showLogs = true;
    }
    const bool previewChanged = !m_shown || now.cwd != m_shown->cwd || now.status != m_shown->status ||
                                now.plan != m_shown->plan || now.url != m_shown->url || now.nonce != m_shown->nonce;
    m_shown = now;
    if (previewChanged)
        m_preview->refresh(m_reloadToken);
    refreshHeader();
    refreshLogPanel();
}

void RunView::refreshHeader() {
    const RunState& run = m_app.run();
    const Lang lang = m_ui.lang();
    m_dot->setInk(dotInk(statusColor(run.status)));
    m_title->setText(planTitle(run.plan, lang));
    m_message->setText(run.message);
    m_message->setVisible(!run.message.isEmpty());

    const Actions a = run::actions({run.status, run.plan.has_value(), m_app.runPreviewURL().has_value(), run.url,
                                    !run.logs.isEmpty(), !m_webView.isNull()});
    m_reload->setVisible(a.reload);
    m_screenshot->setVisible(a.screenshot);
    m_screenshot->setEnabled(a.screenshotEnabled);
    m_openBrowser->setVisible(a.openInBrowser);
    m_logs->setVisible(a.logs);
    m_logs->setInk(m_showLogs ? Ink(Tok::accent) : Ink(Tok::labelSecondary));
    m_stop->setVisible(a.stop);
    m_run->setVisible(a.run);
    m_run->setEnabled(a.runEnabled);
    const Theme& theme = Theme::of(this);
    m_stop->setIcon(Icons::icon(QStringLiteral("stop.fill"), theme.red, 14));
    m_run->setIcon(
        Icons::icon(QStringLiteral("play.fill"), a.runEnabled ? theme.onAccent() : theme.prominentDisabledText(), 14));
    const QString stopCss = QStringLiteral("color: %1;").arg(cssColor(theme.red));
    if (m_stop->styleSheet() != stopCss)
        m_stop->setStyleSheet(stopCss);
}

void RunView::refreshLogPanel() {
    const bool shown = m_showLogs && !m_app.run().logs.isEmpty();
    m_logDivider->setVisible(shown);
    m_log->setVisible(shown);
}

void RunView::refreshIssuesBar() {
    const bool shown = !m_app.runIssues().isEmpty();
    m_issues->setVisible(shown);
    m_issuesDivider->setVisible(shown);
}

std::optional<QString> RunView::snapshot() {
    const std::optional<QString> cwd = m_app.project().cwd;
    QWidget* view = m_webView.data();
    if (!view || !cwd)
        return std::nullopt;
    const QImage image = view->grab().toImage();
    if (image.isNull())
        return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return std::nullopt;
    // Written like every file we put into a project: a link planted on the way is not followed.
    const QStringList segments = {QStringLiteral(".tessarvelon"), QStringLiteral("screenshots"),
                                  screenshotFileName(m_now())};
    if (!SafeFs::writeBeneath(*cwd, segments, png).ok())
        return std::nullopt;
    const QString path = *cwd + QLatin1Char('/') + segments.join(QLatin1Char('/'));
    if (DesktopService* desktop = m_app.desktop())
        desktop->openFile(path);
    return path;
}

} // namespace tv::ui
