#include "dialog.h"
#include "ui_dialog.h"

#include "settings.h"
#include "startupregistration.h"
#include "updater.h"

#include "game.h"
#include "launchgame.h"
#include "monitor.h"
#include "network.h"
#include "platform.h"
#include "programend.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QPixmap>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>

#ifndef VELMORA_WEBSITE_HOST
#error "VELMORA_WEBSITE_HOST is set by the build"
#endif

// The resources live in a static library, whose registration the linker would otherwise drop. At
// global scope: the macro declares the registration function.
static void initResources()
{
    Q_INIT_RESOURCE(app);
}

namespace {

// How long a transient notice stays on the status label.
constexpr int NoticeHold = 2000;

} // namespace

float dpiScale()
{
    int dpi = platform::backend().logicalDpi();
    // Without a screen to ask, draw at 100 %.
    if (dpi <= 0)
        dpi = 96;
    return static_cast<float>(dpi) / 96.0f;
}

void endProgramWithWindow(Dialog* dialog)
{
    // Qt's own rule would also end the program when the last box closes while the window is hidden.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(dialog, &QDialog::finished, ProgramEnd::instance(), [] { endProgram(); });
}

Dialog::Dialog(QWidget* parent) : QDialog(parent), executable(QCoreApplication::applicationFilePath())
{
    static const bool resources = (initResources(), true);
    Q_UNUSED(resources);
    ui = new Ui::Dialog;
    ui->setupUi(this);
    connect(ui->stackedWidget, &QStackedWidget::currentChanged, this, &Dialog::OnStackedWidgetChanged);

    // A plain top-level window: no context-help button.
    setWindowFlags(windowFlags() & Qt::WindowMinimizeButtonHint);
    setInitialSize();

    createActions();
    createTrayIcon();
    connect(trayIcon, SIGNAL(activated(QSystemTrayIcon::ActivationReason)), this,
            SLOT(iconActivated(QSystemTrayIcon::ActivationReason)));
    trayIcon->setVisible(true);

    settings = new Settings(QStringLiteral("Velmora"), QStringLiteral("Velmora"), QStringLiteral("Settings"));
    settings->bind(QStringLiteral("DisconnectOnGameClose"), ui->disconnectBox);
    // The registration follows the stored choice at every start.
    on_startupBox_clicked(settings->bind(QStringLiteral("RunOnStartup"), ui->startupBox).toBool());
    settings->bind(QStringLiteral("StartAsMinimized"), ui->minimizedBox);
    setIdLabel(settings->bind(QStringLiteral("ID"), nullptr).toString());

    updater = new Updater();
    connect(updater, &Updater::UpdateStatusLabel, ui->updateLabel, &QLabel::setText);
    connect(updater, &Updater::UpdateProgressBar, ui->progressBar, &QProgressBar::setValue);
    // A download that fails leaves the update page: the rest of the program goes on.
    connect(updater, &Updater::UpdateFailed, this, &Dialog::on_backButton_clicked);
    updater->CheckForUpdates();

    // The server link lives as long as the settings store, its parent.
    network = new Network(settings);
    connect(network, &Network::updateStatusLabel, this, &Dialog::onStatusLabelChange);
    connect(this, &Dialog::disconnectFromServer, network, &Network::disconnectFromServer);

    game = new Game();
    // The monitor connects its game-state texts to this window itself, before its first one.
    monitor = new Monitor(this, game, settings);

    connect(network, &Network::partyAction, game, &Game::onPartyAction);
    connect(network, &Network::matchAction, game, &Game::onMatchAction);
    connect(network, &Network::heroAction, game, &Game::onHeroAction);
    connect(network, &Network::chatAction, game, &Game::onChatAction);
    connect(network, &Network::startGame, game, &Game::onStartGame);
    connect(updater, &Updater::Updating, this, &Dialog::OnUpdating);
    connect(monitor, &Monitor::sendGameAction, game, &Game::onMonitorAction);
    // Direct: the automation waits for the monitor's answer.
    connect(game, &Game::expect, monitor, &Monitor::onExpect, Qt::DirectConnection);
    connect(game, &Game::getValue, monitor, &Monitor::onGetValue, Qt::DirectConnection);
    connect(network, &Network::setActive, monitor, &Monitor::OnMobileStatusChanged);
    connect(monitor, &Monitor::disconnectFromServer, network, &Network::disconnectFromServer);

    qRegisterMetaType<Message>("Message");
    connect(monitor, &Monitor::sendToServer, network, &Network::sendToServer);

    network->connectToDialog(this);
    connectWithStoredId();
}

