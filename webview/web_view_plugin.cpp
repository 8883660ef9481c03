// The embedded web view, built as a module that the program loads on the
// first press of Web.
#include "app/web_view_module.h"

#include <QObject>
#include <QUrl>
#include <QWebEngineView>

#include <unistd.h>

class WebViewPlugin : public QObject, public WebViewModule
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID WebViewModule_iid)
    Q_INTERFACES(WebViewModule)

public:
    QString unavailableReason() const override
    {
        // The engine refuses to start its sandbox for root, and the program
        // never turns the sandbox off itself.
        if (::geteuid() == 0 && !sandboxTurnedOff())
            return QStringLiteral("The web view does not run for the root user.");
        return {};
    }

    QWidget *createView(QWidget *parent) override
    {
        auto *view = new QWebEngineView(parent);
        view->setObjectName(QStringLiteral("WebBrowser1"));
        return view;
    }

    void load(QWidget *view, const QUrl &url) override
    {
        static_cast<QWebEngineView *>(view)->setUrl(url);
    }

    QUrl url(const QWidget *view) const override
    {
        return static_cast<const QWebEngineView *>(view)->url();
    }

private:
    static bool sandboxTurnedOff()
    {
        return qEnvironmentVariableIntValue("QTWEBENGINE_DISABLE_SANDBOX") != 0 ||
               qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS")
                   .contains(QStringLiteral("--no-sandbox"));
    }
};

#include "web_view_plugin.moc"
