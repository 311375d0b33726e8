#include "message.h"

#include <QtTest>

#include <climits>

class TestMessage : public QObject
{
    Q_OBJECT

private slots:
    void encode_data();
    void encode();
    void payloadLimit();
    void decode_data();
    void decode();
    void invalidTag_data();
    void invalidTag();
    void integersKeepTheirSign();
};

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text); // spaces are skipped
}

// Items compare by type as well: integers arrive as uint, never as int.
void compareItems(const QList<QVariant>& got, const QVariantList& expected)
{
    QCOMPARE(got.size(), expected.size());
    for (int i = 0; i < got.size(); ++i) {
        QCOMPARE(got.at(i).userType(), expected.at(i).userType());
        QCOMPARE(got.at(i), expected.at(i));
    }
}

} // namespace

void TestMessage::encode_data()
{
    QTest::addColumn<QVariantList>("items");
    QTest::addColumn<QByteArray>("frame"); // empty: nothing to send

    QTest::newRow("heartbeat") << QVariantList{420} << hex("0500 01 a4010000");
    QTest::newRow("report [101, 2]") << QVariantList{101, 2} << hex("0a00 01 65000000 01 02000000");
    QTest::newRow("hello with an id") << QVariantList{0, QStringLiteral("ABCDE")}
                                      << hex("0f00 01 00000000 02 05000000 4142434445");
    QTest::newRow("text") << QVariantList{QStringLiteral("abc")} << hex("0800 02 03000000 616263");
    QTest::newRow("empty text") << QVariantList{QString()} << hex("0500 02 00000000");
    QTest::newRow("text in utf-8") << QVariantList{QString::fromUtf8("\xc3\xa9")} << hex("0700 02 02000000 c3a9");
    QTest::newRow("-1") << QVariantList{-1} << hex("0500 01 ffffffff");
    QTest::newRow("INT_MIN") << QVariantList{INT_MIN} << hex("0500 01 00000080");
    QTest::newRow("bytes") << QVariantList{QByteArray("\x00\xff", 2)} << hex("0700 00 02000000 00ff");
    QTest::newRow("empty bytes") << QVariantList{QByteArray()} << hex("0500 00 00000000");
    QTest::newRow("bool and uint skipped")
        << QVariantList{100, true, 7u, false, 1} << hex("0a00 01 64000000 01 01000000");
    QTest::newRow("other types skipped") << QVariantList{1.5, QVariant(), 3LL, 322} << hex("0500 01 42010000");
    QTest::newRow("nothing encoded") << QVariantList{true, 7u} << QByteArray();
    QTest::newRow("no items") << QVariantList{} << QByteArray();
}

void TestMessage::encode()
{
    QFETCH(QVariantList, items);
    QFETCH(QByteArray, frame);

    Message m;
    for (const QVariant& item : items)
        m.append(item);
    QCOMPARE(m.frame(), frame);
    QCOMPARE(m.data, frame.mid(2));
    QVERIFY(m.values().isEmpty());
}

void TestMessage::payloadLimit()
{
    // A bytes item of n bytes takes n + 5 payload bytes.
    Message largest;
    largest.append(QByteArray(Message::MaxPayload - 5, 'x'));
    const QByteArray frame = largest.frame();
    QCOMPARE(frame.size(), 2 + 65535);
    QCOMPARE(frame.left(2), hex("ffff"));

    Message tooLong;
    tooLong.append(QByteArray(Message::MaxPayload - 4, 'x'));
    QCOMPARE(tooLong.data.size(), 65536);
    QVERIFY(tooLong.frame().isEmpty());
}

void TestMessage::decode_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QVariantList>("items");

    QTest::newRow("empty payload") << QByteArray() << QVariantList{};
    QTest::newRow("report [101, 2]") << hex("01 65000000 01 02000000") << QVariantList{101u, 2u};
    QTest::newRow("-1") << hex("01 ffffffff") << QVariantList{0xffffffffu};
    QTest::newRow("text") << hex("02 03000000 616263") << QVariantList{QStringLiteral("abc")};
    QTest::newRow("empty text") << hex("02 00000000") << QVariantList{QString()};
    QTest::newRow("text then int") << hex("02 01000000 41 01 07000000") << QVariantList{QStringLiteral("A"), 7u};
    QTest::newRow("bytes keep NUL") << hex("00 03000000 610062") << QVariantList{QByteArray("a\0b", 3)};
    QTest::newRow("NUL inside a text") << hex("02 03000000 610062 01 07000000")
                                       << QVariantList{QStringLiteral("a"), 7u};
    QTest::newRow("text of NULs") << hex("02 02000000 0000") << QVariantList{QString()};
    QTest::newRow("count larger than left") << hex("02 64000000 616263") << QVariantList{QStringLiteral("abc")};
    QTest::newRow("count larger, an int behind")
        << hex("02 06000000 61 01 02000000") << QVariantList{QString::fromLatin1("a\x01\x02", 3)};
    QTest::newRow("count with sign bit") << hex("02 ffffff80 6162") << QVariantList{QStringLiteral("ab")};
    QTest::newRow("count 0xFFFFFFFF, bytes") << hex("00 ffffffff 0102") << QVariantList{QByteArray("\x01\x02", 2)};
    QTest::newRow("count 0xFFFFFFFF, nothing left") << hex("00 ffffffff") << QVariantList{QByteArray()};
    QTest::newRow("truncated count") << hex("02 0500") << QVariantList{QString()};
    QTest::newRow("tag alone") << hex("00") << QVariantList{QByteArray()};
    QTest::newRow("truncated int") << hex("01 3412") << QVariantList{0x1234u};
    QTest::newRow("int tag alone") << hex("01 65000000 01") << QVariantList{101u, 0u};
}

void TestMessage::decode()
{
    QFETCH(QByteArray, payload);
    QFETCH(QVariantList, items);

    Message m;
    QVERIFY(Message::decode(payload.constData(), payload.size(), m));
    compareItems(m.values(), items);
    QVERIFY(m.data.isEmpty());
}

void TestMessage::invalidTag_data()
{
    QTest::addColumn<QByteArray>("payload");

    QTest::newRow("first item") << hex("03 00000000");
    QTest::newRow("after an int") << hex("01 01000000 09");
    QTest::newRow("after a text") << hex("02 01000000 41 ff");
    QTest::newRow("behind a NUL-cut text") << hex("02 02000000 0000 7f");
}

void TestMessage::invalidTag()
{
    QFETCH(QByteArray, payload);

    Message m;
    m.addValue(42);
    QVERIFY(!Message::decode(payload.constData(), payload.size(), m));
    compareItems(m.values(), QVariantList{42}); // left as it was
}

void TestMessage::integersKeepTheirSign()
{
    Message m;
    QVERIFY(Message::decode(hex("01 ffffffff 01 00000080 01 ffffff7f").constData(), 15, m));
    const QList<QVariant> items = m.values();
    QCOMPARE(items.size(), 3);
    QCOMPARE(items.at(0).toInt(), -1);
    QCOMPARE(items.at(1).toInt(), INT_MIN);
    QCOMPARE(items.at(2).toInt(), INT_MAX);
}

QTEST_GUILESS_MAIN(TestMessage)
#include "tst_message.moc"
