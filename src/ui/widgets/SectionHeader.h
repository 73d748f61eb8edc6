#pragma once

// A section heading: a title in the headline style (or another) and a flexible space after it.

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
    InkLabel* titleLabel() const { return m_title; }

private:
    InkLabel* m_title;
};

} // namespace tv::ui
