#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QVariant>

// One message of the relay protocol: an ordered list of typed items.
//
// Item encoding (numbers little-endian), one tag byte first:
//   0x01 integer  4 bytes, two's complement      -> decoded as a uint QVariant
//   0x02 text     4-byte count N, N bytes UTF-8   -> QString, cut at the first NUL
//   0x00 bytes    4-byte count N, N bytes         -> QByteArray
// A frame is a 16-bit little-endian payload length, then the payload.
//
// A message built for sending fills data through append(); a received one
// fills its items through addValue().
class Message
{
public:
    // The longest payload a 16-bit length can announce.
    static constexpr int MaxPayload = 0xFFFF;
    static constexpr char TagBytes = 0x00;
    static constexpr char TagInt = 0x01;
    static constexpr char TagString = 0x02;

    Message() = default;

    // Encodes an int, a string or a byte array; every other type, bool and
    // uint among them, is skipped without a trace.
    void append(const QVariant& value);
    void writeInt32(qint32 v);
    void writeString(const QString& s);
    void writeBytes(const QByteArray& b);

    void addValue(const QVariant& v) { m_values.append(v); }
    QList<QVariant> values() const { return m_values; }

    // The length header followed by data; empty when there is nothing to send
    // or the payload is too long for the header (a wrong length would throw the
    // peer out of step for the rest of the connection).
    QByteArray frame() const;

    // Decodes one payload into out's items. Missing bytes of a count or an
    // integer read as 0; a text or bytes item whose count exceeds what is left
    // takes the rest. Returns false, leaving out as it was, on an unknown tag.
    static bool decode(const char* payload, int length, Message& out);

    // The encoded items of an outgoing message.
    QByteArray data;

private:
    QList<QVariant> m_values;
};

Q_DECLARE_METATYPE(Message)
