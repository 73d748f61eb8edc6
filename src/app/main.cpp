#include "AppStart.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // The OpenGL context the web views share is made with the first of them (WebModule), not
    // here: asking the application object for it would load the GL driver on every start.
    QApplication app(argc, argv);
    return tv::ui::runApplication(app);
}
