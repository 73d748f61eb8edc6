#include "AppStart.h"
#include "StartHeap.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // Before anything of the start allocates: its heap comes present in one go.
    tv::startheap::reserve();
    // The font configuration is read beside the making of the application object.
    tv::ui::beginEarlyStart();
    // The OpenGL context the web views share is made with the first of them (WebModule), not
    // here: asking the application object for it would load the GL driver on every start.
    QApplication app(argc, argv);
    return tv::ui::runApplication(app);
}
