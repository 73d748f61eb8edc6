#include "MainView.h"

namespace tv::ui {

const QList<MainView>& allMainViews() {
    static const QList<MainView> all = {MainView::start,  MainView::chat, MainView::changes, MainView::history,
                                        MainView::memory, MainView::run,  MainView::share,   MainView::settings};
    return all;
}

QString mainViewKey(MainView view) {
    switch (view) {
    case MainView::start: return QStringLiteral("start");
    case MainView::chat: return QStringLiteral("chat");
    case MainView::changes: return QStringLiteral("changes");
    case MainView::history: return QStringLiteral("history");
    case MainView::memory: return QStringLiteral("memory");
    case MainView::run: return QStringLiteral("run");
    case MainView::share: return QStringLiteral("share");
    case MainView::settings: return QStringLiteral("settings");
    }
    return {};
}

} // namespace tv::ui
