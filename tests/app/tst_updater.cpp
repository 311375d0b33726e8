// The self-update against the HTTPS double on 127.0.0.1: the manifest, the question, the download,
// the publisher's signature and the hand-over to a real process. This process trusts the build's
// test CA and nothing else; the message boxes are answered by the test instead of a user.

#include "../doubles/blockingwaits.h"
#include "codesigner.h"
#include "fakebackend.h"
#include "httpsdouble.h"
#include "immutable.h"
#include "record.h"
#include "updater.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString CurrentVersion = QStringLiteral("0.0.0.15");
const QString Question = QStringLiteral("Desktop client is out of date.") + QString(36, QLatin1Char(' '));
const QString ErrorText = QStringLiteral("Unable to check version number.") + QString(36, QLatin1Char(' '));
const QByteArray ManifestPath = "/repository/Updates.json";
const QByteArray DownloadPath = "/files/Velmora.z";
// How long a test waits for an update to end: a stalled request is given up only after StallTimeout.
const int Patience = Updater::StallTimeout + 17000;

struct Box
{
    QString text;
    QString informative;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
    Qt::TextFormat informativeFormat; // how the box shows its informative text
};

Qt::TextFormat informativeFormat(QMessageBox& box)
{
    // The label that shows the informative text, whatever its name: the one holding that text.
    for (QLabel* label : box.findChildren<QLabel*>())
        if (label->text() == box.informativeText())
            return label->textFormat();
    return Qt::AutoText;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QByteArray manifest(const QJsonObject& object)
{
    return QJsonDocument(object).toJson();
}

QString sha(const QString& path)
{
    return QString::fromLatin1(QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex());
}

} // namespace

Q_DECLARE_METATYPE(HttpsDouble::Certificate)

class TestUpdater : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void manifest_data();
    void manifest();
    void handsOver_data();
    void handsOver();
    void failedDownload_data();
    void failedDownload();
    void certificateError_data();
    void certificateError();
    void downloadCertificateError_data();
    void downloadCertificateError();
    void onlyHttps_data();
    void onlyHttps();
    void endlessManifest_data();
    void endlessManifest();
    void slowSteadyDownload();
    void checksTheBuiltInPublisher();
    void keepsTheRunningCopy_data();
    void keepsTheRunningCopy();
    void runningAsUpdated();
    void unwritableFolder();
    void unwritableFolderCopy();
    void downloadThatCannotBeRemoved_data();
    void downloadThatCannotBeRemoved();
    void progress_data();
    void progress();
    void uncompress_data();
    void uncompress();

private:
    // Runs one update check to its end: the manifest answered and, if asked, the download too.
    void offer(const QByteArray& downloadBody);
    HttpsDouble::Response file(const QByteArray& body) const;
    QString downloadUrl() const { return server.baseUrl() + QString::fromLatin1(DownloadPath); }
    // Runs a copy of this test named `name` in a folder of its own, with only `function`; true when
    // that function passed there. `dir` may hold more files for the copy.
    void runCopy(const QTemporaryDir& dir, const QString& name, const QString& function);
    // Waits until the update hands over (an exit) or fails (a box after the question); a failure names the box
    // and the requests.
    void waitForHandOver(int timeout = Patience);
    // Waits until the started update's record (handover.txt) reads whole, then checks that it was `started`
    // with the hand-over's arguments: the old executable's path and "updated".
    void checkStarted(const QString& started);
    // Waits until the update fails with its error box (or hands over, which is wrong here), then checks
    // that exactly the boxes with these texts were shown, in order. Returns what went wrong, naming the
    // boxes and the requests; empty when all holds.
    QString failsWith(const QStringList& texts, int timeout = Patience);
    // The boxes shown and the requests made, for a failure's message.
    QString seen() const;

    HttpsDouble server;
    // Plain HTTP, serving what the HTTPS server would: no update may ever ask it.
    HttpDouble plain;
    QString folder;
    QString updatedPath;
    QString sparePath; // where a copy running as updated.exe puts its update
    QString handOverPath;
    QString oldPath;
    QByteArray probe;       // the stand-in update, unsigned
    QByteArray signedProbe; // signed by the publisher
    QString ownHash;

    QList<Box> boxes;
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    QList<int> exits;
};

void TestUpdater::initTestCase()
{
    HttpsDouble::trustTestAuthorityOnly();
    // The port is fixed at build time; another test run on this machine may still hold it.
    QTRY_VERIFY2_WITH_TIMEOUT(server.isListening() || server.start(TEST_UPDATE_PORT),
                              "the update server's double could not listen on its port", 120000);
    QCOMPARE(Updater::manifestUrl(), QUrl(server.baseUrl() + QString::fromLatin1(ManifestPath)));
    QVERIFY2(plain.start(0), "the plain HTTP double could not listen");

    folder = QCoreApplication::applicationDirPath();
    updatedPath = folder + QStringLiteral("/updated.exe");
    sparePath = folder + QStringLiteral("/updated2.exe");
    handOverPath = folder + QStringLiteral("/handover.txt");
    oldPath = folder + QStringLiteral("/Velmora.exe");
    probe = readFile(QStringLiteral(HANDOVER_PROBE));
    QVERIFY(!probe.isEmpty());
#ifdef Q_OS_WIN
    // An Authenticode signature, made by the build with the test publisher's certificate.
    signedProbe = readFile(QStringLiteral(SIGNED_PROBE));
#else
    signedProbe = codesigner::sign(probe, HttpsDouble::keyDirectory() + QStringLiteral("/publisher.key"));
#endif
    QVERIFY(signedProbe.size() > probe.size());
    ownHash = sha(QCoreApplication::applicationFilePath());

    Updater::setHooks({[this](QMessageBox& box) {
                           boxes.append(
                               {box.text(), box.informativeText(), box.standardButtons(),
                                box.defaultButton() ? box.standardButton(box.defaultButton()) : QMessageBox::NoButton,
                                informativeFormat(box)});
                           return box.text() == Question ? int(answer) : int(QMessageBox::Ok);
                       },
                       [this](int code) { exits.append(code); }});
}

