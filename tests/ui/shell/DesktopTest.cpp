// The running application's desktop service opens only web and mail addresses and files inside
// an open project.

#include "SystemDesktopService.h"
#include "UiFixture.h"

#include <QDir>

using namespace tv;
using namespace tv::ui;
using namespace tv::test;

namespace {
class DesktopTest : public UiFixture {};
} // namespace

TEST_F(DesktopTest, OpensOnlyWebAndMailAddressesAndFilesInsideAnOpenProject) {
    const QString project = QFileInfo(makeDir(QStringLiteral("proj"))).canonicalFilePath();
    ASSERT_TRUE(writeFile(project + QStringLiteral("/index.html"), "<h1>hi</h1>"));
    const QString outside = makeDir(QStringLiteral("elsewhere"));
    ASSERT_TRUE(writeFile(outside + QStringLiteral("/run.sh"), "echo hi"));
    MainWindow* w = shell().newWindow();
    w->controller().setProject(QUrl::fromLocalFile(project));
    ASSERT_TRUE(waitFor([&] { return w->controller().project().cwd == project; }));
    auto gate = [this](const QString& p) { return shell().insideOpenProject(p); };
    struct Case {
        QUrl url;
        bool allowed;
    };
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
