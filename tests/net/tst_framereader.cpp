#include "framereader.h"

#include <QtTest>

class TestFrameReader : public QObject
{
    Q_OBJECT

private slots:
    void oneRead();
    void everySplit();
    void byteByByte();
    void invalidTagDropsOnlyItsFrame();
    void headerAlone_data();
    void headerAlone();
    void resetDiscardsCutFrame();
    void tooLongMessageKeepsStreamInStep();
};

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

QList<QVariantList> drain(FrameReader& reader)
{
    QList<QVariantList> out;
    Message m;
    while (reader.next(m))
        out.append(m.values());
    return out;
}

// Frames of every kind, with a frame holding an invalid tag in their midst.
QByteArray stream()
{
    return hex("0500 01 a4010000")                  // heartbeat
           + hex("0a00 01 65000000 01 02000000")    // [101, 2]
           + hex("0000")                            // no items
           + hex("0b00 01 cb000000 02 01000000 41") // [203, "A"] with a count that fits
           + hex("0600 01 01000000 09")             // invalid tag: dropped
           + hex("0b00 02 03000000 610062 00 0000") // text cut at NUL, bytes item with count cut off
           + hex("0500 01 00000080");               // INT_MIN
}

const QList<QVariantList> streamItems = {
    {420u}, {101u, 2u}, {}, {203u, QStringLiteral("A")}, {QStringLiteral("a"), QByteArray()}, {0x80000000u},
};

} // namespace

void TestFrameReader::oneRead()
{
    FrameReader reader;
    reader.feed(stream());
    QCOMPARE(drain(reader), streamItems);
    QCOMPARE(reader.droppedFrames(), 1);
    QCOMPARE(reader.buffered(), 0);
    QCOMPARE(reader.blockSize(), 0);
}

void TestFrameReader::everySplit()
{
    const QByteArray bytes = stream();
    for (int cut = 0; cut <= bytes.size(); ++cut) {
        FrameReader reader;
        reader.feed(bytes.left(cut));
        QList<QVariantList> got = drain(reader);
        reader.feed(bytes.mid(cut));
        got += drain(reader);
        QVERIFY2(got == streamItems, qPrintable(QStringLiteral("split at %1").arg(cut)));
        QCOMPARE(reader.buffered(), 0);
    }
}

void TestFrameReader::byteByByte()
{
    const QByteArray bytes = stream();
    FrameReader reader;
    QList<QVariantList> got;
    for (char c : bytes) {
        reader.feed(&c, 1);
        got += drain(reader);
    }
    QCOMPARE(got, streamItems);
}

void TestFrameReader::invalidTagDropsOnlyItsFrame()
{
    // Both frames behind the bad one arrive in the same read and must not wait
    // for another read that may never come.
    FrameReader reader;
    reader.feed(hex("0500 01 01000000") + hex("0100 ff") + hex("0500 01 02000000") + hex("0500 01 03000000"));
    QCOMPARE(drain(reader), (QList<QVariantList>{{1u}, {2u}, {3u}}));
    QCOMPARE(reader.droppedFrames(), 1);
}

void TestFrameReader::headerAlone_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<int>("length");

    QTest::newRow("32768") << hex("0080") << 32768;
    QTest::newRow("65535") << hex("ffff") << 65535;
    QTest::newRow("258") << hex("0201") << 258;
}

void TestFrameReader::headerAlone()
{
    QFETCH(QByteArray, header);
    QFETCH(int, length);

    FrameReader reader;
    reader.feed(header);
    QVERIFY(drain(reader).isEmpty());
    QCOMPARE(reader.blockSize(), length);

    // One bytes item filling the payload, delivered in two parts.
    QByteArray payload = hex("00") + QByteArray(4, '\0') + QByteArray(length - 5, 'z');
    qToLittleEndian<quint32>(quint32(length - 5), payload.data() + 1);
    reader.feed(payload.left(length - 1));
    QVERIFY(drain(reader).isEmpty());
    QCOMPARE(reader.blockSize(), length);
    reader.feed(payload.right(1) + hex("05"));
    const QList<QVariantList> got = drain(reader);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.at(0), QVariantList{QByteArray(length - 5, 'z')});
    QCOMPARE(reader.blockSize(), 0);
    QCOMPARE(reader.buffered(), 1); // the next header's first byte
}

void TestFrameReader::resetDiscardsCutFrame()
{
    FrameReader reader;
    reader.feed(hex("0a00 01 65000000"));
    QVERIFY(drain(reader).isEmpty());
    reader.reset(); // the connection was lost mid-frame
    QCOMPARE(reader.blockSize(), 0);
    reader.feed(hex("0500 01 a4010000"));
    QCOMPARE(drain(reader), (QList<QVariantList>{{420u}}));
}

void TestFrameReader::tooLongMessageKeepsStreamInStep()
{
    // The longest frame the length field can announce, holding a bytes item that claims 70000 bytes: the
    // item ends with its frame, and the frame behind it is read from the right place. It arrives in
    // pieces the size of socket reads.
    QByteArray big = hex("ffff 00") + QByteArray(4, '\0') + QByteArray(65535 - 5, 'x');
    qToLittleEndian<quint32>(70000, big.data() + 3);
    const QByteArray bytes = big + hex("0500 01 07000000") + hex("0900 02 04000000 6d6f7265");
    QCOMPARE(bytes.size(), 2 + 65535 + 7 + 11);

    FrameReader reader;
    QList<QVariantList> got;
    for (int at = 0; at < bytes.size(); at += 4096) {
        reader.feed(bytes.mid(at, 4096));
        got += drain(reader);
    }
    QCOMPARE(got, (QList<QVariantList>{{QByteArray(65530, 'x')}, {7u}, {QStringLiteral("more")}}));
    QCOMPARE(reader.droppedFrames(), 0);
    QCOMPARE(reader.buffered(), 0);
    QCOMPARE(reader.blockSize(), 0);
}

QTEST_GUILESS_MAIN(TestFrameReader)
#include "tst_framereader.moc"
