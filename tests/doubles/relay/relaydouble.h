#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QVariant>

class QTcpServer;
class QTcpSocket;

// A stand-in for the relay server on 127.0.0.1, run inside the test process.
//
// It reads what the client sends with a decoder of its own, written apart from
// the client's, so that a mistake in the client's encoding shows up here instead
// of cancelling itself out. Decoded integers are ints (signed), texts QStrings,
// byte items QByteArrays.
//
// It serves one client at a time: a newer connection replaces the older one.
class RelayDouble : public QObject
{
    Q_OBJECT

public:
    enum class Mode
    {
        Accept,      // keep the connection
        CloseAtOnce, // accept, then close it straight away
    };

    static constexpr quint16 DefaultPort = 26890;

    explicit RelayDouble(QObject* parent = nullptr);
    ~RelayDouble() override;

    // Starts or stops listening on 127.0.0.1. Not listening means a client's
    // connect is refused.
    bool listen(quint16 port = DefaultPort);
    void stopListening();
    bool isListening() const;

    void setMode(Mode mode) { m_mode = mode; }

    // Sends bytes exactly as given: whole frames, parts of frames, garbage.
    bool sendRaw(const QByteArray& bytes);
    // Frames and sends one message of int, QString and QByteArray items.
    bool send(const QVariantList& items);
    // Encodes items as a frame without sending it.
    static QByteArray encodeFrame(const QVariantList& items);
    // Ends the current connection at once, unsent bytes discarded.
    void dropConnection();

    bool hasClient() const;
    int connectionCount() const { return m_connections; }

    // Everything received over all connections, as decoded messages and as raw bytes.
    QList<QVariantList> received() const { return m_received; }
    QByteArray receivedBytes() const { return m_bytes; }
    // Frames whose payload held an unknown item tag.
    int badFrames() const { return m_badFrames; }
    void clearReceived();

    // Decodes one payload; false on an unknown tag or an item that overruns
    // the payload (the client should never send either).
    static bool decodePayload(const QByteArray& payload, QVariantList& items);

signals:
    void clientConnected();
    void clientDisconnected();
    void messageReceived(QVariantList items);

private:
    void onNewConnection();
    void onReadyRead();

    QTcpServer* m_server;
    QTcpSocket* m_client = nullptr;
    Mode m_mode = Mode::Accept;
    QByteArray m_pending;
    QByteArray m_bytes;
    QList<QVariantList> m_received;
    int m_badFrames = 0;
    int m_connections = 0;
};
