#include "fakebackend.h"
#include "privatehome.h"
#include "startupregistration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

// The registration as the Run value on Windows (through the recording fake, which keeps it as the
// Win32 backend does), and as the autostart entry under a private configuration folder on Linux.
// The autostart entry is Linux's own registration; the Win32 backend's Run value is the platform
// conformance test's.
#ifdef Q_OS_WIN
#define AUTOSTART_ENTRY_ONLY() QSKIP("the autostart entry exists on Linux only")
#else
#define AUTOSTART_ENTRY_ONLY()
#endif

// The registration holds the path in the system's own form: backslashes on Windows.
QString native(const QString& path)
{
#ifdef Q_OS_WIN
    return QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
#else
    return path;
#endif
}

class TestStartupRegistration : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void runValue_data();
    void runValue();
    void runValueFollowsTheProgram();
    void refusedChange();
    void execArgument_data();
    void execArgument();
    void roundTrip();
    void rightEntryIsLeftAlone();
    void otherEntryIsReplaced_data();
    void otherEntryIsReplaced();
    void removeWhenAbsent();
    void unwritableFolder();

private:
    QByteArray read() const;
    void write(const QByteArray& text) const;

    QString exe = QStringLiteral("/opt/Velmora Games/velmora");
};

void TestStartupRegistration::init()
{
#ifdef Q_OS_WIN
    return; // the tests that use the real registration here are the autostart entry's
#endif
    // Every test starts without an entry.
    QFile::remove(startup::entryPath());
    QVERIFY(!startup::registered());
}

