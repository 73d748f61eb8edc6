#include "PageFactory.h"

#include "ChangesView.h"
#include "ChatView.h"
#include "HistoryView.h"
#include "MemoryView.h"
#include "PlaceholderPage.h"
#include "RunView.h"
#include "SettingsView.h"
#include "ShareView.h"
#include "StartView.h"

#include <QWidget>

namespace tv::ui {

namespace {

// One case per page; a page that is not built yet shows the placeholder.
QWidget* build(MainView view, const PageContext& context, QWidget* parent) {
    switch (view) {
    case MainView::start:
        return new StartView(
            context.app, context.ui,
            [navigate = context.navigate] {
                if (navigate)
                    navigate(MainView::chat);
            },
            parent);
    case MainView::chat: return new ChatView(context.app, context.ui, parent);
    case MainView::changes: return new ChangesView(context.app, context.ui, parent);
    case MainView::history:
        return new HistoryView(
            context.app, context.ui,
            [navigate = context.navigate] {
                if (navigate)
                    navigate(MainView::chat);
            },
            parent);
    case MainView::memory: return new MemoryView(context.app, context.ui, parent);
    case MainView::run: return new RunView(context.app, context.ui, parent);
    case MainView::share: return new ShareView(context.app, context.ui, parent);
    case MainView::settings:
        return new SettingsView(context.app, context.ui, context.prefs, context.checkForUpdates, parent);
    }
    return new PlaceholderPage(context.ui, parent);
}

} // namespace

QWidget* makePage(MainView view, const PageContext& context, QWidget* parent) {
    QWidget* page = build(view, context, parent);
    page->setObjectName(QStringLiteral("page.") + mainViewKey(view));
    return page;
}

} // namespace tv::ui
