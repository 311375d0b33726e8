#include "handover.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "immutable.h"

namespace {

// What is done to one name in a folder, as inotify tells it: a file created, written or closed after
// writing under that name, or another file renamed to it. Only the last leaves the name whole at every
// moment.
class NameWatch
{
public:
    NameWatch(const QString& folder, const QString& name)
        : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name(QFile::encodeName(name))
    {
        if (fd >= 0 && inotify_add_watch(fd, QFile::encodeName(folder).constData(),
                                         IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
            close(fd);
            fd = -1;
        }
    }
    ~NameWatch()
    {
        if (fd >= 0)
            close(fd);
    }
    NameWatch(const NameWatch&) = delete;
    NameWatch& operator=(const NameWatch&) = delete;
    bool isValid() const { return fd >= 0; }

    // Waits up to `timeout` ms for something to be done to the name; true once anything has been.
    bool wait(int timeout)
    {
        pollfd ready{fd, POLLIN, 0};
        if (seen.isEmpty() && poll(&ready, 1, timeout) > 0)
            collect();
        return !seen.isEmpty();
    }
    // Everything done to the name so far, in order.
    QStringList events()
    {
        collect();
        return seen;
    }
    // What was done to the name other than a rename to it, empty when nothing was.
    QString writes()
    {
        QStringList found = events();
        found.removeAll(QStringLiteral("IN_MOVED_TO"));
        return found.join(QStringLiteral(", "));
    }

private:
    void collect()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->len == 0 || name != event->name)
                    continue;
                for (const auto& kind :
                     {std::make_pair(IN_CREATE, "IN_CREATE"), std::make_pair(IN_MODIFY, "IN_MODIFY"),
                      std::make_pair(IN_CLOSE_WRITE, "IN_CLOSE_WRITE"), std::make_pair(IN_MOVED_TO, "IN_MOVED_TO")})
                    if (event->mask & kind.first)
                        seen << QLatin1String(kind.second);
            }
        }
    }

    int fd;
    QByteArray name;
    QStringList seen;
};

} // namespace

// The updater's hand-over, on files in a folder of the test's own.
class TestHandOver : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void requested_data();
    void requested();
    void replacesOldExecutable();
    void oldExecutableAlreadyGone();
    void refusesOtherPaths_data();
    void refusesOtherPaths();
    void secondCallAfterDone();
    void refusesLinkAndFolder();
    void retriesThenReports();
    void renameRetried_data();
    void renameRetried();
    void programHandsOver_data();
    void programHandsOver();
    void programKeepsTheName();
    void programCutShort_data();
    void programCutShort();
    void programIgnoresOtherArguments_data();
    void programIgnoresOtherArguments();

private:
    QString path(const QString& name) const { return dir->filePath(name); }
    void put(const QString& name, const QByteArray& content) const;
    QByteArray contentOf(const QString& name) const;
    // The real program as updated.exe, read-only as a downloaded update is.
    bool placeProgram() const;

    std::unique_ptr<QTemporaryDir> dir;
};

void TestHandOver::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    put(QStringLiteral("Velmora.exe"), "old");
    put(QStringLiteral("updated.exe"), "new");
}

