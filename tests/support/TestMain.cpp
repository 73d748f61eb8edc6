#include <gtest/gtest.h>

#include <QtGlobal>
#ifdef TV_TEST_GUI
#include <QApplication>
using TestApp = QApplication;
#else
#include <QCoreApplication>
using TestApp = QCoreApplication;
#endif

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    ::testing::InitGoogleTest(&argc, argv);
    TestApp app(argc, argv);
    TestApp::setApplicationName(QStringLiteral("Tessarvelon"));
    return RUN_ALL_TESTS();
}