Dialog::~Dialog()
{
    delete ui;
}

// --- Form, pages and size ---

void Dialog::setPageSize(int width, int height)
{
    const float scale = dpiScale();
    setFixedSize(static_cast<int>(static_cast<float>(width) * scale),
                 static_cast<int>(static_cast<float>(height) * scale));
}

void Dialog::setInitialSize()
{
    setPageSize(366, 100);
}

void Dialog::OnStackedWidgetChanged(int index)
{
    if (index == 0 || index == 2)
        setPageSize(366, 100);
    else if (index == 1)
        setPageSize(366, 146);
}

void Dialog::on_settingsButton_clicked()
{
    ui->stackedWidget->setCurrentIndex(1);
}

void Dialog::on_backButton_clicked()
{
    ui->stackedWidget->setCurrentIndex(0);
}

void Dialog::OnUpdating()
{
    ui->stackedWidget->setCurrentIndex(2);
}

// --- Status ---

void Dialog::onStatusLabelChange(QString status, QString trayStatus)
{
    lastStatus = status;
    if (!status.isEmpty() && !holdStatus)
        ui->statusLabel->setText(status);
    if (!trayStatus.isEmpty())
        emit setTrayToolTip(QStringLiteral("Velmora\n") + trayStatus);
}

void Dialog::delayedStatusLabelChange(QString status)
{
    holdStatus = true;
    ui->statusLabel->setText(status);
    // Every notice has its own timer; the first to fire ends the hold. The window is the timer's
    // parent, so none fires into a window that is gone.
    auto* timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("noticeTimer"));
    timer->setSingleShot(true);
    timer->setTimerType(Qt::CoarseTimer);
    connect(timer, &QTimer::timeout, this, [this, timer] {
        ui->statusLabel->setText(lastStatus);
        holdStatus = false;
        timer->deleteLater();
    });
    timer->start(NoticeHold);
}

void Dialog::onGameStateChange(QString status)
{
    ui->gameStatusLabel->setText(status);
    ui->startButton->setVisible(status == QLatin1String("Please open Dota 2"));
}

void Dialog::onSocketStateChange(QAbstractSocket::SocketState socketState)
{
    switch (socketState) {
    case QAbstractSocket::UnconnectedState:
        connected = false;
        ui->connectButton->setEnabled(true);
        ui->requestButton->setEnabled(true);
        ui->connectButton->setText(tr("Connect"));
        if (linkActive())
            onStatusLabelChange(tr("Waiting to reconnect"), tr("Waiting to reconnect"));
        else
            onStatusLabelChange(tr("Press <Connect> to connect to the server"), tr("Disconnected"));
        break;
    case QAbstractSocket::ConnectingState:
        ui->connectButton->setEnabled(false);
        ui->requestButton->setEnabled(false);
        ui->connectButton->setText(tr("Connecting..."));
        onStatusLabelChange(tr("Connecting to server..."), tr("Connecting"));
        break;
    case QAbstractSocket::ConnectedState:
        connected = true;
        ui->connectButton->setEnabled(true);
        ui->requestButton->setEnabled(true);
        ui->connectButton->setText(tr("Disconnect"));
        onStatusLabelChange(tr("Waiting for server"), tr("Waiting for server"));
        break;
    default:
        break;
    }
}

void Dialog::on_startButton_clicked()
{
    launchGame();
}

void Dialog::on_feedbackButton_clicked()
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QStringLiteral(VELMORA_WEBSITE_HOST));
    url.setPath(QStringLiteral("/feedback"));
    QDesktopServices::openUrl(url);
}

// --- Tray and visibility ---

