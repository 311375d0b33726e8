#include "network.h"

#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>

#include <cmath>
#include <random>

#ifndef VELMORA_SERVER_ADDRESS
#error "VELMORA_SERVER_ADDRESS must be set by the build"
#endif

const char* const Network::serverAddress = VELMORA_SERVER_ADDRESS;

namespace {

// Server kinds.
constexpr int KindHelloAnswer = 0;
constexpr int KindPhoneConnected = 1;
constexpr int KindPhoneGone = 2;
constexpr int KindServerGivesUp = 3;
constexpr int KindMatch = 101;
constexpr int KindParty = 102;
constexpr int KindStartGame = 103;
constexpr int KindHero = 203;
constexpr int KindChat = 205;

} // namespace

Network::Network(QObject* parent) : QObject(parent)
{
    heartbeatTimer = new QTimer;
    connect(heartbeatTimer, &QTimer::timeout, this, &Network::heartBeat);

    reconnectTimer = new QTimer(this);
    reconnectTimer->setSingleShot(true);
    connect(reconnectTimer, &QTimer::timeout, this, &Network::reconnect);

    socket = new QTcpSocket(this);
    connect(socket, &QTcpSocket::readyRead, this, &Network::onReadyRead);
    connect(socket, &QAbstractSocket::errorOccurred, this, &Network::onError);
    connect(socket, &QAbstractSocket::stateChanged, this, &Network::onStateChanged);
}

Network::~Network()
{
    // The socket aborts a live connection while it is deleted; none of our
    // slots may see that, and no reconnection may follow.
    active = false;
    reconnectTimer->stop();
    disconnect(socket, nullptr, this, nullptr);
    delete heartbeatTimer;
    heartbeatTimer = nullptr;
    delete socket;
    socket = nullptr;
}

bool Network::connectToDialog(QObject* dialog)
{
    if (!dialog)
        return false;
    bool ok = bool(connect(socket, SIGNAL(stateChanged(QAbstractSocket::SocketState)), dialog,
                           SLOT(onSocketStateChange(QAbstractSocket::SocketState))));
    ok = bool(connect(this, SIGNAL(notifyStatusLabel(QString)), dialog, SLOT(delayedStatusLabelChange(QString)))) && ok;
    qRegisterMetaType<Message>("Message");
    ok = bool(connect(dialog, SIGNAL(sendToServer(Message)), this, SLOT(sendToServer(Message)))) && ok;
    return ok;
}

void Network::connectToServer(const QString& newId)
{
    // Cleared first, so that dropping the old connection schedules no reconnection; one that is
    // waiting would only compete with this connection.
    active = false;
    reconnectTimer->stop();
    socket->abort();
    id = newId;
    port = ServerPort;
    socket->connectToHost(QString::fromLatin1(serverAddress), port, QIODevice::ReadWrite,
                          QAbstractSocket::AnyIPProtocol);
}

void Network::disconnectFromServer()
{
    active = false;
    reconnectTimer->stop();
    emit setActive(false);
    socket->abort();
    retryCount = 0;
}

void Network::setPairingId(const QString& newId)
{
    id = newId;
    // The server accepted the old ID, not this one: the waiting reconnection says hello with it, and
    // only the server's acceptance makes a later loss come back by itself, as on a new connection.
    active = false;
    emit setActive(false);
}

void Network::dropReceived()
{
    // What arrived over a link that is gone is not acted on: the user dropped it (Disconnect, a new
    // connection) or the server did. Every drop passes through the unconnected state. A close by the
    // server leaves what the socket read before it in the socket's buffer, where a reaction still
    // running would find it once it returns: it goes too.
    messages.clear();
    reader.reset();
    if (socket->bytesAvailable() > 0)
        socket->readAll();
}

bool Network::reconnectPending() const
{
    return reconnectTimer->isActive();
}

bool Network::heartbeatRunning() const
{
    return heartbeatTimer->isActive();
}

int Network::heartbeatInterval() const
{
    return heartbeatTimer->interval();
}

QAbstractSocket::SocketState Network::socketState() const
{
    return socket->state();
}

void Network::onError(QAbstractSocket::SocketError error)
{
    // A close by the server is an ordinary end of the link, not a fault.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;
    emit notifyStatusLabel(socket->errorString());
}

void Network::onStateChanged(QAbstractSocket::SocketState state)
{
    switch (state) {
    case QAbstractSocket::ConnectedState: {
        // A frame cut off by the last connection must not swallow this one's first bytes.
        reader.reset();
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        Message hello;
        hello.append(HelloKind);
        hello.append(id);
        sendToServer(hello);
        heartbeatTimer->start(HeartbeatInterval);
        break;
    }
    case QAbstractSocket::UnconnectedState:
        heartbeatTimer->stop();
        dropReceived();
        if (active) {
            scheduleReconnect();
            if (retryCount < MaxRetryCount)
                ++retryCount;
        }
        break;
    default:
        break;
    }
}

