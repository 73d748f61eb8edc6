#pragma once

// The interface state kept between runs outside the settings file: the "hasOnboarded" flag.
// One instance per process (QSettings has no change signal, so every window and the settings
// page share this object and hear each other's changes).

#include <QObject>

namespace tv::ui {

class UiPrefs : public QObject {
    Q_OBJECT
public:
    // Reads the flag from QSettings (organisation and application names of the process).
    explicit UiPrefs(QObject* parent = nullptr);

    bool hasOnboarded() const { return m_hasOnboarded; }
    // Stores the flag at once; emits only on a real change.
    void setHasOnboarded(bool on);

    static const char* const kHasOnboardedKey; // "hasOnboarded"

Q_SIGNALS:
    void hasOnboardedChanged(bool on);

private:
    bool m_hasOnboarded = false;
};

} // namespace tv::ui
