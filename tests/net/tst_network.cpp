#include "network.h"
#include "relaydouble.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(QList<QByteArray>)

// Stands in for the main window: the slots and the signal that the link connects by name.
class FakeDialog : public QObject
{
    Q_OBJECT

public:
    QList<QAbstractSocket::SocketState> states;
    QStringList notices;
    bool activeWhenUnconnected = true;
    Network* network = nullptr;

signals:
    void sendToServer(Message message);

public slots:
    void onSocketStateChange(QAbstractSocket::SocketState state)
    {
        states.append(state);
        if (state == QAbstractSocket::UnconnectedState && network)
            activeWhenUnconnected = network->isActive();
    }
    void delayedStatusLabelChange(QString status) { notices.append(status); }
};

class TestNetwork : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void helloCarriesTheId();
    void heartbeat();
    void refusedFirstConnectionIsNotRetried();
    void lossBeforeAcceptanceIsNotRetried();
    void reconnectsAfterDropAndAfterRefusal();
    void reconnectCap_data();
    void reconnectCap();
    void capGrowsWithEveryScheduledAttempt();
    void dispatch_data();
    void dispatch();
    void framing_data();
    void framing();
    void reactionThatWaitsSeesNoRepeat();
    void frameCutByLostConnectionIsDiscarded();
    void unsendableMessagesWriteNothing_data();
    void unsendableMessagesWriteNothing();
    void connectToServerReplacesTheConnection();
    void disconnectStopsReconnecting();
    void staleReconnectionShowsNoError();
    void reconnectionSaysHelloWithTheNewId_data();
    void reconnectionSaysHelloWithTheNewId();
    void droppedLinkActsOnNothingQueued_data();
    void droppedLinkActsOnNothingQueued();
    void connectToDialog();
    void destroyedLinkRunsNothingLater();

private:
    bool start(const QString& id = QStringLiteral("Ab3dZ"));
    bool accept();
    bool waitForConnections(int count);
    bool deliver(const QList<QByteArray>& pieces, bool withSentinel = true);
    bool dropAndWait();
    QList<QVariantList> receivedBesideHeartbeats() const;
    QTcpSocket* clientSocket() const { return net->findChild<QTcpSocket*>(); }

    std::unique_ptr<RelayDouble> relay;
    std::unique_ptr<Network> net;
    QStringList log;
};

namespace {

const QString Id = QStringLiteral("Ab3dZ");
const QString EnterId =
    QStringLiteral("Enter the following ID on your mobile device: <span style='font: Times New Roman;'>Ab3dZ</span>");
const QString EnterIdTray = QStringLiteral("Enter Ab3dZ on your phone");
const QString Connected =
    QStringLiteral("Connected to mobile app with ID: <span style='font: Times New Roman;'>Ab3dZ</span>");

// A message the tests send after the frames under test: once its reaction is
// in the log, everything before it has been dispatched.
const QVariantList Sentinel = {205, QStringLiteral("end")};
const QString SentinelEntry = QStringLiteral("chatAction(end)");

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

QString status(const QString& label, const QString& tray)
{
    return QStringLiteral("updateStatusLabel(%1|%2)").arg(label, tray);
}

} // namespace

void TestNetwork::initTestCase()
{
    // Traffic goes nowhere but the loopback interface.
    if (QByteArray(Network::serverAddress) != "127.0.0.1")
        QSKIP("the relay tests need a build with VELMORA_SERVER_ADDRESS=127.0.0.1");
}

void TestNetwork::init()
{
    relay.reset(new RelayDouble);
    // The port is fixed: another test run on this machine may still hold it for a moment.
    QVERIFY(QTest::qWaitFor([&] { return relay->listen(); }, 30000));
    net.reset(new Network);
    log.clear();
    Network* n = net.get();
    connect(n, &Network::updateStatusLabel, this, [this](const QString& s, const QString& t) { log << status(s, t); });
    connect(n, &Network::notifyStatusLabel, this, [this](const QString& s) { log << "notifyStatusLabel(" + s + ")"; });
    connect(n, &Network::partyAction, this, [this](int a) { log << QStringLiteral("partyAction(%1)").arg(a); });
    connect(n, &Network::matchAction, this, [this](int a) { log << QStringLiteral("matchAction(%1)").arg(a); });
    connect(n, &Network::heroAction, this, [this](int a, const QString& name) {
        log << QStringLiteral("heroAction(%1,%2)").arg(a).arg(name.isEmpty() ? "<empty>" : name);
    });
    connect(n, &Network::chatAction, this, [this](const QString& t) { log << "chatAction(" + t + ")"; });
    connect(n, &Network::startGame, this, [this] { log << QStringLiteral("startGame()"); });
    connect(n, &Network::setActive, this, [this](bool a) { log << (a ? "setActive(true)" : "setActive(false)"); });
}