void TestUpdater::init()
{
    server.requests.clear();
    plain.requests.clear();
    plain.connections = 0;
    server.setCertificate(HttpsDouble::Certificate::Valid);
    boxes.clear();
    exits.clear();
    answer = QMessageBox::Ok;
    // Either name may be this very test's, in the copies that run under them. On Windows an update that
    // a failed test started may still be running from it for a moment.
    for (const QString& path : {updatedPath, sparePath})
        if (path != QCoreApplication::applicationFilePath())
            QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(path) || QFile::remove(path), 10000);
    // A record left by an earlier function would pass for this one's.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(handOverPath) || QFile::remove(handOverPath), 10000);
    // Stands for the running program's executable, which no update may touch.
    QVERIFY(writeFile(oldPath, "the running executable"));
}

void TestUpdater::cleanup()
{
    // Neither the test itself nor the executable beside it may have been touched.
    QCOMPARE(sha(QCoreApplication::applicationFilePath()), ownHash);
    QCOMPARE(readFile(oldPath), QByteArray("the running executable"));
}

void TestUpdater::cleanupTestCase()
{
    for (const QString& path : {updatedPath, sparePath})
        if (path != QCoreApplication::applicationFilePath())
            QFile::remove(path);
    QFile::remove(handOverPath);
    QFile::remove(oldPath);
    Updater::setHooks(Updater::defaultHooks());
}

HttpsDouble::Response TestUpdater::file(const QByteArray& body) const
{
    HttpsDouble::Response response;
    response.body = body;
    return response;
}

QString TestUpdater::seen() const
{
    QString shown;
    for (const Box& box : boxes)
        shown += QStringLiteral("[%1 / %2] ").arg(box.text.trimmed(), box.informative.left(200));
    QStringList asked;
    for (const QByteArray& path : server.requests)
        asked << QString::fromLatin1(path);
    return QStringLiteral("boxes: %1; requests: %2").arg(shown.isEmpty() ? QStringLiteral("none ") : shown,
                                                         asked.join(QLatin1Char(' ')));
}

void TestUpdater::waitForHandOver(int timeout)
{
    QVERIFY2(QTest::qWaitFor([this] { return !exits.isEmpty() || boxes.size() > 1; }, timeout),
             "the update neither handed over nor failed");
    QVERIFY2(exits == QList<int>{0}, qPrintable(QStringLiteral("the update failed; ") + seen()));
}

void TestUpdater::checkStarted(const QString& started)
{
    // The program as the system names it in the command line (Windows: with backslashes).
    COMPARE_RECORD(handOverPath,
                   (QList<QByteArray>{QDir::toNativeSeparators(started).toUtf8(), oldPath.toUtf8(), "updated"}), 10000);
}

QString TestUpdater::failsWith(const QStringList& texts, int timeout)
{
    const bool ended = QTest::qWaitFor(
        [this] { return !exits.isEmpty() || (!boxes.isEmpty() && boxes.last().text == ErrorText); }, timeout);
    QStringList shown;
    for (const Box& box : boxes)
        shown << box.text;
    if (!ended)
        return QStringLiteral("no error box within %1 ms; ").arg(timeout) + seen();
    if (!exits.isEmpty())
        return QStringLiteral("the update handed over; ") + seen();
    if (shown != texts)
        return QStringLiteral("expected the boxes \"%1\"; ").arg(texts.join(QStringLiteral("\", \""))) + seen();
    return QString();
}

void TestUpdater::offer(const QByteArray& downloadBody)
{
    QJsonObject object{{"version", "0.0.0.16"}, {"message", "What is new"}, {"repository", downloadUrl()}};
    server.serve(ManifestPath, file(::manifest(object)));
    server.serve(DownloadPath, file(downloadBody));
}

