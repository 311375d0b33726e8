// The Windows program as a user receives it (the folder build/windows/Velmora), run under wine on the
// test display and driven the way a user and a phone drive it: it starts, says hello to the relay
// double, keeps its heartbeat, answers the phone's arrival, starts the game through Steam, shows its
// window and its tray icon, registers itself in the Run value because the user chose so, and ends when
// its windows are closed. It asks the update server for its manifest over TLS, with the OpenSSL it brings:
// the test's stand-in on the update port sees the handshake begin.

#include "relaydouble.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "../app/record.h"
#include "../app/trayhost.h"
#include "winetest.h"

using namespace winetest;

namespace {

const QString Wine = wine();
const QString Program = QStringLiteral(VELMORA_DEPLOYED);
const QString UpdateHost = QStringLiteral(FOLDER_UPDATE_HOST);
const quint16 UpdatePort = FOLDER_UPDATE_PORT;

// The update server as far as the start of a TLS connection: it records whether a client's first bytes
// are a TLS handshake record holding a ClientHello, then hangs up.
class UpdateServer : public QObject
{
public:
    bool listen() { return server.listen(QHostAddress::LocalHost, UpdatePort); }
    QString errorString() const { return server.errorString(); }
    bool sawClientHello() const { return clientHello; }
    QByteArray firstBytes() const { return first; }

    UpdateServer()
    {
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    if (socket->bytesAvailable() < 6)
                        return;
                    const QByteArray bytes = socket->read(6);
                    if (first.isEmpty())
                        first = bytes;
                    // Content type 22 (handshake), a TLS record version 3.x, handshake type 1 (ClientHello).
                    if (bytes[0] == 0x16 && bytes[1] == 0x03 && bytes[5] == 0x01)
                        clientHello = true;
                    socket->abort();
                    socket->deleteLater();
                });
            }
        });
    }

private:
    QTcpServer server;
    bool clientHello = false;
    QByteArray first;
};

} // namespace

class TestVelmoraWine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void userSession();

private:
    QString settingsFile;
    QTemporaryDir steamFolder;
    RelayDouble relay;
    UpdateServer updates;
};

void TestVelmoraWine::initTestCase()
{
    // Windows come and go while the test looks at them: a vanished one is no error.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    QVERIFY2(QFileInfo::exists(Program), qPrintable(Program));
    QTRY_VERIFY2_WITH_TIMEOUT(relay.isListening() || relay.listen(), "the relay double could not listen", 120000);
    QVERIFY2(UpdateHost == QLatin1String("127.0.0.1"),
             qPrintable(QStringLiteral("the folder's program asks %1 for updates, not this test").arg(UpdateHost)));
    QVERIFY2(updates.listen(),
             qPrintable(
                 QStringLiteral("cannot listen on the update port %1: %2").arg(UpdatePort).arg(updates.errorString())));

    // No registration from an earlier run: the program must make its own. This also makes the prefix.
    const QString out = removeRunValue();
    QVERIFY2(runValue().isEmpty(), qPrintable(out));

    // The user ticked "Run on startup" in an earlier session; the program keeps its choices under
    // the user's roaming application data.
    const QString folder = settingsFolder();
    QVERIFY2(!folder.isEmpty(), qPrintable(prefix()));
    QVERIFY(QDir().mkpath(folder));
    settingsFile = folder + QStringLiteral("/Velmora.ini");
    QFile settings(settingsFile);
    QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
    settings.write("[Settings]\r\nRunOnStartup=true\r\n");

    // Steam, as its installer leaves it: the client's path in the user's registry. The stand-in records
    // how it was started in handover.txt beside itself; it needs the C++ runtime the program brings.
    QVERIFY(steamFolder.isValid());
    QVERIFY(QFile::copy(QStringLiteral(STEAM_STAND_IN), steamFolder.filePath(QStringLiteral("steam.exe"))));
    for (const char* dll : {"libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"})
        QVERIFY(QFile::copy(QFileInfo(Program).path() + QLatin1Char('/') + QLatin1String(dll),
                            steamFolder.filePath(QLatin1String(dll))));
    int status = -1;
    const QString added = runToEnd(
        Wine,
        {QStringLiteral("reg"), QStringLiteral("add"), QStringLiteral("HKCU\\Software\\Valve\\Steam"),
         QStringLiteral("/v"), QStringLiteral("SteamExe"), QStringLiteral("/t"), QStringLiteral("REG_SZ"),
         QStringLiteral("/d"), windowsPath(steamFolder.filePath(QStringLiteral("steam.exe"))), QStringLiteral("/f")},
        &status);
    QVERIFY2(status == 0, qPrintable(added));
}

