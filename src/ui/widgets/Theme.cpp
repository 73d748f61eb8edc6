#include "Theme.h"
#include "Icons.h"
#include "LiveTempDir.h"
#include "PngEncode.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace tv::ui {

namespace {

constexpr char kStyleFolderPrefix[] = "tessarvelon-style-";

QColor rgba(int r, int g, int b, double a = 1.0) { return QColor(r, g, b, int(a * 255 + 0.5)); }

Theme makeLight() {
    Theme t;
    t.dark = false;
    t.windowBackground = rgba(236, 236, 236);
    t.underPageBackground = rgba(246, 246, 246);
    t.textBackground = rgba(255, 255, 255);
    t.controlBackground = rgba(255, 255, 255);
    t.separator = rgba(0, 0, 0, 0.12);
    t.labelPrimary = rgba(0, 0, 0, 0.85);
    t.labelSecondary = rgba(0, 0, 0, 0.50);
    t.labelTertiary = rgba(0, 0, 0, 0.28);
    t.orange = rgba(255, 149, 0);
    t.red = rgba(255, 59, 48);
    t.green = rgba(40, 205, 65);
    t.blue = rgba(0, 122, 255);
    t.deepAccent = rgba(178, 89, 0);
    return t;
}

Theme makeDark() {
    Theme t;
    t.dark = true;
    t.windowBackground = rgba(50, 50, 50);
    t.underPageBackground = rgba(36, 36, 36);
    t.textBackground = rgba(30, 30, 30);
    t.controlBackground = rgba(44, 44, 46);
    t.separator = rgba(255, 255, 255, 0.12);
    t.labelPrimary = rgba(255, 255, 255, 0.88);
    t.labelSecondary = rgba(255, 255, 255, 0.55);
    t.labelTertiary = rgba(255, 255, 255, 0.28);
    t.orange = rgba(255, 159, 10);
    t.red = rgba(255, 69, 58);
    t.green = rgba(50, 215, 75);
    t.blue = rgba(10, 132, 255);
    t.deepAccent = t.orange; // already bright on every dark surface
    return t;
}

// A colour flattened onto a background: stock widgets draw palette colours without blending.
QColor over(const QColor& fg, const QColor& bg) {
    const double a = fg.alphaF();
    return QColor::fromRgbF(fg.redF() * a + bg.redF() * (1 - a), fg.greenF() * a + bg.greenF() * (1 - a),
                            fg.blueF() * a + bg.blueF() * (1 - a));
}

const char* const kThemeProperty = "tv.theme.dark";

// A style sheet draws images only from files: the few symbols it needs (the tick, the arrows of
// pop-up buttons and spin boxes) are drawn from the icon font in the theme's colours into a
// folder of this process, once per symbol and colour. "@2x" makes Qt read them at half size, so
// they stay sharp on a high-density screen.
QString symbolFile(const QString& symbol, const QColor& color, int px) {
    static LiveTempDir dir{QLatin1String(kStyleFolderPrefix)};
    static QHash<QString, QString> made;
    const QString key = QStringLiteral("%1-%2-%3").arg(symbol).arg(color.rgba(), 8, 16, QLatin1Char('0')).arg(px);
    if (auto it = made.constFind(key); it != made.constEnd())
        return *it;
    QString path;
    if (dir.isValid()) {
        QString name = key;
        name.replace(QLatin1Char('.'), QLatin1Char('_'));
        path = dir.filePath(name + QStringLiteral("@2x.png"));
        if (!writePng(Icons::pixmap(symbol, color, px, 2.0).toImage(), path))
            path.clear();
    }
    made.insert(key, path);
    return path;
}

QString imageUrl(const QString& symbol, const QColor& color, int px) {
    const QString path = symbolFile(symbol, color, px);
    return path.isEmpty() ? QStringLiteral("none") : QStringLiteral("url(\"%1\")").arg(path);
}

} // namespace

const Theme& Theme::light() {
    static const Theme t = makeLight();
    return t;
}

const Theme& Theme::darkTheme() {
    static const Theme t = makeDark();
    return t;
}

const Theme& Theme::of(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(kThemeProperty);
        if (v.isValid())
            return forDark(v.toBool());
    }
    return light();
}

QColor Theme::color(Tok token) const {
    switch (token) {
    case Tok::windowBackground: return windowBackground;
    case Tok::underPageBackground: return underPageBackground;
    case Tok::textBackground: return textBackground;
    case Tok::controlBackground: return controlBackground;
    case Tok::separator: return separator;
    case Tok::labelPrimary: return labelPrimary;
    case Tok::labelSecondary: return labelSecondary;
    case Tok::labelTertiary: return labelTertiary;
    // The window's tint: changing the accent is this one line.
    case Tok::accent: return orange;
    case Tok::focusRing: return deepAccent;
    case Tok::warning: return orange;
    case Tok::red: return red;
    case Tok::green: return green;
    case Tok::blue: return blue;
    }
    return labelPrimary;
}

