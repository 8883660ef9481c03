#pragma once

#include <QApplication>

// The application object. An exception that escapes an event handler is shown
// in a message box and the event loop goes on, instead of unwinding through
// Qt's event dispatch.
class RoostwickApplication : public QApplication
{
    Q_OBJECT
public:
    RoostwickApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    static void showError(const QString &text);
};
