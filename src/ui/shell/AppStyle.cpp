#include "AppStyle.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QStyleOption>
#include <QWidget>

#include <optional>

namespace tv::ui {

namespace {

// A standard icon of a style, asked of the style at its first use.
class DeferredIconEngine final : public QIconEngine {
public:
    DeferredIconEngine(const QStyle* style, QStyle::StandardPixmap sp, Qt::LayoutDirection direction)
        : m_style(style), m_sp(sp), m_direction(direction) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return icon().pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }
    QString iconName() override { return icon().name(); }
    // The overflow arrows are pictures of the style's own; they are never missing.
    bool isNull() override { return false; }
    QIconEngine* clone() const override {
        auto* copy = new DeferredIconEngine(m_style, m_sp, m_direction);
        copy->m_icon = m_icon;
        return copy;
    }

private:
    const QIcon& icon() {
        if (!m_icon) {
            QStyleOption option;
            option.direction = m_direction;
            m_icon = m_style->standardIcon(m_sp, &option, nullptr);
        }
        return *m_icon;
    }

    const QStyle* m_style;
    QStyle::StandardPixmap m_sp;
    Qt::LayoutDirection m_direction;
    std::optional<QIcon> m_icon;
};

} // namespace

AppStyle::AppStyle() : QProxyStyle(QStringLiteral("Fusion")) {}

QIcon AppStyle::standardIcon(StandardPixmap sp, const QStyleOption* option, const QWidget* widget) const {
    if (sp != SP_ToolBarHorizontalExtensionButton && sp != SP_ToolBarVerticalExtensionButton)
        return QProxyStyle::standardIcon(sp, option, widget);
    const Qt::LayoutDirection direction = option   ? option->direction
                                          : widget ? widget->layoutDirection()
                                                   : QGuiApplication::layoutDirection();
    return QIcon(new DeferredIconEngine(baseStyle(), sp, direction));
}

} // namespace tv::ui
