#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

struct BrokerOptions
{
    // TLS on the port, with a certificate made for the test by a CA of its
    // own (caFile()).
    bool tls = false;
    // The names the broker's certificate is made for, as OpenSSL writes a
    // subjectAltName; a client checks the host it connects to against them.
    QString certificateNames = QStringLiteral("DNS:localhost,IP:127.0.0.1");
    // Set: only this user with this password gets in, nobody anonymous.
    QString user;
    QByteArray password;
};

// The real Mosquitto broker, listening on a free TCP port of 127.0.0.1 only,
// with its configuration, certificates and log in a temporary folder. It
// keeps nothing on disk: after a restart retained messages are gone.
// Stopped when this goes.
class MosquittoBroker
{
public:
    explicit MosquittoBroker(BrokerOptions options = {});
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker &) = delete;
    MosquittoBroker &operator=(const MosquittoBroker &) = delete;

    // Starts the broker and waits until its port takes connections. The
    // first start picks the port and makes the files; later starts use the
    // same. False with errorString().
    bool start();
    // Stops it and waits for its end.
    void stop();
    bool restart();
    bool isRunning() const;

    quint16 port() const { return m_port; }
    // The CA that signed the broker's certificate, with tls.
    QString caFile() const;
    // A CA that signed nothing here, with tls.
    QString otherCaFile() const;
    // Everything the broker logged so far, over every start.
    QByteArray log() const;
    QString errorString() const { return m_error; }

private:
    bool prepare();
    bool makeCertificates();
    bool writePasswordFile();
    bool writeConfiguration();
    bool runOpenssl(const QStringList &arguments);
    bool fail(const QString &why);
    QString path(const QString &name) const { return m_dir.filePath(name); }

    BrokerOptions m_options;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_program;
    QString m_error;
    quint16 m_port = 0;
};
