#include "app/web_view_module.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPluginLoader>
#include <QStringList>

WebViewModule *loadWebViewModule(QString *error)
{
    QStringList candidates;
    const QString chosen = qEnvironmentVariable("ROOSTWICK_WEBVIEW_MODULE");
    if (!chosen.isEmpty())
        candidates << chosen;
    const QString programDir = QCoreApplication::applicationDirPath();
    candidates << programDir + QStringLiteral("/roostwick_webview.so")
               << programDir + QStringLiteral("/" ROOSTWICK_MODULE_DIR "/roostwick_webview.so");

    QString lastError = QStringLiteral("the web view module roostwick_webview.so is not installed");
    for (const QString &path : std::as_const(candidates)) {
        if (!QFileInfo::exists(path))
            continue;
        QPluginLoader loader(path);
        if (auto *module = qobject_cast<WebViewModule *>(loader.instance()))
            return module;
        lastError = loader.errorString();
    }
    if (error)
        *error = lastError;
    return nullptr;
}