void TestHandOver::put(const QString& name, const QByteArray& content) const
{
    QFile file(path(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray TestHandOver::contentOf(const QString& name) const
{
    QFile file(path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool TestHandOver::placeProgram() const
{
    return QFile::remove(path("updated.exe")) && QFile::copy(QStringLiteral(VELMORA_EXECUTABLE), path("updated.exe")) &&
           QFile::setPermissions(path("updated.exe"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
}

void TestHandOver::requested_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("handOver");
    QTest::newRow("none") << QStringList() << false;
    QTest::newRow("hand-over") << QStringList{"C:/Velmora/Velmora.exe", "updated"} << true;
    QTest::newRow("one") << QStringList{"updated"} << false;
    QTest::newRow("three") << QStringList{"C:/Velmora/Velmora.exe", "updated", "x"} << false;
    QTest::newRow("letter case") << QStringList{"C:/Velmora/Velmora.exe", "Updated"} << false;
    QTest::newRow("trailing space") << QStringList{"C:/Velmora/Velmora.exe", "updated "} << false;
}

void TestHandOver::requested()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, handOver);
    QCOMPARE(HandOver::requested(arguments), handOver);
}

void TestHandOver::replacesOldExecutable()
{
    QCOMPARE(HandOver::finish(path("Velmora.exe"), path("updated.exe")), HandOver::Done);
    QCOMPARE(contentOf("Velmora.exe"), QByteArray("new"));
    QVERIFY(!QFile::exists(path("updated.exe")));
}

void TestHandOver::oldExecutableAlreadyGone()
{
    QVERIFY(QFile::remove(path("Velmora.exe")));
    QCOMPARE(HandOver::finish(path("Velmora.exe"), path("updated.exe")), HandOver::Done);
    QCOMPARE(contentOf("Velmora.exe"), QByteArray("new"));
}

void TestHandOver::refusesOtherPaths_data()
{
    QTest::addColumn<QString>("oldExecutable");
    QTest::addColumn<QString>("victim"); // a file that must survive
    QTest::newRow("another file in the folder") << "notes.txt"
                                                << "notes.txt";
    QTest::newRow("another folder") << "../elsewhere/Velmora.exe"
                                    << "../elsewhere/Velmora.exe";
    QTest::newRow("relative") << "relative"
                              << "Velmora.exe";
    QTest::newRow("empty") << ""
                           << "Velmora.exe";
    QTest::newRow("running executable") << "updated.exe"
                                        << "updated.exe";
}

void TestHandOver::refusesOtherPaths()
{
    QFETCH(QString, oldExecutable);
    QFETCH(QString, victim);
    QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("../elsewhere")));
    put("notes.txt", "keep");
    put("../elsewhere/Velmora.exe", "keep");
    if (victim == QLatin1String("Velmora.exe"))
        put(victim, "keep");

    const QString given = oldExecutable == QLatin1String("relative") ? QStringLiteral("Velmora.exe")
                          : oldExecutable.isEmpty()                  ? QString()
                                                                     : path(oldExecutable);
    QString error;
    QCOMPARE(HandOver::finish(given, path("updated.exe"), &error), HandOver::Refused);
    QVERIFY(!error.isEmpty());
    QCOMPARE(contentOf(victim), victim == QLatin1String("updated.exe") ? QByteArray("new") : QByteArray("keep"));
    QCOMPARE(contentOf("updated.exe"), QByteArray("new"));
    QDir(path("../elsewhere")).removeRecursively();
}

void TestHandOver::secondCallAfterDone()
{
    QCOMPARE(HandOver::finish(path("Velmora.exe"), path("updated.exe")), HandOver::Done);
    // Again, as a second start with the same arguments would: the new program stays.
    QCOMPARE(HandOver::finish(path("Velmora.exe"), path("updated.exe")), HandOver::Refused);
    QCOMPARE(contentOf("Velmora.exe"), QByteArray("new"));
    // And started as Velmora.exe itself: it never removes itself.
    QCOMPARE(HandOver::finish(path("Velmora.exe"), path("Velmora.exe")), HandOver::Refused);
    QCOMPARE(contentOf("Velmora.exe"), QByteArray("new"));
}

void TestHandOver::refusesLinkAndFolder()
{
    // A link named Velmora.exe to a file elsewhere: neither the link's target nor the link goes.
    QTemporaryDir other;
    QVERIFY(other.isValid());
    const QString target = other.filePath(QStringLiteral("precious"));
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    QVERIFY(QFile::remove(path("Velmora.exe")));
    QVERIFY(QFile::link(target, path("Velmora.exe")));
    QCOMPARE(HandOver::finish(path("Velmora.exe"), path("updated.exe")), HandOver::Refused);
    QVERIFY(QFileInfo(path("Velmora.exe")).isSymLink());
    QVERIFY(QFile::exists(target));
    QCOMPARE(contentOf("updated.exe"), QByteArray("new"));

    QVERIFY(QFile::remove(path("Velmora.exe")));
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("Velmora.exe")));
    QCOMPARE(HandOver::finish(path("Velmora.exe"), path("updated.exe")), HandOver::Refused);
    QVERIFY(QFileInfo(path("Velmora.exe")).isDir());
}

