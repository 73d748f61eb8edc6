#pragma once

#include "InkLabel.h"

namespace tv::ui {

// One line of text shortened with "…" (in the middle by default) when it is wider than the
// label; the full text stays in text() and the tooltip.
class ElidedLabel : public InkLabel {
    Q_OBJECT
public:
    ElidedLabel(TextStyle style, Ink ink, Qt::TextElideMode mode = Qt::ElideMiddle, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    QString fullText() const { return m_full; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void elide();

    QString m_full;
    Qt::TextElideMode m_mode;
};

} // namespace tv::ui