void Dialog::createActions()
{
    minimizeAction = new QAction(tr("Mi&nimize"), this);
    minimizeAction->setObjectName(QStringLiteral("minimizeAction"));
    connect(minimizeAction, SIGNAL(triggered()), this, SLOT(hide()));

    restoreAction = new QAction(tr("&Restore"), this);
    restoreAction->setObjectName(QStringLiteral("restoreAction"));
    connect(restoreAction, SIGNAL(triggered()), this, SLOT(showNormal()));

    quitAction = new QAction(tr("&Exit"), this);
    quitAction->setObjectName(QStringLiteral("quitAction"));
    // Through the program's one exit, so that the automation stops before the loops unwind.
    connect(quitAction, &QAction::triggered, ProgramEnd::instance(), [] { endProgram(); });
}

void Dialog::createTrayIcon()
{
    trayIconMenu = new QMenu(this);
    trayIconMenu->addAction(minimizeAction);
    trayIconMenu->addAction(restoreAction);
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(quitAction);

    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setIcon(QIcon(QPixmap(QStringLiteral(":/app.png"))));
    connect(this, &Dialog::setTrayToolTip, trayIcon, &QSystemTrayIcon::setToolTip);
    trayIcon->setContextMenu(trayIconMenu);
}

void Dialog::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
        return;
    if (isVisible())
        hide();
    else
        showNormal();
}

void Dialog::setVisible(bool visible)
{
    if (minimizeAction)
        minimizeAction->setEnabled(visible);
    if (restoreAction)
        restoreAction->setEnabled(isMaximized() || !visible);
    QDialog::setVisible(visible);
}

void Dialog::hideEvent(QHideEvent*)
{
    savedGeometry = saveGeometry();
}

void Dialog::showEvent(QShowEvent*)
{
    restoreGeometry(savedGeometry);
}

bool Dialog::startMinimized()
{
    // Without a tray the hidden window could be neither shown nor closed: the program would be
    // out of reach.
    const bool minimized =
        settings->value(QStringLiteral("StartAsMinimized")).toBool() && QSystemTrayIcon::isSystemTrayAvailable();
    if (minimized) {
        if (minimizeAction)
            minimizeAction->setEnabled(false);
        if (restoreAction)
            restoreAction->setEnabled(true);
    }
    return minimized;
}

// --- Start-up registration ---

void Dialog::on_startupBox_clicked(bool checked)
{
    startup::apply(checked, executable);
}

void Dialog::setExecutablePath(const QString& path)
{
    executable = path;
    // A registration of the old name would start nothing at the next logon.
    if (ui->startupBox->isChecked())
        on_startupBox_clicked(true);
}

// --- Pairing ID ---

QString Dialog::generateId()
{
    // The system's generator: the ID must not be guessable from the time of day.
    QRandomGenerator* random = QRandomGenerator::system();
    QString id;
    for (int i = 0; i < 5; ++i)
        id += idAlphabet.at(static_cast<int>(random->bounded(static_cast<quint32>(idAlphabet.size()))));
    settings->setValue(QStringLiteral("ID"), id);
    setIdLabel(id);
    return id;
}

bool Dialog::isValidId(const QString& id) const
{
    if (id.size() != 5)
        return false;
    for (const QChar c : id) {
        if (!idAlphabet.contains(c))
            return false;
    }
    return true;
}

void Dialog::setIdLabel(const QString& id)
{
    // The label is rich text and the stored ID comes from a file: show it as text, whatever it holds.
    ui->idLabel->setText(
        QStringLiteral("Your ID is <span style='font: Times New Roman;'>%1</span>").arg(id.toHtmlEscaped()));
}

void Dialog::connectWithStoredId()
{
    QString id = settings->value(QStringLiteral("ID")).toString();
    if (!isValidId(id))
        id = generateId();
    network->connectToServer(id);
}

void Dialog::disconnectLink()
{
    network->disconnectFromServer();
}

bool Dialog::linkActive() const
{
    return network->isActive();
}

void Dialog::on_connectButton_clicked()
{
    if (connected)
        disconnectLink();
    else
        connectWithStoredId();
}

void Dialog::on_requestButton_clicked()
{
    if (connected) {
        disconnectLink();
        generateId();
        connectWithStoredId();
    } else {
        // A reconnection the link is waiting for says hello with the new ID, as the page shows.
        network->setPairingId(generateId());
    }
}