void TestUpdater::manifest_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected"); // "nothing", "question" or "error"
    QTest::addColumn<int>("stallAfter");   // >= 0: the server sends this much of the body, then nothing
    QTest::addColumn<QString>("message");  // the informative text of the question

    auto version = [](const QJsonValue& v) {
        return ::manifest({{"version", v}, {"message", "Get it"}, {"repository", "https://127.0.0.1:1/x"}});
    };
    QTest::newRow("same version") << version(CurrentVersion) << "nothing" << -1 << "Get it";
    // There is no ordering of versions, only equality.
    QTest::newRow("one below") << version("0.0.0.14") << "question" << -1 << "Get it";
    QTest::newRow("one above") << version("0.0.0.16") << "question" << -1 << "Get it";
    QTest::newRow("letter before") << version("v0.0.0.15") << "question" << -1 << "Get it";
    QTest::newRow("space after") << version("0.0.0.15 ") << "question" << -1 << "Get it";
    QTest::newRow("number") << version(15) << "error" << -1 << "";
    QTest::newRow("empty") << version("") << "error" << -1 << "";
    QTest::newRow("missing") << ::manifest({{"message", "Get it"}}) << "error" << -1 << "";
    QTest::newRow("not JSON") << QByteArray("<html>maintenance</html>") << "error" << -1 << "";
    QTest::newRow("an array") << QByteArray("[\"0.0.0.16\"]") << "error" << -1 << "";
    // The server's words are shown as they are written, markup and all.
    const QString markup =
        QStringLiteral("<b>Big</b> news: <a href=\"https://elsewhere.invalid\">here</a> & <img src=x>");
    QTest::newRow("markup in the message")
        << ::manifest({{"version", "0.0.0.16"}, {"message", markup}, {"repository", "https://127.0.0.1:1/x"}})
        << "question" << -1 << markup;
    // A manifest is three short texts: one past 64 KiB is none, whatever it says.
    QTest::newRow("past the bound") << ::manifest({{"version", "0.0.0.16"},
                                                   {"message", QString(64 * 1024, QLatin1Char('x'))},
                                                   {"repository", "https://127.0.0.1:1/x"}})
                                    << "error" << -1 << "";
    // A server that stops sending: given up after its silence, not waited on for ever.
    QTest::newRow("stalls before the body") << version("0.0.0.16") << "error" << 0 << "";
    QTest::newRow("stalls in the body") << version("0.0.0.16") << "error" << 10 << "";
}

// Every manifest ends in one of three ways; a refused offer ends the program and downloads nothing.
void TestUpdater::manifest()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    QFETCH(int, stallAfter);
    QFETCH(QString, message);
    HttpsDouble::Response response = file(body);
    response.cutAfter = stallAfter;
    response.hold = stallAfter >= 0;
    server.serve(ManifestPath, response);
    answer = QMessageBox::Cancel;

    Updater updater;
    QSignalSpy updating(&updater, &Updater::Updating);
    auto* manifestManager = updater.findChildren<QNetworkAccessManager*>().value(0);
    QVERIFY(manifestManager);
    QSignalSpy answered(manifestManager, &QNetworkAccessManager::finished);
    updater.CheckForUpdates();
    QVERIFY(answered.wait(Patience));

    QCOMPARE(server.requests, QList<QByteArray>{ManifestPath});
    if (expected == QLatin1String("nothing")) {
        QVERIFY(boxes.isEmpty());
        QVERIFY(exits.isEmpty());
    } else if (expected == QLatin1String("question")) {
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, Question);
        QCOMPARE(boxes[0].text.size(), 66);
        QCOMPARE(boxes[0].informative, message);
        QCOMPARE(boxes[0].informativeFormat, Qt::PlainText);
        QCOMPARE(boxes[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(boxes[0].defaultButton, QMessageBox::Ok);
        QCOMPARE(exits, QList<int>{0});
    } else {
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, ErrorText);
        QCOMPARE(boxes[0].text.size(), 67);
        QCOMPARE(boxes[0].informative, QStringLiteral("Please visit " VELMORA_WEBSITE " for details."));
        QCOMPARE(boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(exits.isEmpty());
    }
    QCOMPARE(updating.count(), 0);
    QVERIFY(!QFile::exists(updatedPath));
}

void TestUpdater::handsOver_data()
{
    QTest::addColumn<bool>("announceLength");
    QTest::addColumn<bool>("redirected");
    QTest::newRow("direct, length announced") << true << false;
    QTest::newRow("direct, length unknown") << false << false;
    QTest::newRow("through redirects") << true << true;
}

// Accepted: the page shows the download, the executable lands beside the running one, replacing
// a file of an earlier attempt, and the new process is started with the hand-over's arguments.
void TestUpdater::handsOver()
{
    QFETCH(bool, announceLength);
    QFETCH(bool, redirected);

    const QByteArray body = qCompress(signedProbe);
    offer(body);
    HttpsDouble::Response download = file(body);
    download.announceLength = announceLength;
    server.serve(DownloadPath, download);
    if (redirected) {
        // Relative and absolute locations, each resolved against the URL that answered.
        server.serve(ManifestPath, HttpsDouble::redirect(302, "moved/Updates.json"));
        server.serve("/repository/moved/Updates.json",
                     file(::manifest({{"version", "0.0.0.16"},
                                      {"message", "What is new"},
                                      {"repository", server.baseUrl() + QStringLiteral("/first")}})));
        server.serve("/first",
                     HttpsDouble::redirect(301, (server.baseUrl() + QStringLiteral("/files/second")).toUtf8()));
        server.serve("/files/second", HttpsDouble::redirect(307, "Velmora.z"));
    }
    QVERIFY(writeFile(updatedPath, "left by an earlier attempt"));

    Updater updater;
    QSignalSpy label(&updater, &Updater::UpdateStatusLabel);
    QSignalSpy updating(&updater, &Updater::Updating);
    QSignalSpy bar(&updater, &Updater::UpdateProgressBar);
    QSignalSpy failed(&updater, &Updater::UpdateFailed);
    updater.CheckForUpdates();
    waitForHandOver();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(failed.count(), 0);

    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].text, Question);
    QCOMPARE(boxes[0].informative, QStringLiteral("What is new"));
    QCOMPARE(label.count(), 1);
    QCOMPARE(label[0][0].toString(), QStringLiteral("Downloading latest version..."));
    QCOMPARE(updating.count(), 1);
    QVERIFY(!bar.isEmpty());
    QCOMPARE(bar.last()[0].toInt(), 100);
    if (!announceLength) {
        // Without a total the bar does not move until the end.
        for (const auto& value : bar)
            QCOMPARE(value[0].toInt(), 100);
    }
    if (redirected)
        QCOMPARE(server.requests, (QList<QByteArray>{ManifestPath, "/repository/moved/Updates.json", "/first",
                                                     "/files/second", DownloadPath}));
    QCOMPARE(readFile(updatedPath), signedProbe);
    checkStarted(updatedPath);
}