void TestNetwork::cleanup()
{
    net.reset();
    relay.reset();
}

bool TestNetwork::start(const QString& id)
{
    const int before = relay->received().size();
    net->connectToServer(id);
    return QTest::qWaitFor([&] { return relay->received().size() > before; }, 5000) &&
           relay->received().last() == QVariantList{0, id};
}

bool TestNetwork::accept()
{
    return deliver({RelayDouble::encodeFrame({0, 1})}) && net->isActive();
}

bool TestNetwork::waitForConnections(int count)
{
    return QTest::qWaitFor([&] { return relay->connectionCount() >= count && relay->hasClient(); }, 5000);
}

// Sends each piece only after the link has read the one before, then the sentinel.
bool TestNetwork::deliver(const QList<QByteArray>& pieces, bool withSentinel)
{
    QSignalSpy reads(clientSocket(), &QIODevice::readyRead);
    for (const QByteArray& piece : pieces) {
        const int seen = reads.count();
        if (!relay->sendRaw(piece) || !QTest::qWaitFor([&] { return reads.count() > seen; }, 5000))
            return false;
    }
    if (!withSentinel)
        return true;
    if (!relay->send(Sentinel) || !QTest::qWaitFor([&] { return log.contains(SentinelEntry); }, 5000))
        return false;
    return log.removeAll(SentinelEntry) == 1;
}

// Lets the server end the connection and returns as soon as the link has seen it go.
bool TestNetwork::dropAndWait()
{
    QSignalSpy states(clientSocket(), &QAbstractSocket::stateChanged);
    relay->dropConnection();
    const QVariantList unconnected{QVariant::fromValue(QAbstractSocket::UnconnectedState)};
    while (!states.contains(unconnected)) {
        if (!states.wait(5000))
            return false;
    }
    return true;
}

// A slow run may let a heartbeat in; it is not what these tests look at.
QList<QVariantList> TestNetwork::receivedBesideHeartbeats() const
{
    QList<QVariantList> out = relay->received();
    out.removeAll(QVariantList{420});
    return out;
}

void TestNetwork::helloCarriesTheId()
{
    QVERIFY(start(Id));
    QCOMPARE(relay->receivedBytes(), hex("0f00 01 00000000 02 05000000") + Id.toUtf8());
    QCOMPARE(relay->badFrames(), 0);
    QCOMPARE(net->socketState(), QAbstractSocket::ConnectedState);
    QCOMPARE(clientSocket()->socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);
    QCOMPARE(net->pairingId(), Id);
    // Connected, but the server has not accepted the ID yet.
    QVERIFY(!net->isActive());

    // A non-ASCII ID goes as UTF-8 with its byte count.
    QVERIFY(start(QStringLiteral("Zü")));
    QCOMPARE(relay->receivedBytes().right(13), hex("01 00000000 02 03000000 5a c3bc"));
}

void TestNetwork::heartbeat()
{
    QElapsedTimer sinceHello;
    QVERIFY(start());
    sinceHello.start();
    QVERIFY(net->heartbeatRunning());
    QCOMPARE(net->heartbeatInterval(), 3000);

    // One real beat: the first message after the hello, about three seconds on.
    QSignalSpy beats(relay.get(), &RelayDouble::messageReceived);
    QVERIFY(beats.wait(6000));
    QCOMPARE(beats.first().first().toList(), (QVariantList{420}));
    QVERIFY2(sinceHello.elapsed() >= 2700, qPrintable(QString::number(sinceHello.elapsed())));

    // The beat itself, driven directly, on the wire.
    relay->clearReceived();
    net->heartBeat();
    QVERIFY(beats.wait());
    QCOMPARE(relay->receivedBytes(), hex("0500 01 a4010000"));

    // The server goes: the heartbeat stops with the connection.
    QVERIFY(dropAndWait());
    QVERIFY(!net->heartbeatRunning());
}

