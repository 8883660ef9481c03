#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A temporary home folder with a settings file that keeps the program on
// loopback: discovery goes to 127.255.255.255, the access point is
// 127.0.4.1, both ports are free UDP ports of this host, the shared key and
// the factory password are made up, and the key that seals passwords lives
// in a file. Removed with the object.
class LoopbackHome
{
public:
    LoopbackHome();
    LoopbackHome(const LoopbackHome &) = delete;
    LoopbackHome &operator=(const LoopbackHome &) = delete;
    ~LoopbackHome();

    bool isValid() const { return !m_root.empty(); }
    const std::string &root() const { return m_root; }
    const std::string &settingsFile() const { return m_settingsFile; }
    std::uint16_t controllerPort() const { return m_controllerPort; }
    std::uint16_t listenPort() const { return m_listenPort; }
    const std::string &sharedKey() const { return m_sharedKey; }
    const std::string &factoryPassword() const { return m_factoryPassword; }

    // HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and
    // XDG_RUNTIME_DIR inside the home, and the offscreen platform.
    std::vector<std::string> environment() const;
    // Sets environment() in this process (before the application object is
    // created).
    void applyToThisProcess() const;

private:
    std::string m_root;
    std::string m_settingsFile;
    std::uint16_t m_controllerPort = 0;
    std::uint16_t m_listenPort = 0;
    std::string m_sharedKey;
    std::string m_factoryPassword;
};

// A UDP port that nothing on this host uses at the moment (the wildcard
// address is tried, as the program's listener binds it). 0 on failure.
std::uint16_t freeUdpPort();