QColor Theme::tint(Tok token, double opacity) const {
    QColor c = color(token);
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

// Grey, not a paler accent (which reads as a lighter primary button that still works), and not
// the white face of a bordered button either; its label stays readable.
QColor Theme::prominentDisabledFill() const {
    return over(tint(Tok::labelPrimary, dark ? 0.15 : 0.22), controlBackground);
}

QColor Theme::prominentDisabledText() const { return over(tint(Tok::labelPrimary, 0.75), prominentDisabledFill()); }

QColor Theme::backendAccent(Backend backend) const {
    switch (backend) {
    case Backend::claude: return QColor::fromRgbF(0.85f, 0.46f, 0.27f);
    case Backend::codex: return dark ? QColor::fromRgbF(0.80f, 0.80f, 0.84f) : QColor::fromRgbF(0.1f, 0.1f, 0.12f);
    case Backend::deepseek: return QColor::fromRgbF(0.3f, 0.42f, 0.996f);
    }
    return color(Tok::accent);
}

QString Theme::backendSymbol(Backend backend) {
    switch (backend) {
    case Backend::claude: return sym("sparkles");
    case Backend::codex: return sym("chevron.left.forwardslash.chevron.right");
    case Backend::deepseek: return sym("brain");
    }
    return sym("sparkles");
}

QPalette Theme::palette() const {
    QPalette p;
    const QColor accent = color(Tok::accent);
    const QColor text = over(labelPrimary, controlBackground);
    const QColor tertiary = over(labelTertiary, controlBackground);
    const QColor button = dark ? rgba(70, 70, 72) : rgba(252, 252, 252);
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool off = g == QPalette::Disabled;
        p.setColor(g, QPalette::Window, windowBackground);
        p.setColor(g, QPalette::WindowText, off ? tertiary : text);
        p.setColor(g, QPalette::Base, textBackground);
        p.setColor(g, QPalette::AlternateBase, underPageBackground);
        p.setColor(g, QPalette::Text, off ? tertiary : text);
        p.setColor(g, QPalette::PlaceholderText, tertiary);
        p.setColor(g, QPalette::Button, button);
        p.setColor(g, QPalette::ButtonText, off ? tertiary : text);
        p.setColor(g, QPalette::BrightText, rgba(255, 255, 255));
        p.setColor(g, QPalette::Highlight, accent);
        p.setColor(g, QPalette::HighlightedText, rgba(255, 255, 255));
        p.setColor(g, QPalette::Link, accent);
        p.setColor(g, QPalette::LinkVisited, accent);
        p.setColor(g, QPalette::ToolTipBase, dark ? rgba(60, 60, 62) : rgba(255, 255, 240));
        p.setColor(g, QPalette::ToolTipText, text);
        p.setColor(g, QPalette::Light, dark ? rgba(90, 90, 92) : rgba(255, 255, 255));
        p.setColor(g, QPalette::Midlight, dark ? rgba(70, 70, 72) : rgba(230, 230, 230));
        p.setColor(g, QPalette::Mid, over(separator, windowBackground));
        p.setColor(g, QPalette::Dark, dark ? rgba(20, 20, 20) : rgba(160, 160, 160));
        p.setColor(g, QPalette::Shadow, rgba(0, 0, 0));
    }
    return p;
}

QColor Ink::resolve(const Theme& theme) const {
    QColor c = token ? theme.color(*token) : fixed;
    if (opacity < 1.0)
        c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

QString cssColor(const QColor& c) {
    if (c.alpha() == 255)
        return c.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF(), 'f', 3));
}