void TestNetwork::refusedFirstConnectionIsNotRetried()
{
    relay->stopListening();
    net->connectToServer(Id);
    QTRY_COMPARE(net->socketState(), QAbstractSocket::UnconnectedState);
    QCOMPARE(log, QStringList{"notifyStatusLabel(Connection refused)"});
    QVERIFY(!net->isActive());
    QCOMPARE(net->lastReconnectDelay(), -1);
    QCOMPARE(net->retries(), 0);
}

void TestNetwork::lossBeforeAcceptanceIsNotRetried()
{
    relay->setMode(RelayDouble::Mode::CloseAtOnce);
    QSignalSpy states(clientSocket(), &QAbstractSocket::stateChanged);
    net->connectToServer(Id);
    QTRY_VERIFY(states.contains(QVariantList{QVariant::fromValue(QAbstractSocket::ConnectedState)}));
    QTRY_COMPARE(net->socketState(), QAbstractSocket::UnconnectedState);
    // Closed by the server: no notice.
    QCOMPARE(log, QStringList());
    QVERIFY(!net->heartbeatRunning());
    QCOMPARE(net->lastReconnectDelay(), -1);
}

void TestNetwork::reconnectsAfterDropAndAfterRefusal()
{
    QVERIFY(start());
    QVERIFY(accept());
    QCOMPARE(net->retries(), 0);
    log.clear();

    // Dropped by the server: silent, and back within the first cap of 500 ms.
    relay->clearReceived();
    QVERIFY(dropAndWait());
    QCOMPARE(net->retries(), 1);
    QVERIFY(!net->heartbeatRunning());
    QVERIFY(net->lastReconnectDelay() >= 0 && net->lastReconnectDelay() < 500);
    QVERIFY(waitForConnections(2));
    QTRY_COMPARE(receivedBesideHeartbeats(), (QList<QVariantList>{{0, Id}}));
    QCOMPARE(log, QStringList());

    // Not yet accepted again: the count stands until the server says yes.
    QCOMPARE(net->retries(), 1);
    QVERIFY(accept());
    QCOMPARE(net->retries(), 0);

    // Dropped while the server is down: the attempt is refused, with a notice, and
    // the next one waits under the doubled cap.
    log.clear();
    relay->stopListening();
    QVERIFY(dropAndWait());
    QTRY_VERIFY(net->retries() >= 2);
    QVERIFY(!log.isEmpty());
    QCOMPARE(log.filter("notifyStatusLabel(Connection refused)"), log);
    QVERIFY(net->lastReconnectDelay() >= 0 && net->lastReconnectDelay() < Network::reconnectCap(net->retries() - 1));
    QVERIFY(net->isActive());

    relay->clearReceived();
    QVERIFY(relay->listen());
    QVERIFY(waitForConnections(3));
    QTRY_COMPARE(receivedBesideHeartbeats(), (QList<QVariantList>{{0, Id}}));
}

void TestNetwork::reconnectCap_data()
{
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("cap");
    const int caps[] = {500, 1000, 2000, 4000, 8000, 16000, 20000, 20000, 20000, 20000, 20000};
    for (int i = 0; i <= 10; ++i)
        QTest::addRow("%d", i) << i << caps[i];
}

void TestNetwork::reconnectCap()
{
    QFETCH(int, retries);
    QFETCH(int, cap);
    QCOMPARE(Network::reconnectCap(retries), cap);
    // Uniform over 0 to cap - 1: the generator's extremes and middle.
    QCOMPARE(Network::reconnectDelay(retries, 0u), 0);
    QCOMPARE(Network::reconnectDelay(retries, 0x80000000u), cap / 2);
    QCOMPARE(Network::reconnectDelay(retries, 0xFFFFFFFFu), cap - 1);
}

