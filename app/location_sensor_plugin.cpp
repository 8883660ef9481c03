// The position source, built as a module that the program loads when a
// controller is first picked.
#include "app/location_sensor_module.h"

#include <QGeoPositionInfoSource>
#include <QObject>

// Holds no state of its own: the caller keeps the source as a plain QObject and hands it back to
// startUpdates().
class LocationSensorPlugin : public QObject, public LocationSensorModule
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID LocationSensorModule_iid)
    Q_INTERFACES(LocationSensorModule)

public:
    QObject *createSource(QObject *parent,
                          std::function<void(const QGeoPositionInfo &)> changed) override
    {
        // Null when Qt finds no positioning backend to use; that null goes back to the caller, and
        // startUpdates() ignores it.
        QGeoPositionInfoSource *source = QGeoPositionInfoSource::createDefaultSource(parent);
        // The source is also the connection's context, so `changed` goes away with it and is not
        // called afterwards.
        if (source)
            connect(source, &QGeoPositionInfoSource::positionUpdated, source, std::move(changed));
        return source;
    }

    void startUpdates(QObject *source) override
    {
        if (auto *positions = qobject_cast<QGeoPositionInfoSource *>(source))
            positions->startUpdates();
    }
};

#include "location_sensor_plugin.moc"
