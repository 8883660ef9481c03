#pragma once

#include <QString>
#include <QtPlugin>

class QUrl;
class QWidget;

// The embedded web view lives in a module loaded on first use, so that the
// program neither links nor starts the web engine until the user asks for a
// controller's page.
class WebViewModule
{
public:
    virtual ~WebViewModule() = default;

    // Why no view can be made on this machine (in plain words), or empty.
    virtual QString unavailableReason() const = 0;
    // A new web view, a child of `parent`.
    virtual QWidget *createView(QWidget *parent) = 0;
    virtual void load(QWidget *view, const QUrl &url) = 0;
    virtual QUrl url(const QWidget *view) const = 0;
};

#define WebViewModule_iid "org.roostwick.WebViewModule/1"
Q_DECLARE_INTERFACE(WebViewModule, WebViewModule_iid)

// Loads the module: the file named by ROOSTWICK_WEBVIEW_MODULE, or
// roostwick_webview next to the program or in ../lib/roostwick. Null with
// `error` set when it cannot be loaded.
WebViewModule *loadWebViewModule(QString *error);
