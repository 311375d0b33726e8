#pragma once

#include "framereader.h"
#include "message.h"

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QString>

class QTcpSocket;
class QTimer;

// The link to the relay server: one TCP connection that introduces itself with
// the pairing ID, keeps itself alive with a heartbeat and, once the server has
// accepted the ID, comes back by itself after a loss. What the server sends
// leaves as signals; what the monitor reports goes out through sendToServer.
class Network : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 ServerPort = 26890;
    static constexpr int HeartbeatInterval = 3000;
    static constexpr int HeartbeatKind = 420;
    static constexpr int HelloKind = 0;
    static constexpr int MaxRetryCount = 10;
    static constexpr int FirstRetryCap = 500;
    static constexpr int MaxRetryCap = 20000;

    // The relay server's IPv4 address, fixed when the program is built.
    static const char* const serverAddress;

    explicit Network(QObject* parent = nullptr);
    ~Network() override;

    // Hands the socket's state changes and the notices to the main window and
    // takes its sendToServer signal. The window's slots are named by signature
    // so that this library does not depend on the window; false when one of the
    // connections could not be made.
    bool connectToDialog(QObject* dialog);
    // Drops any current connection and connects anew with this pairing ID.
    void connectToServer(const QString& id);
    // The server has accepted the pairing ID: a lost connection comes back by itself.
    bool isActive() const { return active; }
    // The ID for the next hello, without touching the connection: a reconnection that is waiting
    // says hello with it. A phone paired under the old ID is not paired under the new one, so the
    // monitor hears that it has gone, as from disconnectFromServer; and the server has not accepted
    // the new ID yet, so a loss before it does is not retried.
    void setPairingId(const QString& newId);

    // The largest reconnection delay, in ms, after this many scheduled attempts.
    static int reconnectCap(int retries);
    // The delay for one draw r of a 32-bit generator: uniform over 0 to cap - 1.
    static int reconnectDelay(int retries, quint32 r);

    // What the link is doing, for the window and for tests.
    QString pairingId() const { return id; }
    int retries() const { return retryCount; }
    bool heartbeatRunning() const;
    int heartbeatInterval() const;
    // The delay of the last reconnection scheduled, -1 before the first.
    int lastReconnectDelay() const { return lastDelay; }
    // A reconnection is waiting for its delay; there is never more than one.
    bool reconnectPending() const;
    QAbstractSocket::SocketState socketState() const;

signals:
    void updateStatusLabel(QString status, QString trayStatus);
    void notifyStatusLabel(QString status);
    void partyAction(int action);
    void matchAction(int action);
    void heroAction(int action, QString heroName);
    void chatAction(QString chatMessage);
    void startGame();
    void setActive(bool active);

public slots:
    void onReadyRead();
    void onError(QAbstractSocket::SocketError error);
    void onStateChanged(QAbstractSocket::SocketState state);
    void heartBeat();
    void sendToServer(Message message);
    void disconnectFromServer();

private:
    void processMessages();
    void dropReceived();
    void scheduleReconnect();
    void reconnect();
    QString enterIdText() const;
    QString enterIdTrayText() const;

    QTcpSocket* socket = nullptr;
    bool active = false;
    QTimer* heartbeatTimer = nullptr;
    QString id;
    quint16 port = ServerPort;
    QList<Message> messages;
    int retryCount = 0;

    FrameReader reader;
    int lastDelay = -1;
    // The one pending reconnection: a new loss restarts it, a new start or a disconnect stops it.
    QTimer* reconnectTimer = nullptr;
};
