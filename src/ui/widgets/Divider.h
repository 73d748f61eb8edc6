#pragma once

// A 1-px line in the separator colour, horizontal or vertical.

#include <QWidget>

namespace tv::ui {

class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(QWidget* parent = nullptr, Qt::Orientation orientation = Qt::Horizontal);

protected:
    void paintEvent(QPaintEvent*) override;
};

} // namespace tv::ui
