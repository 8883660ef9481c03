#pragma once

#include "link/reply_parser.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>

class QUdpSocket;

// The socket the controllers' replies arrive on. Every datagram is taken
// apart by the link's reply parser; whatever is not a reply is dropped.
class ReplyListener : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(const Reply &reply, const QByteArray &sender)>;

    explicit ReplyListener(Handler handler, QObject *parent = nullptr);

    // Binds UDP `port` on every IPv4 address, not shared: a second program
    // on the port would take replies away unnoticed. Returns the sentence for
    // the user when that fails; empty on success.
    QString listen(quint16 port);

private:
    void readDatagrams();

    QUdpSocket *m_socket;
    Handler m_handler;
};