void TestNetwork::capGrowsWithEveryScheduledAttempt()
{
    QVERIFY(start());
    QVERIFY(accept());
    relay->stopListening();
    QVERIFY(dropAndWait());
    QCOMPARE(net->retries(), 1);

    // Each further loss while active (here reported directly, without waiting out
    // the real delays) schedules under the cap of the count so far.
    for (int scheduled = 1; scheduled <= 12; ++scheduled) {
        const int before = net->retries();
        net->onStateChanged(QAbstractSocket::UnconnectedState);
        QVERIFY2(net->lastReconnectDelay() >= 0 && net->lastReconnectDelay() < Network::reconnectCap(before),
                 qPrintable(QStringLiteral("attempt %1: delay %2").arg(scheduled).arg(net->lastReconnectDelay())));
        QCOMPARE(net->retries(), qMin(before + 1, 10));
    }
    QCOMPARE(net->retries(), 10);
    QCOMPARE(Network::reconnectCap(net->retries()), 20000);

    net->disconnectFromServer();
    QCOMPARE(net->retries(), 0);
}

void TestNetwork::dispatch_data()
{
    QTest::addColumn<QVariantList>("items");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("active");

    const QString hero = QStringLiteral("Anti-Mage");
    QTest::newRow("0 accepted") << QVariantList{0, 1} << QStringList{status(EnterId, EnterIdTray)} << true;
    QTest::newRow("0 accepted, non-zero") << QVariantList{0, 7} << QStringList{status(EnterId, EnterIdTray)} << true;
    QTest::newRow("0 refused") << QVariantList{0, 0, QStringLiteral("ID taken")}
                               << QStringList{"notifyStatusLabel(ID taken)"} << false;
    QTest::newRow("0 refused, markup shown as written")
        << QVariantList{0, 0, QStringLiteral("<img src='x'>taken")}
        << QStringList{"notifyStatusLabel(&lt;img src='x'&gt;taken)"} << false;
    QTest::newRow("0 refused without text") << QVariantList{0, 0} << QStringList() << false;
    QTest::newRow("0 alone") << QVariantList{0} << QStringList() << false;
    QTest::newRow("1 phone connected") << QVariantList{1}
                                       << QStringList{status(Connected, "Connected to mobile app"), "setActive(true)"}
                                       << false;
    QTest::newRow("2 phone gone") << QVariantList{2} << QStringList{status(EnterId, EnterIdTray), "setActive(false)"}
                                  << false;
    QTest::newRow("3 server gives up") << QVariantList{3, QStringLiteral("Server restarting")}
                                       << QStringList{status("Server restarting", "Disconnected from server")} << false;
    QTest::newRow("3 reason with markup")
        << QVariantList{3, QStringLiteral("<b>bye</b>")}
        << QStringList{status("&lt;b&gt;bye&lt;/b&gt;", "Disconnected from server")} << false;
    QTest::newRow("3 without reason") << QVariantList{3} << QStringList() << false;
    QTest::newRow("101 match") << QVariantList{101, 2} << QStringList{"matchAction(2)"} << false;
    QTest::newRow("101 negative") << QVariantList{101, -1} << QStringList{"matchAction(-1)"} << false;
    QTest::newRow("101 alone") << QVariantList{101} << QStringList() << false;
    QTest::newRow("102 party") << QVariantList{102, 1} << QStringList{"partyAction(1)"} << false;
    QTest::newRow("102 alone") << QVariantList{102} << QStringList() << false;
    QTest::newRow("103 start") << QVariantList{103} << QStringList{"startGame()"} << false;
    QTest::newRow("203 pick") << QVariantList{203, 0, hero} << QStringList{"heroAction(0,Anti-Mage)"} << false;
    QTest::newRow("203 repick") << QVariantList{203, 2} << QStringList{"heroAction(2,<empty>)"} << false;
    QTest::newRow("203 repick ignores name")
        << QVariantList{203, 2, hero} << QStringList{"heroAction(2,<empty>)"} << false;
    QTest::newRow("203 pick without name") << QVariantList{203, 0} << QStringList() << false;
    QTest::newRow("203 alone") << QVariantList{203} << QStringList() << false;
    QTest::newRow("205 chat") << QVariantList{205, QStringLiteral("gl hf")} << QStringList{"chatAction(gl hf)"}
                              << false;
    QTest::newRow("205 alone") << QVariantList{205} << QStringList() << false;
    QTest::newRow("items behind are ignored")
        << QVariantList{102, 0, 5, QStringLiteral("x")} << QStringList{"partyAction(0)"} << false;
    QTest::newRow("kind as text") << QVariantList{QStringLiteral("101"), 3} << QStringList{"matchAction(3)"} << false;
    QTest::newRow("kind as bytes is 0") << QVariantList{QByteArray("x"), 1} << QStringList{status(EnterId, EnterIdTray)}
                                        << true;
    QTest::newRow("unknown kind") << QVariantList{999, 1} << QStringList() << false;
    QTest::newRow("no items") << QVariantList{} << QStringList() << false;
}

