// The pane header: the key grid per lane option, the connection control and dot as the
// controller's state changes, and user edits reaching the controller exactly as typed.

#include "AgentPaneHeader.h"
#include "AppSettings.h"
#include "ChatUiFixture.h"
#include "InkLabel.h"
#include "Pixels.h"
#include "Spinner.h"
#include "StatusDot.h"
#include "SymbolView.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace tv;
using namespace tv::test;
using namespace tv::ui;

namespace {

class HeaderTest : public ChatUiFixture {
protected:
    AgentPaneHeader* header(AgentKind kind = AgentKind::claude) {
        auto* h = show(new AgentPaneHeader(app(), *ui, kind), QSize(430, 120));
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get())) << "the window never became active";
        return h;
    }
    void choose(QComboBox* box, int index) {
        // What a person's pick does: the combo reports the activation.
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
    }
};

} // namespace

TEST_F(HeaderTest, KeyGridOnlyForKeyOptions) {
    AgentPaneHeader* h = header();
    for (LaneOption option : allCases<LaneOption>()) {
        app().selectLaneOption(AgentKind::claude, option);
        const bool key = connectMethodOf(option) == ConnectMethod::key;
        EXPECT_EQ(h->keyGrid()->isVisible(), key) << toString(option).toStdString();
        EXPECT_EQ(h->lanePicker()->currentText(), laneOptionLabel(option));
        EXPECT_EQ(h->backendIcon()->symbol(), Theme::backendSymbol(backendOf(option)));
        EXPECT_EQ(h->backendIcon()->currentColor(), ui->theme().backendAccent(backendOf(option)));
    }
}

TEST_F(HeaderTest, ConnectionControlAndDotFollowTheController) {
    app().selectLaneOption(AgentKind::claude, LaneOption::claudeCode);
    AgentPaneHeader* h = header();
    setLang(Lang::en);
    EXPECT_TRUE(h->connectButton()->isVisible());
    EXPECT_EQ(h->connectButton()->text(), QStringLiteral("Connect"));
    EXPECT_EQ(h->connectButton()->toolTip(), QStringLiteral("Connect using the local CLI login"));
    EXPECT_EQ(h->statusDot()->currentColor(), ui->theme().color(Tok::warning));
    EXPECT_EQ(h->statusDot()->toolTip(), QStringLiteral("Not connected"));

    probe().setConnecting(AgentKind::claude, true);
    EXPECT_TRUE(h->spinner()->isVisible());
    EXPECT_FALSE(h->connectButton()->isVisible());
    EXPECT_FALSE(h->disconnectButton()->isVisible());
    EXPECT_EQ(h->statusDot()->currentColor(), ui->theme().color(Tok::warning));

    connectPane(AgentKind::claude, QStringLiteral("me@example.org"));
    probe().setConnecting(AgentKind::claude, false);
    EXPECT_FALSE(h->spinner()->isVisible());
    EXPECT_TRUE(h->disconnectButton()->isVisible());
    EXPECT_EQ(h->disconnectButton()->text(), QStringLiteral("Disconnect"));
    EXPECT_EQ(h->statusDot()->currentColor(), ui->theme().green);
    EXPECT_EQ(h->statusDot()->toolTip(), QStringLiteral("Connected (\u2068me@example.org\u2069)"));
    setLang(Lang::zh);
    EXPECT_EQ(h->statusDot()->toolTip(), QStringLiteral("已连接（\u2068me@example.org\u2069）"));
    EXPECT_EQ(h->disconnectButton()->text(), QStringLiteral("断开"));

    QTest::mouseClick(h->disconnectButton(), Qt::LeftButton);
    EXPECT_FALSE(app().sessionAuth(AgentKind::claude).connected);
    EXPECT_TRUE(h->connectButton()->isVisible());
    app().selectLaneOption(AgentKind::claude, LaneOption::deepseek);
    EXPECT_EQ(h->connectButton()->toolTip(), QStringLiteral("连接并自动验证 API Key"));
}

