/*
 * Fills a benchmark's home with one sealed credentials file per simulated controller. The private
 * data folder comes first, then a key store whose key file lies in it, then the files, each named
 * after its controller's MAC. The first failure ends the run with false and leaves the files
 * already written.
 */
#include "bench/stored_credentials.h"

#include "bench/loopback_home.h"
#include "core/system/data_folder.h"
#include "core/trust/credentials_file.h"
#include "core/trust/credentials_key_store.h"
#include "sim/simulated_controller.h"

#include <cstdio>

bool storeCredentials(const LoopbackHome &home, const QList<SimulatedController *> &controllers,
                      const char *program)
{
    const QString dataFolder =
        QString::fromStdString(home.root()) + QStringLiteral("/.local/share/Roostwick");
    if (const QString problem = makePrivateFolder(dataFolder); !problem.isEmpty()) {
        std::fprintf(stderr, "%s: %s\n", program, problem.toLocal8Bit().constData());
        return false;
    }
    CredentialsKeyStore::Options keyOptions;
    // The key file answers inside start(), so the saves below can follow it directly, without an
    // event loop or a desktop keyring.
    keyOptions.choice = KeyStoreChoice::File;
    keyOptions.dataFolder = dataFolder;
    CredentialsKeyStore keys(keyOptions);
    keys.start();
    const QString password = QString::fromStdString(home.factoryPassword());
    for (const SimulatedController *controller : controllers) {
        const QString mac = QString::fromLatin1(macText(controller->config().mac));
        QString why;
        if (SaveCoopCredentials(CredentialsFilePath(dataFolder, mac), QStringLiteral("admin"),
                                password, keys, &why) != SaveStatus::Saved) {
            std::fprintf(stderr, "%s: credentials of %s not stored: %s %s\n", program,
                         mac.toLatin1().constData(), why.toLocal8Bit().constData(),
                         keys.problem().toLocal8Bit().constData());
            return false;
        }
    }
    return true;
}
