#include "relaydouble.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

quint32 readLe32(const QByteArray& bytes, int at)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | quint8(bytes.at(at + i));
    return v;
}

void writeLe32(QByteArray& out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

} // namespace

RelayDouble::RelayDouble(QObject* parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &RelayDouble::onNewConnection);
}

RelayDouble::~RelayDouble()
{
    if (m_client) {
        disconnect(m_client, nullptr, this, nullptr);
        m_client->abort();
    }
}

bool RelayDouble::listen(quint16 port)
{
    if (m_server->isListening())
        return true;
    return m_server->listen(QHostAddress::LocalHost, port);
}

void RelayDouble::stopListening()
{
    m_server->close();
}

bool RelayDouble::isListening() const
{
    return m_server->isListening();
}

bool RelayDouble::hasClient() const
{
    return m_client && m_client->state() == QAbstractSocket::ConnectedState;
}

void RelayDouble::clearReceived()
{
    m_received.clear();
    m_bytes.clear();
    m_badFrames = 0;
}

void RelayDouble::onNewConnection()
{
    while (QTcpSocket* next = m_server->nextPendingConnection()) {
        ++m_connections;
        if (m_mode == Mode::CloseAtOnce) {
            connect(next, &QTcpSocket::disconnected, next, &QObject::deleteLater);
            next->disconnectFromHost();
            continue;
        }
        if (m_client) {
            disconnect(m_client, nullptr, this, nullptr);
            m_client->abort();
            m_client->deleteLater();
        }
        m_client = next;
        m_pending.clear();
        connect(next, &QTcpSocket::readyRead, this, &RelayDouble::onReadyRead);
        connect(next, &QTcpSocket::disconnected, this, [this, next] {
            if (m_client != next)
                return;
            m_client = nullptr;
            next->deleteLater();
            emit clientDisconnected();
        });
        emit clientConnected();
    }
}

void RelayDouble::onReadyRead()
{
    const QByteArray chunk = m_client->readAll();
    m_bytes.append(chunk);
    m_pending.append(chunk);
    for (;;) {
        if (m_pending.size() < 2)
            break;
        const int length = quint8(m_pending.at(0)) + 256 * quint8(m_pending.at(1));
        if (m_pending.size() < 2 + length)
            break;
        const QByteArray payload = m_pending.mid(2, length);
        m_pending.remove(0, 2 + length);
        QVariantList items;
        if (!decodePayload(payload, items)) {
            ++m_badFrames;
            continue;
        }
        m_received.append(items);
        emit messageReceived(items);
    }
}

bool RelayDouble::decodePayload(const QByteArray& payload, QVariantList& items)
{
    items.clear();
    int at = 0;
    while (at < payload.size()) {
        const quint8 tag = quint8(payload.at(at));
        if (tag > 2 || payload.size() - at < 5)
            return false;
        const quint32 field = readLe32(payload, at + 1);
        at += 5;
        if (tag == 1) {
            items.append(int(qint32(field)));
            continue;
        }
        if (field > quint32(payload.size() - at))
            return false;
        const QByteArray body = payload.mid(at, int(field));
        at += int(field);
        if (tag == 2)
            items.append(QString::fromUtf8(body));
        else
            items.append(body);
    }
    return true;
}

QByteArray RelayDouble::encodeFrame(const QVariantList& items)
{
    QByteArray payload;
    for (const QVariant& item : items) {
        switch (item.userType()) {
        case QMetaType::Int:
            payload.append(char(1));
            writeLe32(payload, quint32(item.toInt()));
            break;
        case QMetaType::QString: {
            const QByteArray utf8 = item.toString().toUtf8();
            payload.append(char(2));
            writeLe32(payload, quint32(utf8.size()));
            payload.append(utf8);
            break;
        }
        case QMetaType::QByteArray: {
            const QByteArray bytes = item.toByteArray();
            payload.append(char(0));
            writeLe32(payload, quint32(bytes.size()));
            payload.append(bytes);
            break;
        }
        default:
            qWarning("RelayDouble: cannot encode a %s item", item.typeName());
            return QByteArray();
        }
    }
    if (payload.size() > 0xFFFF)
        return QByteArray();
    QByteArray frame;
    frame.append(char(payload.size() & 0xFF));
    frame.append(char(payload.size() >> 8));
    return frame + payload;
}

bool RelayDouble::sendRaw(const QByteArray& bytes)
{
    if (!hasClient())
        return false;
    return m_client->write(bytes) == bytes.size() && m_client->flush();
}

bool RelayDouble::send(const QVariantList& items)
{
    const QByteArray frame = encodeFrame(items);
    return !frame.isEmpty() && sendRaw(frame);
}

void RelayDouble::dropConnection()
{
    if (m_client)
        m_client->abort();
}