TEST_F(HeaderTest, TypedKeyReachesTheControllerUntrimmedAndTheCaretStays) {
    app().selectLaneOption(AgentKind::codex, LaneOption::openAI);
    editSettings([](AppSettings& s) { s.apiKeys.codex = QStringLiteral("sk-abc"); });
    AgentPaneHeader* h = header(AgentKind::codex);
    EXPECT_EQ(h->keyField()->text(), QStringLiteral("sk-abc"));
    EXPECT_EQ(h->keyField()->echoMode(), QLineEdit::Password);
    connectPane(AgentKind::codex);
    ASSERT_TRUE(h->disconnectButton()->isVisible());

    h->keyField()->setFocus();
    h->keyField()->setCursorPosition(3);
    QTest::keyClicks(h->keyField(), QStringLiteral("Z "));
    EXPECT_EQ(app().settings().apiKeys.codex, QStringLiteral("sk-Z abc"));
    EXPECT_EQ(h->keyField()->cursorPosition(), 5);
    EXPECT_FALSE(app().sessionAuth(AgentKind::codex).connected);
    EXPECT_TRUE(h->connectButton()->isVisible());
    EXPECT_EQ(h->statusDot()->currentColor(), ui->theme().color(Tok::warning));

    // A URL pasted with surrounding spaces is kept exactly as entered.
    h->defaultUrlBox()->click();
    EXPECT_FALSE(app().settings().useDefaultBaseURL.slave);
    h->baseUrlField()->selectAll();
    QTest::keyClicks(h->baseUrlField(), QStringLiteral(" http://127.0.0.1:8080/v1 "));
    EXPECT_EQ(app().settings().baseURLs.slave, QStringLiteral(" http://127.0.0.1:8080/v1 "));
}

// The key field holds the key of the provider the pane uses now: a key typed for one provider
// is not shown, or sent, once the pane uses another.
TEST_F(HeaderTest, KeyFieldShowsTheCurrentProvidersKey) {
    app().selectLaneOption(AgentKind::claude, LaneOption::claudeApi);
    AgentPaneHeader* h = header();
    h->keyField()->setFocus();
    QTest::keyClicks(h->keyField(), QStringLiteral("sk-ant-typed"));
    choose(h->lanePicker(), h->lanePicker()->findData(int(LaneOption::openAI)));
    EXPECT_EQ(h->keyField()->text(), QString());
    h->keyField()->setFocus();
    QTest::keyClicks(h->keyField(), QStringLiteral("sk-openai-typed"));
    EXPECT_EQ(app().settings().apiKeys.claude, QStringLiteral("sk-ant-typed"));
    EXPECT_EQ(app().settings().apiKeys.codex, QStringLiteral("sk-openai-typed"));
    choose(h->lanePicker(), h->lanePicker()->findData(int(LaneOption::deepseek)));
    EXPECT_EQ(h->keyField()->text(), QString());
    choose(h->lanePicker(), h->lanePicker()->findData(int(LaneOption::claudeApi)));
    EXPECT_EQ(h->keyField()->text(), QStringLiteral("sk-ant-typed"));
}

TEST_F(HeaderTest, DefaultBaseUrlFollowsTheBackend) {
    editSettings([](AppSettings& s) {
        s.baseURLs.master = QStringLiteral("https://proxy.example.org");
        s.useDefaultBaseURL.master = true;
    });
    app().selectLaneOption(AgentKind::claude, LaneOption::claudeApi);
    AgentPaneHeader* h = header();
    EXPECT_FALSE(h->baseUrlField()->isEnabled());
    EXPECT_EQ(h->baseUrlField()->text(), defaultBaseURL(Backend::claude));
    EXPECT_TRUE(h->defaultUrlBox()->isChecked());
    app().selectLaneOption(AgentKind::claude, LaneOption::deepseek);
    EXPECT_EQ(h->baseUrlField()->text(), defaultBaseURL(Backend::deepseek));
    h->defaultUrlBox()->click();
    EXPECT_TRUE(h->baseUrlField()->isEnabled());
    EXPECT_EQ(h->baseUrlField()->text(), QStringLiteral("https://proxy.example.org"));
}

