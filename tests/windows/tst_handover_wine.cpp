// The updater's hand-over as the Windows program does it, under wine: a copy of the user's folder with
// the old Velmora.exe and the new program beside it as updated.exe, started as the updater starts it.
// Afterwards the folder holds the new program as Velmora.exe and nothing else of the update, and the
// log-on Run value names Velmora.exe. Windows compares file names without regard to case, and refuses
// to rename a file that another program holds open without delete sharing: both have rows, the held file
// let go after a few tries, and held through all of them, when a copy of it takes the name. Then the user
// closes what the new version shows, its boxes among them, and it ends as an ordinary start does.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include "../app/trayhost.h"
#include "winetest.h"

using namespace winetest;

namespace {

const QString Folder = QStringLiteral(VELMORA_FOLDER);
const QString HoldFile = QStringLiteral(HOLD_FILE);

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool copyFolder(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(file);
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(file, target))
            return false;
    }
    return true;
}

// Tells holdfile.exe to let go; true once it has.
bool release(QProcess& holder)
{
    holder.write("\n");
    holder.closeWriteChannel();
    return holder.waitForFinished(60000) && holder.readAll().contains("released");
}

// The programs in the folder, by the names the file system holds.
QStringList programs(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.exe")}, QDir::Files, QDir::Name);
}

} // namespace

class TestHandOverWine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void handsOver_data();
    void handsOver();
};

