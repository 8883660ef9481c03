#include "core/session/history_keeper.h"

#include "core/alerts/message_board.h"
#include "core/history/history_store.h"
#include "core/history/history_writer.h"
#include "core/settings/core_log.h"
#include "link/coop_info.h"
#include "link/fixed_text.h"

namespace {

const QString WriteSubject = QStringLiteral("write");
const QString MovedSubject = QStringLiteral("moved");

} // namespace

HistoryRecorder::Controller historyController(const SCoopInfo &coop)
{
    return {QString::fromLocal8Bit(fieldView(coop.szMacAddress)),
            QString::fromLocal8Bit(fieldView(coop.szName)),
            QString::fromLocal8Bit(fieldView(coop.szAddress))};
}

HistoryKeeper::HistoryKeeper(QString program, bool watching, MessageBoard *messages,
                             QObject *parent)
    : QObject(parent), m_program(std::move(program)), m_watching(watching), m_messages(messages),
      m_recorder(nullptr, m_program)
{}

HistoryKeeper::~HistoryKeeper()
{
    stop();
}

void HistoryKeeper::start(const QString &dataFolder, const HistorySettings &settings)
{
    if (m_writer && dataFolder == m_dataFolder && settings == m_settings)
        return;
    stop();
    m_dataFolder = dataFolder;
    m_settings = settings;
    if (dataFolder.isEmpty() || settings.keepDays <= 0)
        return;
    HistoryWriter::Options options;
    options.path = historyDatabasePath(dataFolder);
    options.program = m_program;
    options.watching = m_watching;
    options.keepDays = settings.keepDays;
    options.maxMegabytes = settings.maxMegabytes;
    m_writer = std::make_unique<HistoryWriter>(options);
    connect(m_writer.get(), &HistoryWriter::problemChanged, this, &HistoryKeeper::showProblem);
    connect(m_writer.get(), &HistoryWriter::movedAside, this, &HistoryKeeper::showMovedAside);
    connect(m_writer.get(), &HistoryWriter::written, this, &HistoryKeeper::rowsWritten);
    m_recorder.setWriter(m_writer.get());
    m_writer->start();
}

void HistoryKeeper::stop()
{
    m_recorder.setWriter(nullptr);
    m_writer.reset();
    if (m_messages)
        m_messages->clear(MessageKey::History, WriteSubject);
}

QString HistoryKeeper::databasePath() const
{
    return m_writer ? m_writer->options().path : QString();
}

void HistoryKeeper::showProblem(const QString &problem)
{
    if (problem.isEmpty())
        qCInfo(lcHistory) << "the history is written again";
    else
        qCWarning(lcHistory).noquote() << "the history is not written:" << problem;
    if (!m_messages)
        return;
    if (problem.isEmpty())
        m_messages->clear(MessageKey::History, WriteSubject);
    else
        m_messages->post(MessageKey::History, WriteSubject,
                         QStringLiteral("The door history is not being written: %1 Roostwick "
                                        "keeps the changes and tries again.")
                             .arg(problem));
}

void HistoryKeeper::showMovedAside(const QString &newPath)
{
    qCWarning(lcHistory).noquote() << "the history was damaged and moved to" << newPath;
    if (!m_messages)
        return;
    // Said once and kept until the program ends: nothing is left to fix.
    m_messages->post(MessageKey::History, MovedSubject,
                     QStringLiteral("The door history was damaged; it was moved to %1 and a new "
                                    "one was started.")
                         .arg(newPath));
}