void TestHandOver::retriesThenReports()
{
    // An old executable still in use: the real step, except that removal keeps failing.
    int calls = 0;
    HandOver handOver;
    handOver.step = [&](const QString&, const QString&, QString* error) {
        ++calls;
        *error = QStringLiteral("in use");
        return HandOver::Retry;
    };
    QSignalSpy failed(&handOver, &HandOver::failed);
    QSignalSpy finished(&handOver, &HandOver::finished);
    handOver.start(path("Velmora.exe"), path("updated.exe"));
    // A second after the start, and a second between tries, for ten tries: the old copy gets ten
    // seconds to end.
    QCOMPARE(handOver.timer()->interval(), 1000);
    QVERIFY(handOver.timer()->isSingleShot());
    QVERIFY(handOver.timer()->isActive());
    for (int i = 1; i < 10; ++i) {
        handOver.timer()->stop();
        handOver.attempt();
        QVERIFY(handOver.timer()->isActive());
        QCOMPARE(handOver.timer()->interval(), 1000);
        QCOMPARE(failed.count(), 0);
    }
    handOver.timer()->stop();
    handOver.attempt();
    QCOMPARE(calls, 10);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("in use"));
    QVERIFY(!handOver.timer()->isActive());

    // The real step, once the old copy has ended: done at the next attempt.
    handOver.step = &HandOver::finish;
    handOver.start(path("Velmora.exe"), path("updated.exe"));
    handOver.timer()->stop();
    handOver.attempt();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), path("Velmora.exe"));
    QCOMPARE(contentOf("Velmora.exe"), QByteArray("new"));
}

void TestHandOver::renameRetried_data()
{
    QTest::addColumn<QString>("outcome");
    // The new file is held (a virus scanner) after the old one was removed: the name Velmora.exe is
    // free, but the rename fails.
    QTest::newRow("released before the last try") << "renamed";
    QTest::newRow("held to the end") << "copied";
    QTest::newRow("held, and the folder too") << "named";
}

