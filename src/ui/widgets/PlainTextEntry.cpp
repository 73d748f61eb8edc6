#include "PlainTextEntry.h"

#include <QLineEdit>

namespace tv::ui {

void plainTextEntry(QLineEdit* field) {
    if (!field)
        return;
    field->setInputMethodHints(field->inputMethodHints() | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText |
                               Qt::ImhPreferLatin);
}

} // namespace tv::ui
