#pragma once

// A pop-up button whose open list is at least as wide as its widest item, measured each time it
// opens, so the items read in full in either language however narrow the closed button is.

#include <QComboBox>

namespace tv::ui {

class PickerBox : public QComboBox {
    Q_OBJECT
public:
    explicit PickerBox(QWidget* parent = nullptr);

    // The width the open list needs: its widest item, its frame and padding, and a scroll bar
    // when it holds more items than it shows at once.
    int popupWidthHint() const;

    void showPopup() override;
};

} // namespace tv::ui
