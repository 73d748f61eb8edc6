#include "SectionHeader.h"

#include "InkLabel.h"

#include <QHBoxLayout>

namespace tv::ui {

SectionHeader::SectionHeader(TextStyle style, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_title = new InkLabel(style, Tok::labelPrimary, this);
    row->addWidget(m_title);
    row->addStretch(1);
}

void SectionHeader::setTitle(const QString& title) { m_title->setText(title); }
QString SectionHeader::title() const { return m_title->text(); }

} // namespace tv::ui
