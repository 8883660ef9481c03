/*
 * Turns the choices made in the window into a HistoryRequest, has a DetachedJob read it, and
 * spreads the result over the timeline, controller list, summary and events table. A changed
 * choice raises m_choices, and startReading() compares that with m_shownChoices to decide between
 * reading everything and adding only what is new. One job runs at a time; calls that arrive
 * meanwhile collapse into the m_readAgain flag. showReading() stores the request and the reading
 * before it calls the show methods, which work from those members.
 */
#include "app/history_window.h"

#include "app/history_event_model.h"
#include "app/history_texts.h"
#include "app/window_keys.h"
#include "core/history/history_csv.h"
#include "core/history/history_store.h"
#include "core/texts/clock_texts.h"
#include "core/texts/control_texts.h"

#include "ui_history_window.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QSaveFile>
#include <QSignalBlocker>

#include <algorithm>

namespace {

// How many of the days that need a look the line above the summary names.
constexpr int NamedDays = 5;

enum SummaryColumn
{
    SummaryController,
    SummaryDay,
    SummaryOpened,
    SummaryClosed,
    SummaryScheduled,
    SummaryRemark,
};

// Points into m_reading.lanes instead of copying, so a row is valid only while m_reading stays
// unchanged; showSummary() builds and drops its rows within one call.
struct SummaryRow
{
    const HistoryLane *lane;
    const DaySummary *day;
    // 0: never closed, 1: closed late, 2: the rest.
    int rank;
};

// A day that never closed ranks 0 even if it is also marked late. Ranks below 2 are the days that
// showSummary() sets in bold and names above the table.
int summaryRank(const DaySummary &day)
{
    return day.neverClosed ? 0 : day.lateClose ? 1 : 2;
}

// The first recorded name with the MAC in brackets, as in "Barn (MAC)", or the MAC alone: value(0)
// gives an empty string when there are no names. Passing both to one arg() call keeps a "%2"
// inside a name from being replaced.
QString controllerChoice(const HistoryController &controller)
{
    const QString mac = printable(controller.mac);
    const QString name = printable(controller.names.value(0));
    return name.isEmpty() ? mac : QStringLiteral("%1 (%2)").arg(name, mac);
}

QString rowsText(qsizetype rows)
{
    return rows == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(rows);
}

} // namespace

HistoryWindow::HistoryWindow(const QString &databasePath, QWidget *parent)
    : QWidget(parent, Qt::Window), ui(std::make_unique<Ui::HistoryWindow>()), m_path(databasePath),
      m_store(std::make_shared<HistoryStore>()), m_events(new HistoryEventModel(this))
{
    ui->setupUi(this);
    ui->ControllerCombo->setItemData(0, QString());
    ui->KindCombo->addItem(QStringLiteral("All kinds"));
    // The kind is stored as the item's data, while "All kinds" has none; currentRequest() tells
    // the two apart by whether the data is valid.
    for (HistoryKind kind : historyKinds())
        ui->KindCombo->addItem(historyKindWords(kind), int(kind));
    // Set before the signals are connected, so that filling in the starting values does not count
    // as a change of choices.
    ui->EndDateEdit->setDate(QDate::currentDate());
    ui->EventsTable->setModel(m_events);
    const QFontMetrics metrics = fontMetrics();
    // Wide enough for a full timestamp in the window's font, plus 24 pixels.
    ui->EventsTable->horizontalHeader()->resizeSection(
        HistoryEventModel::TimeColumn,
        metrics.horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 24);
    ui->EventsTable->horizontalHeader()->resizeSection(
        HistoryEventModel::SourceColumn, metrics.horizontalAdvance(QLatin1Char('M')) * 16);
    ui->Sections->setStretchFactor(0, 3);
    ui->Sections->setStretchFactor(1, 2);
    ui->Sections->setStretchFactor(2, 2);
    ui->StatusLabel->hide();

    connect(ui->ControllerCombo, &QComboBox::currentIndexChanged, this,
            &HistoryWindow::choicesChanged);
    connect(ui->KindCombo, &QComboBox::currentIndexChanged, this, &HistoryWindow::choicesChanged);
    connect(ui->PeriodCombo, &QComboBox::currentIndexChanged, this, &HistoryWindow::choicesChanged);
    connect(ui->EndDateEdit, &QDateEdit::dateChanged, this, &HistoryWindow::choicesChanged);
    connect(ui->PreviousButton, &QPushButton::clicked, this, [this] { shiftPeriod(-1); });
    connect(ui->NextButton, &QPushButton::clicked, this, [this] { shiftPeriod(1); });
    connect(ui->TodayButton, &QPushButton::clicked, this,
            [this] { ui->EndDateEdit->setDate(QDate::currentDate()); });
    connect(ui->ExportButton, &QPushButton::clicked, this, &HistoryWindow::askExportPath);
    connect(ui->CloseButton, &QPushButton::clicked, this, &QWidget::close);
    closeOnEscape(this);

    m_refresh.setInterval(RefreshInterval);
    connect(&m_refresh, &QTimer::timeout, this, &HistoryWindow::startReading);
}