TEST_F(HeaderTest, PickersReactToTheUsersChoiceOnly) {
    app().selectLaneOption(AgentKind::claude, LaneOption::claudeApi);
    AgentPaneHeader* h = header();
    connectPane(AgentKind::claude);
    QSignalSpy models(&app(), &AppController::modelsChanged);
    QSignalSpy auth(&app(), &AppController::sessionAuthChanged);

    // The same option again, a refilled model list and a programmatic model change.
    choose(h->lanePicker(), h->lanePicker()->currentIndex());
    probe().setModelOptions(AgentKind::claude, {{QStringLiteral("m-1"), QStringLiteral("Model One")},
                                                {QStringLiteral("m-2"), QStringLiteral("Model Two")}});
    EXPECT_EQ(h->modelPicker()->count(), 3);
    EXPECT_EQ(h->modelPicker()->currentText(), QStringLiteral("默认模型"));
    probe().setModel(AgentKind::claude, QStringLiteral("m-2"));
    EXPECT_EQ(h->modelPicker()->currentText(), QStringLiteral("Model Two"));
    probe().setModelOptions(AgentKind::claude, {{QStringLiteral("m-2"), QStringLiteral("Model Two")}});
    EXPECT_EQ(models.size(), 1); // only the programmatic change above
    EXPECT_EQ(auth.size(), 0);
    EXPECT_TRUE(app().sessionAuth(AgentKind::claude).connected);
    EXPECT_EQ(app().model(AgentKind::claude), QStringLiteral("m-2"));

    // A person's choices do reach the controller.
    choose(h->modelPicker(), 0);
    EXPECT_EQ(app().model(AgentKind::claude), QString());
    EXPECT_TRUE(app().sessionAuth(AgentKind::claude).connected); // a model choice keeps the connection
    choose(h->lanePicker(), h->lanePicker()->findText(QStringLiteral("DeepSeek")));
    EXPECT_EQ(app().backend(AgentKind::claude), Backend::deepseek);
    EXPECT_FALSE(app().sessionAuth(AgentKind::claude).connected);

    probe().setModelOptions(AgentKind::claude, {});
    EXPECT_EQ(h->modelPicker()->count(), 1);
    setLang(Lang::en);
    EXPECT_EQ(h->modelPicker()->itemText(0), QStringLiteral("Default model"));
}

