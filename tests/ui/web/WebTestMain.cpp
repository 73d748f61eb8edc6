#include <gtest/gtest.h>

#include <QApplication>
#include <QtGlobal>

// The engine reads its flags when it first starts, and it needs one OpenGL context shared by
// every view, which must be asked for before the application object exists.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessarvelon"));
    // Every test deletes its views itself; the engine must see them gone before the app ends.
    return RUN_ALL_TESTS();
}
