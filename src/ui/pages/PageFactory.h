#pragma once

// Builds the page of a MainView. The root view calls it on every switch and deletes the page it
// replaces, so every visit starts from the page's initial state; only the chat page is built
// once and kept.

#include "PageContext.h"

class QWidget;

namespace tv::ui {

// A new page widget with the object name "page.<key>"; never nullptr.
QWidget* makePage(MainView view, const PageContext& context, QWidget* parent = nullptr);

} // namespace tv::ui
