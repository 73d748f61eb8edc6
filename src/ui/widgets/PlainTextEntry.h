#pragma once

// For text fields that take technical strings (API keys, URLs, proxy addresses): no typing aids
// that could change what is typed or pasted — no predictive text, no automatic capitals, no
// content-type suggestions. The field's value, style and layout stay as they are.

class QLineEdit;

namespace tv::ui {

void plainTextEntry(QLineEdit* field);

} // namespace tv::ui
