#pragma once

// The pages of a window, in sidebar order.

#include <QList>
#include <QString>

namespace tv::ui {

enum class MainView { start, chat, changes, history, memory, run, share, settings };

// All pages in order.
const QList<MainView>& allMainViews();
// The ASCII key of a page ("start", "chat", …), used in object names ("sidebar.chat", "page.chat").
QString mainViewKey(MainView view);

} // namespace tv::ui
