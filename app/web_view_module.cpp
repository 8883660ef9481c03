#include "app/web_view_module.h"

#include "app/program_module.h"

#include <QCoreApplication> // qAddPostRoutine
#include <QObject>
#include <QOpenGLContext>

// Qt Gui's setter of the context that every later OpenGL context shares
// with: part of its exported interface, declared in its private headers only.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);

namespace {

QOpenGLContext *sharedContext = nullptr;

void dropSharedContext()
{
    qt_gl_set_global_share_context(nullptr);
    delete sharedContext;
    sharedContext = nullptr;
}

// The web engine draws with OpenGL contexts that share one the application
// holds, and looks for it as soon as its library is loaded. The window
// draws without OpenGL, so that context is made here, before the module is
// loaded, rather than by the application object at start-up
// (Qt::AA_ShareOpenGLContexts), where it loaded the machine's OpenGL driver
// at every start: on X11 with Mesa's software driver 37 ms and 57 MiB, more
// than all the rest of the start-up.
void prepareSharedContext()
{
    if (QOpenGLContext::globalShareContext())
        return;
    sharedContext = new QOpenGLContext;
    // Where it cannot be made the engine draws without the graphics card,
    // as it did when the application object failed to make it.
    sharedContext->create();
    qt_gl_set_global_share_context(sharedContext);
    qAddPostRoutine(dropSharedContext);
}

} // namespace

WebViewModule *loadWebViewModule(QString *error)
{
    prepareSharedContext();
    const ProgramModuleFile file{
        "ROOSTWICK_WEBVIEW_MODULE", QStringLiteral("roostwick_webview.so"), WebViewModule_iid,
        QStringLiteral("the web view module roostwick_webview.so is not installed")};
    return qobject_cast<WebViewModule *>(loadProgramModule(file, error));
}
