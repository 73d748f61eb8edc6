// The running application's desktop service opens only web and mail addresses and files inside
// an open project, and asks about unsaved text without blocking.

#include "LogCapture.h"
#include "SystemDesktopService.h"
#include "UiFixture.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace tv;
using namespace tv::ui;
using namespace tv::test;

namespace {
// The fixture provides the running application's shell, temporary folders and the waiting helpers.
class DesktopTest : public UiFixture {};
} // namespace

TEST_F(DesktopTest, OpensOnlyWebAndMailAddressesAndFilesInsideAnOpenProject) {
    // The canonical path is used so the controller's cwd can be compared directly, and so paths
    // inside the project resolve to the same prefix.
    const QString project = QFileInfo(makeDir(QStringLiteral("proj"))).canonicalFilePath();
    ASSERT_TRUE(writeFile(project + QStringLiteral("/index.html"), "<h1>hi</h1>"));
    const QString outside = makeDir(QStringLiteral("elsewhere"));
    ASSERT_TRUE(writeFile(outside + QStringLiteral("/run.sh"), "echo hi"));
    MainWindow* w = shell().newWindow();
    w->controller().setProject(QUrl::fromLocalFile(project));
    ASSERT_TRUE(waitFor([&] { return w->controller().project().cwd == project; }));
    // The gate asks the running shell whether a path lies inside any open project.
    auto gate = [this](const QString& p) { return shell().insideOpenProject(p); };
    struct Case {
        QUrl url;
        bool allowed;
    };
    // Web addresses are allowed, including a local port, and so is mailto with an address. An
    // empty mailto, javascript, ftp and files outside the project are refused. The project-other
    // case shows that the project folder is not matched as a bare string prefix. The .. case shows
    // that the path is resolved before it is judged.
    const Case cases[] = {
        {QUrl(QStringLiteral("https://example.com/a")), true},
        {QUrl(QStringLiteral("http://127.0.0.1:5173/")), true},
        {QUrl(QStringLiteral("mailto:someone@example.com")), true},
        {QUrl(QStringLiteral("mailto:")), false},
        {QUrl(QStringLiteral("javascript:alert(1)")), false},
        {QUrl(QStringLiteral("ftp://example.com/x")), false},
        {QUrl(QStringLiteral("file:///etc/passwd")), false},
        {QUrl::fromLocalFile(project + QStringLiteral("/index.html")), true},
        {QUrl::fromLocalFile(project + QStringLiteral("/../elsewhere/run.sh")), false},
        {QUrl::fromLocalFile(outside + QStringLiteral("/run.sh")), false},
        {QUrl::fromLocalFile(project + QStringLiteral("-other/index.html")), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SystemDesktopService::mayOpen(c.url, gate), c.allowed) << c.url.toString().toStdString();
    // A symbolic link inside the project that points out of it is judged by its target.
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/run.sh"), project + QStringLiteral("/link.sh")));
    EXPECT_FALSE(SystemDesktopService::mayOpen(QUrl::fromLocalFile(project + QStringLiteral("/link.sh")), gate));
}

namespace {
// Scans every widget for the visible unsaved-changes box by its object name. Returns null while
// none is shown.
QMessageBox* openQuestion() {
    for (QWidget* w : QApplication::allWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w);
            box && box->objectName() == QLatin1String("desktop.unsaved") && box->isVisible())
            return box;
    return nullptr;
}
} // namespace

