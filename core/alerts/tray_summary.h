#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

class CoopRegistry;

// One listed controller as the tray and the alerts see it.
struct CoopSighting
{
    QString name;
    QByteArray address;
    std::int8_t doorState = 3;
    // The access point's row is listed from start-up on with a door state
    // nobody reported; it is false there until a device at that address has
    // answered a discovery request, and true for every other row.
    bool answered = true;
    // False once it has missed five discovery replies in a row: its door
    // state is then from before, and it counts apart.
    bool answering = true;
};

// The registry's rows in list order. `accessPointAnswered`: whether a device
// at the access point's address has answered since start-up.
QList<CoopSighting> sightingsOf(const CoopRegistry &registry, bool accessPointAnswered);

// What the tray shows about the listed controllers' doors.
struct TraySummary
{
    // Rows that count: every answered row.
    int coops = 0;
    int closed = 0;
    int open = 0;
    int moving = 0;
    int unknown = 0;
    int notAnswering = 0;
    // One "name: state" line per counted row, in list order, and the
    // address of each line's row.
    QStringList lines;
    QList<QByteArray> addresses;
    // The night watch's sentence while some door needs a look ("2 doors
    // need a look"): it then stands in for the verdict below.
    QString farm;

    bool allClosed() const { return coops > 0 && closed == coops; }
    // Doors of answering coops that are not closed.
    int notClosed() const { return coops - closed - notAnswering; }
    // "3 coops: 2 closed, 1 open"; "No coops" while none counts.
    QString text() const;
    // The second line of the tooltip: the farm's sentence while a door needs
    // a look; otherwise whether every door is closed, never while a coop is
    // not answering.
    QString verdict() const;
    QString toolTip() const;
    // The few characters painted on the icon, so that the state reads
    // without telling colours apart: "OK", the number of doors not closed,
    // or "?" while no coop counts or only coops that do not answer.
    QString badge() const;
};

TraySummary summarizeCoops(const QList<CoopSighting> &coops);

// The words for door states in sentences are doorStateWord() of
// control_texts.h.
