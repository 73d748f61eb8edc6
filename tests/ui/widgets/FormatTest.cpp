// Amounts and token counts print the same whatever the user's locale.

#include "Format.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

#include <clocale>

using namespace tv::ui;

namespace {

struct AmountCase {
    double amount;
    const char* text;
};
struct TokenCase {
    qint64 count;
    const char* text;
};

const AmountCase kAmounts[] = {{0, "0.000"},    {0.42, "0.420"}, {0.9996, "1.000"}, {0.999, "0.999"},
                               {1.004, "1.00"}, {1, "1.00"},     {12.5, "12.50"},   {1234.567, "1234.57"}};
const TokenCase kTokens[] = {{0, "0"},          {999, "999"},     {1000, "1.0K"}, {1500, "1.5K"}, {999999, "1000.0K"},
                             {1000000, "1.0M"}, {2500000, "2.5M"}};

void expectTables() {
    for (const AmountCase& c : kAmounts)
        EXPECT_EQ(formatUSD(c.amount).toStdString(), c.text) << c.amount;
    for (const TokenCase& c : kTokens)
        EXPECT_EQ(formatTokens(c.count).toStdString(), c.text) << c.count;
}

// A locale with a decimal comma for the duration of a test, when the machine has one.
class CommaLocale {
public:
    // Tries the installed German names first. If none takes, it builds one with localedef into the
    // temporary folder and points LOCPATH at it. The Qt default locale is switched to German
    // whether or not the C locale could be.
    CommaLocale() {
        const char* old = std::setlocale(LC_NUMERIC, nullptr);
        m_old = old ? old : "C";
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"})
            if (std::setlocale(LC_NUMERIC, name)) {
                m_active = true;
                break;
            }
        // Machines without generated locales: compile one into a private folder.
        if (!m_active && m_dir.isValid()) {
            QProcess def;
            def.start(QStringLiteral("localedef"),
                      {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                       m_dir.filePath(QStringLiteral("de_DE.UTF-8"))});
            // Finishing only means localedef ended; whether it built anything is judged by the
            // setlocale call after it.
            if (def.waitForFinished(180000)) {
                qputenv("LOCPATH", m_dir.path().toLocal8Bit());
                m_active = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
            }
        }
        m_oldQt = QLocale();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    // Runs before the members are destroyed, so the C locale is switched back before the compiled
    // folder is removed.
    ~CommaLocale() {
        std::setlocale(LC_NUMERIC, m_old.c_str());
        qunsetenv("LOCPATH");
        QLocale::setDefault(m_oldQt);
    }
    bool cLocaleActive() const { return m_active; }

private:
    QTemporaryDir m_dir;
    std::string m_old;
    QLocale m_oldQt;
    bool m_active = false;
};

} // namespace

TEST(Format, AmountsAndTokens) { expectTables(); }

TEST(Format, AmountsAndTokensUnderADecimalCommaLocale) {
    CommaLocale comma;
    if (!comma.cLocaleActive())
        GTEST_SKIP() << "no German locale can be made here (localedef missing)";
    char buf[32];
    // With a comma locale, %.1f of 0.5 prints "0,5"; this proves the C library formatting really
    // changed before the tables run.
    std::snprintf(buf, sizeof buf, "%.1f", 0.5);
    ASSERT_STREQ(buf, "0,5"); // the locale is really in force
    expectTables();
}
