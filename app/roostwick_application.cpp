#include "app/roostwick_application.h"

#include "app/deferred_icon_style.h"
#include "core/settings/app_version.h"

#include <QFont>
#include <QFontDatabase>
#include <QMessageBox>

#include <exception>

RoostwickApplication::RoostwickApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Roostwick"));
    setApplicationVersion(QString::fromLatin1(RoostwickVersion));
    // The window's layout was drawn for a narrow sans-serif face; take the
    // closest one this machine has, so that labels fit their places. Only
    // the installed ones are named: for each missing one the font matcher
    // would be asked for an alias again at every new font.
    const QStringList installed = QFontDatabase::families();
    QStringList faces;
    for (const QString &family : {QStringLiteral("Segoe UI"), QStringLiteral("Liberation Sans"),
                                  QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans")}) {
        if (installed.contains(family, Qt::CaseInsensitive))
            faces.append(family);
    }
    QFont face = font();
    if (!faces.isEmpty())
        face.setFamilies(faces);
    face.setStyleHint(QFont::SansSerif);
    setFont(face);
    setStyle(new DeferredIconStyle);
}

bool RoostwickApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        showError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        showError(QString());
    }
    return false;
}

void RoostwickApplication::showError(const QString &text)
{
    QMessageBox::critical(nullptr, QStringLiteral("Roostwick"), text);
}
