// Stock controls in both themes, read off their painted pixels: scroll bars, check boxes, radio
// buttons, pop-up buttons and their lists, spin boxes, menus, tooltips and the disabled prominent
// button take the theme's colours, not Fusion's greys.

#include "Theme.h"
#include "Icons.h"
#include "Pixels.h"
#include "UiContext.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

using namespace tv;
using namespace tv::ui;
using namespace tv::test;

namespace {

class ThemeTest : public ::testing::TestWithParam<ThemeMode> {
protected:
    void SetUp() override {
        QApplication::setStyle(QStringLiteral("Fusion"));
        m_layout = new QVBoxLayout(&m_window);
        m_ctx.attach(&m_window);
        m_ctx.setThemeMode(GetParam());
    }
    const Theme& theme() const { return Theme::forDark(GetParam() == ThemeMode::dark); }
    template <typename T>
    T* add(T* widget) {
        m_layout->addWidget(widget);
        return widget;
    }
    void show() {
        m_window.resize(420, 520);
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
        QApplication::processEvents();
    }
    QWidget& window() { return m_window; }

private:
    UiContext m_ctx;
    QWidget m_window;
    QVBoxLayout* m_layout = nullptr;
};

// The indicator square of a check box or radio button, as the style lays it out.
QRect indicatorRect(QAbstractButton* button, QStyle::SubElement element) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    return button->style()->subElementRect(element, &option, button);
}

} // namespace

// A scroll bar is a slim handle on the background it stands on: no light grey track in the
// dark theme, and the handle is still plain to see. With nothing to scroll, a bar that is always
// shown draws no handle at all.
TEST_P(ThemeTest, ScrollBarsStandOnTheirBackground) {
    auto* scroll = add(new QScrollArea);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget;
    content->setFixedSize(200, 1200);
    scroll->setWidget(content);
    scroll->setFixedHeight(300);
    auto* idle = add(new QScrollArea);
    idle->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* small = new QWidget;
    small->setFixedSize(200, 20);
    idle->setWidget(small);
    idle->setFixedHeight(120);
    show();
    QScrollBar* bar = scroll->verticalScrollBar();
    const QImage image = grabInWindow(bar);
    const QColor background = theme().windowBackground;
    // The track below the handle (the handle sits at the top).
    const QColor track = dominantColour(image, QRect(0, image.height() * 2 / 3, image.width(), image.height() / 4));
    EXPECT_LE(channelDistance(track, background), 4) << track.name().toStdString();
    const QColor handle = dominantColour(image, QRect(0, 10, image.width(), 30));
    EXPECT_GE(channelDistance(handle, track), 25) << handle.name().toStdString();
    if (theme().dark) {
        EXPECT_LT(luminance(handle), 0.25) << handle.name().toStdString();
    }

    const QImage idleImage = grabInWindow(idle->verticalScrollBar());
    EXPECT_EQ(countPixels(idleImage, [&](const QColor& c) { return channelDistance(c, background) > 4; }), 0);
}

// An unticked box shows its edge; a ticked one is the accent with a mark on it. Radio buttons
// alike.
TEST_P(ThemeTest, CheckBoxesAndRadioButtonsShowTheirBox) {
    auto* box = add(new QCheckBox(QStringLiteral("Use default base_url")));
    auto* ticked = add(new QCheckBox(QStringLiteral("ticked")));
    ticked->setChecked(true);
    auto* radio = add(new QRadioButton(QStringLiteral("radio")));
    auto* chosen = add(new QRadioButton(QStringLiteral("chosen")));
    chosen->setChecked(true);
    show();
    const QColor background = theme().windowBackground;
    struct Case {
        QAbstractButton* button;
        QStyle::SubElement element;
    };
    for (const Case c : {Case{box, QStyle::SE_CheckBoxIndicator}, Case{radio, QStyle::SE_RadioButtonIndicator}}) {
        SCOPED_TRACE(c.button->text().toStdString());
        const QRect indicator = indicatorRect(c.button, c.element);
        ASSERT_FALSE(indicator.isEmpty());
        const QImage image = grabInWindow(c.button);
        const QColor edge = mostContrasting(image, background, indicator);
        EXPECT_GE(contrast(edge, background), 2.0) << edge.name().toStdString();
    }
    for (const Case c : {Case{ticked, QStyle::SE_CheckBoxIndicator}, Case{chosen, QStyle::SE_RadioButtonIndicator}}) {
        SCOPED_TRACE(c.button->text().toStdString());
        const QImage image = grabInWindow(c.button);
        const QRect indicator = indicatorRect(c.button, c.element);
        const QColor fill = dominantColour(image, indicator.adjusted(1, 1, -1, -1));
        EXPECT_LE(channelDistance(fill, theme().color(Tok::accent)), 4) << fill.name().toStdString();
        const QColor mark = mostContrasting(image, fill, indicator.adjusted(2, 2, -2, -2));
        EXPECT_GE(contrast(mark, fill), 1.8) << mark.name().toStdString();
    }
}

