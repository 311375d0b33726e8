// The publisher's signature on Linux, as the updater relies on it: a file passes only when it ends
// in a whole trailer whose signature, by the publisher's key, covers every byte before it.

#include "codesigner.h"
#include "httpsdouble.h"
#include "platform.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString key(const char* name)
{
    return HttpsDouble::keyDirectory() + QLatin1Char('/') + QLatin1String(name);
}

} // namespace

class TestUpdaterSignature : public QObject
{
    Q_OBJECT

private slots:
    void verify_data();
    void verify();
    void notAFile();

private:
    QTemporaryDir dir;
};

void TestUpdaterSignature::verify_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("publicKey");
    QTest::addColumn<bool>("valid");

    const QByteArray payload = QByteArray("\x7f"
                                          "ELF") +
                               QByteArray(70000, 'x') + "end";
    const QByteArray publisher = readFile(key("publisher.pub"));
    const QByteArray ec = codesigner::sign(payload, key("publisher.key"));
    QVERIFY(!ec.isEmpty());
    const int trailerSize = ec.size() - payload.size();
    const QByteArray signature = ec.mid(payload.size(), trailerSize - 12);

    QTest::newRow("signed (EC)") << ec << publisher << true;
    QTest::newRow("signed (RSA)") << codesigner::sign(payload, key("rsa.key")) << readFile(key("rsa.pub")) << true;
    QTest::newRow("signed by someone else") << codesigner::sign(payload, key("stranger.key")) << publisher << false;
    QTest::newRow("another key expected") << ec << readFile(key("stranger.pub")) << false;
    QTest::newRow("a key of another kind") << ec << readFile(key("ed25519.pub")) << false;
    QTest::newRow("no key") << ec << QByteArray() << false;
    QTest::newRow("not a key") << ec << QByteArray("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n")
                               << false;
    QTest::newRow("a private key") << ec << readFile(key("publisher.key")) << false;

    QTest::newRow("no trailer") << payload << publisher << false;
    QByteArray tampered = ec;
    tampered[10] = 'y';
    QTest::newRow("payload changed") << tampered << publisher << false;
    QByteArray badSignature = ec;
    badSignature[payload.size() + 8] = static_cast<char>(badSignature[payload.size() + 8] ^ 0x40);
    QTest::newRow("signature changed") << badSignature << publisher << false;
    QTest::newRow("byte added to the payload") << QByteArray("!") + ec << publisher << false;
    QTest::newRow("bytes after the trailer") << ec + "junk" << publisher << false;
    QTest::newRow("trailer cut by one") << ec.left(ec.size() - 1) << publisher << false;
    QTest::newRow("magic only") << ec.right(8) << publisher << false;
    QTest::newRow("length of zero") << payload + codesigner::trailer(QByteArray(), 0) << publisher << false;
    QTest::newRow("length past the file")
        << QByteArray("ab") + codesigner::trailer(signature, quint32(signature.size() + 2)) << publisher << false;
    QTest::newRow("length past the bound")
        << payload + codesigner::trailer(signature, 0xFFFFFFF0u) << publisher << false;
    QTest::newRow("nothing but a signature")
        << codesigner::trailer(signature, quint32(signature.size())) << publisher << false;
    QTest::newRow("empty file") << QByteArray() << publisher << false;
}

void TestUpdaterSignature::verify()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, publicKey);
    QFETCH(bool, valid);

    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("updated.exe"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(out.write(file), qint64(file.size()));
    out.close();

    const platform::Publisher publisher{u"Velmora Test Publisher", publicKey.toStdString(), {}};
    QCOMPARE(platform::nativeBackend().verifyCodeSignature(path.toStdU16String(), publisher), valid);
}

void TestUpdaterSignature::notAFile()
{
    const platform::Publisher publisher{u"Velmora Test Publisher", readFile(key("publisher.pub")).toStdString(), {}};
    auto& backend = platform::nativeBackend();
    QVERIFY(!backend.verifyCodeSignature(dir.filePath(QStringLiteral("missing.exe")).toStdU16String(), publisher));
    QVERIFY(!backend.verifyCodeSignature(dir.path().toStdU16String(), publisher));
    QVERIFY(!backend.verifyCodeSignature(u"", publisher));
}

QTEST_GUILESS_MAIN(TestUpdaterSignature)

#include "tst_updater_signature.moc"