void TestUpdater::failedDownload_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("cutAfter");
    QTest::addColumn<QString>("repository"); // empty: the double's download path

#ifdef Q_OS_WIN
    // The same CA's certificate under the publisher's name, for another key.
    const QByteArray byStranger = readFile(QStringLiteral(IMPOSTOR_PROBE));
#else
    const QString keys = HttpsDouble::keyDirectory();
    const QByteArray byStranger = codesigner::sign(probe, keys + QStringLiteral("/stranger.key"));
#endif
    QByteArray tampered = signedProbe;
    tampered[100] = static_cast<char>(tampered[100] ^ 0x01);
    QByteArray hostileLength = qCompress(signedProbe);
    hostileLength[0] = hostileLength[1] = hostileLength[2] = hostileLength[3] = '\xff';
    QByteArray shortLength = qCompress(signedProbe); // a stream that inflates past its stated length
    shortLength[0] = shortLength[1] = 0;
    shortLength[2] = 0x01;
    shortLength[3] = 0x00;

    QTest::newRow("unsigned") << qCompress(probe) << -1 << QString();
    QTest::newRow("signed by another key") << qCompress(byStranger) << -1 << QString();
    QTest::newRow("tampered after signing") << qCompress(tampered) << -1 << QString();
    QTest::newRow("trailer cut short") << qCompress(signedProbe.left(signedProbe.size() - 3)) << -1 << QString();
#ifndef Q_OS_WIN
    QTest::newRow("trailer claims too much")
        << qCompress(probe + codesigner::trailer("sig", 0x7fffffff)) << -1 << QString();
#endif
    QTest::newRow("download cut off") << qCompress(signedProbe) << 1000 << QString();
    QTest::newRow("not compressed") << signedProbe << -1 << QString();
    QTest::newRow("hostile length") << hostileLength << -1 << QString();
    QTest::newRow("length too short") << shortLength << -1 << QString();
    QTest::newRow("empty executable") << qCompress(QByteArray()) << -1 << QString();
    QTest::newRow("not found") << QByteArray() << -1 << QStringLiteral("/nowhere");
    QTest::newRow("redirect loop") << qCompress(signedProbe) << -1 << QStringLiteral("/loop");
    // Bodies past the bound (1 MiB in this build) are cut off while they arrive.
    QTest::newRow("body past the bound, announced") << QByteArray() << -1 << QStringLiteral("/huge");
    QTest::newRow("body past the bound, unannounced") << QByteArray() << -1 << QStringLiteral("/huge-unannounced");
    // Servers that stop sending: given up after their silence.
    QTest::newRow("stalls in the body") << QByteArray() << -1 << QStringLiteral("/stalled");
    QTest::newRow("never answers") << QByteArray() << -1 << QStringLiteral("silent");
    // Signed and written, but the system cannot start it: the program keeps running.
#ifdef Q_OS_WIN
    QTest::newRow("start fails") << qCompress(readFile(QStringLiteral(SIGNED_UNSTARTABLE))) << -1 << QString();
#else
    QTest::newRow("start fails") << qCompress(codesigner::sign("#!/nonexistent/interpreter\n",
                                                               keys + QStringLiteral("/publisher.key")))
                                 << -1 << QString();
#endif
}

