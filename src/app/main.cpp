#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessarvelon"));
    QApplication::setOrganizationName(QStringLiteral("Tessarvelon"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Tessarvelon"));
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
