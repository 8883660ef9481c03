#pragma once

#include "link/frame_format.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;

// The socket the controllers' replies arrive on: UDP on one port of every
// local IPv4 address, not shared, read on the thread that owns it whenever
// datagrams wait. A thousand controllers answer a broadcast within a few
// milliseconds, so the socket asks for a large receive buffer, reads many
// datagrams per system call, and returns to the event loop after a short
// while even when more are waiting (they are read on the next pass), so that
// a burst never freezes the window.
class ReplyListener : public QObject
{
    Q_OBJECT
public:
    // `datagram` is one datagram as received (cut to LargestReply + 1
    // bytes, so that a longer one still shows as too long); `sender` is
    // the sender's IPv4 address in dotted-decimal text.
    using Handler = std::function<void(QByteArrayView datagram, QByteArrayView sender)>;

    // Replies are never longer than this.
    static constexpr qsizetype LargestReply = FrameFormat::LargestReply;

    explicit ReplyListener(Handler handler, QObject *parent = nullptr);
    ~ReplyListener() override;

    // Binds `port` on every IPv4 address. On failure the listener stays
    // closed and listenError() says why; listening again is allowed.
    bool listen(quint16 port);
    // The same on one local address only (`address` in host byte order).
    bool listen(quint16 port, quint32 address);
    bool isListening() const { return m_socket >= 0; }
    // Stops listening; datagrams still waiting are lost.
    void close();
    // Whether the last listen() failed because another socket holds the port.
    bool portInUse() const { return m_portInUse; }
    // Whether the last listen() failed because the address is none of this
    // machine's.
    bool addressNotLocal() const { return m_addressNotLocal; }
    QString listenError() const { return m_listenError; }
    int socketDescriptor() const { return m_socket; }

    // How long one pass of reading may take before the event loop runs.
    void setPassBudget(std::chrono::microseconds budget) { m_passBudget = budget; }

signals:
    // After each pass, once its datagrams are handled.
    void passEnded();

private:
    void readPass();

    Handler m_handler;
    int m_socket = -1;
    QSocketNotifier *m_notifier = nullptr;
    bool m_portInUse = false;
    bool m_addressNotLocal = false;
    QString m_listenError;
    std::chrono::microseconds m_passBudget{4000};
    struct Buffers;
    std::unique_ptr<Buffers> m_buffers;
};