// Every failed download shows the error box, keeps the update page, starts nothing and leaves
// the running executable as it was.
void TestUpdater::failedDownload()
{
    QFETCH(QByteArray, body);
    QFETCH(int, cutAfter);
    QFETCH(QString, repository);

    offer(body);
    HttpsDouble::Response download = file(body);
    download.cutAfter = cutAfter;
    server.serve(DownloadPath, download);
    server.serve("/loop", HttpsDouble::redirect(302, "/loop"));
    QByteArray noise(int(Updater::MaxDownloadSize) * 2, Qt::Uninitialized);
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((quint32(i) * 2654435761u) >> 13);
    HttpsDouble::Response huge = file(noise);
    huge.cutAfter = int(Updater::MaxDownloadSize) + 65536;
    huge.hold = true; // the rest never comes: only cutting off ends this download
    server.serve("/huge", huge);
    huge.announceLength = false;
    server.serve("/huge-unannounced", huge);
    HttpsDouble::Response stalled = file(qCompress(signedProbe));
    stalled.cutAfter = 1000;
    stalled.hold = true;
    server.serve("/stalled", stalled);
    // Takes the connection and says nothing, not even its part of the TLS handshake.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    if (!repository.isEmpty()) {
        const QString url = repository == QLatin1String("silent")
                                ? QStringLiteral("https://127.0.0.1:%1/Velmora.z").arg(silent.serverPort())
                            : repository.startsWith(QLatin1Char('/')) ? server.baseUrl() + repository
                                                                      : repository;
        server.serve(ManifestPath,
                     file(::manifest({{"version", "0.0.0.16"}, {"message", "What is new"}, {"repository", url}})));
    }
    // A properly signed file of an earlier attempt must not be started in the failed one's place.
    QVERIFY(writeFile(updatedPath, signedProbe));

    Updater updater;
    QSignalSpy label(&updater, &Updater::UpdateStatusLabel);
    QSignalSpy updating(&updater, &Updater::Updating);
    QSignalSpy failed(&updater, &Updater::UpdateFailed);
    updater.CheckForUpdates();
    const QString wrong = failsWith({Question, ErrorText});
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QCOMPARE(updating.count(), 1);
    // After the box the window leaves the update page.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(label.count(), 1); // the page keeps "Downloading latest version..."
    QVERIFY(exits.isEmpty());
    QVERIFY(!QFile::exists(handOverPath));
    // No downloaded file stays behind: not this attempt's, even a verified one that could not be
    // started, and not the earlier attempt's either.
    QVERIFY(!QFile::exists(updatedPath));
    if (repository == QLatin1String("/loop"))
        QCOMPARE(server.count("/loop"), Updater::MaxRedirects + 1);
}

void TestUpdater::certificateError_data()
{
    QTest::addColumn<HttpsDouble::Certificate>("certificate");
    QTest::newRow("another host's") << HttpsDouble::Certificate::OtherHost;
    QTest::newRow("no trusted issuer") << HttpsDouble::Certificate::SelfSigned;
}

// A certificate that does not verify fails the request: the error box, and nothing is asked.
void TestUpdater::certificateError()
{
    QFETCH(HttpsDouble::Certificate, certificate);
    server.setCertificate(certificate);
    offer(qCompress(signedProbe));

    Updater updater;
    updater.CheckForUpdates();
    const QString wrong = failsWith({ErrorText}, 10000);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QVERIFY(server.requests.isEmpty());
    QVERIFY(exits.isEmpty());
}

void TestUpdater::downloadCertificateError_data()
{
    certificateError_data();
}

// The download's server is checked like the manifest's: a certificate that does not verify fails the
// download, and nothing is written or started.
void TestUpdater::downloadCertificateError()
{
    QFETCH(HttpsDouble::Certificate, certificate);
    HttpsDouble other;
    QVERIFY(other.start(0));
    other.setCertificate(certificate);
    other.serve(DownloadPath, file(qCompress(signedProbe)));
    server.serve(ManifestPath, file(::manifest({{"version", "0.0.0.16"},
                                                {"message", "What is new"},
                                                {"repository", other.baseUrl() + QString::fromLatin1(DownloadPath)}})));

    Updater updater;
    QSignalSpy failed(&updater, &Updater::UpdateFailed);
    updater.CheckForUpdates();
    const QString wrong = failsWith({Question, ErrorText});
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QCOMPARE(failed.count(), 1);
    QVERIFY(other.requests.isEmpty());
    QVERIFY(exits.isEmpty());
    QVERIFY(!QFile::exists(updatedPath));
    QVERIFY(!QFile::exists(handOverPath));
}

void TestUpdater::onlyHttps_data()
{
    QTest::addColumn<QString>("where"); // what is sent to the plain server
    QTest::newRow("manifest redirected to plain HTTP") << "manifest redirected";
    QTest::newRow("download address with plain HTTP") << "download";
    QTest::newRow("download redirected to plain HTTP") << "download redirected";
}

