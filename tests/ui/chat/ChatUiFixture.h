#pragma once

// A real controller in a temporary environment and a window of the test's own that carries the
// interface context (language and theme), for the chat and start pages' widget tests.

#include "ControllerFixture.h"
#include "QtPrinters.h"
#include "UiContext.h"
#include "WaitFor.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <memory>

namespace tv::test {

// Whether the widget, as painted, shows text in a red hue (the theme's red, not a neighbour).
inline bool paintsRed(QWidget* w) {
    const QImage img = w->grab().toImage();
    int red = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.red() > 150 && c.green() < 110 && c.blue() < 110)
                ++red;
        }
    return red > 10;
}

class ChatUiFixture : public ControllerFixture {
protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        ui = std::make_unique<ui::UiContext>();
        ui->setThemeMode(ThemeMode::light);
        window = std::make_unique<QWidget>();
        window->resize(1200, 800);
        ui->attach(window.get());
    }
    void TearDown() override {
        window.reset();
        ui.reset();
        ControllerFixture::TearDown();
    }

    // Puts a view into the window, sized, and shows it.
    template <typename T>
    T* show(T* view, QSize size = QSize(600, 700)) {
        view->setParent(window.get());
        view->setGeometry(QRect(QPoint(0, 0), size));
        window->show();
        view->show();
        QApplication::processEvents();
        return view;
    }
    void openProject(const QString& name = QStringLiteral("proj")) { probe().setProjectInfo({makeDir(name), name}); }
    void connectPane(AgentKind pane, std::optional<QString> detail = std::nullopt) {
        probe().setSessionAuth(pane, AuthStatus{true, std::move(detail)});
    }
    void setLang(Lang lang) { ui->setLang(lang); }

    std::unique_ptr<ui::UiContext> ui;
    std::unique_ptr<QWidget> window;
};

} // namespace tv::test
