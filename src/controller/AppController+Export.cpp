// Export of the project as a ZIP archive, and opening the project's entry page.

#include "AppController.h"

#include "DesktopService.h"
#include "Exporter.h"
#include "OffMain.h"
#include "ScopeGuard.h"

#include <QFileInfo>
#include <QPointer>

namespace tv {

QCoro::Task<> AppController::exportProject() {
    return m_tasks.track([this](CancelTokenPtr token) { return packAndSave(std::move(token)); });
}

QCoro::Task<> AppController::packAndSave(CancelTokenPtr token) {
    Q_UNUSED(token); // packing is short, and a half-saved archive helps nobody
    if (!m_project.cwd || m_exporting)
        co_return;
    const QString cwd = *m_project.cwd;
    setExporting(true);
    QPointer<AppController> self(this);
    auto clear = ScopeGuard([self] {
        if (self)
            self->setExporting(false);
    });
    const QString name = m_project.name.value_or(QStringLiteral("project"));

    // Each job is a named local: g++ 12 destroys a capturing lambda temporary twice when it is
    // an argument inside a co_await expression.
    auto pack = [cwd, name] { return Exporter::makeZip(cwd, name); };
    const std::optional<QString> zip = co_await offMain(std::move(pack));
    if (!self)
        co_return;
    if (!zip) {
        post(Role::system, MsgKind::error,
             pick(lang(), QStringLiteral("打包失败，请重试。"), QStringLiteral("Packaging failed, please try again.")),
             false, std::nullopt, AgentKind::claude);
        co_return;
    }

    // The panel is modal: state may change under it, so nothing read before is trusted after.
    DesktopService* desktop = m_services.desktop;
    const std::optional<QString> dest = desktop ? desktop->chooseSaveFile(name + QStringLiteral(".zip")) : std::nullopt;
    if (!self)
        co_return;
    if (!dest || dest->isEmpty()) {
        const QString archive = *zip;
        auto discard = [archive] { Exporter::discard(archive); };
        co_await offMain(std::move(discard));
        co_return;
    }

    const QString src = *zip, to = *dest;
    auto save = [src, to] { return Exporter::move(src, to); };
    const bool moved = co_await offMain(std::move(save));
    if (!self)
        co_return;
    if (moved) {
        if (m_services.desktop)
            m_services.desktop->reveal(to, [self, to](bool shown) {
                if (self)
                    Q_EMIT self->exportRevealed(to, shown);
            });
        post(Role::system, MsgKind::text,
             pick(lang(), QStringLiteral("✅ 已导出 ZIP："), QStringLiteral("✅ Exported ZIP: ")) +
                 QFileInfo(to).fileName(),
             false, std::nullopt, AgentKind::claude);
    } else {
        post(Role::system, MsgKind::error,
             pick(lang(), QStringLiteral("保存失败，请重试。"), QStringLiteral("Saving failed, please try again.")),
             false, std::nullopt, AgentKind::claude);
    }
}

void AppController::openResult(std::function<void(bool opened)> opened) {
    if (!m_project.cwd || !m_services.desktop)
        return;
    if (const auto page = Exporter::indexHTML(*m_project.cwd))
        m_services.desktop->openFile(*page, std::move(opened));
}

bool AppController::hasOpenableResult() const {
    return m_project.cwd && Exporter::indexHTML(*m_project.cwd).has_value();
}

void AppController::setExporting(bool on) {
    if (on == m_exporting)
        return;
    m_exporting = on;
    Q_EMIT exportingChanged();
}

} // namespace tv
