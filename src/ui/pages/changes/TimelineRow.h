#pragma once

// One checkpoint in the timeline: the rail with its dot (in the accent colour for the current
// checkpoint) and its line down to the next row, the label with the "Current" chip, and the
// caption with the relative time and the file count; a light accent-tinted background while
// selected. The whole row is one flat button.

#include <QAbstractButton>

namespace tv::ui {

class TimelineRow : public QAbstractButton {
    Q_OBJECT
public:
    explicit TimelineRow(QWidget* parent = nullptr);

    struct Content {
        QString label;
        QString caption;
        QString chip; // shown only when current
        bool current = false;
        bool selected = false;
        bool isLast = false;
    };
    void setContent(const Content& content);
    const Content& content() const { return m_content; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Where the row draws what, for tests that look at the layout.
    QRect dotRect() const;
    // Empty when the row has no rail line (the oldest checkpoint).
    QRectF railRect() const;
    QRect chipRect() const;

    static constexpr int kPadX = 8;
    static constexpr int kPadY = 6;
    static constexpr int kDot = 9;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int labelLineHeight() const;

    Content m_content;
};

} // namespace tv::ui