QString Theme::styleSheet() const {
    // What the palette cannot say: rounded framed inputs and pop-up buttons, the prominent
    // (accent) button, flat rows, and the stock controls Fusion would draw in its own greys
    // (scroll bars, check boxes, radio buttons, menus). Every colour comes from the tokens above.
    const QString sep = cssColor(separator);
    const QString field = cssColor(textBackground);
    const QString focus = cssColor(focusBorder().resolve(*this));
    const QString hover = cssColor(hoverBorder().resolve(*this));
    const QColor accent = color(Tok::accent);
    const QString accentCss = cssColor(accent);
    const QString accentHover = cssColor(accent.lighter(110));
    const QString primary = cssColor(labelPrimary);
    const QString secondary = cssColor(labelSecondary);
    const QString tertiary = cssColor(labelTertiary);
    const QString control = cssColor(controlBackground);
    const QString edge = cssColor(controlBorder().resolve(*this));
    const QString onAccentCss = cssColor(onAccent());
    const QString arrowDown = imageUrl(sym("chevron.down"), labelSecondary, 14);
    const QString arrowUp = imageUrl(sym("chevron.up"), labelSecondary, 14);
    QString s;
    s += QStringLiteral("QLineEdit, QPlainTextEdit[framed=\"true\"], QSpinBox, QDoubleSpinBox {"
                        " background: %1; border: 1px solid %2; border-radius: 6px; padding: 3px 6px;"
                        " selection-background-color: %3; }\n")
             .arg(field, sep, accentCss);
    // A text field marks its focus with its border; every other control gets the ring of
    // FocusRing around it.
    s += QStringLiteral("QLineEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus { border: 1px solid %1; }\n").arg(focus);
    s += QStringLiteral("QLineEdit:disabled { color: %1; }\n").arg(secondary);
    s += QStringLiteral("QSpinBox::up-button, QDoubleSpinBox::up-button, QSpinBox::down-button,"
                        " QDoubleSpinBox::down-button { border: none; background: transparent; width: 16px; }\n"
                        "QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { image: %1; width: 12px; height: 12px; }\n"
                        "QSpinBox::down-arrow, QDoubleSpinBox::down-arrow { image: %2; width: 12px; height: 12px; }\n")
             .arg(arrowUp, arrowDown);
    s += QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
                        " padding: 4px 12px; }\n"
                        "QPushButton:hover { border-color: %4; }\n"
                        "QPushButton:disabled { color: %5; }\n")
             .arg(control, primary, sep, hover, tertiary);
    s += QStringLiteral("QPushButton[prominent=\"true\"] { background: %1; color: %5; border: none;"
                        " border-radius: 7px; padding: 6px 16px; font-weight: 600; }\n"
                        "QPushButton[prominent=\"true\"]:hover { background: %2; }\n"
                        "QPushButton[prominent=\"true\"]:disabled { background: %3; color: %4; }\n")
             .arg(accentCss, accentHover, cssColor(prominentDisabledFill()), cssColor(prominentDisabledText()),
                  onAccentCss);
    // No focus rectangle of the style's own: FocusRing draws the one ring, around the control.
    s += QStringLiteral("QPushButton, QToolButton, QCheckBox, QRadioButton, QComboBox { outline: none; }\n");
    s += QStringLiteral("QPushButton[plain=\"true\"], QToolButton[plain=\"true\"] { background: transparent;"
                        " border: none; padding: 4px 6px; color: %1; }\n")
             .arg(secondary);
    s += QStringLiteral("QPushButton[plain=\"true\"]:hover, QToolButton[plain=\"true\"]:hover { color: %1; }\n")
             .arg(accentCss);
    // A button that destroys something (a reset, a delete) says so in red.
    s += QStringLiteral("QPushButton[destructive=\"true\"] { color: %1; }\n").arg(cssColor(red));
    // Pop-up buttons: the same rounded shape as the buttons, a chevron instead of Fusion's arrow.
    // The open list is a plain list below the button (combobox-popup: 0): Fusion's menu-style
    // list lays every item out wider than the list itself, past its edge.
    s += QStringLiteral("QComboBox { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
                        " padding: 2px 0px 2px 6px; combobox-popup: 0; }\n"
                        "QComboBox:hover { border-color: %4; }\n"
                        "QComboBox:disabled { color: %5; }\n"
                        "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right;"
                        " width: 16px; border: none; background: transparent; }\n"
                        "QComboBox::down-arrow { image: %6; width: 12px; height: 12px; }\n")
             .arg(control, primary, edge, hover, tertiary, arrowDown);
    s += QStringLiteral("QComboBox QAbstractItemView { background: %1; color: %2; border: 1px solid %3;"
                        " padding: 4px; outline: none; selection-background-color: %4; selection-color: %5; }\n"
                        "QComboBox QAbstractItemView::item { padding: 3px 8px; border-radius: 4px; }\n"
                        "QComboBox QAbstractItemView::item:selected { background: %4; color: %5; }\n")
             .arg(control, primary, sep, accentCss, onAccentCss);
    // Check boxes and radio buttons: a framed box on the field colour; ticked, the accent.
    s +=
        QStringLiteral("QCheckBox, QRadioButton { spacing: 6px; }\n"
                       "QCheckBox::indicator, QRadioButton::indicator { width: 14px; height: 14px;"
                       " border: 1px solid %1; background: %2; }\n"
                       "QCheckBox::indicator { border-radius: 4px; }\n"
                       "QRadioButton::indicator { border-radius: 8px; }\n"
                       "QCheckBox::indicator:hover, QRadioButton::indicator:hover { border-color: %3; }\n"
                       "QCheckBox::indicator:checked { background: %4; border-color: %4; image: %5; }\n"
                       "QRadioButton::indicator:checked { background: %6; border: 5px solid %4; width: 6px;"
                       " height: 6px; }\n"
                       "QCheckBox::indicator:disabled, QRadioButton::indicator:disabled { border-color: %7; }\n"
                       "QCheckBox:disabled, QRadioButton:disabled { color: %8; }\n")
            .arg(edge, field, hover, accentCss, imageUrl(sym("checkmark"), onAccent(), 14), onAccentCss, sep, tertiary);
    // A check box whose text is secondary (an option under a field).
    s += QStringLiteral("QCheckBox[secondary=\"true\"] { color: %1; }\n").arg(secondary);
    // Scroll bars: a slim rounded handle on a clear track, no arrow buttons.
    s += QStringLiteral("QScrollBar:vertical { background: transparent; border: none; width: 10px; margin: 0px; }\n"
                        "QScrollBar:horizontal { background: transparent; border: none; height: 10px; margin: 0px; }\n"
                        "QScrollBar::handle { background: %1; border-radius: 3px; margin: 2px; }\n"
                        "QScrollBar::handle:vertical { min-height: 28px; }\n"
                        "QScrollBar::handle:horizontal { min-width: 28px; }\n"
                        "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %2; }\n"
                        "QScrollBar::handle:disabled { background: transparent; }\n"
                        "QScrollBar::add-line, QScrollBar::sub-line { border: none; background: none; width: 0px;"
                        " height: 0px; }\n"
                        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }\n")
             .arg(cssColor(scrollHandle().resolve(*this)), cssColor(scrollHandleHover().resolve(*this)));
    // Menus: the card colour, an accent row under the pointer; a menu of one destructive command
    // (a delete) is red.
    s += QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3; padding: 4px; }\n"
                        "QMenu::item { background: transparent; padding: 4px 24px 4px 12px; border-radius: 4px; }\n"
                        "QMenu::item:selected { background: %4; color: %5; }\n"
                        "QMenu::item:disabled { color: %6; }\n"
                        "QMenu::separator { height: 1px; background: %3; margin: 4px 6px; }\n"
                        "QMenu[destructive=\"true\"]::item { color: %7; }\n"
                        "QMenu[destructive=\"true\"]::item:selected { background: %7; color: %5; }\n")
             .arg(control, primary, edge, accentCss, onAccentCss, tertiary, cssColor(red));
    s += QStringLiteral("QToolTip { color: %1; background: %2; border: 1px solid %3; padding: 3px; }\n")
             .arg(primary, cssColor(palette().color(QPalette::ToolTipBase)), sep);
    s += QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; max-height: 6px; }\n"
                        "QProgressBar::chunk { border-radius: 3px; background: %2; }\n")
             .arg(cssColor(tint(Tok::labelSecondary, 0.25)), accentCss);
    s += QStringLiteral("QScrollArea { background: transparent; border: none; }\n");
    return s;
}

