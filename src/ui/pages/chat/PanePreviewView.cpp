#include "PanePreviewView.h"

#include "AppController.h"
#include "Divider.h"
#include "EmptyState.h"
#include "IconButton.h"
#include "ImagePreview.h"
#include "PreviewChip.h"
#include "ProjectFiles.h"
#include "UiContext.h"
#include "WebModule.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace tv::ui {

PanePreviewView::PanePreviewView(AppController& app, UiContext& ui, QWidget* parent)
    : QWidget(parent), m_app(app), m_ui(ui) {
    setObjectName(QStringLiteral("preview"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    QObject::connect(&app, &AppController::projectChanged, this, [this] {
        if (m_app.project().cwd != m_scannedCwd)
            reload();
    });
    QObject::connect(&app, &AppController::currentCheckpointIdChanged, this, [this] { reload(); });
    QObject::connect(&ui, &UiContext::langChanged, this, [this] { retranslate(); });
    rebuild();
}

PanePreviewView::~PanePreviewView() {
    // The web engine wants its views gone before anything they use.
    delete m_web;
    m_web = nullptr;
}

void PanePreviewView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (m_shown)
        return;
    m_shown = true;
    // After the pane has laid out, like the first rescan of a freshly shown preview.
    QTimer::singleShot(0, this, [this] { reload(); });
}

void PanePreviewView::reload() {
    const std::optional<QString> cwd = m_app.project().cwd;
    m_scannedCwd = cwd;
    if (!cwd) {
        m_files.clear();
        m_selected.reset();
        rebuild();
        return;
    }
    m_files = ProjectFiles::previewableFiles(*cwd);
    if (m_selected && !m_files.contains(*m_selected))
        m_selected.reset();
    if (!m_selected && !m_files.isEmpty())
        m_selected = m_files.first();
    ++m_token;
    rebuild();
}

void PanePreviewView::choose(const QString& path) {
    m_selected = path;
    ++m_token;
    refreshChips();
    refreshContent();
}

void PanePreviewView::reloadPreview() {
    ++m_token;
    refreshContent();
}

void PanePreviewView::clearContent() {
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    delete m_web; // at once: it must not outlive the page it shows
    m_web = nullptr;
    m_chipRow = nullptr;
    m_chipLayout = nullptr;
    m_rescan = nullptr;
    m_reloadPreview = nullptr;
    m_area = nullptr;
    m_areaLayout = nullptr;
    m_chips.clear();
    m_placeholder = nullptr;
    m_hint = nullptr;
    m_image = nullptr;
}

// Lays out the pane for its current shape (no project, no files, files).
void PanePreviewView::rebuild() {
    const Shape shape = !m_app.project().cwd ? Shape::noProject : m_files.isEmpty() ? Shape::noFiles : Shape::files;
    if (shape != m_shape) {
        clearContent();
        m_shape = shape;
    }
    if (shape == Shape::noProject && !m_placeholder) {
        m_placeholder = new EmptyState(QStringLiteral("folder.badge.questionmark"), 28, this);
        m_placeholder->setObjectName(QStringLiteral("preview.noProject"));
        m_layout->addWidget(m_placeholder, 1);
        m_placeholder->show();
    } else if (shape == Shape::noFiles && !m_placeholder) {
        m_placeholder = new EmptyState(QStringLiteral("photo.on.rectangle.angled"), 28, this);
        m_placeholder->setObjectName(QStringLiteral("preview.noFiles"));
        m_placeholder->button()->setObjectName(QStringLiteral("preview.rescan"));
        QObject::connect(m_placeholder, &EmptyState::buttonClicked, this, [this] { reload(); });
        m_layout->addWidget(m_placeholder, 1);
        m_placeholder->show();
    } else if (shape == Shape::files && !m_chipRow) {
        m_chipRow = new QWidget(this);
        m_chipRow->setObjectName(QStringLiteral("preview.chips"));
        m_chipRow->setFixedHeight(38);
        auto* row = new QHBoxLayout(m_chipRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        auto* scroll = new QScrollArea(m_chipRow);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidgetResizable(true);
        scroll->viewport()->setAutoFillBackground(false);
        auto* strip = new QWidget;
        m_chipLayout = new QHBoxLayout(strip);
        m_chipLayout->setContentsMargins(8, 0, 8, 0);
        m_chipLayout->setSpacing(6);
        scroll->setWidget(strip);
        strip->setAutoFillBackground(false);
        row->addWidget(scroll, 1);
        m_rescan = new IconButton(QStringLiteral("arrow.clockwise"), Tok::labelSecondary, 16, m_chipRow);
        m_rescan->setObjectName(QStringLiteral("preview.rescanChips"));
        QObject::connect(m_rescan, &QToolButton::clicked, this, [this] { reload(); });
        row->addWidget(m_rescan);
        m_reloadPreview = new IconButton(QStringLiteral("arrow.clockwise.circle"), Tok::labelSecondary, 16, m_chipRow);
        m_reloadPreview->setObjectName(QStringLiteral("preview.reload"));
        QObject::connect(m_reloadPreview, &QToolButton::clicked, this, [this] { reloadPreview(); });
        row->addWidget(m_reloadPreview);
        row->addSpacing(8);
        m_layout->addWidget(m_chipRow);
        auto* divider = new Divider(this);
        m_layout->addWidget(divider);
        m_area = new QWidget(this);
        m_areaLayout = new QVBoxLayout(m_area);
        m_areaLayout->setContentsMargins(0, 0, 0, 0);
        m_layout->addWidget(m_area, 1);
        m_chipRow->show();
        divider->show();
        m_area->show();
    }
    if (shape == Shape::files) {
        refreshChips();
        refreshContent();
    }
    retranslate();
}

void PanePreviewView::refreshChips() {
    if (!m_chipLayout)
        return;
    QStringList shown;
    for (PreviewChip* chip : std::as_const(m_chips))
        shown << chip->path();
    if (shown != m_files) {
        for (PreviewChip* chip : std::as_const(m_chips))
            delete chip;
        m_chips.clear();
        while (QLayoutItem* item = m_chipLayout->takeAt(0))
            delete item;
        for (const QString& path : std::as_const(m_files)) {
            auto* chip = new PreviewChip(path, m_chipLayout->parentWidget());
            chip->setObjectName(QStringLiteral("preview.chip"));
            QObject::connect(chip, &QAbstractButton::clicked, this, [this, path] { choose(path); });
            m_chipLayout->addWidget(chip);
            chip->show();
            m_chips << chip;
        }
        m_chipLayout->addStretch(1);
    }
    for (PreviewChip* chip : std::as_const(m_chips))
        chip->setSelected(m_selected && chip->path() == *m_selected);
    if (m_reloadPreview)
        m_reloadPreview->setVisible(m_selected.has_value());
}

void PanePreviewView::refreshContent() {
    if (!m_areaLayout)
        return;
    const std::optional<QString> cwd = m_app.project().cwd;
    const bool page = m_selected && isPagePath(*m_selected);
    const bool image = m_selected && !page;
    if (!page && m_web) {
        delete m_web;
        m_web = nullptr;
    }
    if (!image && m_image) {
        delete m_image;
        m_image = nullptr;
    }
    if ((page || image) && m_hint) {
        delete m_hint;
        m_hint = nullptr;
    }
    if (!m_selected || !cwd) {
        if (!m_hint) {
            m_hint = new EmptyState(QStringLiteral("hand.tap"), 28, m_area);
            m_hint->setObjectName(QStringLiteral("preview.hint"));
            m_areaLayout->addWidget(m_hint, 1);
            m_hint->show();
            retranslate();
        }
        return;
    }
    const QString file = QDir(*cwd).filePath(*m_selected);
    if (page) {
        if (!m_web) {
            m_web = WebModule::makePreview(m_area);
            if (!m_web)
                return; // without the engine's library the area stays empty
            QWidget* view = m_web->widget();
            view->setObjectName(QStringLiteral("preview.web"));
            m_areaLayout->addWidget(view, 1);
            view->show();
        }
        m_web->apply(QUrl::fromLocalFile(file), m_token);
    } else {
        if (!m_image) {
            m_image = new ImagePreview(m_area);
            m_areaLayout->addWidget(m_image, 1);
            m_image->show();
        }
        m_image->apply(file, m_token);
    }
}

void PanePreviewView::retranslate() {
    if (m_placeholder) {
        if (m_shape == Shape::noProject) {
            m_placeholder->setTitle(m_ui.pick(QStringLiteral("尚未选择项目"), QStringLiteral("No project selected")));
        } else {
            m_placeholder->setTitle(
                m_ui.pick(QStringLiteral("没有可预览的 HTML / 图片"), QStringLiteral("No HTML or images to preview")));
            m_placeholder->setButtonText(m_ui.pick(QStringLiteral("重新扫描"), QStringLiteral("Rescan")));
        }
    }
    if (m_hint)
        m_hint->setTitle(
            m_ui.pick(QStringLiteral("点上面的文件进行预览"), QStringLiteral("Tap a file above to preview")));
    if (m_rescan)
        m_rescan->setTip(m_ui.pick(QStringLiteral("重新扫描"), QStringLiteral("Rescan")));
    if (m_reloadPreview)
        m_reloadPreview->setTip(m_ui.pick(QStringLiteral("刷新预览"), QStringLiteral("Reload preview")));
}

void PanePreviewView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::of(this).underPageBackground);
}

// The pane's lower corners are rounded; the preview (and a web page in it) stays inside them.
void PanePreviewView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    const int r = 11;
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0, -r, 0, 0), r, r);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

} // namespace tv::ui