// A key the keyring would not take lasts for this run only, and the field says so, in its
// tooltip and in a warning line under it; the chat stays silent about it.
TEST_F(HeaderTest, KeyFieldSaysWhenTheKeyringCouldNotKeepTheKey) {
    app().selectLaneOption(AgentKind::codex, LaneOption::openAI);
    AgentPaneHeader* h = header(AgentKind::codex);
    window->resize(430, 160);
    setLang(Lang::en);
    const QString stored = QStringLiteral("Codex API key (stored in system keyring; click Connect to validate)");
    const QString runOnly = QStringLiteral(
        "Codex API key (the system keyring couldn't store it: kept for this run only; click Connect to validate)");
    EXPECT_EQ(h->keyField()->toolTip(), stored);
    EXPECT_FALSE(h->keyWarning()->isVisible());

    keyWritesFail = true;
    h->keyField()->setFocus();
    QTest::keyClicks(h->keyField(), QStringLiteral("sk-x"));
    // The key goes to the keyring once the user is done with it.
    QTest::keyClick(h->keyField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return h->keyField()->toolTip() == runOnly; }));
    EXPECT_TRUE(h->keyWarning()->isVisible());
    // It says what the user can do about it.
    EXPECT_EQ(
        h->keyWarning()->text(),
        QStringLiteral("The system keyring couldn't store it: kept for this run only. To keep it, install or unlock a "
                       "keyring (such as gnome-keyring or KWallet), then enter the key again."));
    // Right under the key field, in the warning colour of either theme. The header is as tall
    // as it asks to be at its width, as the pane's layout makes it above the conversation.
    ASSERT_TRUE(h->hasHeightForWidth());
    h->resize(h->width(), h->heightForWidth(h->width()));
    QApplication::processEvents();
    const QRect field = h->keyField()->geometry();
    const QRect warning = h->keyWarning()->geometry();
    EXPECT_GE(warning.top(), field.bottom());
    EXPECT_LT(warning.top(), h->baseUrlField()->geometry().top());
    EXPECT_EQ(warning.left(), field.left());
    // Every line of it shows: the label has the height its wrapped text needs.
    EXPECT_GE(warning.height(), h->keyWarning()->heightForWidth(warning.width()));
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        ui->setThemeMode(mode);
        QApplication::processEvents();
        const Theme& t = ui->theme();
        EXPECT_EQ(h->keyWarning()->currentColor(), t.color(Tok::warning));
        const QImage image = grabInWindow(h->keyWarning());
        const QColor background = dominantColour(image);
        const QColor ink = mostContrasting(image, background, image.rect());
        const QColor expected = over(t.color(Tok::warning), background);
        EXPECT_LT(channelDistance(ink, expected), channelDistance(ink, over(t.labelPrimary, background)))
            << (t.dark ? "dark " : "light ") << ink.name().toStdString();
    }
    setLang(Lang::zh);
    EXPECT_EQ(h->keyField()->toolTip(),
              QStringLiteral("Codex API Key（系统钥匙环未能保存，仅在本次运行中保留；填写后点「连接」验证）"));
    EXPECT_EQ(h->keyWarning()->text(),
              QStringLiteral("系统钥匙环未能保存，仅在本次运行中保留。要长期保存，请安装或解锁一个钥匙环"
                             "（如 gnome-keyring 或 KWallet），然后重新填写密钥。"));
    EXPECT_TRUE(app().messages().isEmpty());

    // The warning is about this provider's key: another provider's field does not carry it.
    app().selectLaneOption(AgentKind::codex, LaneOption::deepseek);
    EXPECT_FALSE(h->keyWarning()->isVisible());
    app().selectLaneOption(AgentKind::codex, LaneOption::openAI);
    EXPECT_TRUE(h->keyWarning()->isVisible());

    // The next key the keyring does take is stored again.
    keyWritesFail = false;
    h->keyField()->setFocus();
    h->keyField()->end(false);
    QTest::keyClicks(h->keyField(), QStringLiteral("y"));
    QTest::keyClick(h->keyField(), Qt::Key_Return);
    setLang(Lang::en);
    ASSERT_TRUE(waitFor([&] { return h->keyField()->toolTip() == stored; }));
    EXPECT_FALSE(h->keyWarning()->isVisible());
    EXPECT_TRUE(app().messages().isEmpty());
}

// Where the keyring asks the user at every write, its prompt must not come back while the user
// types into another field.
TEST_F(HeaderTest, TypingTheBaseUrlDoesNotWriteTheKeyAgain) {
    app().selectLaneOption(AgentKind::codex, LaneOption::openAI);
    AgentPaneHeader* h = header(AgentKind::codex);
    h->keyField()->setFocus();
    QTest::keyClicks(h->keyField(), QStringLiteral("sk-x"));
    settings->flush();
    ASSERT_GE(keyWrites.load(), 1);
    const int written = keyWrites;

    h->defaultUrlBox()->click();
    h->baseUrlField()->setFocus();
    h->baseUrlField()->selectAll();
    for (const QChar c : QStringLiteral("http://127.0.0.1:8080")) {
        QTest::keyClick(h->baseUrlField(), c.toLatin1());
        settings->flush();
    }
    EXPECT_EQ(app().settings().baseURLs.slave, QStringLiteral("http://127.0.0.1:8080"));
    EXPECT_EQ(keyWrites, written);
}

