/*
 * Builds a throwaway home folder whose settings file points the program at loopback addresses and
 * free ports. The constructor does the work in order (folders, ports, secrets, settings file), and
 * an empty m_root afterwards marks failure. environment() derives its variables from m_root; they
 * can go to a child process, or applyToThisProcess() sets them here. The destructor deletes the
 * folder, so the object must outlive whatever uses it.
 */
#include "bench/loopback_home.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string randomText(std::size_t length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 generator(seed());
    // Both bounds are inclusive and sizeof counts the terminating zero: 62 characters make sizeof
    // 63, so the last index is 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += alphabet[pick(generator)];
    return text;
}

} // namespace

std::uint16_t freeUdpPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    // The port is left at 0, which lets the kernel choose one; getsockname() then tells which.
    // Closing the socket gives the number up again, so another process could take it before the
    // caller binds it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

LoopbackHome::LoopbackHome()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/roostwick-bench.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        return;
    // mkdtemp() has replaced the X's inside pattern itself, so it now holds the real path.
    m_root = pattern;
    for (const char *folder : {"/.config", "/.local/share", "/.cache", "/runtime"})
        std::filesystem::create_directories(m_root + folder);
    ::chmod((m_root + "/runtime").c_str(), 0700);

    m_controllerPort = freeUdpPort();
    // The socket behind the first number is already closed, so the kernel may hand out the same
    // number again.
    do
        m_listenPort = freeUdpPort();
    while (m_listenPort == m_controllerPort);
    m_sharedKey = randomText(16);
    m_factoryPassword = randomText(8);

    m_settingsFile = m_root + "/roostwick.conf";
    std::ofstream settings(m_settingsFile);
    settings << "[link]\n"
             << "discoveryAddress=127.255.255.255\n"
             << "accessPointAddress=127.0.4.1\n"
             << "controllerPort=" << m_controllerPort << "\n"
             << "listenPort=" << m_listenPort << "\n"
             << "sharedKey=" << m_sharedKey << "\n"
             << "\n[credentials]\n"
             << "factoryPassword=" << m_factoryPassword << "\n"
             << "keyStore=file\n";
    // Closing writes out what is still buffered, so the check of the stream below also notices a
    // failed write.
    settings.close();
    ::chmod(m_settingsFile.c_str(), 0600);
    if (!settings)
        m_root.clear();
}

LoopbackHome::~LoopbackHome()
{
    if (!m_root.empty()) {
        // With an error code remove_all() reports failure instead of throwing, which would end the
        // program from inside a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
}

std::vector<std::string> LoopbackHome::environment() const
{
    return {
        "HOME=" + m_root,
        "XDG_CONFIG_HOME=" + m_root + "/.config",
        "XDG_DATA_HOME=" + m_root + "/.local/share",
        "XDG_CACHE_HOME=" + m_root + "/.cache",
        "XDG_RUNTIME_DIR=" + m_root + "/runtime",
        "QT_QPA_PLATFORM=offscreen",
    };
}

void LoopbackHome::applyToThisProcess() const
{
    for (const std::string &entry : environment()) {
        const auto equals = entry.find('=');
        ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
}
