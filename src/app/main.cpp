#include "AppStart.h"
#include "ProcessGroup.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // Helpers a project run leaves behind when their parent dies become ours, so stop and quit end them.
    tv::ProcessGroup::becomeSubreaper();
    // The OpenGL context the web views share is made with the first of them (WebModule), not
    // here: asking the application object for it would load the GL driver on every start.
    QApplication app(argc, argv);
    return tv::ui::runApplication(app);
}