// Updates come only over HTTPS: a manifest or a download sent to plain HTTP, directly or by a redirect,
// fails with the error box, and the plain server is never asked, although it would serve the very
// manifest and update that the HTTPS server serves.
void TestUpdater::onlyHttps()
{
    QFETCH(QString, where);
    const bool manifestRow = where == QLatin1String("manifest redirected");
    const QByteArray body = qCompress(signedProbe);
    const QString plainManifest = plain.baseUrl() + QString::fromLatin1(ManifestPath);
    const QString plainDownload = plain.baseUrl() + QString::fromLatin1(DownloadPath);
    const QString toHttp = server.baseUrl() + QStringLiteral("/to-http");
    const QString repository = where == QLatin1String("download")              ? plainDownload
                               : where == QLatin1String("download redirected") ? toHttp
                                                                               : downloadUrl();
    const QByteArray offered =
        ::manifest({{"version", "0.0.0.16"}, {"message", "What is new"}, {"repository", repository}});
    server.serve(ManifestPath, manifestRow ? HttpsDouble::redirect(302, plainManifest.toUtf8()) : file(offered));
    server.serve(DownloadPath, file(body));
    server.serve("/to-http", HttpsDouble::redirect(302, plainDownload.toUtf8()));
    plain.serve(ManifestPath, file(offered));
    plain.serve(DownloadPath, file(body));
    // A properly signed file of an earlier attempt must not be started in the failed one's place.
    if (!manifestRow)
        QVERIFY(writeFile(updatedPath, signedProbe));

    Updater updater;
    QSignalSpy failed(&updater, &Updater::UpdateFailed);
    updater.CheckForUpdates();
    const QString wrong = failsWith(manifestRow ? QStringList{ErrorText} : QStringList{Question, ErrorText});
    QStringList asked;
    for (const QByteArray& path : plain.requests)
        asked << QString::fromLatin1(path);
    QVERIFY2(plain.connections == 0,
             qPrintable(QStringLiteral("the update went to plain HTTP: %1 connection(s), requests: %2; %3")
                            .arg(plain.connections)
                            .arg(asked.join(QLatin1Char(' ')),
                                 exits.isEmpty() ? QStringLiteral("no hand-over") : QStringLiteral("handed over"))));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QCOMPARE(failed.count(), manifestRow ? 0 : 1);
    QVERIFY(!QFile::exists(updatedPath));
    QVERIFY(!QFile::exists(handOverPath));

    // The plain server does answer when asked: what kept the update from it was the updater.
    QNetworkAccessManager direct;
    const QByteArray path = manifestRow ? ManifestPath : DownloadPath;
    QNetworkReply* reply = direct.get(QNetworkRequest(QUrl(plain.baseUrl() + QString::fromLatin1(path))));
    QSignalSpy done(reply, &QNetworkReply::finished);
    QVERIFY(done.wait(10000));
    QCOMPARE(reply->readAll(), manifestRow ? offered : body);
    QCOMPARE(plain.requests, QList<QByteArray>{path});
}

void TestUpdater::endlessManifest_data()
{
    QTest::addColumn<bool>("redirected");
    QTest::newRow("direct") << false;
    QTest::newRow("after a redirect") << true;
}

// A server that never stops sending the manifest: given up once the body passes 64 KiB, not held in
// memory for as long as it keeps coming, wherever a redirect has led.
void TestUpdater::endlessManifest()
{
    QFETCH(bool, redirected);
    const QByteArray path = redirected ? QByteArray("/repository/endless.json") : ManifestPath;
    HttpsDouble::Response endless = file("{\"version\": \"0.0.0.16\", \"message\": \"" + QByteArray(16 * 1024, 'x'));
    endless.announceLength = false;
    endless.piece = 4 * 1024;
    endless.every = 5;
    endless.endless = true;
    server.serve(path, endless);
    if (redirected)
        server.serve(ManifestPath, HttpsDouble::redirect(302, "endless.json"));
    const qint64 before = server.sent(path);

    Updater updater;
    updater.CheckForUpdates();
    const bool ended = QTest::qWaitFor([this] { return !boxes.isEmpty() || !exits.isEmpty(); }, Patience);
    // Cut off once past 64 KiB: what the server had sent by then is past the bound, and well short of
    // the download's own bound (1 MiB in this build), which is the one a manifest must never get. The
    // slack covers what a busy machine lets pile up in the socket before the client reads it.
    const qint64 sent = server.sent(path) - before;
    QVERIFY2(ended, qPrintable(QStringLiteral("the endless manifest was never given up: %1 bytes sent").arg(sent)));
    QVERIFY2(sent > 64 * 1024 && sent < 512 * 1024,
             qPrintable(QStringLiteral("the manifest was cut off after %1 bytes").arg(sent)));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].text, ErrorText);
    QVERIFY(exits.isEmpty());
    if (redirected)
        QCOMPARE(server.requests, (QList<QByteArray>{ManifestPath, path}));
}

// Only silence counts: a download that keeps arriving, slowly, for longer than a request may stay
// silent (StallTimeout in this build) is received whole and handed over to.
void TestUpdater::slowSteadyDownload()
{
    const QByteArray body = qCompress(signedProbe);
    offer(body);
    HttpsDouble::Response slow = file(body);
    slow.every = Updater::StallTimeout / 6;
    slow.piece = body.size() / 14 + 1; // about 2.3 times StallTimeout in all
    server.serve(DownloadPath, slow);

    Updater updater;
    QSignalSpy failed(&updater, &Updater::UpdateFailed);
    updater.CheckForUpdates();
    waitForHandOver(3 * Updater::StallTimeout + Patience);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(failed.count(), 0);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(readFile(updatedPath), signedProbe);
    checkStarted(updatedPath);
}

