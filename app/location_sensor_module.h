#pragma once

#include <QString>
#include <QtPlugin>

#include <functional>

class QGeoPositionInfo;
class QObject;

// The position source lives in a module loaded when a controller is first
// picked, so that the program neither links nor loads Qt Positioning at
// start-up.
class LocationSensorModule
{
public:
    virtual ~LocationSensorModule() = default;

    // This machine's default position source, a child of `parent`, which
    // calls `changed` with each position it reports; null when the machine
    // has none.
    virtual QObject *createSource(QObject *parent,
                                  std::function<void(const QGeoPositionInfo &)> changed) = 0;
    // Starts the reports of `source` (one createSource() made).
    virtual void startUpdates(QObject *source) = 0;
};

#define LocationSensorModule_iid "org.roostwick.LocationSensorModule/1"
Q_DECLARE_INTERFACE(LocationSensorModule, LocationSensorModule_iid)

// Loads the module: the file named by ROOSTWICK_LOCATION_MODULE, or
// roostwick_location next to the program or in ../lib/roostwick. Null with
// `error` set when it cannot be loaded.
LocationSensorModule *loadLocationSensorModule(QString *error);