TEST_F(DesktopTest, UnsavedQuestionAnswersWithTheButtonPressedAndShowsItsTextAsItIs) {
    using Choice = DesktopService::UnsavedChoice;
    SystemDesktopService service;
    struct Row {
        const char* name;
        Lang lang;
        std::function<void(QMessageBox*)> answer;
        Choice expected;
    };
    // Builds an answer that clicks one of the box's standard buttons.
    auto press = [](QMessageBox::StandardButton b) {
        return [b](QMessageBox* box) { QTest::mouseClick(box->button(b), Qt::LeftButton); };
    };
    const Row rows[] = {
        {"save", Lang::en, press(QMessageBox::Save), Choice::save},
        {"discard", Lang::zh, press(QMessageBox::Discard), Choice::discard},
        {"cancel", Lang::en, press(QMessageBox::Cancel), Choice::cancel},
        {"escape", Lang::zh, [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }, Choice::cancel},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QList<Choice> answers;
        const QString text = QStringLiteral("<b>Save</b> these?");
        // askUnsaved returns before any answer. The choice arrives later through the callback,
        // which appends it to answers.
        service.askUnsaved(text, r.lang, [&](Choice c) { answers << c; });
        EXPECT_TRUE(answers.isEmpty()) << "the question does not block";
        ASSERT_TRUE(waitFor([] { return openQuestion() != nullptr; }));
        // A QPointer becomes null once the box is deleted, which is what the wait after the answer
        // relies on.
        QPointer<QMessageBox> box = openQuestion();
        EXPECT_EQ(box->text(), text);
        // The markup in the text is shown literally, so the tags appear as written.
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        const bool zh = r.lang == Lang::zh;
        EXPECT_EQ(box->button(QMessageBox::Save)->text(), zh ? QStringLiteral("保存") : QStringLiteral("Save"));
        EXPECT_EQ(box->button(QMessageBox::Discard)->text(),
                  zh ? QStringLiteral("放弃修改") : QStringLiteral("Discard"));
        EXPECT_EQ(box->button(QMessageBox::Cancel)->text(), zh ? QStringLiteral("取消") : QStringLiteral("Cancel"));
        r.answer(box);
        ASSERT_TRUE(waitFor([&] { return box.isNull(); })) << "the box goes once answered";
        // Each answer reaches the callback exactly once.
        EXPECT_EQ(answers, QList<Choice>{r.expected});
    }

    // The window it belongs to closing first takes the question with it; nothing answers.
    auto window = std::make_unique<QWidget>();
    window->show();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == window.get(); }));
    int calls = 0;
    service.askUnsaved(QStringLiteral("Save?"), Lang::en, [&](Choice) { ++calls; });
    ASSERT_TRUE(waitFor([] { return openQuestion() != nullptr; }));
    QPointer<QMessageBox> box = openQuestion();
    // The box is parented to the active window, so deleting that window deletes the box at once.
    EXPECT_EQ(box->parentWidget(), window.get());
    window.reset();
    EXPECT_TRUE(box.isNull());
    // Pending events are let through before checking that the callback never ran.
    settle();
    EXPECT_EQ(calls, 0);
}

// The offscreen platform has nothing to open a file with, like a desktop without handlers: the
// service says so instead of reporting the file as opened.
TEST_F(DesktopTest, AFileTheDesktopCannotOpenIsReportedAsNotOpened) {
    // The project has to be open in a window, because the file gate accepts only paths inside an
    // open project.
    const QString project = QFileInfo(makeDir(QStringLiteral("proj"))).canonicalFilePath();
    const QString page = project + QStringLiteral("/index.html");
    ASSERT_TRUE(writeFile(page, "<h1>hi</h1>"));
    MainWindow* w = shell().newWindow();
    w->controller().setProject(QUrl::fromLocalFile(project));
    ASSERT_TRUE(waitFor([&] { return w->controller().project().cwd == project; }));
    SystemDesktopService service;
    service.setFileGate([this](const QString& p) { return shell().insideOpenProject(p); });
    LogCapture log;
    std::optional<bool> opened;
    // openFile returns true because the path passed the gate. The callback has already reported
    // false by the time it returns, since the result is checked without waiting.
    EXPECT_TRUE(service.openFile(page, [&](bool ok) { opened = ok; }));
    EXPECT_EQ(opened, std::optional<bool>(false));
    // Exactly one failure event is logged, and it carries the path that was asked for.
    const QList<QJsonObject> failed = log.events(QStringLiteral("desktop.open.failed"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].value(QStringLiteral("target")).toString(), page);
}
