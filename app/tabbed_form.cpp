#include "app/tabbed_form.h"

#include "app/app_version.h"
#include "app/data_folder.h"
#include "cipher/credential_cipher.h"
#include "link/update_task.h"
#include "ui_tabbed_form.h"

#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QSessionManager>

#include <cstdio>
#include <cstdlib>

TTabbedForm *TabbedForm = nullptr;

namespace {

// The controllers' built-in access point, listed from start-up on.
constexpr char AccessPointName[] = "Coop internal AP";
constexpr std::uint8_t NoMac[6] = {0, 0, 0, 0, 0, 0};

[[noreturn]] void endProcessNow()
{
    // Nothing is saved and nothing is waited for: the link worker may be in
    // the middle of a cycle, and waiting for it could hang the exit.
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace

TTabbedForm::TTabbedForm(const AppSettings &settings, QWidget *parent)
    : QWidget(parent), CoopList(settings.link.accessPointAddress),
      ui(std::make_unique<Ui::TTabbedForm>()), m_settings(settings)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    // The header's face is not on every machine; fall back to a sans-serif
    // face rather than to whatever the font matcher picks.
    QFont headerFont = ui->ToolBarLabel->font();
    headerFont.setFamilies({QStringLiteral("Malgun Gothic"), QStringLiteral("Liberation Sans"),
                            QStringLiteral("DejaVu Sans")});
    ui->ToolBarLabel->setFont(headerFont);

    connect(&m_messages, &MessageBoard::changed, this, &TTabbedForm::showMessages);
    connect(ui->Button2, &QPushButton::clicked, this, &TTabbedForm::Button2Click);
#ifndef QT_NO_SESSIONMANAGER
    // Only the request to commit data at logout ends the program; a session
    // checkpoint (saveStateRequest) does not.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { FormSaveState(); });
#endif

    for (const SettingsProblem &problem : settings.problems)
        m_messages.post(problem.key, problem.text);

    FormCreate();
}

TTabbedForm::~TTabbedForm()
{
    // The program itself ends without this (Exit does not wait for the
    // worker); a window that is destroyed stops its worker first, since the
    // worker uses the window's socket and aging step.
    delete UpdateTask;
    UpdateTask = nullptr;
    if (pszSharedAesKey == m_sharedKey.constData())
        pszSharedAesKey = nullptr;
}

void TTabbedForm::FormCreate()
{
    DataFolderPath = dataFolderLocation();
    if (!makePrivateFolder(DataFolderPath))
        m_messages.post(QStringLiteral("data-folder"),
                        QStringLiteral("The data folder %1 cannot be created; controller "
                                       "credentials cannot be stored.")
                            .arg(DataFolderPath));

    ui->TabControl1->setCurrentWidget(ui->WelcomeTabItem);
    ui->IPAddressLabel->setText(QStringLiteral("0.0.0.0"));
    ui->Label4->setText(QStringLiteral("Idle - Version: "));
    ui->Label4->setText(ui->Label4->text() + QString::fromLatin1(RoostwickVersion));

    const QByteArray &accessPoint = m_settings.link.accessPointAddress;
    if (!accessPoint.isEmpty()) {
        QByteArray name(AccessPointName);
        AddCoop(name, accessPoint, DoorUnknown, NoMac);
    }

    startLink();
}

void TTabbedForm::startLink()
{
    if (!IdUDPClient1.Active())
        m_messages.post(QStringLiteral("link/socket"),
                        QStringLiteral("No network socket could be opened (%1); nothing can be "
                                       "sent to the controllers.")
                            .arg(IdUDPClient1.openError()));

    // An unusable key is left unset; the settings check has said why.
    m_sharedKey = m_settings.link.sharedKey;
    const std::string_view key(m_sharedKey.constData(), std::size_t(m_sharedKey.size()));
    pszSharedAesKey = sharedKeyProblem(key).empty() ? m_sharedKey.constData() : nullptr;

    UpdateTask = new CUpdateTask(true, m_settings.link, &IdUDPClient1, this,
                                 [this] { TimeoutNonResponsiveControllers(); });
    connect(UpdateTask, &CUpdateTask::problem, &m_messages, &MessageBoard::post);
    connect(UpdateTask, &CUpdateTask::problemGone, &m_messages, &MessageBoard::clear);
    UpdateTask->start();
}

void TTabbedForm::AddCoop(QByteArray &name, const QByteArray &address, std::int8_t doorState,
                          const std::uint8_t *mac)
{
    if (CoopList.add(name, address, doorState, mac) != CoopRegistry::AddResult::Refreshed)
        RefreshCoopList();
}

void TTabbedForm::RefreshCoopList()
{
    ui->IPListBox->clear();
    for (qsizetype i = 0; i < CoopList.count(); ++i)
        ui->IPListBox->addItem(QString::fromLocal8Bit(CoopRegistry::rowText(*CoopList.at(i))));
}

void TTabbedForm::TimeoutNonResponsiveControllers()
{
    setStatusLine("Updating... - Version: ");
    if (CoopList.age() > 0)
        RefreshCoopList();
    setStatusLine("Idle - Version: ");
}

void TTabbedForm::setStatusLine(const char *prefix)
{
    ui->Label4->setText(QString::fromLatin1(prefix) + QString::fromLatin1(RoostwickVersion));
    // Shown now rather than whenever the event loop next paints; no nested
    // event loop, so nothing else runs in between.
    ui->Label4->repaint();
}

void TTabbedForm::FormClose(QCloseEvent *event)
{
    event->ignore();
    ui->TabControl1->setCurrentWidget(ui->WelcomeTabItem);
}

void TTabbedForm::closeEvent(QCloseEvent *event)
{
    FormClose(event);
}

void TTabbedForm::Button2Click()
{
    endProcessNow();
}

void TTabbedForm::FormSaveState()
{
    endProcessNow();
}

void TTabbedForm::showMessages()
{
    ui->MessageBar->setText(m_messages.texts().join(QLatin1Char('\n')));
    ui->MessageBar->setVisible(!m_messages.isEmpty());
}
