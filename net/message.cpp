#include "message.h"

#include <QDataStream>

#include <cstring>

void Message::append(const QVariant& value)
{
    switch (value.type()) {
    case QVariant::Int:
        data.append(TagInt);
        writeInt32(value.toInt());
        break;
    case QVariant::String:
        data.append(TagString);
        writeString(value.toString());
        break;
    case QVariant::ByteArray:
        data.append(TagBytes);
        writeBytes(value.toByteArray());
        break;
    default:
        break;
    }
}

void Message::writeInt32(qint32 v)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setByteOrder(QDataStream::LittleEndian);
    stream << v;
    data.append(bytes);
}

void Message::writeString(const QString& s)
{
    writeBytes(s.toUtf8());
}

void Message::writeBytes(const QByteArray& b)
{
    writeInt32(qint32(b.size()));
    data.append(b);
}

QByteArray Message::frame() const
{
    const int length = data.size();
    if (length == 0 || length > MaxPayload)
        return QByteArray();
    QByteArray out;
    out.reserve(2 + length);
    out.append(char(length & 0xFF));
    out.append(char((length >> 8) & 0xFF));
    out.append(data);
    return out;
}

bool Message::decode(const char* payload, int length, Message& out)
{
    Message message;
    const auto* bytes = reinterpret_cast<const unsigned char*>(payload);
    // Positions are kept in 64 bits so that no count from the wire can wrap them.
    const qint64 end = length;
    qint64 p = 0;
    while (p < end) {
        const unsigned char tag = bytes[p];
        quint32 field = 0;
        for (int i = 0; i < 4; ++i) {
            if (p + 1 + i < end)
                field |= quint32(bytes[p + 1 + i]) << (8 * i);
        }
        if (tag == TagInt) {
            message.addValue(QVariant(uint(field)));
            p += 5;
            continue;
        }
        if (tag != TagString && tag != TagBytes)
            return false;

        const qint64 start = p + 5;
        const qint64 left = start < end ? end - start : 0;
        const qint64 n = qMin<qint64>(field, left);
        if (tag == TagString) {
            QString text;
            if (n > 0) {
                const void* nul = std::memchr(payload + start, 0, size_t(n));
                const qint64 used = nul ? static_cast<const char*>(nul) - (payload + start) : n;
                text = QString::fromUtf8(payload + start, int(used));
            }
            message.addValue(QVariant(text));
        } else {
            message.addValue(QVariant(n > 0 ? QByteArray(payload + start, int(n)) : QByteArray()));
        }
        p = start + n;
    }
    out = message;
    return true;
}
