/*
 * Asks for both the environment variable, set to "private", and a system showing no interface
 * other than loopback; neither is enough by itself.
 */
#include "tests/support/private_namespace.h"

#include <QNetworkInterface>

#include <algorithm>

bool inPrivateNetworkNamespace()
{
    if (qEnvironmentVariable("ROOSTWICK_TEST_NETNS") != QLatin1String("private"))
        return false;
    const auto interfaces = QNetworkInterface::allInterfaces();
    return std::all_of(interfaces.begin(), interfaces.end(), [](const QNetworkInterface &i) {
        return i.type() == QNetworkInterface::Loopback;
    });
}
