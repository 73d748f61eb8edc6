#pragma once

// A section heading: a title in the headline style (or another), a flexible space and an
// optional trailing widget (a button, a count).

#include "TextStyles.h"

#include <QWidget>

namespace tv::ui {

class InkLabel;

class SectionHeader : public QWidget {
    Q_OBJECT
public:
    explicit SectionHeader(TextStyle style = TextStyle::headline, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    // Puts a widget at the trailing end (owned by the header); nullptr removes it.
    void setTrailing(QWidget* widget);
    InkLabel* titleLabel() const { return m_title; }

private:
    InkLabel* m_title;
    QWidget* m_trailing = nullptr;
};

} // namespace tv::ui