HistoryWindow::~HistoryWindow()
{
    // m_job is set only while a reading runs. Its result handler uses this window, so the job is
    // cancelled before the members go; the reading itself holds copies and a share of the store,
    // not the window.
    if (m_job)
        m_job->cancel();
}

void HistoryWindow::rowsWritten()
{
    // A hidden window reads when it is shown again.
    if (isVisible())
        startReading();
}

void HistoryWindow::setVouchedControllers(const QStringList &macs)
{
    // The same list again, in the same order, must not cost a complete reading.
    if (macs == m_vouched)
        return;
    m_vouched = macs;
    // Another list and other lanes: read again from the start.
    choicesChanged();
}

void HistoryWindow::setLateMinutes(int minutes)
{
    if (minutes == m_lateMinutes)
        return;
    m_lateMinutes = minutes;
    // Other late days: the summaries are built again from the start.
    choicesChanged();
}

void HistoryWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_refresh.start();
    // Picks up whatever happened while hidden: new rows are added, and choices changed meanwhile
    // lead to a complete reading, as m_choices was raised without one.
    startReading();
}

void HistoryWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_refresh.stop();
}

void HistoryWindow::choicesChanged()
{
    // Raised even when the window is hidden, so that a result still on its way for the older
    // choices is recognised as outdated.
    ++m_choices;
    if (isVisible())
        startReading();
}

void HistoryWindow::shiftPeriod(int steps)
{
    const auto period = HistoryPeriod(ui->PeriodCombo->currentIndex());
    // Changing the date emits dateChanged, which leads to choicesChanged(); no reading needs to be
    // started here.
    ui->EndDateEdit->setDate(historyPeriodShift(period, ui->EndDateEdit->date(), steps));
}

HistoryRequest HistoryWindow::currentRequest() const
{
    // The index is cast straight to HistoryPeriod, so the entries of PeriodCombo must stay in the
    // order of that enum's values.
    const auto period = HistoryPeriod(ui->PeriodCombo->currentIndex());
    const QDate lastDay = ui->EndDateEdit->date();
    HistoryRequest request =
        historyRequest(historyPeriodStart(period, lastDay), lastDay, QTimeZone::systemTimeZone(),
                       QDateTime::currentMSecsSinceEpoch());
    request.mac = ui->ControllerCombo->currentData().toString();
    request.vouched = m_vouched;
    request.lateMinutes = m_lateMinutes;
    const QVariant kind = ui->KindCombo->currentData();
    // Without valid data, for "All kinds", request.kinds keeps its default.
    if (kind.isValid())
        request.kinds = {HistoryKind(kind.toInt())};
    return request;
}

void HistoryWindow::startReading()
{
    // However many calls come in during a reading, they lead to a single further one, which takes
    // the choices as they are by then.
    if (m_job) {
        m_readAgain = true;
        return;
    }
    const HistoryRequest request = currentRequest();
    // The count is kept with the request, so that the result handler can tell whether the choices
    // moved on during the reading.
    const quint64 choices = m_choices;
    // m_shownChoices starts at the largest quint64 and m_choices at 0, so the first reading is a
    // complete one.
    const bool whole = choices != m_shownChoices;
    // Only a complete reading announces itself; the refresh every few seconds would otherwise make
    // the status line flicker.
    if (whole) {
        ui->StatusLabel->setText(QStringLiteral("Reading the history..."));
        ui->StatusLabel->show();
    }
    // The work lambda captures values only: the store's shared_ptr, the path, the request and a
    // copy of the reading shown. It therefore touches no member of the window from the other
    // thread. It is mutable so that it can move that copy into readNewHistory().
    m_job = DetachedJob::start(
        this,
        [store = m_store, path = m_path, request, whole,
         previous = whole ? HistoryReading() : m_reading]() mutable {
            return whole ? readHistory(*store, path, request)
                         : readNewHistory(*store, path, request, std::move(previous));
        },
        [this, request, choices, whole](HistoryReading reading) {
            // Cleared first, since startReading() below would otherwise see a running job and only
            // set the flag. Listeners to readingShown() also find isReading() false once the
            // current choices are shown.
            m_job.reset();
            if (choices == m_choices) {
                m_shownChoices = choices;
                showReading(std::move(reading), request, whole);
            } else {
                // The result is dropped. The flag is set here too because a choice changed in a
                // hidden window raises m_choices without calling startReading().
                m_readAgain = true;
            }
            if (m_readAgain) {
                // Lowered before the new start, so that it records only what is asked for during
                // the next reading.
                m_readAgain = false;
                startReading();
            }
        });
}

