#include "RunPreviewArea.h"

#include "AppController.h"
#include "EmptyState.h"
#include "InkLabel.h"
#include "Spinner.h"
#include "TextStyles.h"
#include "UiContext.h"
#include "WebModule.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tv::ui {

using namespace run;

namespace {

EmptyState* placeholder(const QString& symbol, const char* name, QWidget* parent) {
    auto* state = new EmptyState(symbol, 30, parent);
    state->setObjectName(QString::fromLatin1(name));
    return state;
}

// A wrapped subtitle gets no wider than its column offers it: ask for the width the text needs,
// up to the 360 it may take, so it wraps only when it has to and is never cut.
void setSubtitle(EmptyState* state, const QString& text) {
    state->setSubtitle(text);
    QLabel* label = state->subtitleLabel();
    label->setMinimumWidth(std::min(360, label->fontMetrics().horizontalAdvance(text) + 4));
}

} // namespace

RunPreviewArea::RunPreviewArea(AppController& app, UiContext& ui, QWidget* parent)
    : QWidget(parent), m_app(app), m_ui(ui) {
    setObjectName(QStringLiteral("run.preview"));
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);

    m_noProject = placeholder(QStringLiteral("folder.badge.questionmark"), "preview.noProject", this);
    m_stack->addWidget(m_noProject);

    m_starting = new QWidget(this);
    m_starting->setObjectName(QStringLiteral("preview.starting"));
    auto* col = new QVBoxLayout(m_starting);
    col->setSpacing(10);
    col->addStretch(1);
    m_spinner = new Spinner(22, Ink(Tok::labelSecondary), m_starting);
    col->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_startingText = new InkLabel(TextStyle::body, Tok::labelSecondary, m_starting);
    m_startingText->setAlignment(Qt::AlignCenter);
    col->addWidget(m_startingText, 0, Qt::AlignHCenter);
    col->addStretch(1);
    m_stack->addWidget(m_starting);

    m_planReady = placeholder(QStringLiteral("play.circle"), "preview.planReady", this);
    m_stack->addWidget(m_planReady);

    m_nothing = placeholder(QStringLiteral("play.slash"), "preview.nothingToRun", this);
    m_nothing->button()->setObjectName(QStringLiteral("preview.redetect"));
    m_stack->addWidget(m_nothing);
    connect(m_nothing, &EmptyState::buttonClicked, this, [this] {
        AppController* app = &m_app;
        m_app.startTask([app]() -> QCoro::Task<> { co_await app->detectRunPlan(); });
    });

    connect(&m_ui, &UiContext::langChanged, this, &RunPreviewArea::retranslate);
    retranslate();
}

RunPreviewArea::~RunPreviewArea() {
    // The engine wants its views gone before anything they hang on.
    delete m_webWidget.data();
}

void RunPreviewArea::retranslate() {
    m_noProject->setTitle(m_ui.pick(QStringLiteral("尚未选择项目"), QStringLiteral("No project selected")));
    setSubtitle(m_noProject, m_ui.pick(QStringLiteral("先在左侧「新建项目」选择一个文件夹。"),
                                       QStringLiteral("Pick a folder via “New Project” on the left.")));
    m_startingText->setText(
        m_ui.pick(QStringLiteral("启动中，等待页面…"), QStringLiteral("Starting up, waiting for the page…")));
    m_planReady->setTitle(
        m_ui.pick(QStringLiteral("点击「运行」查看效果"), QStringLiteral("Hit “Run” to see it live")));
    m_nothing->setTitle(m_ui.pick(QStringLiteral("还没有可运行的内容"), QStringLiteral("Nothing to run yet")));
    setSubtitle(m_nothing, m_ui.pick(QStringLiteral("让 AI 先做出一个页面或应用，这里就能一键运行。"),
                                     QStringLiteral("Have the AI build a page or app first, then run it here.")));
    m_nothing->setButtonText(m_ui.pick(QStringLiteral("重新检测"), QStringLiteral("Re-detect")));
    refresh(m_token);
}

void RunPreviewArea::refresh(int token) {
    m_token = token;
    const RunState& run = m_app.run();
    const std::optional<QUrl> address = m_app.runPreviewURL();
    const PreviewCase c =
        previewCase(m_app.project().cwd.has_value(), address.has_value(), run.status, run.plan.has_value());
    if (c == PreviewCase::planReady)
        setSubtitle(m_planReady, previewHint(*run.plan, run.status, run.message, m_ui.lang()));
    if (c == PreviewCase::web) {
        if (!webView()) {
            // Reports go to the controller, which drops empty and repeated ones. The view is the
            // area's child and goes before the controller.
            AppController* app = &m_app;
            m_web = WebModule::makeRunView(
                m_ui.lang(), [app](RunIssueKind kind, const QString& text) { app->addRunIssue(kind, text); }, this);
            if (m_web) {
                QWidget* view = m_web->widget();
                view->setObjectName(QStringLiteral("run.webView"));
                m_web->setProjectFolder(m_app.project().cwd.value_or(QString()));
                m_webWidget = view;
                m_stack->addWidget(view);
                Q_EMIT webViewCreated(view);
            }
        }
        if (RunWeb* web = webView())
            web->apply(*address, token);
    } else if (QWidget* old = m_webWidget.data()) {
        m_web = nullptr;
        m_webWidget = nullptr;
        m_stack->removeWidget(old);
        old->deleteLater();
    }
    showCase(c);
}

void RunPreviewArea::showCase(PreviewCase c) {
    m_case = c;
    QWidget* target = nullptr;
    switch (c) {
    case PreviewCase::noProject: target = m_noProject; break;
    case PreviewCase::web: target = m_webWidget; break;
    case PreviewCase::starting: target = m_starting; break;
    case PreviewCase::planReady: target = m_planReady; break;
    case PreviewCase::nothingToRun: target = m_nothing; break;
    }
    if (target && m_stack->currentWidget() != target)
        m_stack->setCurrentWidget(target);
}

} // namespace tv::ui