void TestNetwork::dispatch()
{
    QFETCH(QVariantList, items);
    QFETCH(QStringList, expected);
    QFETCH(bool, active);

    QVERIFY(start());
    QVERIFY(deliver({RelayDouble::encodeFrame(items)}));
    QCOMPARE(log, expected);
    QCOMPARE(net->isActive(), active);
    // Nothing is ever answered, and the connection stays up.
    QCOMPARE(receivedBesideHeartbeats().size(), 1);
    QCOMPARE(net->socketState(), QAbstractSocket::ConnectedState);
}

void TestNetwork::framing_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QStringList>("expected");

    const QByteArray match = hex("0a00 01 65000000 01 02000000"); // [101, 2]
    const QByteArray party = RelayDouble::encodeFrame({102, 1});
    const QByteArray chat = RelayDouble::encodeFrame({205, QStringLiteral("héllo")});
    const QByteArray badTag = hex("0a00 01 65000000 07 03000000"); // [101, <tag 7>]
    const QStringList all = {"matchAction(2)", "partyAction(1)", "chatAction(héllo)"};

    QTest::newRow("three frames in one read") << QList<QByteArray>{match + party + chat} << all;
    QTest::newRow("header alone, then payload") << QList<QByteArray>{match.left(2), match.mid(2), party + chat} << all;
    QTest::newRow("split inside an integer") << QList<QByteArray>{match.left(5), match.mid(5) + party, chat} << all;
    QTest::newRow("split inside a text") << QList<QByteArray>{match + party + chat.left(12), chat.mid(12)} << all;
    QList<QByteArray> bytes;
    for (char c : match + party + chat)
        bytes << QByteArray(1, c);
    QTest::newRow("byte by byte") << bytes << all;
    QTest::newRow("invalid tag drops only its frame") << QList<QByteArray>{match + badTag + party + chat} << all;
    QTest::newRow("invalid tag, then the rest split")
        << QList<QByteArray>{match + badTag + party.left(3), party.mid(3) + chat} << all;
    QTest::newRow("invalid tag frame alone") << QList<QByteArray>{badTag} << QStringList();
    QTest::newRow("empty frame") << QList<QByteArray>{hex("0000") + party} << QStringList{"partyAction(1)"};
    QTest::newRow("garbage inside a frame")
        << QList<QByteArray>{hex("0300 ffffff") + party} << QStringList{"partyAction(1)"};
}

void TestNetwork::framing()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QStringList, expected);

    QVERIFY(start());
    // Each frame is dispatched in the read that completes it, not held back for a later one.
    QVERIFY(deliver(pieces, false));
    QTRY_COMPARE(log, expected);
    QVERIFY(deliver({}));
    QCOMPARE(log, expected);
    QCOMPARE(net->socketState(), QAbstractSocket::ConnectedState);
}

void TestNetwork::reactionThatWaitsSeesNoRepeat()
{
    QVERIFY(start());
    // The automation keeps events flowing while it acts. A frame that arrives
    // meanwhile is dispatched after the frames already waiting, once the
    // reaction has returned, without waiting for a later frame; none twice.
    bool arrivedDuringReaction = false;
    connect(net.get(), &Network::matchAction, this, [&](int action) {
        if (action != 1)
            return;
        relay->send({205, QStringLiteral("meanwhile")});
        arrivedDuringReaction = QTest::qWaitFor([&] { return clientSocket()->bytesAvailable() > 0; }, 5000);
    });
    QVERIFY(deliver({RelayDouble::encodeFrame({101, 1}) + RelayDouble::encodeFrame({102, 0})}, false));
    QTRY_COMPARE(log, (QStringList{"matchAction(1)", "partyAction(0)", "chatAction(meanwhile)"}));
    QVERIFY(arrivedDuringReaction);
}