// The keyring is not touched while the key is typed (its prompt would take the keystrokes);
// leaving the field stores the key, once.
TEST_F(HeaderTest, TheKeyIsStoredWhenTheFieldIsLeftNotWhileTyping) {
    app().selectLaneOption(AgentKind::codex, LaneOption::openAI);
    AgentPaneHeader* h = header(AgentKind::codex);
    settings->flush();
    const int before = keyWrites;
    h->keyField()->setFocus();
    for (const QChar c : QStringLiteral("sk-typed")) {
        QTest::keyClick(h->keyField(), c.toLatin1());
        // A save of another setting between two keystrokes.
        QSignalSpy saved(settings.get(), &SettingsStore::saveFinished);
        settings->edit([](AppSettings& s) { s.autoMemory = !s.autoMemory; });
        ASSERT_TRUE(waitFor([&] { return !saved.isEmpty(); }));
    }
    EXPECT_EQ(app().settings().apiKeys.codex, QStringLiteral("sk-typed"));
    EXPECT_EQ(keyWrites, before);

    h->defaultUrlBox()->setFocus();
    settings->flush();
    EXPECT_EQ(keyWrites, before + 1);
    // Back into the field and out again without a change: nothing more.
    h->keyField()->setFocus();
    h->defaultUrlBox()->setFocus();
    settings->flush();
    EXPECT_EQ(keyWrites, before + 1);
}

// Switching "Use default base_url" off shows the lane's stored custom URL in an editable field,
// and on again the backend's default: by a click and by an assistive tool's toggle action alike.
TEST_F(HeaderTest, UntickingTheDefaultUrlShowsTheStoredCustomUrl) {
    const QString custom = QStringLiteral("https://proxy.example.org/v1");
    editSettings([&](AppSettings& s) {
        s.baseURLs.master = custom;
        s.useDefaultBaseURL.master = true;
    });
    app().selectLaneOption(AgentKind::claude, LaneOption::claudeApi);
    AgentPaneHeader* h = header();
    QCheckBox* box = h->defaultUrlBox();
    struct Way {
        const char* name;
        std::function<void()> flip;
    };
    const Way ways[] = {
        {"click", [&] { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2)); }},
        {"toggle action",
         [&] {
             QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(box);
             ASSERT_TRUE(iface && iface->actionInterface());
             iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        way.flip();
        EXPECT_FALSE(app().settings().useDefaultBaseURL.master);
        EXPECT_FALSE(box->isChecked());
        EXPECT_TRUE(h->baseUrlField()->isEnabled());
        EXPECT_EQ(h->baseUrlField()->text(), custom);
        way.flip();
        EXPECT_TRUE(app().settings().useDefaultBaseURL.master);
        EXPECT_FALSE(h->baseUrlField()->isEnabled());
        EXPECT_EQ(h->baseUrlField()->text(), defaultBaseURL(Backend::claude));
    }
    EXPECT_EQ(app().settings().baseURLs.master, custom);
}

// The box's text is in the secondary label colour, in both themes.
TEST_F(HeaderTest, DefaultUrlBoxTextIsSecondary) {
    app().selectLaneOption(AgentKind::claude, LaneOption::claudeApi);
    AgentPaneHeader* h = header();
    setLang(Lang::en);
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        ui->setThemeMode(mode);
        QApplication::processEvents();
        const Theme& t = ui->theme();
        QCheckBox* box = h->defaultUrlBox();
        const QImage image = grabInWindow(box);
        const QColor background = dominantColour(image);
        const QRect text(image.width() / 3, 0, image.width() * 2 / 3, image.height());
        const QColor ink = mostContrasting(image, background, text);
        const QColor secondary = over(t.labelSecondary, background);
        const QColor primary = over(t.labelPrimary, background);
        EXPECT_LT(channelDistance(ink, secondary), channelDistance(ink, primary))
            << (t.dark ? "dark " : "light ") << ink.name().toStdString();
    }
}
