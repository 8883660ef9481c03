/*
 * Gets the embedded web view's factory from its plugin through the shared module loader.
 */
#include "app/web_view_module.h"

#include "app/program_module.h"

#include <QObject>

WebViewModule *loadWebViewModule(QString *error)
{
    const ProgramModuleFile file{
        "ROOSTWICK_WEBVIEW_MODULE", QStringLiteral("roostwick_webview.so"), WebViewModule_iid,
        QStringLiteral("the web view module roostwick_webview.so is not installed")};
    // A null object, or one lacking this interface, gives null.
    return qobject_cast<WebViewModule *>(loadProgramModule(file, error));
}
