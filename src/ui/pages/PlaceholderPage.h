#pragma once

// The page shown where a page is not built yet: the under-page background and nothing else.

#include <QWidget>

namespace tv::ui {

class UiContext;

class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderPage(UiContext& ui, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

} // namespace tv::ui
