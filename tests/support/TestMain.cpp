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
#ifdef TV_TEST_GUI
    // Pages may hold web views: no GPU on a machine without a display. Their shared OpenGL
    // context comes with the first view, as in the application.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
#endif
    ::testing::InitGoogleTest(&argc, argv);
    TestApp app(argc, argv);
    TestApp::setApplicationName(QStringLiteral("Tessarvelon"));
    return RUN_ALL_TESTS();
}
