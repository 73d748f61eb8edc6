/*
 * Gives each test a fresh home inside a QTemporaryDir. SetUp points HOME and the XDG folders
 * there, unsets the proxy variables and redirects AppPaths, and TearDown undoes all of it. Every
 * change goes through setEnv or unsetEnv, which record a variable's earlier value in m_saved so
 * TearDown can put it back.
 */
#include "TempEnv.h"

#include "AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tv::test {

namespace {
const char* const kProxyVars[] = {"http_proxy", "https_proxy", "all_proxy", "no_proxy",
                                  "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"};
}

void TempEnv::SetUp() {
    // If the temporary folder could not be made, SetUp stops here, before any variable is changed.
    ASSERT_TRUE(m_dir.isValid());
    m_home = QDir(m_dir.path()).absolutePath();
    QDir().mkpath(dataHome());
    QDir().mkpath(configHome());
    setEnv("HOME", m_home.toUtf8());
    setEnv("XDG_DATA_HOME", dataHome().toUtf8());
    setEnv("XDG_CONFIG_HOME", configHome().toUtf8());
    // Both the lowercase and uppercase spellings are cleared.
    for (const char* v : kProxyVars)
        unsetEnv(v);
    AppPaths::overrideRootForTesting(appData());
}

void TempEnv::TearDown() {
    AppPaths::overrideRootForTesting(QString());
    for (auto& [name, value] : m_saved) {
        // A nullopt means the variable was unset before the test, so it is unset again.
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
    m_saved.clear();
}

QString TempEnv::appData() const { return dataHome() + QStringLiteral("/Tessarvelon"); }

QString TempEnv::makeDir(const QString& name) const {
    const QString path = m_home + QLatin1Char('/') + name;
    QDir().mkpath(path);
    return QDir(path).absolutePath();
}

void TempEnv::remember(const char* name) {
    const QByteArray key(name);
    // Only the first value is kept, so a second setEnv on the same name still restores the value
    // from before the test.
    if (m_saved.count(key))
        return;
    if (qEnvironmentVariableIsSet(name))
        m_saved[key] = qgetenv(name);
    else
        m_saved[key] = std::nullopt;
}

void TempEnv::setEnv(const char* name, const QByteArray& value) {
    remember(name);
    qputenv(name, value);
}

void TempEnv::unsetEnv(const char* name) {
    remember(name);
    qunsetenv(name);
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A partial write counts as a failure.
    return f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads as empty, the same as an empty file.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace tv::test