void HistoryWindow::showReading(HistoryReading reading, const HistoryRequest &request, bool whole)
{
    QString status;
    switch (reading.outcome) {
    case HistoryReading::Outcome::Shown:
        if (reading.lanesLeftOut > 0)
            status = QStringLiteral("The timeline shows %1 controllers, those vouched for "
                                    "(stored credentials, a pin, bridge/controllers) first, then "
                                    "those heard most recently; %2 more are left out: choose one "
                                    "above to see it.")
                         .arg(reading.lanes.size())
                         .arg(reading.lanesLeftOut);
        break;
    case HistoryReading::Outcome::NothingRecorded:
        status = QStringLiteral("Nothing has been recorded yet.");
        break;
    case HistoryReading::Outcome::Unreadable:
        // After a complete reading that failed, the code goes on and replaces what was shown, so
        // that rows of the former choices do not stand under the new ones.
        status = reading.problem;
        // What is shown stays while reading what is new fails: it is still
        // what the history held a moment ago. The next reading starts over.
        if (!whole) {
            m_reading.outcome = reading.outcome;
            ui->StatusLabel->setText(status);
            ui->StatusLabel->show();
            emit readingShown();
            return;
        }
        break;
    }
    ui->StatusLabel->setText(status);
    ui->StatusLabel->setVisible(!status.isEmpty());

    // Stored together and before the show methods run: showSummary() and showEvents() take the
    // time zone and the current time from m_request, so they match the reading and not the
    // widgets' present state.
    m_request = request;
    m_reading = std::move(reading);
    ui->TimelineView->setLanes(m_reading.lanes, request.fromMs, request.toMs, request.zone);
    showControllers();
    showSummary();
    showEvents();
    emit readingShown();
}

void HistoryWindow::showControllers()
{
    QComboBox *combo = ui->ControllerCombo;
    // The MAC is what identifies the choice across readings; the position and the text of an entry
    // may change.
    const QString chosen = combo->currentData().toString();
    QStringList texts{combo->itemText(0)};
    QStringList macs{QString()};
    for (const HistoryController &controller : std::as_const(m_reading.controllers)) {
        texts << controllerChoice(controller);
        // The data keeps the MAC as recorded, for the request; printable() is applied to the text
        // only.
        macs << controller.mac;
    }
    // A controller chosen before it went out of the history stays chosen.
    if (!macs.contains(chosen)) {
        texts << printable(chosen);
        macs << chosen;
    }
    // Comparing the counts first also keeps the loop within texts, as it stops at once when same
    // is false.
    bool same = combo->count() == texts.size();
    for (int i = 0; same && i < combo->count(); ++i)
        same = combo->itemText(i) == texts[i] && combo->itemData(i).toString() == macs[i];
    if (same)
        return;

    // Only the list changes here, not the choice: no new reading.
    const QSignalBlocker blocker(combo);
    combo->clear();
    for (qsizetype i = 0; i < texts.size(); ++i)
        combo->addItem(texts[i], macs[i]);
    // The choice is always found, since it was appended above when the reading lacked it.
    combo->setCurrentIndex(int(macs.indexOf(chosen)));
}

