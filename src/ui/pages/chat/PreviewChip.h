#pragma once

// One file of the preview pane's chip row: a capsule with the file kind's icon and the file's
// name; in the accent colour while selected. Its tooltip is the file's path inside the project. Name and path
// are shown with their control characters as marks (visibleFileName).

#include <QAbstractButton>

namespace tv::ui {

class PreviewChip : public QAbstractButton {
    Q_OBJECT
public:
    PreviewChip(const QString& path, QWidget* parent = nullptr);

    QString path() const { return m_path; }
    QString symbol() const { return m_symbol; }
    void setSelected(bool selected);
    bool selected() const { return m_selected; }
    // The name as drawn at the chip's current width (elided in the middle when too narrow).
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_path;
    QString m_symbol;
    bool m_selected = false;
};

// Whether a preview file is a page (shown in the web view) rather than an image.
bool isPagePath(const QString& path);

} // namespace tv::ui