// A rename that fails is tried again like a removal, and the hand-over never ends with the folder
// lacking the Velmora.exe it removed: a copy goes in its place, or the box names the file to start.
void TestHandOver::renameRetried()
{
    QFETCH(QString, outcome);
    const auto release = qScopeGuard([this] {
        setImmutable(dir->path(), false);
        setImmutable(path("updated.exe"), false);
    });
    QVERIFY(QFile::setPermissions(path("updated.exe"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    if (!setImmutable(path("updated.exe"), true))
        QSKIP("this system does not let the test hold a file (immutable attribute)");

    NameWatch watch(dir->path(), QStringLiteral("Velmora.exe"));
    QVERIFY(watch.isValid());
    HandOver handOver;
    QSignalSpy failed(&handOver, &HandOver::failed);
    QSignalSpy finished(&handOver, &HandOver::finished);
    handOver.start(path("Velmora.exe"), path("updated.exe"));
    handOver.timer()->stop();
    handOver.attempt();
    // The old one is gone, the new one still has its name, and the hand-over goes on.
    QVERIFY(!QFile::exists(path("Velmora.exe")));
    QCOMPARE(contentOf("updated.exe"), QByteArray("new"));
    QVERIFY(handOver.timer()->isActive());
    QCOMPARE(failed.count(), 0);

    if (outcome == QLatin1String("renamed"))
        QVERIFY(setImmutable(path("updated.exe"), false));
    if (outcome == QLatin1String("named"))
        QVERIFY(setImmutable(dir->path(), true));
    int tries = 1;
    while (handOver.timer()->isActive() && tries < 20) {
        handOver.timer()->stop();
        handOver.attempt();
        ++tries;
    }
    setImmutable(dir->path(), false);
    setImmutable(path("updated.exe"), false);
    // Whatever the outcome, Velmora.exe only ever appears whole: no try writes it in place.
    QVERIFY2(watch.writes().isEmpty(), qPrintable(QStringLiteral("Velmora.exe was written in place: ") +
                                                  watch.events().join(QStringLiteral(", "))));
    QCOMPARE(watch.events().size(), outcome == QLatin1String("named") ? 0 : 1);

    const QString running = QDir::toNativeSeparators(path("updated.exe"));
    if (outcome == QLatin1String("renamed")) {
        QCOMPARE(tries, 2);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toString(), path("Velmora.exe"));
        QCOMPARE(contentOf("Velmora.exe"), QByteArray("new"));
        QVERIFY(!QFile::exists(path("updated.exe")));
        return;
    }
    QCOMPARE(tries, 10);
    QCOMPARE(failed.count(), 1);
    const QString error = failed.at(0).at(0).toString();
    QVERIFY2(error.startsWith(running + QStringLiteral(" could not be renamed to Velmora.exe: ")), qPrintable(error));
    QCOMPARE(contentOf("updated.exe"), QByteArray("new"));
    if (outcome == QLatin1String("copied")) {
        // Velmora.exe starts the new version; log-on start follows it.
        QCOMPARE(contentOf("Velmora.exe"), QByteArray("new"));
        QVERIFY(QFileInfo(path("Velmora.exe")).permissions() & QFileDevice::ExeOwner);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toString(), path("Velmora.exe"));
        QVERIFY2(error.contains(running + QStringLiteral(" can be deleted once Velmora has ended.")),
                 qPrintable(error));
    } else {
        QVERIFY(!QFile::exists(path("Velmora.exe")));
        QCOMPARE(finished.count(), 0);
        QVERIFY2(
            error.endsWith(QStringLiteral("Start Velmora from ") + running + QStringLiteral(" until the next update.")),
            qPrintable(error));
    }
}

namespace {

// The real program, copied in as the updater leaves it, started with `arguments`; stopped once
// `done` holds, given what it wrote to stderr so far. Its settings and the autostart entry stay in
// `home`.
// Starts the real program with its settings and log-on entry under `home`, and no screen.
void startProgram(QProcess& process, const QString& program, const QStringList& arguments, const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    QVERIFY(process.waitForStarted());
}

void runProgram(const QString& program, const QStringList& arguments, const QString& home,
                const std::function<bool(const QByteArray& errors)>& done)
{
    QProcess process;
    startProgram(process, program, arguments, home);
    if (QTest::currentTestFailed())
        return;
    QByteArray errors;
    QTRY_VERIFY_WITH_TIMEOUT(
        (errors += process.readAllStandardError(), done(errors)) || process.state() != QProcess::Running, 40000);
    // It keeps running after the hand-over, as the product does.
    QCOMPARE(process.state(), QProcess::Running);
    process.kill();
    process.waitForFinished();
}

// The program's settings in `home`, as the window reads them.
void writeSettings(const QString& home, const QByteArray& ini)
{
    QVERIFY(QDir().mkpath(home + QStringLiteral("/.config/Velmora")));
    QFile file(home + QStringLiteral("/.config/Velmora/Velmora.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ini);
}

// The Exec line of the autostart entry in `home`, empty when there is none.
QByteArray autostartExec(const QString& home)
{
    QFile file(home + QStringLiteral("/.config/autostart/Velmora.desktop"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("Exec="))
            return line;
    return {};
}

} // namespace

void TestHandOver::programHandsOver_data()
{
    QTest::addColumn<bool>("runOnStartup");
    QTest::newRow("log-on start on") << true;
    QTest::newRow("log-on start off") << false;
}

// After an update the program runs under its own name, and log-on start names that file, not the
// updated.exe that no longer exists; log-on start switched off stays off.
void TestHandOver::programHandsOver()
{
    QFETCH(bool, runOnStartup);
    QVERIFY(placeProgram());
    const QByteArray program = contentOf("updated.exe");
    QTemporaryDir home;
    QVERIFY(home.isValid());
    writeSettings(home.path(), runOnStartup ? "[Settings]\nRunOnStartup=true\n" : "[Settings]\nRunOnStartup=false\n");
    const QByteArray finalEntry = runOnStartup ? "Exec=\"" + path("Velmora.exe").toUtf8() + '"' : QByteArray();
    runProgram(path("updated.exe"), {path("Velmora.exe"), QStringLiteral("updated")}, home.path(),
               [&](const QByteArray&) {
                   return !QFile::exists(path("updated.exe")) && autostartExec(home.path()) == finalEntry;
               });
    QCOMPARE(contentOf("Velmora.exe"), program);
    QVERIFY(!QFile::exists(path("updated.exe")));
    QCOMPARE(autostartExec(home.path()), finalEntry);
}

// The program's new file held for the whole hand-over (a virus scanner): after its tries it puts a copy
// of itself in place as Velmora.exe, log-on start names that file, and the box names the one left.
void TestHandOver::programKeepsTheName()
{
    QVERIFY(placeProgram());
    const QByteArray program = contentOf("updated.exe");
    const auto release = qScopeGuard([this] { setImmutable(path("updated.exe"), false); });
    if (!setImmutable(path("updated.exe"), true))
        QSKIP("this system does not let the test hold a file (immutable attribute)");
    QTemporaryDir home;
    QVERIFY(home.isValid());
    writeSettings(home.path(), "[Settings]\nRunOnStartup=true\n");
    const QByteArray entry = "Exec=\"" + path("Velmora.exe").toUtf8() + '"';
    const QByteArray report = path("updated.exe").toUtf8() + " can be deleted once Velmora has ended.";
    QByteArray seen;
    runProgram(path("updated.exe"), {path("Velmora.exe"), QStringLiteral("updated")}, home.path(),
               [&](const QByteArray& errors) {
                   seen = errors;
                   return errors.contains(report) && autostartExec(home.path()) == entry;
               });
    QVERIFY2(seen.contains("Velmora could not finish its update: "), seen.constData());
    QVERIFY2(seen.contains(report), seen.constData());
    QCOMPARE(contentOf("Velmora.exe"), program);
    QCOMPARE(contentOf("updated.exe"), program);
    QCOMPARE(autostartExec(home.path()), entry);
}

void TestHandOver::programCutShort_data()
{
    QTest::addColumn<bool>("held");
    QTest::newRow("renamed") << false;
    // Every try fails to rename, and the last one puts a copy in place.
    QTest::newRow("held to the end") << true;
}

// The program stopped dead (a crash, a power cut) the moment Velmora.exe appears leaves a whole new
// program under that name: no try ever opens Velmora.exe for writing.
void TestHandOver::programCutShort()
{
    QFETCH(bool, held);
    QVERIFY(placeProgram());
    const QByteArray program = contentOf("updated.exe");
    const auto release = qScopeGuard([this] { setImmutable(path("updated.exe"), false); });
    if (held && !setImmutable(path("updated.exe"), true))
        QSKIP("this system does not let the test hold a file (immutable attribute)");
    NameWatch watch(dir->path(), QStringLiteral("Velmora.exe"));
    QVERIFY(watch.isValid());
    QTemporaryDir home;
    QVERIFY(home.isValid());

    QProcess process;
    startProgram(process, path("updated.exe"), {path("Velmora.exe"), QStringLiteral("updated")}, home.path());
    if (QTest::currentTestFailed())
        return;
    // Killed at once, from this thread, with no event loop between the news and the kill.
    QDeadlineTimer deadline(40000);
    while (!watch.wait(100) && process.state() == QProcess::Running && !deadline.hasExpired())
        QCoreApplication::processEvents();
    process.kill();
    process.waitForFinished();
    QVERIFY2(!watch.events().isEmpty(), qPrintable(QStringLiteral("Velmora.exe never appeared; the program said: ") +
                                                   QString::fromLocal8Bit(process.readAllStandardError())));

    const QByteArray left = contentOf("Velmora.exe");
    QVERIFY2(left != "<missing>", "the try cut short left no Velmora.exe at all");
    QVERIFY2(left == program, qPrintable(QStringLiteral("Velmora.exe is not the whole new program: %1 of %2 bytes")
                                             .arg(left.size())
                                             .arg(program.size())));
    // Whole this time, but not by luck: a file written in place is only whole once the copy is done.
    QVERIFY2(watch.writes().isEmpty(), qPrintable(QStringLiteral("Velmora.exe was opened for writing in place: ") +
                                                  watch.events().join(QStringLiteral(", "))));
}

void TestHandOver::programIgnoresOtherArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The hand-over's form naming another file: refused, reported, nothing removed. (Which
    // argument lists count as a hand-over at all is the table of requested().)
    QTest::newRow("other file") << QStringList{"notes.txt", "updated"};
}

void TestHandOver::programIgnoresOtherArguments()
{
    QFETCH(QStringList, arguments);
    put("notes.txt", "keep");
    QVERIFY(placeProgram());
    QStringList absolute;
    for (int i = 0; i < arguments.size(); ++i)
        absolute << (i == 0 ? path(arguments[i]) : arguments[i]);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // Until the program has tried and reported that it will not finish this hand-over.
    const QByteArray report =
        "Velmora could not finish its update: " + path("notes.txt").toUtf8() + " is not this program's executable.";
    QByteArray seen;
    runProgram(path("updated.exe"), absolute, home.path(), [&](const QByteArray& errors) {
        seen = errors;
        return errors.contains(report);
    });
    QVERIFY2(seen.contains(report), seen.constData());
    QCOMPARE(contentOf("Velmora.exe"), QByteArray("old"));
    QCOMPARE(contentOf("notes.txt"), QByteArray("keep"));
    QVERIFY(QFile::exists(path("updated.exe")));
}

QTEST_GUILESS_MAIN(TestHandOver)
#include "tst_handover.moc"