// Pop-up buttons, their lists, spin boxes, menus and tooltips are drawn on the theme's surfaces.
TEST_P(ThemeTest, ControlsAreDrawnOnTheThemesSurfaces) {
    auto* combo = add(new QComboBox);
    combo->addItems({QStringLiteral("Claude API"), QStringLiteral("OpenAI"), QStringLiteral("DeepSeek")});
    combo->setFixedWidth(160);
    auto* spin = add(new QSpinBox);
    spin->setFixedWidth(120);
    show();

    const QColor control = theme().controlBackground;
    EXPECT_LE(channelDistance(dominantColour(grabInWindow(combo)), control), 3);
    EXPECT_LE(channelDistance(dominantColour(grabInWindow(spin)), theme().textBackground), 3);

    combo->showPopup();
    QAbstractItemView* list = combo->view();
    ASSERT_TRUE(waitFor([&] { return list->isVisible(); }));
    QApplication::processEvents();
    const QImage listImage = list->window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_LE(channelDistance(dominantColour(listImage), control), 3);
    combo->hidePopup();

    auto* menu = new QMenu(&window());
    menu->addAction(QStringLiteral("New Window"));
    menu->addAction(QStringLiteral("Close Window"));
    menu->popup(window().mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }));
    const QImage menuImage = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor menuFace = dominantColour(menuImage);
    EXPECT_LE(channelDistance(menuFace, control), 3) << menuFace.name().toStdString();
    EXPECT_GE(contrast(mostContrasting(menuImage, menuFace), menuFace), 4.5);
    menu->hide();

    QToolTip::showText(window().mapToGlobal(QPoint(40, 40)), QStringLiteral("This lane's provider / connection"),
                       combo);
    QWidget* tip = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("QTipLabel") && w->isVisible())
                tip = w;
        return tip != nullptr;
    }));
    const QImage tipImage = tip->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor tipFace = dominantColour(tipImage);
    EXPECT_LE(channelDistance(tipFace, theme().palette().color(QPalette::ToolTipBase)), 3)
        << tipFace.name().toStdString();
    EXPECT_GE(contrast(mostContrasting(tipImage, tipFace), tipFace), 4.5);
    QToolTip::hideText();
}

// A disabled prominent button (Start building, send, Roll back) has a text that reads as well as
// body text does.
TEST_P(ThemeTest, DisabledProminentButtonReads) {
    auto* button = add(new QPushButton(QStringLiteral("Start building")));
    button->setProperty("prominent", true);
    button->setEnabled(false);
    show();
    const QImage image = grabInWindow(button);
    const QColor fill = dominantColour(image);
    EXPECT_GE(channelDistance(fill, theme().windowBackground), 20) << "the fill is not shown";
    const QColor text = mostContrasting(image, fill, image.rect().adjusted(4, 4, -4, -4));
    EXPECT_GE(contrast(text, fill), 4.5) << fill.name().toStdString() << " / " << text.name().toStdString();
}

