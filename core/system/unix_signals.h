#pragma once

#include <QList>
#include <QObject>
#include <QSocketNotifier>

// Turns Unix signals into a Qt signal on the thread that made the watcher:
// the handler only writes the signal's number into a socket pair, and the
// event loop reads it from there. One watcher per process.
class UnixSignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit UnixSignalWatcher(const QList<int> &signalNumbers, QObject *parent = nullptr);
    ~UnixSignalWatcher() override;

    // False when the socket pair or a handler could not be set up.
    bool isActive() const { return m_notifier != nullptr; }

signals:
    void received(int signalNumber);

private:
    void readPending();

    QList<int> m_signalNumbers;
    QSocketNotifier *m_notifier = nullptr;
    bool m_ownsPipe = false;
};
