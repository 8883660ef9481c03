#pragma once

#include "app/history_reading.h"
#include "core/system/detached_job.h"

#include <QTimer>
#include <QWidget>

#include <chrono>
#include <memory>

namespace Ui {
class HistoryWindow;
}
class HistoryEventModel;
class HistoryStore;

// The History window: what every door did over a day, a week or a month,
// as a timeline, a per-day summary that answers "did the door close last
// night, and when", and a table of events that can be saved as CSV.
//
// It reads the database through a store of its own on a thread of its own,
// one reading at a time, so that a slow disk or a busy database never holds
// up the window; a reading's result is applied on the window's thread.
// While shown it reads what is new when told that rows were written, and
// every RefreshInterval in case nobody tells it.
class HistoryWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds RefreshInterval{5};

    explicit HistoryWindow(const QString &databasePath, QWidget *parent = nullptr);
    ~HistoryWindow() override;

    // New rows reached the database.
    void rowsWritten();
    // The controllers somebody vouched for (MACs as recorded): always in the
    // list, and given lanes first.
    void setVouchedControllers(const QStringList &macs);
    // How long after its scheduled closing time a door may close before the
    // day is a late one (watch/lateMinutes).
    void setLateMinutes(int minutes);
    // Writes the table's rows (the filters applied) as CSV to `path`. False,
    // with the reason shown in the window, when the file cannot be written.
    bool exportCsv(const QString &path);

    const HistoryReading &reading() const { return m_reading; }
    // A reading runs, or what is shown was read for other choices.
    bool isReading() const { return m_job != nullptr || m_shownChoices != m_choices; }

signals:
    // A reading was applied to the window.
    void readingShown();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void choicesChanged();
    void shiftPeriod(int steps);
    void askExportPath();
    HistoryRequest currentRequest() const;
    void startReading();
    void showReading(HistoryReading reading, const HistoryRequest &request, bool whole);
    void showControllers();
    void showSummary();
    void showEvents();

    std::unique_ptr<Ui::HistoryWindow> ui;
    const QString m_path;
    std::shared_ptr<HistoryStore> m_store;
    HistoryEventModel *m_events;
    QTimer m_refresh;

    std::shared_ptr<DetachedJob> m_job;
    // Another reading was asked for while one ran.
    bool m_readAgain = false;
    // Raised at each change of the choices. A reading made for older choices
    // is not shown; one for the choices shown only adds what is new.
    quint64 m_choices = 0;
    quint64 m_shownChoices = ~quint64(0);
    QStringList m_vouched;
    int m_lateMinutes = WatchSettings::DefaultLateMinutes;
    HistoryRequest m_request;
    HistoryReading m_reading;
    // The summary as shown, so that a reading that changes nothing in it
    // leaves its scrolling and selection alone.
    QList<QStringList> m_summaryCells;
};