void TestNetwork::frameCutByLostConnectionIsDiscarded()
{
    QVERIFY(start());
    // Header of [101, 2] and three bytes of its payload, then the connection ends.
    QVERIFY(deliver({hex("0a00 01 6500")}, false));
    QVERIFY(dropAndWait());

    // The next connection's first bytes are a header of their own.
    QVERIFY(start());
    QVERIFY(deliver({RelayDouble::encodeFrame({102, 0})}));
    QCOMPARE(log, QStringList{"partyAction(0)"});
}

void TestNetwork::unsendableMessagesWriteNothing_data()
{
    QTest::addColumn<Message>("message");
    QTest::addColumn<bool>("sent");

    QTest::newRow("nothing appended") << Message() << false;
    Message onlySkipped;
    onlySkipped.append(true);
    onlySkipped.append(7u);
    onlySkipped.append(1.5);
    QTest::newRow("only skipped types") << onlySkipped << false;
    Message largest;
    largest.append(QByteArray(0xFFFF - 5, 'x')); // 5 bytes of tag and count
    QTest::newRow("65535 bytes: sent") << largest << true;
    Message tooLong;
    tooLong.append(QByteArray(0xFFFF - 4, 'x'));
    QTest::newRow("65536 bytes") << tooLong << false;
    Message muchTooLong;
    muchTooLong.append(QString(40000, QChar(0x00e9))); // 80000 bytes of UTF-8
    QTest::newRow("80005 bytes") << muchTooLong << false;
}

void TestNetwork::unsendableMessagesWriteNothing()
{
    QFETCH(Message, message);
    QFETCH(bool, sent);

    QVERIFY(start());
    relay->clearReceived();
    net->sendToServer(message);
    Message marker;
    marker.append(7);
    net->sendToServer(marker);
    QTRY_VERIFY(relay->received().contains(QVariantList{7}));

    // Nothing but whole frames reached the server, and the stream stayed in step.
    QCOMPARE(relay->badFrames(), 0);
    const QList<QVariantList> received = receivedBesideHeartbeats();
    QCOMPARE(received.size(), sent ? 2 : 1);
    if (sent)
        QCOMPARE(received.first(), (QVariantList{QByteArray(0xFFFF - 5, 'x')}));
    else // the marker and any heartbeats, nothing else
        QCOMPARE(relay->receivedBytes().size() % 7, 0);
}

void TestNetwork::connectToServerReplacesTheConnection()
{
    FakeDialog dialog;
    dialog.network = net.get();
    QVERIFY(net->connectToDialog(&dialog));
    QVERIFY(start());
    QVERIFY(accept());
    log.clear();

    // The old connection goes without a reconnection; the new one says hello with the new ID.
    QVERIFY(start(QStringLiteral("Qw9Er")));
    QVERIFY(!net->isActive());
    QCOMPARE(net->lastReconnectDelay(), -1);
    QCOMPARE(relay->connectionCount(), 2);
    QCOMPARE(net->pairingId(), QStringLiteral("Qw9Er"));
    QVERIFY(net->heartbeatRunning());
    QCOMPARE(log, QStringList());
    QVERIFY(dialog.states.contains(QAbstractSocket::UnconnectedState));
    QVERIFY(!dialog.activeWhenUnconnected);

    QVERIFY(deliver({RelayDouble::encodeFrame({0, 1})}));
    QCOMPARE(log, QStringList{status(EnterId, EnterIdTray).replace(Id, QStringLiteral("Qw9Er"))});
}

void TestNetwork::disconnectStopsReconnecting()
{
    QVERIFY(start());
    QVERIFY(accept());
    QVERIFY(dropAndWait());
    const int delay = net->lastReconnectDelay();
    log.clear();

    net->disconnectFromServer();
    QCOMPARE(log, QStringList{"setActive(false)"});
    QVERIFY(!net->isActive());
    QCOMPARE(net->retries(), 0);
    QCOMPARE(net->socketState(), QAbstractSocket::UnconnectedState);

    // The reconnection that was waiting is gone with it: nothing comes back later.
    QVERIFY(!net->reconnectPending());
    QCOMPARE(net->socketState(), QAbstractSocket::UnconnectedState);

    // Disconnecting a live link ends it the same way.
    QVERIFY(start());
    QVERIFY(accept());
    log.clear();
    net->disconnectFromServer();
    QCOMPARE(log, QStringList{"setActive(false)"});
    QCOMPARE(net->socketState(), QAbstractSocket::UnconnectedState);
    QVERIFY(!net->heartbeatRunning());
    QCOMPARE(net->lastReconnectDelay(), delay);
}

