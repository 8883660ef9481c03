/*
 * Starts the program: the options that need no window are answered first, then the settings are
 * loaded, the two forms are built from them and the event loop runs. The forms are built in a
 * fixed order, because IPAddressForm takes TabbedForm as an argument. A wrong command line ends
 * with 2 before any settings are read.
 */
#include "app/credentials_dialog.h"
#include "app/roostwick_application.h"
#include "app/tabbed_form.h"
#include "core/settings/app_version.h"
#include "core/settings/settings.h"
#include "core/system/process_guard.h"

#include <QCommandLineParser>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

constexpr char HelpText[] = "Usage: roostwick [--config FILE]\n"
                            "\n"
                            "Operator application for networked coop-door controllers.\n"
                            "\n"
                            "Options:\n"
                            "  --config FILE  read the settings from FILE instead of\n"
                            "                 $XDG_CONFIG_HOME/Roostwick/Roostwick.conf\n"
                            "  --help         show this help and exit\n"
                            "  --version      show the version and exit\n"
                            "\n"
                            "Qt's own options (-platform, -style, ...) are accepted as well.\n";

} // namespace

int main(int argc, char *argv[])
{
    // Comes before everything else, and so before the shared key and the factory password are read
    // into memory.
    keepMemoryPrivate();
    // Answered before the window library starts, so that they work without a
    // display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(HelpText, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", RoostwickVersion);
            return 0;
        }
    }

    // No OpenGL here: the web view's module prepares what it needs when it
    // is first loaded (app/web_view_module.cpp).
    RoostwickApplication app(argc, argv);

    QCommandLineParser parser;
    const QCommandLineOption configOption(QStringLiteral("config"),
                                          QStringLiteral("Settings file."), QStringLiteral("FILE"));
    parser.addOption(configOption);
    // parse() leaves the message and the exit code to this code, where process() would end the
    // program itself. Qt's own options are no longer in arguments(): the QApplication constructor
    // has taken them out.
    if (!parser.parse(app.arguments()) || !parser.positionalArguments().isEmpty()) {
        // An empty errorText() means that parsing went well and a stray argument is the trouble:
        // `roostwick a b` gives "unexpected argument: a b".
        const QString error = parser.errorText().isEmpty()
                                  ? QStringLiteral("unexpected argument: %1")
                                        .arg(parser.positionalArguments().join(QLatin1Char(' ')))
                                  : parser.errorText();
        std::fprintf(stderr, "roostwick: %s\n%s", qPrintable(error), HelpText);
        return 2;
    }

    // RoostwickApplication::notify() catches only what escapes an event handler; loading the
    // settings and building the forms happen outside it and need their own handlers.
    try {
        // Handed on as well, so that loadSettings() can tell a file the user named from the
        // default path.
        const bool configGiven = parser.isSet(configOption);
        const AppSettings settings = loadSettings(
            configGiven ? parser.value(configOption) : defaultSettingsPath(), configGiven);

        TabbedForm = new TTabbedForm(settings);
        IPAddressForm = new TIPAddressForm(TabbedForm, settings.factoryPassword);
        TabbedForm->show();
        // Without a shared key nothing can be signed in to: the settings
        // dialog comes up by itself, once the window is there.
        if (settings.link.sharedKey.isEmpty())
            QTimer::singleShot(0, TabbedForm, [] { TabbedForm->openSettings(true); });
        return app.exec();
    } catch (const std::exception &error) {
        RoostwickApplication::showError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        RoostwickApplication::showError(QString());
    }
    return 0;
}