void HistoryWindow::showSummary()
{
    // "Today" is the day on which the request was made, in its zone. A period may reach past it,
    // and those days get no row.
    const QDate today = QDateTime::fromMSecsSinceEpoch(m_request.nowMs, m_request.zone).date();
    QList<SummaryRow> rows;
    for (const HistoryLane &lane : std::as_const(m_reading.lanes)) {
        for (const DaySummary &day : lane.timeline.days) {
            if (day.day <= today)
                rows << SummaryRow{&lane, &day, summaryRank(day)};
        }
    }
    // The days a keeper must see first on top, then the latest first:
    // "did the door close last night" is the first row or the second.
    std::stable_sort(rows.begin(), rows.end(), [](const SummaryRow &a, const SummaryRow &b) {
        // A late day of 3 May (rank 1) comes before an ordinary 5 May (rank 2); within a rank the
        // later date wins. Equal rank and date keep the order of the lanes, because the sort is
        // stable.
        return a.rank != b.rank ? a.rank < b.rank : a.day->day > b.day->day;
    });

    QList<QStringList> cells;
    QStringList looks;
    for (const SummaryRow &row : std::as_const(rows)) {
        const DaySummary &day = *row.day;
        const QString remark = historyDayRemark(day);
        // The cells follow the order of the table's columns. A day without a scheduled closing
        // leaves its cell empty.
        cells << QStringList{
            historyLaneName(*row.lane),
            historyDayText(day.day),
            historyClockText(day.openedAt, day.day),
            historyClockText(day.closedAt, day.day),
            day.scheduledClose ? clockText(*day.scheduledClose) : QString(),
            remark,
        };
        if (row.rank < 2)
            looks << QStringLiteral("%1 on %2 (%3)")
                         .arg(historyLaneName(*row.lane), historyDayText(day.day),
                              remark.toLower());
    }
    if (cells != m_summaryCells) {
        m_summaryCells = cells;
        QTableWidget *table = ui->SummaryTable;
        table->setRowCount(int(cells.size()));
        QFont flagged = table->font();
        flagged.setBold(true);
        for (qsizetype i = 0; i < cells.size(); ++i) {
            for (int column = 0; column < cells[i].size(); ++column) {
                auto *item = new QTableWidgetItem(cells[i][column]);
                if (rows[i].rank < 2)
                    item->setFont(flagged);
                // The table takes ownership of the item and deletes the one it replaces.
                table->setItem(int(i), column, item);
            }
        }
        table->resizeColumnsToContents();
    }

    QString attention;
    if (!looks.isEmpty()) {
        const QString count = looks.size() == 1
                                  ? QStringLiteral("1 day needs a look")
                                  : QStringLiteral("%1 days need a look").arg(looks.size());
        // With 7 such days and NamedDays at 5, the line reads "7 days need a look", names five and
        // ends with "and 2 more". As rows are sorted, the days that never closed are named first.
        QStringList named = looks.mid(0, NamedDays);
        if (looks.size() > NamedDays)
            named << QStringLiteral("and %1 more").arg(looks.size() - NamedDays);
        attention = QStringLiteral("%1: %2.").arg(count, named.join(QStringLiteral("; ")));
    } else if (!m_reading.lanes.isEmpty()) {
        attention = QStringLiteral("No day needs a look: every door heard in this period closed "
                                   "in time.");
    }
    ui->AttentionLabel->setText(attention);
    ui->AttentionLabel->setVisible(!attention.isEmpty());
}

void HistoryWindow::showEvents()
{
    // Unchanged rows keep the table's scrolling and selection.
    if (m_events->rows() != m_reading.table)
        m_events->setRows(m_reading.table, m_request.zone);
    QString note;
    if (m_reading.tableCut)
        note = QStringLiteral("Showing the newest %1 of this period; a shorter period or one kind "
                              "of event shows the older ones.")
                   .arg(rowsText(m_reading.table.size()));
    else if (m_reading.outcome == HistoryReading::Outcome::Shown)
        note = QStringLiteral("%1 in this period.").arg(rowsText(m_reading.table.size()));
    ui->EventsNoteLabel->setText(note);
}

void HistoryWindow::askExportPath()
{
    auto *dialog = new QFileDialog(this, QStringLiteral("Export CSV"), QDir::homePath());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilter(QStringLiteral("CSV files (*.csv)"));
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    dialog->selectFile(QStringLiteral("roostwick-history-%1.csv")
                           .arg(ui->EndDateEdit->date().toString(Qt::ISODate)));
    // fileSelected is emitted only when the dialog is accepted, so cancelling writes nothing.
    connect(dialog, &QFileDialog::fileSelected, this,
            [this](const QString &path) { exportCsv(path); });
    // Window-modal, without an event loop of its own.
    dialog->open();
}

bool HistoryWindow::exportCsv(const QString &path)
{
    // The table shows the newest first; a file reads in time order.
    QList<HistoryEvent> rows = m_reading.table;
    // Reverses a copy; m_reading.table keeps its order for the events table.
    std::reverse(rows.begin(), rows.end());
    QSaveFile file(path);
    // Stops at the first step that fails. QSaveFile writes to a temporary file and puts it in
    // place at commit(), so a failed export leaves an existing file at the path as it was.
    const bool saved =
        file.open(QIODevice::WriteOnly) && file.write(historyCsv(rows)) >= 0 && file.commit();
    ui->ExportStatusLabel->setText(
        saved ? QStringLiteral("Saved %1 to %2.").arg(rowsText(rows.size()), path)
              : QStringLiteral("Could not save %1: %2").arg(path, file.errorString()));
    return saved;
}