void TestNetwork::staleReconnectionShowsNoError()
{
    QVERIFY(start());
    QVERIFY(accept());
    QVERIFY(dropAndWait());
    QVERIFY(net->reconnectPending());

    // A new ID before the scheduled attempt: the attempt is dropped with the old link, so it can
    // neither disturb the new one nor run beside a reconnection of its own later.
    net->connectToServer(QStringLiteral("Qw9Er"));
    QVERIFY(!net->reconnectPending());
    QVERIFY(QTest::qWaitFor(
        [&] {
            return relay->received().value(relay->received().size() - 1) == QVariantList{0, QStringLiteral("Qw9Er")};
        },
        5000));
    QVERIFY(accept());
    const int connections = relay->connectionCount();

    // Lost again: one reconnection waits, under the first cap, and brings the link back once.
    relay->clearReceived();
    QVERIFY(dropAndWait());
    QVERIFY(net->reconnectPending());
    QCOMPARE(net->retries(), 1);
    QVERIFY(waitForConnections(connections + 1));
    QTRY_COMPARE(receivedBesideHeartbeats(), (QList<QVariantList>{{0, QStringLiteral("Qw9Er")}}));
    QVERIFY(!net->reconnectPending());
    QCOMPARE(log.filter("notifyStatusLabel"), QStringList());
    QCOMPARE(relay->connectionCount(), connections + 1);
    QCOMPARE(net->socketState(), QAbstractSocket::ConnectedState);
}

// The window's Change ID while the link waits to come back: the phone paired under the old ID is
// gone at once, as after a disconnect; the reconnection introduces itself with the new ID. The server
// has not accepted that ID yet: its acceptance shows it, and a refusal with the connection closed
// leaves the link idle, as a new connection refused would.
void TestNetwork::reconnectionSaysHelloWithTheNewId_data()
{
    QTest::addColumn<bool>("accepted");
    QTest::newRow("accepted") << true;
    QTest::newRow("refused, connection closed") << false;
}

void TestNetwork::reconnectionSaysHelloWithTheNewId()
{
    QFETCH(bool, accepted);
    QVERIFY(start());
    QVERIFY(accept());
    relay->clearReceived();
    QVERIFY(dropAndWait());
    QVERIFY(net->reconnectPending());
    log.clear();

    net->setPairingId(QStringLiteral("Qw9Er"));
    QCOMPARE(log, QStringList{"setActive(false)"});
    log.clear();
    QVERIFY(!net->isActive());
    QVERIFY(waitForConnections(2));
    QTRY_COMPARE(receivedBesideHeartbeats(), (QList<QVariantList>{{0, QStringLiteral("Qw9Er")}}));
    if (accepted) {
        QVERIFY(deliver({RelayDouble::encodeFrame({0, 1})}));
        QCOMPARE(log, QStringList{status(EnterId, EnterIdTray).replace(Id, QStringLiteral("Qw9Er"))});
        QVERIFY(net->isActive());
        return;
    }
    QVERIFY(deliver({RelayDouble::encodeFrame({0, 0, QStringLiteral("ID in use")})}));
    QCOMPARE(log, QStringList{"notifyStatusLabel(ID in use)"});
    QVERIFY(dropAndWait());
    QVERIFY(!net->isActive());
    QVERIFY(!net->reconnectPending());
    QCOMPARE(net->socketState(), QAbstractSocket::UnconnectedState);
}

// Frames that arrive together wait behind the first one's reaction, which keeps events flowing (the
// automation pauses between its clicks). When the link is dropped meanwhile, what still waits came over
// a link that is gone: none of it is acted on, neither the phone's command nor the server's notice.
void TestNetwork::droppedLinkActsOnNothingQueued_data()
{
    QTest::addColumn<QString>("drop");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("Disconnect") << "disconnect" << QStringList{"matchAction(0)", "setActive(false)"};
    QTest::newRow("new connection (Change ID)") << "connect" << QStringList{"matchAction(0)"};
    QTest::newRow("connection lost") << "lost" << QStringList{"matchAction(0)"};
    // What the socket read before the server's close is dropped with the link, not dispatched later.
    QTest::newRow("the server closes") << "server closes" << QStringList{"matchAction(0)"};
}

