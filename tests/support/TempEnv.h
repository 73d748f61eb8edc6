#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <optional>

namespace tv::test {

// Points HOME, XDG_DATA_HOME and XDG_CONFIG_HOME at fresh temporary folders, clears the
// proxy variables, and redirects the application data folder there. Everything is put back
// when the fixture ends, so no test ever touches the real home folder.
class TempEnv : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString home() const { return m_home; }
    QString dataHome() const { return m_home + QStringLiteral("/.local/share"); }
    QString configHome() const { return m_home + QStringLiteral("/.config"); }
    // The application data folder ("…/Tessarvelon").
    QString appData() const;
    // A fresh empty folder inside the temporary area.
    QString makeDir(const QString& name) const;

    // Sets an environment variable for the rest of the test; restored in TearDown.
    void setEnv(const char* name, const QByteArray& value);
    void unsetEnv(const char* name);

private:
    void remember(const char* name);

    QTemporaryDir m_dir;
    QString m_home;
    std::map<QByteArray, std::optional<QByteArray>> m_saved;
};

// Writes a file (creating folders on the way); returns false on failure.
bool writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);

} // namespace tv::test