// The check asks for the publisher the program was built with, on the file it wrote.
void TestUpdater::checksTheBuiltInPublisher()
{
    platform::FakeBackend fake;
    platform::ScopedBackend scoped(fake);
    offer(qCompress(signedProbe));

    Updater updater;
    updater.CheckForUpdates();
    const QString wrong = failsWith({Question, ErrorText}, 10000);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QCOMPARE(fake.signatureChecks.size(), std::size_t(1));
    QCOMPARE(QString::fromStdU16String(fake.signatureChecks[0].path), QDir::toNativeSeparators(updatedPath));
    QCOMPARE(QString::fromStdU16String(fake.signatureChecks[0].publisher.name), QStringLiteral(TEST_PUBLISHER));
    QCOMPARE(QByteArray::fromStdString(fake.signatureChecks[0].publisher.publicKeyPem),
             readFile(HttpsDouble::keyDirectory() + QStringLiteral("/publisher.pub")));
    // The Windows publisher's key, pinned beside its name: the hash of the test certificate's key.
    QCOMPARE(QByteArray::fromStdString(fake.signatureChecks[0].publisher.publicKeySha256),
             QByteArray(TEST_PUBLISHER_KEY_SHA256));
    QCOMPARE(fake.signatureChecks[0].publisher.publicKeySha256.size(), std::size_t(64));
    // What failed the check is not left behind.
    QVERIFY(!QFile::exists(updatedPath));
}

void TestUpdater::runCopy(const QTemporaryDir& dir, const QString& name, const QString& function)
{
    const QString copy = dir.filePath(name);
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    server.close(); // the copy needs the port
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
#ifdef Q_OS_WIN
    // The copy loads its DLLs from this test's folder, and writes its log to a file: on Windows Qt
    // sends a test's log to the debugger otherwise.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString here = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    env.insert(QStringLiteral("PATH"), here + QLatin1Char(';') + env.value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), here);
    child.setProcessEnvironment(env);
    const QString log = dir.filePath(QStringLiteral("log.txt"));
    child.start(copy, {function, QStringLiteral("-o"), log + QStringLiteral(",txt")});
    useBlockingWaitsOnly(child);
    const bool ended = child.waitForFinished(60000);
    const QByteArray output = child.readAll() + readFile(log);
#else
    child.start(copy, {function});
    const bool ended = child.waitForFinished(60000);
    const QByteArray output = child.readAll();
#endif
    QTRY_VERIFY_WITH_TIMEOUT(server.isListening() || server.start(TEST_UPDATE_PORT), 120000);
    // The copy's log goes into the message indented, so that its result lines (its Totals above all) are
    // never read as this run's own.
    const QByteArray shown = "the copy's log:\n    " + output.trimmed().replace('\r', "").replace('\n', "\n    ");
    QVERIFY2(ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, shown.constData());
    QVERIFY2(output.contains("PASS   : TestUpdater::" + function.toLatin1() + "()"), shown.constData());
}

void TestUpdater::keepsTheRunningCopy_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("running as updated.exe") << "updated.exe";
    // Its update goes to updated.exe, which the stale file beside it does not stand in the way of.
    QTest::newRow("running as updated2.exe beside a stale updated.exe") << "updated2.exe";
}

// A copy left running under a name of the update's (its own hand-over never finished) can still
// update: the new executable goes beside it under a name it does not run as, is started with the
// usual hand-over, and the running file is never written over. This test runs a copy of itself
// under that name.
void TestUpdater::keepsTheRunningCopy()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    runCopy(dir, name, QStringLiteral("runningAsUpdated"));
}

// Only meaningful in the copy that keepsTheRunningCopy starts.
void TestUpdater::runningAsUpdated()
{
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    if (self != QLatin1String("updated.exe") && self != QLatin1String("updated2.exe"))
        QSKIP("run by keepsTheRunningCopy as updated.exe or updated2.exe");
    QString expected;
    if (self == QLatin1String("updated.exe")) {
        QCOMPARE(QFileInfo(updatedPath).canonicalFilePath(),
                 QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
        expected = sparePath;
    } else {
        QVERIFY(writeFile(updatedPath, "stale, left by an update that was never started"));
        expected = updatedPath;
    }
    offer(qCompress(signedProbe));

    Updater updater;
    QSignalSpy failed(&updater, &Updater::UpdateFailed);
    updater.CheckForUpdates();
    waitForHandOver();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].text, Question);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(readFile(expected), signedProbe);

    // Started with the hand-over an older copy also gives: the old executable's path, "updated".
    checkStarted(expected);
    // cleanup() checks that this executable is unchanged.
}

// Installed where the user may not write (Program Files, a read-only folder): the box says that the
// new version could not be written there, and why, instead of only that the update failed. This test
// runs a copy of itself in a folder of its own, which the copy makes unwritable.
void TestUpdater::unwritableFolder()
{
#ifdef Q_OS_WIN
    QSKIP("under wine a folder is as writable as its Unix permissions make it for whoever runs wine");
#endif
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto release = qScopeGuard([&dir] { setImmutable(dir.path(), false); });
    runCopy(dir, QStringLiteral("unwritable.exe"), QStringLiteral("unwritableFolderCopy"));
}

