#include "WebModule.h"

#include "Log.h"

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
    // Called from our own code, dlopen searches this program's run path, where the build and the
    // install put the library. Loading it registers the views' URL scheme, before any profile.
    void* handle = ::dlopen(TV_WEB_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* err = ::dlerror();
        Log::event(QStringLiteral("web.module.error"), {{QStringLiteral("err"), QString::fromLocal8Bit(err ? err : "")}});
        return nullptr;
    }
    using Entry = WebViewFactory* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, TV_WEB_VIEWS_ENTRY));
    if (!entry) {
        Log::event(QStringLiteral("web.module.error"),
                   {{QStringLiteral("err"), QStringLiteral("%1 has no %2").arg(QStringLiteral(TV_WEB_MODULE_FILE),
                                                                            QStringLiteral(TV_WEB_VIEWS_ENTRY))}});
        return nullptr;
    }
    // Never unloaded: the engine stays up for the rest of the process.
    return entry();
}

} // namespace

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