QByteArray TestStartupRegistration::read() const
{
    QFile file(startup::entryPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestStartupRegistration::write(const QByteArray& text) const
{
    QVERIFY(QDir().mkpath(QFileInfo(startup::entryPath()).path()));
    QFile file(startup::entryPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

void TestStartupRegistration::runValue_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("isText");
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("writes");
    QTest::addColumn<int>("removals");
    QTest::addColumn<bool>("presentAfter");
    QTest::addColumn<QString>("after");

    const QString quoted = native(QStringLiteral("\"/opt/Velmora Games/velmora\""));
    QTest::newRow("on, exactly this program") << true << true << true << quoted << 0 << 0 << true << quoted;
    QTest::newRow("on, none") << true << false << true << QString() << 1 << 0 << true << quoted;
    QTest::newRow("on, another copy") << true << true << true << "\"/elsewhere/velmora\"" << 1 << 0 << true << quoted;
    QTest::newRow("on, without the quotes")
        << true << true << true << "/opt/Velmora Games/velmora" << 1 << 0 << true << quoted;
    QTest::newRow("on, other letter case")
        << true << true << true << "\"/opt/velmora games/velmora\"" << 1 << 0 << true << quoted;
    QTest::newRow("on, with an argument")
        << true << true << true << "\"/opt/Velmora Games/velmora\" -x" << 1 << 0 << true << quoted;
    QTest::newRow("on, empty") << true << true << true << QString() << 1 << 0 << true << quoted;
    QTest::newRow("on, no text") << true << true << false << QString() << 1 << 0 << true << quoted;
    QTest::newRow("off, none") << false << false << true << QString() << 0 << 0 << false << QString();
    QTest::newRow("off, exactly this program") << false << true << true << quoted << 0 << 1 << false << QString();
    QTest::newRow("off, another copy") << false << true << true << "\"/elsewhere/velmora\"" << 0 << 1 << false
                                       << QString();
    QTest::newRow("off, no text") << false << true << false << QString() << 0 << 1 << false << QString();
}

void TestStartupRegistration::runValue()
{
    QFETCH(bool, enabled);
    QFETCH(bool, present);
    QFETCH(bool, isText);
    QFETCH(QString, before);
    QFETCH(int, writes);
    QFETCH(int, removals);
    QFETCH(bool, presentAfter);
    QFETCH(QString, after);

    platform::FakeBackend fake;
    fake.startupPresent = present;
    fake.startupIsText = isText;
    fake.startupValue = before.toStdU16String();
    platform::ScopedBackend use(fake);

    QVERIFY(startup::apply(enabled, exe));
    QCOMPARE(fake.startupWrites, writes);
    QCOMPARE(fake.startupRemovals, removals);
    QCOMPARE(fake.startupPresent, presentAfter);
    QCOMPARE(startup::registered(), presentAfter);
    if (presentAfter)
        QCOMPARE(QString::fromStdU16String(fake.startupValue), after);
    // Nothing of it reaches this system's own registration.
    QVERIFY(!QFileInfo::exists(QFile::decodeName(qgetenv("XDG_CONFIG_HOME")) + "/autostart/Velmora.desktop"));
}

void TestStartupRegistration::runValueFollowsTheProgram()
{
    // Switched on, started again, moved, switched off: written once per place, then removed.
    platform::FakeBackend fake;
    platform::ScopedBackend use(fake);
    QVERIFY(startup::apply(true, exe));
    QVERIFY(startup::apply(true, exe));
    QCOMPARE(fake.startupWrites, 1);
    QCOMPARE(QString::fromStdU16String(fake.startupValue), native(QStringLiteral("\"/opt/Velmora Games/velmora\"")));

    QVERIFY(startup::apply(true, QStringLiteral("/home/zo\u00eb/Velmora/velmora")));
    QCOMPARE(fake.startupWrites, 2);
    QCOMPARE(QString::fromStdU16String(fake.startupValue),
             native(QStringLiteral("\"/home/zo\u00eb/Velmora/velmora\"")));

    QVERIFY(startup::apply(false, exe));
    QVERIFY(!fake.startupPresent);
    QVERIFY(startup::apply(false, exe));
    QCOMPARE(fake.startupRemovals, 1);
}

void TestStartupRegistration::refusedChange()
{
    // The system refuses: the caller hears of it, and what was there stays.
    platform::FakeBackend fake;
    fake.refuseStartupChange = true;
    fake.startupPresent = true;
    fake.startupValue = u"\"/elsewhere/velmora\"";
    platform::ScopedBackend use(fake);
    QVERIFY(!startup::apply(true, exe));
    QVERIFY(!startup::apply(false, exe));
    QCOMPARE(fake.startupWrites, 1);
    QCOMPARE(fake.startupRemovals, 1);
    QVERIFY(startup::registered());
    QCOMPARE(fake.startupValue, u"\"/elsewhere/velmora\"");
}

void TestStartupRegistration::execArgument_data()
{
    // The Exec key's quoting, then the string escapes of the file (a backslash doubles again).
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("execLine");
    QTest::newRow("plain") << "/usr/bin/velmora"
                           << "Exec=\"/usr/bin/velmora\"";
    QTest::newRow("spaces") << "/home/a b/velmora"
                            << "Exec=\"/home/a b/velmora\"";
    QTest::newRow("quote") << "/home/a\"b/velmora"
                           << "Exec=\"/home/a\\\\\"b/velmora\"";
    QTest::newRow("dollar") << "/home/$HOME/v"
                            << "Exec=\"/home/\\\\$HOME/v\"";
    QTest::newRow("backtick") << "/home/`id`/v"
                              << "Exec=\"/home/\\\\`id\\\\`/v\"";
    QTest::newRow("backslash") << "/home/a\\b/v"
                               << "Exec=\"/home/a\\\\\\\\b/v\"";
    QTest::newRow("field code") << "/home/%f/v"
                                << "Exec=\"/home/%%f/v\"";
    QTest::newRow("semicolon and ampersand") << "/home/a;b&c/v"
                                             << "Exec=\"/home/a;b&c/v\"";
    QTest::newRow("newline") << "/home/a\nInjected=1/v"
                             << "Exec=\"/home/a\\nInjected=1/v\"";
}

void TestStartupRegistration::execArgument()
{
    AUTOSTART_ENTRY_ONLY();
    QFETCH(QString, path);
    QFETCH(QString, execLine);
    const QStringList lines = QString::fromUtf8(startup::desktopEntry(path)).split(QLatin1Char('\n'));
    QVERIFY(lines.contains(execLine));
    // Nothing in the path adds a line of its own.
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^Exec="))).size(), 1);
    QVERIFY(!lines.contains(QStringLiteral("Injected=1/v\"")));
}

void TestStartupRegistration::roundTrip()
{
    AUTOSTART_ENTRY_ONLY();
    QVERIFY(startup::entryPath().startsWith(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"))));
    QVERIFY(startup::entryPath().endsWith(QStringLiteral("/autostart/Velmora.desktop")));

    QVERIFY(startup::apply(true, exe));
    QVERIFY(startup::registered());
    const QByteArray entry = read();
    QCOMPARE(entry, startup::desktopEntry(exe));
    QVERIFY(entry.startsWith("[Desktop Entry]\n"));
    QVERIFY(entry.contains("\nType=Application\n"));
    QVERIFY(entry.contains("\nName=Velmora\n"));

    QVERIFY(startup::apply(false, exe));
    QVERIFY(!startup::registered());
    QVERIFY(!QFileInfo::exists(startup::entryPath()));
}

void TestStartupRegistration::rightEntryIsLeftAlone()
{
    AUTOSTART_ENTRY_ONLY();
    QVERIFY(startup::apply(true, exe));
    const QDateTime written = QDateTime::currentDateTime().addSecs(-3600);
    {
        QFile file(startup::entryPath());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(written, QFileDevice::FileModificationTime));
    }
    QVERIFY(startup::apply(true, exe));
    QCOMPARE(QFileInfo(startup::entryPath()).lastModified(), written);
}

void TestStartupRegistration::otherEntryIsReplaced_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::newRow("another copy") << startup::desktopEntry(QStringLiteral("/elsewhere/velmora"));
    QTest::newRow("other letter case") << startup::desktopEntry(QStringLiteral("/opt/velmora games/velmora"));
    QTest::newRow("unquoted") << QByteArray("[Desktop Entry]\nType=Application\nName=Velmora\n"
                                            "Exec=/opt/Velmora Games/velmora\n");
    QTest::newRow("empty") << QByteArray();
}

void TestStartupRegistration::otherEntryIsReplaced()
{
    AUTOSTART_ENTRY_ONLY();
    QFETCH(QByteArray, before);
    write(before);
    QVERIFY(startup::apply(true, exe));
    QCOMPARE(read(), startup::desktopEntry(exe));
}

void TestStartupRegistration::removeWhenAbsent()
{
    AUTOSTART_ENTRY_ONLY();
    QVERIFY(startup::apply(false, exe));
    QVERIFY(!startup::registered());
    // An entry someone else left is removed too.
    write(startup::desktopEntry(QStringLiteral("/elsewhere/velmora")));
    QVERIFY(startup::registered());
    QVERIFY(startup::apply(false, exe));
    QVERIFY(!startup::registered());
}

void TestStartupRegistration::unwritableFolder()
{
    AUTOSTART_ENTRY_ONLY();
    // A file where the autostart folder should be: the write fails, and says so.
    const QString folder = QFileInfo(startup::entryPath()).path();
    QVERIFY(QDir(folder).removeRecursively());
    {
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    QVERIFY(!startup::apply(true, exe));
    QVERIFY(!startup::registered());
    QVERIFY(QFile::remove(folder));
}

int main(int argc, char* argv[])
{
    PrivateHome home;
    if (!home.isValid())
        return 1;
    QCoreApplication app(argc, argv);
    TestStartupRegistration test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startupregistration.moc"