void Network::heartBeat()
{
    Message heartbeat;
    heartbeat.append(HeartbeatKind);
    sendToServer(heartbeat);
}

void Network::sendToServer(Message message)
{
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Empty when nothing was encoded or the payload is too long for its header.
    const QByteArray frame = message.frame();
    if (frame.isEmpty())
        return;
    socket->write(frame);
}

void Network::onReadyRead()
{
    // A reaction may keep events flowing while it acts; the socket then buffers
    // what arrives but does not signal readyRead again inside this slot. Those
    // bytes are read here once the reactions have returned, or they would wait
    // for the server's next frame.
    do {
        reader.feed(socket->readAll());
        Message message;
        while (reader.next(message))
            messages.append(message);
        processMessages();
    } while (socket->bytesAvailable() > 0);
}

int Network::reconnectCap(int retries)
{
    const double cap = FirstRetryCap * std::pow(2.0, double(qBound(0, retries, MaxRetryCount)));
    return int(qMin(cap, double(MaxRetryCap)));
}

int Network::reconnectDelay(int retries, quint32 r)
{
    return int(double(r) / 4294967296.0 * reconnectCap(retries));
}

void Network::scheduleReconnect()
{
    // Randomised, so that many clients that lost the server at once do not come back in step.
    std::mt19937 generator(QRandomGenerator::system()->generate());
    const int delay = reconnectDelay(retryCount, quint32(generator()));
    lastDelay = delay;
    // One timer: a loss while a reconnection waits replaces it instead of starting a second chain.
    reconnectTimer->setTimerType(delay >= 2000 ? Qt::CoarseTimer : Qt::PreciseTimer);
    reconnectTimer->start(delay);
}

void Network::reconnect()
{
    // A new connection and a disconnect stop the timer; a new ID while it waits leaves it running, to
    // say hello with that ID (which the server has not accepted yet, so the link is not active).

    // A reconnection from before the last connectToServer may fire while the
    // new connection is up or on its way; trying again then would only report
    // a bogus error to the user.
    if (socket->state() != QAbstractSocket::UnconnectedState)
        return;
    socket->connectToHost(QString::fromLatin1(serverAddress), port, QIODevice::ReadWrite,
                          QAbstractSocket::AnyIPProtocol);
}

QString Network::enterIdText() const
{
    return QStringLiteral(
               "Enter the following ID on your mobile device: <span style='font: Times New Roman;'>%1</span>")
        .arg(id);
}

QString Network::enterIdTrayText() const
{
    return QStringLiteral("Enter %1 on your phone").arg(id);
}

void Network::processMessages()
{
    while (!messages.isEmpty()) {
        // Off the queue before its reaction runs: a reaction may process events,
        // and a nested read must not dispatch this message again.
        const QList<QVariant> items = messages.takeFirst().values();
        if (items.isEmpty())
            continue;
        const int kind = items.at(0).toInt();
        switch (kind) {
        case KindHelloAnswer: {
            if (items.size() < 2)
                break;
            if (items.at(1).toInt() != 0) {
                active = true;
                retryCount = 0;
                emit updateStatusLabel(enterIdText(), enterIdTrayText());
            } else if (items.size() >= 3) {
                // The window shows status texts as rich text; the server's own words are shown as written.
                emit notifyStatusLabel(items.at(2).toString().toHtmlEscaped());
            }
            break;
        }
        case KindPhoneConnected:
            emit updateStatusLabel(
                QStringLiteral("Connected to mobile app with ID: <span style='font: Times New Roman;'>%1</span>")
                    .arg(id),
                QStringLiteral("Connected to mobile app"));
            emit setActive(true);
            break;
        case KindPhoneGone:
            emit updateStatusLabel(enterIdText(), enterIdTrayText());
            emit setActive(false);
            break;
        case KindServerGivesUp:
            if (items.size() >= 2)
                emit updateStatusLabel(items.at(1).toString().toHtmlEscaped(),
                                       QStringLiteral("Disconnected from server"));
            break;
        case KindMatch:
            if (items.size() >= 2)
                emit matchAction(items.at(1).toInt());
            break;
        case KindParty:
            if (items.size() >= 2)
                emit partyAction(items.at(1).toInt());
            break;
        case KindStartGame:
            emit startGame();
            break;
        case KindHero: {
            if (items.size() < 2)
                break;
            const int action = items.at(1).toInt();
            if (action != 0) {
                emit heroAction(action, QString());
            } else if (items.size() >= 3) {
                emit heroAction(action, items.at(2).toString());
            }
            break;
        }
        case KindChat:
            if (items.size() >= 2)
                emit chatAction(items.at(1).toString());
            break;
        default:
            break;
        }
    }
}