void Theme::applyTo(QWidget* window) const {
    if (!window)
        return;
    window->setProperty(kThemeProperty, dark);
    // Under a style sheet a widget takes the application's palette, not its parent's: combo
    // boxes, menus and the menu bar would stay in the colours the application started with.
    // Every window shows the same theme, so the application's palette follows it, and before
    // the style sheet, whose re-polish takes the palette as it then is.
    if (QApplication::palette() != palette())
        QApplication::setPalette(palette());
    // Then the style sheet: re-polishing puts back the palette a widget had when first polished,
    // so the window's palette must come after it to stick.
    window->setStyleSheet(styleSheet());
    window->setPalette(palette());
    // Custom-painted widgets read the tokens at paint time; make sure all of them repaint, and
    // tell the ones that hold colours of their own (a child's own palette stops following the
    // window's after the first change).
    QEvent switched{static_cast<QEvent::Type>(switchEventType())};
    QCoreApplication::sendEvent(window, &switched);
    window->update();
    for (QWidget* child : window->findChildren<QWidget*>()) {
        QCoreApplication::sendEvent(child, &switched);
        child->update();
    }
}

void Theme::removeStaleStyleFolders() { LiveTempDir::removeStale(QLatin1String(kStyleFolderPrefix)); }

int Theme::switchEventType() {
    static const int type = QEvent::registerEventType();
    return type;
}

} // namespace tv::ui
