// The menus from the keyboard: every menu and item has an access key in the Linux convention
// ("文件(&F)", "&File"), Alt with that key opens its menu, the item's key runs it, and F10 opens
// the first menu. Read as a screen reader reads them, through Qt's accessibility interfaces.

#include "MainWindow.h"
#include "UiFixture.h"

#include <QAccessible>
#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

using namespace tv;
using namespace tv::ui;
using namespace tv::test;

namespace {

class MenusTest : public UiFixture {
protected:
    MainWindow* window() {
        MainWindow* w = shell().windows().isEmpty() ? shell().newWindow() : shell().windows().first();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w));
        return w;
    }
    // What a screen reader is told of the menu bar's entries and of one menu's items: the name
    // and the accelerator (the shortcut, or Alt with the access key where there is none), and
    // the access key itself.
    static QStringList spoken(QWidget* menuOrBar) {
        QStringList out;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(menuOrBar);
        for (int i = 0; iface && i < iface->childCount(); ++i) {
            QAccessibleInterface* item = iface->child(i);
            if (!item || item->role() == QAccessible::Separator)
                continue;
            auto* action = qobject_cast<QAction*>(item->object());
            if (action && !action->isVisible())
                continue;
            const QString key = action ? QKeySequence::mnemonic(action->text()).toString() : QString();
            out << QStringLiteral("%1 [%2] %3")
                       .arg(item->text(QAccessible::Name), item->text(QAccessible::Accelerator), key);
        }
        return out;
    }
    static QMenu* menuNamed(MainWindow* w, int index) {
        const QList<QAction*> entries = w->menuBar()->actions();
        return index < entries.size() ? entries[index]->menu() : nullptr;
    }
};

} // namespace

TEST_F(MenusTest, EveryMenuAndItemHasAnAccessKeyInBothLanguages) {
    struct Case {
        Lang lang;
        QStringList bar, file, help;
    };
    const Case cases[] = {
        {Lang::zh,
         {"文件(F) [Alt+F] Alt+F", "帮助(H) [Alt+H] Alt+H"},
         {"新建窗口(N) [Ctrl+N] Alt+N", "关闭窗口(C) [Ctrl+W] Alt+C", "退出 Tessarvelon(Q) [Ctrl+Q] Alt+Q"},
         {"关于 Tessarvelon(A) [Alt+A] Alt+A"}},
        {Lang::en,
         {"File [Alt+F] Alt+F", "Help [Alt+H] Alt+H"},
         {"New Window [Ctrl+N] Alt+N", "Close Window [Ctrl+W] Alt+C", "Quit Tessarvelon [Ctrl+Q] Alt+Q"},
         {"About Tessarvelon [Alt+A] Alt+A"}},
    };
    MainWindow* w = window();
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.lang).toStdString());
        setLanguage(c.lang);
        EXPECT_EQ(spoken(w->menuBar()), c.bar);
        EXPECT_EQ(spoken(menuNamed(w, 0)), c.file);
        EXPECT_EQ(spoken(menuNamed(w, 1)), c.help);
    }
}

TEST_F(MenusTest, AltWithTheKeyAndF10OpenTheMenusAndTheItemKeyRunsIt) {
    setLanguage(Lang::en);
    MainWindow* w = window();
    QMenu* file = menuNamed(w, 0);
    QMenu* help = menuNamed(w, 1);
    ASSERT_TRUE(file && help);

    QTest::keyClick(w, Qt::Key_H, Qt::AltModifier);
    EXPECT_TRUE(waitFor([&] { return help->isVisible(); }));
    QTest::keyClick(help, Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return !help->isVisible(); }));

    QTest::keyClick(w, Qt::Key_F10);
    ASSERT_TRUE(waitFor([&] { return file->isVisible(); }));
    EXPECT_EQ(QApplication::activePopupWidget(), file);
    QTest::keyClick(file, Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return !file->isVisible(); }));

    // Alt+F, then N: a second window.
    const qsizetype before = shell().windows().size();
    QTest::keyClick(w, Qt::Key_F, Qt::AltModifier);
    ASSERT_TRUE(waitFor([&] { return file->isVisible(); }));
    QTest::keyClick(file, Qt::Key_N);
    EXPECT_TRUE(waitFor([&] { return shell().windows().size() == before + 1; }));
    EXPECT_FALSE(file->isVisible());

    // The same in Chinese: the key stands after the word.
    setLanguage(Lang::zh);
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QTest::keyClick(w, Qt::Key_F, Qt::AltModifier);
    EXPECT_TRUE(waitFor([&] { return file->isVisible(); }));
    QTest::keyClick(file, Qt::Key_Escape);
}