// Only meaningful in the copy that unwritableFolder starts.
void TestUpdater::unwritableFolderCopy()
{
    if (QFileInfo(QCoreApplication::applicationFilePath()).fileName() != QLatin1String("unwritable.exe"))
        QSKIP("run by unwritableFolder as unwritable.exe");
    // The folder is held whoever runs the test, root included; where that is not possible, a folder
    // without write permission does for anyone else.
    const auto release = qScopeGuard([this] {
        setImmutable(folder, false);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    });
    if (!setImmutable(folder, true))
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    if (writeFile(folder + QStringLiteral("/probe"), "x"))
        QSKIP("this system lets the test write to any folder");
    offer(qCompress(signedProbe));

    Updater updater;
    QSignalSpy failed(&updater, &Updater::UpdateFailed);
    updater.CheckForUpdates();
    const QString wrong = failsWith({Question, ErrorText});
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    const QString usual = QStringLiteral("Please visit " VELMORA_WEBSITE " for details.");
    const QString note = usual + QStringLiteral("\n\nThe new version could not be written to the folder ") +
                         QDir::toNativeSeparators(folder) + QStringLiteral(": ");
    QVERIFY2(boxes[1].informative.startsWith(note) && boxes[1].informative.size() > note.size(),
             qPrintable(boxes[1].informative));
    QCOMPARE(failed.count(), 1);
    QVERIFY(exits.isEmpty());
    QVERIFY(!QFile::exists(updatedPath));
    QVERIFY(!QFile::exists(handOverPath));
}

namespace {

// The real check, except that while it runs the file it checks becomes a folder with something in
// it, which no removal takes away (whoever runs the test, root included) and which cannot be started.
class PinningBackend : public platform::FakeBackend
{
public:
    bool passes = false;
    bool verifyCodeSignature(const std::u16string& path, const platform::Publisher& publisher) override
    {
        FakeBackend::verifyCodeSignature(path, publisher);
        const QString file = QDir::fromNativeSeparators(QString::fromStdU16String(path));
        if (QFile::remove(file))
            QDir().mkpath(file + QStringLiteral("/pinned"));
        return passes;
    }
};

} // namespace

void TestUpdater::downloadThatCannotBeRemoved_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("left by an earlier attempt") << "before writing";
    QTest::newRow("after a failed check") << "check fails";
    QTest::newRow("after a failed start") << "start fails";
}

// A downloaded file that cannot be removed is not left silently in place: the error box names it.
void TestUpdater::downloadThatCannotBeRemoved()
{
    QFETCH(QString, when);
    PinningBackend backend;
    backend.passes = when == QLatin1String("start fails");
    platform::ScopedBackend scoped(backend);
    const auto unpin = qScopeGuard([this] { QDir(updatedPath).removeRecursively(); });
    if (when == QLatin1String("before writing"))
        QVERIFY(QDir().mkpath(updatedPath + QStringLiteral("/pinned")));
    offer(qCompress(signedProbe));

    Updater updater;
    QSignalSpy failed(&updater, &Updater::UpdateFailed);
    updater.CheckForUpdates();
    const QString wrong = failsWith({Question, ErrorText});
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    const QString usual = QStringLiteral("Please visit " VELMORA_WEBSITE " for details.");
    QVERIFY2(boxes[1].informative.startsWith(usual + QStringLiteral("\n\nThe downloaded file ") +
                                             QDir::toNativeSeparators(updatedPath) +
                                             QStringLiteral(" could not be removed")),
             qPrintable(boxes[1].informative));
    QCOMPARE(boxes[1].informativeFormat, Qt::PlainText);
    QCOMPARE(backend.signatureChecks.size(), std::size_t(when == QLatin1String("before writing") ? 0 : 1));
    QCOMPARE(failed.count(), 1);
    QVERIFY(exits.isEmpty());
    QVERIFY(!QFile::exists(handOverPath));
}

void TestUpdater::progress_data()
{
    QTest::addColumn<qlonglong>("received");
    QTest::addColumn<qlonglong>("total");
    QTest::addColumn<int>("expected"); // -1: nothing reported
    QTest::newRow("a third") << 1LL << 3LL << 33;
    QTest::newRow("two thirds") << 2LL << 3LL << 67;
    QTest::newRow("half a percent up") << 1LL << 200LL << 1;
    QTest::newRow("done") << 5LL << 5LL << 100;
    QTest::newRow("no total") << 5LL << -1LL << -1;
    QTest::newRow("zero total") << 0LL << 0LL << -1;
}

void TestUpdater::progress()
{
    QFETCH(qlonglong, received);
    QFETCH(qlonglong, total);
    QFETCH(int, expected);
    Updater updater;
    QSignalSpy bar(&updater, &Updater::UpdateProgressBar);
    updater.OnDownloadProgress(received, total);
    if (expected < 0) {
        QVERIFY(bar.isEmpty());
    } else {
        QCOMPARE(bar.size(), 1);
        QCOMPARE(bar[0][0].toInt(), expected);
    }
}

void TestUpdater::uncompress_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray executable = QByteArray("MZ") + QByteArray(5000, 'x');
    QByteArray longer = qCompress(executable);
    longer[3] = static_cast<char>(longer[3] + 1);
    QTest::newRow("whole") << qCompress(executable) << executable;
    QTest::newRow("states one byte more") << longer << QByteArray();
    QTest::newRow("length only") << qCompress(executable).left(4) << QByteArray();
    QTest::newRow("stream cut") << qCompress(executable).left(20) << QByteArray();
    QTest::newRow("nothing") << QByteArray() << QByteArray();
}

void TestUpdater::uncompress()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, expected);
    QCOMPARE(Updater::uncompress(data), expected);
}

int main(int argc, char** argv)
{
    // The minimal platform needs no display; no box is ever shown.
    qputenv("QT_QPA_PLATFORM", "minimal");
    QApplication app(argc, argv);
    TestUpdater test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updater.moc"