void TestNetwork::droppedLinkActsOnNothingQueued()
{
    QFETCH(QString, drop);
    QFETCH(QStringList, expected);
    QVERIFY(start());
    QVERIFY(accept());
    log.clear();
    bool dropped = false;
    connect(net.get(), &Network::matchAction, this, [&](int action) {
        if (action != 0)
            return;
        if (drop == QLatin1String("disconnect")) {
            net->disconnectFromServer();
            dropped = true;
        } else if (drop == QLatin1String("connect")) {
            // The new connection comes up while the reaction still waits.
            net->connectToServer(QStringLiteral("Qw9Er"));
            const QVariantList hello{0, QStringLiteral("Qw9Er")};
            dropped = waitForConnections(2) && QTest::qWaitFor([&] { return relay->received().contains(hello); }, 5000);
        } else if (drop == QLatin1String("server closes")) {
            // A command that the socket takes in during this reaction, then the close right behind it.
            // (A party command, so that the log tells it from the queued ones.)
            dropped = relay->send({102, 1}) &&
                      QTest::qWaitFor([&] { return clientSocket()->bytesAvailable() > 0; }, 5000) && dropAndWait();
        } else {
            dropped = dropAndWait();
        }
    });
    QVERIFY(deliver(
        {RelayDouble::encodeFrame({101, 0}) + RelayDouble::encodeFrame({101, 3}) + RelayDouble::encodeFrame({1})},
        false));
    QVERIFY(dropped);
    QVERIFY2(log == expected, qPrintable("acted on after the drop: " + log.join(", ")));
    if (drop == QLatin1String("connect")) {
        // The new link acts on what arrives over it.
        QVERIFY(deliver({RelayDouble::encodeFrame({101, 3})}));
        QCOMPARE(log, expected << "matchAction(3)");
    }
}

void TestNetwork::connectToDialog()
{
    FakeDialog dialog;
    dialog.network = net.get();
    QVERIFY(net->connectToDialog(&dialog));

    // The socket's states and the notices reach the window; its sendToServer reaches the server.
    relay->stopListening();
    net->connectToServer(Id);
    QTRY_COMPARE(dialog.states.last(), QAbstractSocket::UnconnectedState);
    QCOMPARE(dialog.notices, QStringList{"Connection refused"});

    QVERIFY(relay->listen());
    QVERIFY(start());
    QCOMPARE(dialog.states.last(), QAbstractSocket::ConnectedState);
    Message message;
    message.append(100);
    message.append(QStringLiteral("x"));
    emit dialog.sendToServer(message);
    QTRY_COMPARE(relay->received().last(), (QVariantList{100, QStringLiteral("x")}));

    // A window without those slots is reported, not silently half-connected.
    QObject plain;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("QObject::connect: No such (slot|signal).*"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("QObject::connect: No such (slot|signal).*"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("QObject::connect: No such (slot|signal).*"));
    QVERIFY(!net->connectToDialog(&plain));
    QVERIFY(!net->connectToDialog(nullptr));
}

void TestNetwork::destroyedLinkRunsNothingLater()
{
    FakeDialog dialog;
    dialog.network = net.get();
    QVERIFY(net->connectToDialog(&dialog));
    QVERIFY(start());
    QVERIFY(accept());
    QVERIFY(dropAndWait());
    const int delay = net->lastReconnectDelay();

    // A reconnection is pending and the window still listens to the socket.
    dialog.network = nullptr;
    net.reset();
    const int connections = relay->connectionCount();
    QTest::qWait(delay + 200);
    QCOMPARE(relay->connectionCount(), connections);

    // Destroyed while connected: the server sees the connection end.
    net.reset(new Network);
    net->connectToServer(Id);
    QVERIFY(waitForConnections(connections + 1));
    QSignalSpy gone(relay.get(), &RelayDouble::clientDisconnected);
    net.reset();
    QVERIFY(gone.wait());
}

QTEST_GUILESS_MAIN(TestNetwork)
#include "tst_network.moc"