void TestHandOverWine::initTestCase()
{
    // Windows come and go while the test looks at them: a vanished one is no error.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    QVERIFY2(QFileInfo::exists(Folder + QStringLiteral("/Velmora.exe")), qPrintable(Folder));
    QVERIFY2(QFileInfo::exists(HoldFile), qPrintable(HoldFile));
    // This makes the prefix too.
    const QString out = removeRunValue();
    QVERIFY2(runValue().isEmpty(), qPrintable(out));
    // The user ticked "Run on startup": the program registers the file it runs from.
    const QString settings = settingsFolder();
    QVERIFY2(!settings.isEmpty(), qPrintable(prefix()));
    QVERIFY(QDir().mkpath(settings));
    QFile file(settings + QStringLiteral("/Velmora.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[Settings]\r\nRunOnStartup=true\r\n");
}

void TestHandOverWine::handsOver_data()
{
    // The old file's name on disk, its name in the updater's first argument, and how the new file is held.
    QTest::addColumn<QString>("oldName");
    QTest::addColumn<QString>("argumentName");
    QTest::addColumn<QString>("held");
    QTest::newRow("hand-over") << "Velmora.exe"
                               << "Velmora.exe"
                               << "";
    // The updater names Velmora.exe; Windows finds the file whatever its case.
    QTest::newRow("old file named in another case") << "velmora.exe"
                                                    << "Velmora.exe"
                                                    << "";
    // The argument's case is not the file's: Windows takes both for the same file.
    QTest::newRow("argument names the old file in another case") << "Velmora.exe"
                                                                 << "VELMORA.EXE"
                                                                 << "";
    // A virus scanner reads the new file: its rename is refused until it lets go.
    QTest::newRow("new file held for a while") << "Velmora.exe"
                                               << "Velmora.exe"
                                               << "a while";
    // Held through every try: a copy of the new program takes the name, and updated.exe stays.
    QTest::newRow("new file held to the end") << "Velmora.exe"
                                              << "Velmora.exe"
                                              << "to the end";
}

void TestHandOverWine::handsOver()
{
    QFETCH(QString, oldName);
    QFETCH(QString, argumentName);
    QFETCH(QString, held);
    QTemporaryDir copy;
    QVERIFY(copy.isValid());
    const QString folder = copy.path();
    QVERIFY(copyFolder(Folder, folder));
    const QByteArray program = contentOf(Folder + QStringLiteral("/Velmora.exe"));
    QVERIFY(!program.isEmpty());
    QVERIFY(QFile::rename(folder + QStringLiteral("/Velmora.exe"), folder + QStringLiteral("/updated.exe")));
    {
        QFile old(folder + QLatin1Char('/') + oldName);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the old version");
    }
    const QString removed = removeRunValue();
    QVERIFY2(runValue().isEmpty(), qPrintable(removed));

    TrayHost tray;
    QVERIFY(tray.isValid());

    QProcess holder;
    holder.setProcessEnvironment(wineEnvironment());
    const auto letGo = qScopeGuard([&] {
        if (holder.state() != QProcess::NotRunning) {
            holder.kill();
            holder.waitForFinished();
        }
    });
    QByteArray holderSaid;
    if (!held.isEmpty()) {
        holder.start(wine(), {HoldFile, windowsPath(folder + QStringLiteral("/updated.exe"))});
        QVERIFY2(holder.waitForStarted(), qPrintable(holder.errorString()));
        (void)QTest::qWaitFor(
            [&] {
                holderSaid += holder.readAll();
                return holderSaid.startsWith("held") || holder.state() == QProcess::NotRunning;
            },
            120000);
        QVERIFY2(holderSaid.startsWith("held"), holderSaid + holder.readAllStandardError());
    }

    QProcess velmora;
    velmora.setProcessEnvironment(wineEnvironment());
    velmora.setWorkingDirectory(folder);
    velmora.setProcessChannelMode(QProcess::MergedChannels);
    QString output;
    // As the updater starts it: the old executable's path with "/" separators, then "updated".
    velmora.start(wine(), {folder + QStringLiteral("/updated.exe"),
                           QStringLiteral("Z:") + folder + QLatin1Char('/') + argumentName, QStringLiteral("updated")});
    QVERIFY2(velmora.waitForStarted(), qPrintable(velmora.errorString()));
    const auto end = qScopeGuard([&] {
        if (velmora.state() != QProcess::NotRunning) {
            velmora.kill();
            velmora.waitForFinished();
            runToEnd(wineserver(), {QStringLiteral("-k")});
        }
        output += QString::fromLocal8Bit(velmora.readAll());
        if (QTest::currentTestFailed())
            qDebug().noquote() << "wine's output:" << output;
        runToEnd(wineserver(), {QStringLiteral("-w")});
    });
    const auto cannotRun = [&] {
        output += QString::fromLocal8Bit(velmora.readAll());
        return velmora.state() == QProcess::NotRunning || output.contains(QLatin1String(":msgbox:"));
    };
    const auto state = [&] {
        return QStringLiteral("the folder holds %1; wine said: %2")
            .arg(programs(folder).join(QStringLiteral(", ")), output);
    };

    if (!held.isEmpty()) {
        // The first try removes the old file and is refused the rename; so are the next ones while the
        // new file is held.
        (void)QTest::qWaitFor([&] { return !QFile::exists(folder + QLatin1Char('/') + oldName) || cannotRun(); },
                              60000);
        QVERIFY2(!QFile::exists(folder + QLatin1Char('/') + oldName),
                 qPrintable(QStringLiteral("the old file was never removed: ") + state()));
        // Two more tries, a second apart, while it is held: nothing tells of a refused rename but the time.
        QTest::qWait(2 * 1000 + 500);
        QVERIFY2(programs(folder) == QStringList{QStringLiteral("updated.exe")},
                 qPrintable(QStringLiteral("the held file was renamed: ") + state()));
    }
    // After the last try the held file is still there, beside its copy.
    const QStringList expected = held == QLatin1String("to the end")
                                     ? QStringList{QStringLiteral("Velmora.exe"), QStringLiteral("updated.exe")}
                                     : QStringList{QStringLiteral("Velmora.exe")};
    if (held == QLatin1String("a while"))
        QVERIFY2(release(holder), "the holder did not let go");

    // Done once the folder holds the new program as Velmora.exe, and nothing else of the update.
    (void)QTest::qWaitFor([&] { return programs(folder) == expected || cannotRun(); }, 60000);
    QVERIFY2(programs(folder) == expected,
             qPrintable(QStringLiteral("the hand-over did not finish under wine: ") + state()));
    if (held == QLatin1String("to the end"))
        QVERIFY2(release(holder), "the holder did not let go");
    QVERIFY2(QDir(folder).entryList({QStringLiteral("*.new")}, QDir::Files).isEmpty(), qPrintable(state()));
    QVERIFY2(contentOf(folder + QStringLiteral("/Velmora.exe")) == program,
             qPrintable(QStringLiteral("Velmora.exe is not the new program: ") + state()));
    // Log-on start follows the new name. Each look runs reg.exe under wine, a second or two: waited for by
    // the clock, as QTRY counts its steps and would wait many times as long.
    const QString registered =
        QLatin1Char('"') + windowsPath(folder + QStringLiteral("/Velmora.exe")) + QLatin1Char('"');
    QString value;
    (void)QTest::qWaitFor([&] { return (value = runValue()) == registered; }, 30000);
    QCOMPARE(value, registered);

    // It keeps running, as the new version.
    QVERIFY2(velmora.state() == QProcess::Running, qPrintable(state()));

    // It shows its window, the box about the update server (none listens) and, when the hand-over failed,
    // the box that says so: all of them Velmora's, whatever the name of the file it runs from.
    Desktop screen;
    QVERIFY(screen.isValid());
    const int shown = held == QLatin1String("to the end") ? 3 : 2;
    const auto titles = [&] {
        return QStringLiteral("shown: %1; %2").arg(screen.shownTitles().join(QStringLiteral(", ")), state());
    };
    (void)QTest::qWaitFor([&] { return screen.shownWindows(QStringLiteral("Velmora")).size() == shown || cannotRun(); },
                          30000);
    QVERIFY2(screen.shownWindows(QStringLiteral("Velmora")).size() == shown,
             qPrintable(QStringLiteral("not %1 windows titled Velmora: ").arg(shown) + titles()));
    // The user closes them, each box in its turn: the program ends, and ends well.
    (void)QTest::qWaitFor(
        [&] {
            for (const Window window : screen.shownWindows(QStringLiteral("Velmora")))
                screen.close(window);
            return velmora.state() == QProcess::NotRunning;
        },
        60000);
    QVERIFY2(velmora.state() == QProcess::NotRunning,
             qPrintable(QStringLiteral("it did not end when its windows were closed; ") + titles()));
    QCOMPARE(velmora.exitStatus(), QProcess::NormalExit);
    QCOMPARE(velmora.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestHandOverWine)

#include "tst_handover_wine.moc"
