#include "WebModule.h"

#include "Log.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QOpenGLContext>

#include <dlfcn.h>

// Qt's GUI library keeps the context every other one shares with behind these two functions; the
// engine reaches it through the same pair.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE

namespace tv::ui::WebModule {

namespace {

bool g_tried = false;
WebViewFactory* g_views = nullptr;

// The engine draws through an OpenGL context shared with every view's. The application object
// would make it at start when asked, which loads the GL driver on every start (tens of
// milliseconds on a real display) although most starts never show a page. So it is made here,
// the way the application object makes it, just before the engine is loaded: no view and no
// other GL context exists before this point.
void shareGlContexts() {
    if (qt_gl_global_share_context())
        return;
    auto* shared = new QOpenGLContext; // the engine draws through it to the end of the process
    shared->setFormat(QSurfaceFormat::defaultFormat());
    shared->create();
    qt_gl_set_global_share_context(shared);
}

WebViewFactory* load() {
    shareGlContexts();
    // Opened by its full path where the program's own layout has it: a bare name is looked up in
    // the run path of whoever calls dlopen, and that is not this program when something wraps the
    // call (a sanitizer's interceptor, say). Only without one does the run path decide. Loading it
    // registers the views' URL scheme, before any profile.
    const QByteArray path = QFile::encodeName(libraryPath(QCoreApplication::applicationFilePath()));
    void* handle = ::dlopen(path.isEmpty() ? TV_WEB_MODULE_FILE : path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* err = ::dlerror();
        Log::event(QStringLiteral("web.module.error"),
                   {{QStringLiteral("err"), QString::fromLocal8Bit(err ? err : "")}});
        return nullptr;
    }
    using Entry = WebViewFactory* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, TV_WEB_VIEWS_ENTRY));
    if (!entry) {
        Log::event(QStringLiteral("web.module.error"),
                   {{QStringLiteral("err"),
                     QStringLiteral("%1 has no %2")
                         .arg(QStringLiteral(TV_WEB_MODULE_FILE), QStringLiteral(TV_WEB_VIEWS_ENTRY))}});
        return nullptr;
    }
    // Never unloaded: the engine stays up for the rest of the process.
    return entry();
}

} // namespace

QString libraryPath(const QString& programFile) {
    const QString name = QStringLiteral(TV_WEB_MODULE_FILE);
    const QFileInfo program(programFile);
    const QFileInfo installed(program.absolutePath() + QStringLiteral("/../lib/tessarvelon/") + name);
    if (installed.isFile())
        return installed.canonicalFilePath();
    // The build's own library only for the build's own programs, never for an installed one.
    const QString tree = QFileInfo(QStringLiteral(TV_BUILD_TREE)).canonicalFilePath();
    const QString self = program.canonicalFilePath();
    const QFileInfo built(QStringLiteral(TV_WEB_MODULE_DIR "/") + name);
    if (!tree.isEmpty() && self.startsWith(tree + QLatin1Char('/')) && built.isFile())
        return built.canonicalFilePath();
    return {};
}

WebViewFactory* views() {
    if (!g_tried) {
        g_tried = true;
        g_views = load();
    }
    return g_views;
}

bool isLoaded() { return g_views != nullptr; }

WebView* makePreview(QWidget* parent) {
    WebViewFactory* f = views();
    return f ? f->makePreview(parent) : nullptr;
}

RunWeb* makeRunView(Lang lang, IssueSink onIssue, QWidget* parent) {
    WebViewFactory* f = views();
    return f ? f->makeRunView(lang, std::move(onIssue), parent) : nullptr;
}

} // namespace tv::ui::WebModule