// The focus ring's colour stands at 3:1 or more on every surface of its theme, and on the tinted
// rows a ring may be drawn over (a selected sidebar row, a hovered one).
TEST_P(ThemeTest, TheFocusRingStandsOutOnEverySurface) {
    const Theme& t = theme();
    const QColor ring = t.color(Tok::focusRing);
    EXPECT_EQ(ring.alpha(), 255);
    const QColor surfaces[] = {t.windowBackground, t.underPageBackground, t.controlBackground, t.textBackground};
    for (const QColor& surface : surfaces) {
        EXPECT_GE(contrast(ring, surface), 3.0) << surface.name().toStdString();
        for (const Ink& tinted : {Theme::selectedRow(), Theme::selectionSoft(), Ink(Tok::labelSecondary, 0.08)}) {
            const QColor under = over(tinted.resolve(t), surface);
            EXPECT_GE(contrast(ring, under), 3.0)
                << surface.name().toStdString() << " / " << under.name().toStdString();
        }
    }
}

// A disabled prominent button reads as disabled: a grey face and a grey label, where the enabled
// one is the accent with its label on it, and unlike a bordered button's face too. Its label
// stays readable (above).
TEST_P(ThemeTest, DisabledProminentButtonLooksDisabled) {
    auto* enabled = add(new QPushButton(QStringLiteral("Start building")));
    enabled->setProperty("prominent", true);
    auto* disabled = add(new QPushButton(QStringLiteral("Start building")));
    disabled->setProperty("prominent", true);
    disabled->setEnabled(false);
    auto* bordered = add(new QPushButton(QStringLiteral("Cancel")));
    show();
    auto spread = [](const QColor& c) {
        return std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
    };
    const QImage on = grabInWindow(enabled), off = grabInWindow(disabled);
    const QColor onFill = dominantColour(on), offFill = dominantColour(off);
    EXPECT_LE(channelDistance(onFill, theme().color(Tok::accent)), 3) << onFill.name().toStdString();
    EXPECT_LE(spread(offFill), 6) << "a grey face: " << offFill.name().toStdString();
    EXPECT_GE(channelDistance(offFill, dominantColour(grabInWindow(bordered))), 8)
        << "not the face of a bordered button that works";
    const QColor offText = mostContrasting(off, offFill, off.rect().adjusted(4, 4, -4, -4));
    EXPECT_LE(spread(offText), 8) << "a grey label: " << offText.name().toStdString();
    EXPECT_GE(channelDistance(offText, theme().onAccent()), 40) << "not the label of the enabled button";
}

// The symbol images the style sheet names are the icons as drawn: same size, colour and
// transparency, pixel for pixel, as Qt reads them back.
TEST_P(ThemeTest, StyleSheetImagesHoldTheDrawnSymbols) {
    const QString sheet = theme().styleSheet();
    static const QRegularExpression url(QStringLiteral("url\\(\"([^\"]+)\"\\)"));
    QSet<QString> files;
    for (auto m = url.globalMatch(sheet); m.hasNext();)
        files.insert(m.next().captured(1));
    ASSERT_EQ(files.size(), 3);
    const struct {
        const char* symbol;
        QColor colour;
    } symbols[] = {{"checkmark", theme().onAccent()},
                   {"chevron.down", theme().labelSecondary},
                   {"chevron.up", theme().labelSecondary}};
    for (const auto& s : symbols) {
        SCOPED_TRACE(s.symbol);
        const QImage drawn =
            Icons::pixmap(sym(s.symbol), s.colour, 14, 2.0).toImage().convertToFormat(QImage::Format_ARGB32);
        QString file;
        for (const QString& f : files)
            if (QFileInfo(f).fileName().startsWith(QString::fromLatin1(s.symbol).replace('.', '_') + '-'))
                file = f;
        ASSERT_FALSE(file.isEmpty());
        const QImage read(file);
        ASSERT_FALSE(read.isNull());
        EXPECT_EQ(read.size(), QSize(28, 28));
        EXPECT_EQ(read.devicePixelRatio(), 2.0);
        const QImage back = read.convertToFormat(QImage::Format_ARGB32);
        int differing = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                differing +=
                    channelDistance(QColor::fromRgba(drawn.pixel(x, y)), QColor::fromRgba(back.pixel(x, y))) > 1;
        EXPECT_EQ(differing, 0);
        EXPECT_GT(countPixels(back, [](const QColor& c) { return c.alpha() > 128; }), 10);
    }
}

INSTANTIATE_TEST_SUITE_P(BothThemes, ThemeTest, ::testing::Values(ThemeMode::light, ThemeMode::dark),
                         [](const auto& info) { return info.param == ThemeMode::dark ? "dark" : "light"; });