void TestVelmoraWine::userSession()
{
    TrayHost tray;
    QVERIFY(tray.isValid());
    Desktop screen;
    QVERIFY(screen.isValid());

    QProcess program;
    program.setProcessEnvironment(wineEnvironment());
    program.setWorkingDirectory(QFileInfo(Program).path());
    program.setProcessChannelMode(QProcess::MergedChannels);
    QString output;
    program.start(Wine, {Program});
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    // Whatever happens, the prefix's wine server ends with this test: the next wine test needs one that
    // starts on the display.
    const auto end = qScopeGuard([&] {
        // After a failure wine may still show what went wrong (a missing DLL, a crash): it goes too.
        if (program.state() != QProcess::NotRunning || QTest::currentTestFailed()) {
            program.kill();
            program.waitForFinished();
            runToEnd(wineserver(), {QStringLiteral("-k")});
        }
        output += QString::fromLocal8Bit(program.readAll());
        qDebug().noquote() << "wine's output:" << output;
        runToEnd(wineserver(), {QStringLiteral("-w")});
    });
    // A program that cannot start ends, or waits on a Windows message box that says why (Qt without its
    // platform plugin): either fails the test at once.
    const auto cannotStart = [&] {
        output += QString::fromLocal8Bit(program.readAll());
        return program.state() == QProcess::NotRunning || output.contains(QLatin1String(":msgbox:"));
    };

    // Hello with a new five-character pairing ID, then the heartbeat.
    const auto hello = [this] {
        for (const QVariantList& message : relay.received())
            if (message.size() == 2 && message[0] == QVariant(0))
                return message[1].toString();
        return QString();
    };
    // Waited for without QTRY, which after a time-out waits twice as long again to report whether it was
    // too short: a program that never says hello must fail the test in time, with wine's output.
    (void)QTest::qWaitFor([&] { return !hello().isEmpty() || cannotStart(); }, 120000);
    const QString id = hello();
    QVERIFY2(!id.isEmpty(), "the program could not start: it ended, or shows an error, before it said hello");
    QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{5}$")).match(id).hasMatch(), qPrintable(id));
    QTRY_VERIFY_WITH_TIMEOUT(relay.received().contains(QVariantList{420}), 15000);

    // It asked for its manifest over TLS: without OpenSSL beside it, Qt makes no TLS connection at all.
    (void)QTest::qWaitFor([&] { return updates.sawClientHello() || cannotStart(); }, 30000);
    QVERIFY2(updates.sawClientHello(), qPrintable(QStringLiteral("no TLS handshake on the update port; first bytes: %1")
                                                      .arg(QString::fromLatin1(updates.firstBytes().toHex(' ')))));

    // The server accepts the ID and the phone arrives: the program reports that no game is running.
    QVERIFY(relay.send({0, 1}));
    QVERIFY(relay.send({1}));
    QTRY_VERIFY_WITH_TIMEOUT(relay.received().contains((QVariantList{100, 0})), 15000);

    // The phone starts the game: Steam is started with the one launch argument, quotes included.
    QVERIFY(relay.send({103}));
    COMPARE_RECORD(steamFolder.filePath(QStringLiteral("handover.txt")),
                   (QList<QByteArray>{windowsPath(steamFolder.filePath(QStringLiteral("steam.exe"))).toUtf8(),
                                      "\"-applaunch 570\""}),
                   30000);

    // Its window and its tray icon are on the screen.
    QTRY_VERIFY_WITH_TIMEOUT(!screen.shownWindows(QStringLiteral("Velmora")).isEmpty(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(tray.dockRequests() > 0, 30000);

    // The user closes what it shows (the box about the unreachable update server first, whose turn it
    // is): the program ends, and ends well.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const Window window : screen.shownWindows(QStringLiteral("Velmora")))
                screen.close(window);
            return program.state() == QProcess::NotRunning;
        }(),
        60000);
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    // It registered itself as it is installed, and kept the ID it paired with.
    QCOMPARE(runValue(), QLatin1Char('"') + windowsPath(Program) + QLatin1Char('"'));
    QSettings stored(settingsFile, QSettings::IniFormat);
    QCOMPARE(stored.value(QStringLiteral("Settings/ID")).toString(), id);
}

QTEST_GUILESS_MAIN(TestVelmoraWine)

#include "tst_velmora_wine.moc"
