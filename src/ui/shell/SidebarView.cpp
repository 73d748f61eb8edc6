#include "SidebarView.h"
#include "Icons.h"

#include "Divider.h"
#include "InkLabel.h"
#include "Metrics.h"
#include "SidebarRow.h"
#include "SymbolView.h"
#include "Theme.h"
#include "UiContext.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tv::ui {

namespace {
QWidget* padded(QWidget* w, int left, int top, int right, int bottom, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(left, top, right, bottom);
    l->setSpacing(0);
    l->addWidget(w);
    return box;
}

} // namespace

QString SidebarView::newProjectTitle(Lang lang) {
    return pick(lang, QStringLiteral("新建项目"), QStringLiteral("New Project"));
}

QString SidebarView::rowTitle(MainView view, Lang lang) {
    switch (view) {
    case MainView::start: return pick(lang, QStringLiteral("开始"), QStringLiteral("Start"));
    case MainView::chat: return pick(lang, QStringLiteral("对话"), QStringLiteral("Chat"));
    case MainView::changes: return pick(lang, QStringLiteral("改动"), QStringLiteral("Changes"));
    case MainView::history: return pick(lang, QStringLiteral("历史"), QStringLiteral("History"));
    case MainView::memory: return pick(lang, QStringLiteral("记忆"), QStringLiteral("Memory"));
    case MainView::run: return pick(lang, QStringLiteral("运行"), QStringLiteral("Run"));
    case MainView::share: return pick(lang, QStringLiteral("分享"), QStringLiteral("Share"));
    case MainView::settings: return pick(lang, QStringLiteral("设置"), QStringLiteral("Settings"));
    }
    return {};
}

SidebarView::SidebarView(UiContext& ui, QWidget* parent) : QWidget(parent), m_ui(ui) {
    setObjectName(QStringLiteral("sidebar"));
    setFixedWidth(metrics::sidebarWidth);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(metrics::sidebarSpacing);

    // Brand
    auto* brand = new QWidget(this);
    auto* brandRow = new QHBoxLayout(brand);
    brandRow->setContentsMargins(14, 14, 14, 10);
    brandRow->setSpacing(6);
    brandRow->addWidget(new SymbolView(sym("sparkles"), Tok::accent, 16, brand));
    auto* name = new InkLabel(QStringLiteral("Tessarvelon"), TextStyle::headline, Tok::labelPrimary, brand);
    name->setObjectName(QStringLiteral("sidebar.brand"));
    brandRow->addWidget(name);
    brandRow->addStretch(1);
    col->addWidget(brand);

    m_newProject = makeRow(QStringLiteral("sidebar.newProject"));
    QObject::connect(m_newProject, &QPushButton::clicked, this, &SidebarView::newProjectClicked);
    col->addWidget(padded(m_newProject, 8, 0, 8, 0, this));
    col->addWidget(padded(new Divider(this), 12, 4, 12, 4, this));

    for (MainView v : allMainViews()) {
        if (v == MainView::settings)
            continue;
        QPushButton* row = makeRow(QStringLiteral("sidebar.") + mainViewKey(v));
        m_rows.insert(v, row);
        QObject::connect(row, &QPushButton::clicked, this, [this, v] { Q_EMIT viewChosen(v); });
        col->addWidget(padded(row, 8, 0, 8, 0, this));
    }
    col->addStretch(1);
    QPushButton* settings = makeRow(QStringLiteral("sidebar.settings"));
    m_rows.insert(MainView::settings, settings);
    QObject::connect(settings, &QPushButton::clicked, this, [this] { Q_EMIT viewChosen(MainView::settings); });
    col->addWidget(padded(settings, 8, 0, 8, 10, this));

    QObject::connect(&m_ui, &UiContext::langChanged, this, &SidebarView::retranslate);
    retranslate();
    setView(MainView::start);
}

QPushButton* SidebarView::makeRow(const QString& objectName) {
    auto* row = new SidebarRow(this);
    row->setObjectName(objectName);
    return row;
}

void SidebarView::setView(MainView view) {
    m_view = view;
    for (auto it = m_rows.begin(); it != m_rows.end(); ++it) {
        auto* row = static_cast<SidebarRow*>(it.value());
        row->setActive(it.key() == view);
    }
}

void SidebarView::retranslate() {
    const Lang l = m_ui.lang();
    m_newProject->setText(newProjectTitle(l));
    m_newProject->setAccessibleName(newProjectTitle(l));
    for (auto it = m_rows.begin(); it != m_rows.end(); ++it) {
        it.value()->setText(rowTitle(it.key(), l));
        it.value()->setAccessibleName(rowTitle(it.key(), l));
    }
}

void SidebarView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::of(this).windowBackground);
}

} // namespace tv::ui
