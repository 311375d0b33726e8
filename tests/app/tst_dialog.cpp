#include "dialog.h"
#include "privatehome.h"
#include "record.h"

#include "startupregistration.h"
#include "updater.h"

#include "fakebackend.h"
#include "httpsdouble.h"
#include "relaydouble.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <set>

Q_DECLARE_METATYPE(QSystemTrayIcon::ActivationReason)

// The offscreen platform has no tray to watch for; Qt says so once per icon.
void quietTray(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    static const QtMessageHandler standard = qInstallMessageHandler(nullptr);
    if (!message.contains(QLatin1String("systemTrayWindowChanged")))
        standard(type, context, message);
}

// Receives the pages the window asks the browser to open.
class UrlSink : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

// The main window on the offscreen platform: its form, pages, status texts, tray menu, pairing ID
// and start-up box. Each test gets a settings file and an autostart folder of its own.
class TestDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void form_data();
    void form();
    void firstRun();
    void keepsOrReplacesStoredId_data();
    void keepsOrReplacesStoredId();
    void generateId();
    void isValidId_data();
    void isValidId();
    void changeIdWhileUnconnected();
    void changeIdWhileWaitingToReconnect_data();
    void changeIdWhileWaitingToReconnect();
    void startupBox();
    void pageSizes_data();
    void pageSizes();
    void statusLabel_data();
    void statusLabel();
    void noticeHold();
    void twoNotices();
    void noticeAfterEmptyStatus();
    void socketStates_data();
    void socketStates();
    void gameState_data();
    void gameState();
    void trayClicks_data();
    void trayClicks();
    void trayMenu();
    void startMinimized_data();
    void startMinimized();
    void exitEndsTheLoop();
    void feedbackPage();
    void startButton();
    void pairingWithRelay();
    void remoteLoop();
    void updateCheckAtStart();
    void updatePage();

private:
    Dialog* make();
    // A stand-in Steam, where the Steam client's record says it is, that notes its arguments in the returned file.
    QString standInSteam();
    // Made, and past the first connection attempt, which nothing answers.
    Dialog* makeSettled();
    void writeIni(const QByteArray& text);
    QString storedId();
    template <typename T> T* child(const char* name) { return dialog->findChild<T*>(QLatin1String(name)); }
    QLabel* statusText() { return child<QLabel>("statusLabel"); }
    QString toolTip() { return dialog->findChild<QSystemTrayIcon*>()->toolTip(); }
    // Fires the pending notice timers in the order given (indexes into the list at the time of the call).
    QList<QTimer*> noticeTimers() { return dialog->findChildren<QTimer*>(QStringLiteral("noticeTimer")); }
    void fire(QTimer* timer);

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Dialog> dialog;
    // Without a game: the monitor sees no process.
    std::unique_ptr<platform::FakeBackend> fake;
    std::unique_ptr<platform::ScopedBackend> scoped;
    // The updater's message boxes, answered OK at once, and its requests to end the program.
    QStringList boxes;
    QList<int> exits;
};

void TestDialog::initTestCase()
{
    qInstallMessageHandler(quietTray);
    HttpsDouble::trustTestAuthorityOnly();
    Updater::setHooks({[this](QMessageBox& box) {
                           boxes << box.text().trimmed();
                           return int(QMessageBox::Ok);
                       },
                       [this](int code) { exits << code; }});
}

void TestDialog::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir->path());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir->filePath(QStringLiteral("config"))));
    fake = std::make_unique<platform::FakeBackend>();
    fake->processes = {platform::ProcessEntry{u"[System Process]", 0}};
    scoped = std::make_unique<platform::ScopedBackend>(*fake);
    boxes.clear();
    exits.clear();
}

void TestDialog::cleanup()
{
    // Whatever the checks below find, the window goes before the backend it uses, and the backend
    // is uninstalled before it is freed.
    const auto release = qScopeGuard([this] {
        dialog.reset();
        scoped.reset();
        fake.reset();
    });
    // The server link outlives its window, as in the program. Let its connection attempt end and
    // drop a connection, so that no link of this test reaches the next one's relay.
    if (dialog) {
        QPushButton* connect = child<QPushButton>("connectButton");
        QTRY_VERIFY(connect->isEnabled());
        if (connect->text() == QLatin1String("Disconnect"))
            connect->click();
        QTRY_COMPARE(connect->text(), QStringLiteral("Connect"));
    }
}

Dialog* TestDialog::make()
{
    dialog = std::make_unique<Dialog>();
    return dialog.get();
}

Dialog* TestDialog::makeSettled()
{
    make();
    [this] {
        QTRY_COMPARE(child<QPushButton>("connectButton")->text(), QStringLiteral("Connect"));
        // The refusal's notice ends.
        for (QTimer* timer : noticeTimers())
            timer->start(0);
        QTRY_VERIFY(noticeTimers().isEmpty());
    }();
    return dialog.get();
}

void TestDialog::writeIni(const QByteArray& text)
{
    const QString path = dir->filePath(QStringLiteral("Velmora/Velmora.ini"));
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

QString TestDialog::storedId()
{
    // As the next run would read it.
    QSettings file(dir->filePath(QStringLiteral("Velmora/Velmora.ini")), QSettings::IniFormat);
    return file.value(QStringLiteral("Settings/ID")).toString();
}

void TestDialog::fire(QTimer* timer)
{
    QPointer<QTimer> pending(timer);
    QVERIFY(pending);
    QCOMPARE(pending->interval(), 2000);
    QVERIFY(pending->isActive());
    pending->start(0);
    // It deletes itself once it has fired.
    QTRY_VERIFY(!pending || !pending->isActive());
}

// --- Form ---

void TestDialog::form_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("text");
    // Texts that the first connection and the monitor replace at once are left out.
    QTest::newRow("connect") << "connectButton"
                             << "QPushButton"
                             << "";
    QTest::newRow("settings") << "settingsButton"
                              << "QPushButton"
                              << "Settings";
    QTest::newRow("start") << "startButton"
                           << "QPushButton"
                           << "Start Dota 2";
    QTest::newRow("change id") << "requestButton"
                               << "QPushButton"
                               << "Change ID";
    QTest::newRow("back") << "backButton"
                          << "QPushButton"
                          << "Go Back";
    QTest::newRow("feedback") << "feedbackButton"
                              << "QPushButton"
                              << "Feedback";
    QTest::newRow("game status") << "gameStatusLabel"
                                 << "QLabel"
                                 << "";
    QTest::newRow("status") << "statusLabel"
                            << "QLabel"
                            << "";
    QTest::newRow("update") << "updateLabel"
                            << "QLabel"
                            << "Downloading latest version";
    QTest::newRow("disconnect box") << "disconnectBox"
                                    << "QCheckBox"
                                    << "Disconnect client when game closes";
    QTest::newRow("startup box") << "startupBox"
                                 << "QCheckBox"
                                 << "Run Velmora on startup";
    QTest::newRow("minimized box") << "minimizedBox"
                                   << "QCheckBox"
                                   << "Start minimized to system tray";
    QTest::newRow("progress") << "progressBar"
                              << "QProgressBar"
                              << "";
    QTest::newRow("pages") << "stackedWidget"
                           << "QStackedWidget"
                           << "";
}

void TestDialog::form()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, text);
    make();
    QWidget* widget = dialog->findChild<QWidget*>(name);
    QVERIFY(widget);
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    if (!text.isEmpty())
        QCOMPARE(widget->property("text").toString(), text);

    QCOMPARE(dialog->objectName(), QStringLiteral("Dialog"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Velmora"));
    // Five rules, laid out as the form has them.
    const QString style = QStringLiteral("QLabel {\n"
                                         "\tfont-family: Segoe UI Semilight;\n"
                                         "\tfont-size: 11pt;\n"
                                         "\tcolor: #3d4351;\n"
                                         "}\n"
                                         "\n"
                                         "QPushButton {\n"
                                         "\tpadding: 7px;\n"
                                         "\tpadding-left: 12px;\n"
                                         "\tpadding-right: 12px;\n"
                                         "\tborder: none;\n"
                                         "\tfont-family: Segoe UI Semilight;\n"
                                         "\tfont-size: 11pt;\n"
                                         "\tbackground-color: #8dc63f;\n"
                                         "\tcolor: #fff;\n"
                                         "\tfont: bold;\n"
                                         "}\n"
                                         "\n"
                                         "QCheckBox\n"
                                         "{\n"
                                         "\tfont-family: Segoe UI Semilight;\n"
                                         "\tfont-size: 11pt;\n"
                                         "\tcolor: #3d4351;\n"
                                         "}\n"
                                         "\n"
                                         "QPushButton:hover {\n"
                                         "\tbackground-color: #3d4351;\n"
                                         "}\n"
                                         "\n"
                                         " QProgressBar::chunk {\n"
                                         "     background-color: #8dc63f;\n"
                                         " }");
    QCOMPARE(style.toUtf8().size(), 470);
    QCOMPARE(dialog->styleSheet(), style);
    QVERIFY(!(dialog->windowFlags() & Qt::WindowContextHelpButtonHint));
    QCOMPARE(child<QStackedWidget>("stackedWidget")->currentIndex(), 0);
    QVERIFY(!child<QProgressBar>("progressBar")->isEnabled());
}

// --- Pairing ID and settings ---

void TestDialog::firstRun()
{
    // A registration left from earlier, with the setting absent: removed at start.
    QVERIFY(startup::apply(true, QStringLiteral("/elsewhere/velmora")));
    make();
    for (const char* box : {"disconnectBox", "startupBox", "minimizedBox"})
        QVERIFY2(!child<QCheckBox>(box)->isChecked(), box);
    QVERIFY(!startup::registered());

    const QString id = storedId();
    QVERIFY(dialog->isValidId(id));
    QCOMPARE(child<QLabel>("idLabel")->text(),
             QStringLiteral("Your ID is <span style='font: Times New Roman;'>%1</span>").arg(id));

    // The monitor's first text, through its own connection.
    QCOMPARE(child<QLabel>("gameStatusLabel")->text(), QStringLiteral("Please open Dota 2"));
    QVERIFY(!child<QPushButton>("startButton")->isHidden());

    // The tray icon is there although the window was never shown; both menu entries still open.
    QVERIFY(dialog->findChild<QSystemTrayIcon*>()->isVisible());
    QVERIFY(!dialog->isVisible());
    QVERIFY(child<QAction>("minimizeAction")->isEnabled());
    QVERIFY(child<QAction>("restoreAction")->isEnabled());
}

void TestDialog::keepsOrReplacesStoredId_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("kept");
    QTest::newRow("valid") << "KQz7t" << true;
    QTest::newRow("four") << "KQZR" << false;
    QTest::newRow("six") << "KQZRTX" << false;
    QTest::newRow("dash") << "KQ-RT" << false;
    QTest::newRow("markup") << "<b>x" << false;
}

void TestDialog::keepsOrReplacesStoredId()
{
    QFETCH(QString, stored);
    QFETCH(bool, kept);
    QSettings file(dir->filePath(QStringLiteral("Velmora/Velmora.ini")), QSettings::IniFormat);
    file.setValue(QStringLiteral("Settings/ID"), stored);
    file.sync();

    make();
    const QString id = storedId();
    QVERIFY(dialog->isValidId(id));
    QCOMPARE(id == stored, kept);
    QVERIFY(child<QLabel>("idLabel")->text().contains(QStringLiteral(">%1<").arg(id)));
}

void TestDialog::generateId()
{
    make();
    std::set<QChar> seen;
    std::set<QString> ids;
    QString last;
    for (int i = 0; i < 2000; ++i) {
        last = dialog->generateId();
        QVERIFY(dialog->isValidId(last));
        ids.insert(last);
        for (const QChar c : last)
            seen.insert(c);
    }
    // Each new ID is stored and shown.
    QCOMPARE(storedId(), last);
    QVERIFY(child<QLabel>("idLabel")->text().contains(QStringLiteral(">%1<").arg(last)));
    // 10,000 draws reach every one of the 62 characters; 916 million IDs rarely repeat in 2,000.
    QCOMPARE(seen.size(), std::size_t(62));
    QVERIFY(ids.size() >= 1995);
}

void TestDialog::isValidId_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("valid");
    QTest::newRow("upper") << "ABCDE" << true;
    QTest::newRow("mixed") << "aZ09k" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("four") << "ABCD" << false;
    QTest::newRow("six") << "ABCDEF" << false;
    QTest::newRow("space") << "ABC E" << false;
    QTest::newRow("dash") << "AB-DE" << false;
    QTest::newRow("accented") << QString::fromUtf8("ABCDÉ") << false;
    QTest::newRow("nul") << QString::fromLatin1("ABCD\0", 5) << false;
}

void TestDialog::isValidId()
{
    QFETCH(QString, id);
    QFETCH(bool, valid);
    make();
    QCOMPARE(dialog->isValidId(id), valid);
}

void TestDialog::changeIdWhileUnconnected()
{
    makeSettled();
    const QString before = storedId();
    child<QPushButton>("requestButton")->click();
    const QString after = storedId();
    QVERIFY(dialog->isValidId(after));
    QVERIFY(after != before);
    QVERIFY(child<QLabel>("idLabel")->text().contains(after));
}

// Change ID while the link waits to come back after the server went away: the reconnection says
// hello with the new ID, and the status then shows the ID the settings page shows. The server has not
// accepted the new ID yet: when it refuses it and closes the connection, the link ends as it would
// after Change ID while connected, and does not come back by itself.
void TestDialog::changeIdWhileWaitingToReconnect_data()
{
    QTest::addColumn<bool>("accepted");
    QTest::newRow("new ID accepted") << true;
    QTest::newRow("new ID refused") << false;
}

void TestDialog::changeIdWhileWaitingToReconnect()
{
    QFETCH(bool, accepted);
    RelayDouble relay;
    QVERIFY(relay.listen());
    make();
    QPushButton* connect = child<QPushButton>("connectButton");
    QPushButton* change = child<QPushButton>("requestButton");
    const QString first = storedId();
    QTRY_VERIFY(relay.received().contains(QVariantList{0, first}));
    QVERIFY(relay.send({0, 1}));
    QTRY_COMPARE(toolTip(), QStringLiteral("Velmora\nEnter %1 on your phone").arg(first));

    // The server goes away and refuses the attempts to come back, so the link keeps waiting.
    relay.stopListening();
    relay.dropConnection();
    QTRY_VERIFY(change->isEnabled() && toolTip() == QLatin1String("Velmora\nWaiting to reconnect"));
    change->click();
    const QString second = storedId();
    QVERIFY(second != first);
    QVERIFY(child<QLabel>("idLabel")->text().contains(second));

    relay.clearReceived();
    QVERIFY(relay.listen());
    QTRY_VERIFY_WITH_TIMEOUT(relay.received().contains(QVariantList{0, second}), 30000);
    QVERIFY(!relay.received().contains(QVariantList{0, first}));
    if (!accepted) {
        QVERIFY(relay.send({0, 0, QStringLiteral("ID in use")}));
        QTRY_COMPARE(statusText()->text(), QStringLiteral("ID in use"));
        relay.dropConnection();
        QTRY_COMPARE(toolTip(), QStringLiteral("Velmora\nDisconnected"));
        QCOMPARE(connect->text(), QStringLiteral("Connect"));
        QTRY_COMPARE(statusText()->text(), QStringLiteral("Press <Connect> to connect to the server"));
        return;
    }
    QVERIFY(relay.send({0, 1}));
    QTRY_COMPARE(toolTip(), QStringLiteral("Velmora\nEnter %1 on your phone").arg(second));
    QVERIFY(statusText()->text().contains(QStringLiteral(">%1<").arg(second)));

    // Ends the link before its relay goes.
    QTRY_COMPARE(connect->text(), QStringLiteral("Disconnect"));
    connect->click();
    QTRY_COMPARE(connect->text(), QStringLiteral("Connect"));
}

void TestDialog::startupBox()
{
    writeIni("[Settings]\nRunOnStartup=true\n");
    make();
    // The stored choice is applied at start, for this very executable: its native path in quotes.
    QVERIFY(child<QCheckBox>("startupBox")->isChecked());
    QVERIFY(fake->startupPresent);
    QCOMPARE(QString::fromStdU16String(fake->startupValue),
             '"' + QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) + '"');

    QCheckBox* box = child<QCheckBox>("startupBox");
    box->click();
    QVERIFY(!startup::registered());
    QSettings file(dir->filePath(QStringLiteral("Velmora/Velmora.ini")), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("Settings/RunOnStartup")).toBool(), false);
    box->click();
    QVERIFY(startup::registered());
    file.sync();
    QCOMPARE(file.value(QStringLiteral("Settings/RunOnStartup")).toBool(), true);
}

// --- Pages and sizes ---

void TestDialog::pageSizes_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QSize>("main");
    QTest::addColumn<QSize>("settings");
    QTest::newRow("96") << 96 << QSize(366, 100) << QSize(366, 146);
    QTest::newRow("110") << 110 << QSize(419, 114) << QSize(419, 167);
    QTest::newRow("120") << 120 << QSize(457, 125) << QSize(457, 182);
    QTest::newRow("144") << 144 << QSize(549, 150) << QSize(549, 219);
    QTest::newRow("168") << 168 << QSize(640, 175) << QSize(640, 255);
    QTest::newRow("no screen") << 0 << QSize(366, 100) << QSize(366, 146);
}

void TestDialog::pageSizes()
{
    QFETCH(int, dpi);
    QFETCH(QSize, main);
    QFETCH(QSize, settings);
    platform::FakeBackend fake;
    fake.dpi = dpi;
    platform::ScopedBackend scoped(fake);

    make();
    QCOMPARE(dialog->minimumSize(), main);
    QCOMPARE(dialog->maximumSize(), main);
    child<QPushButton>("settingsButton")->click();
    QCOMPARE(child<QStackedWidget>("stackedWidget")->currentIndex(), 1);
    QCOMPARE(dialog->minimumSize(), settings);
    QCOMPARE(dialog->maximumSize(), settings);
    QVERIFY(QMetaObject::invokeMethod(dialog.get(), "OnStackedWidgetChanged", Q_ARG(int, -1)));
    QCOMPARE(dialog->maximumSize(), settings);
    child<QPushButton>("backButton")->click();
    QCOMPARE(child<QStackedWidget>("stackedWidget")->currentIndex(), 0);
    QCOMPARE(dialog->maximumSize(), main);
    dialog->OnUpdating();
    QCOMPARE(child<QStackedWidget>("stackedWidget")->currentIndex(), 2);
    QCOMPARE(dialog->maximumSize(), main);
}

// --- Status texts ---

void TestDialog::statusLabel_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("tray");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("tip");
    // After the first connection was refused.
    const QString before = QStringLiteral("Press <Connect> to connect to the server");
    QTest::newRow("both") << "Paired"
                          << "Paired"
                          << "Paired"
                          << "Velmora\nPaired";
    QTest::newRow("no tray text") << "Paired"
                                  << ""
                                  << "Paired"
                                  << "Velmora\nDisconnected";
    QTest::newRow("tray text only") << ""
                                    << "Connecting" << before << "Velmora\nConnecting";
}

void TestDialog::statusLabel()
{
    QFETCH(QString, status);
    QFETCH(QString, tray);
    QFETCH(QString, label);
    QFETCH(QString, tip);
    makeSettled();
    dialog->onStatusLabelChange(status, tray);
    QCOMPARE(statusText()->text(), label);
    QCOMPARE(toolTip(), tip);
}

void TestDialog::noticeHold()
{
    makeSettled();
    dialog->onStatusLabelChange(QStringLiteral("Waiting for server"), QStringLiteral("Waiting for server"));
    dialog->delayedStatusLabelChange(QStringLiteral("Connection refused"));
    QCOMPARE(statusText()->text(), QStringLiteral("Connection refused"));
    // A regular status during the hold waits; its tray text does not.
    dialog->onStatusLabelChange(QStringLiteral("Paired"), QStringLiteral("Paired"));
    QCOMPARE(statusText()->text(), QStringLiteral("Connection refused"));
    QCOMPARE(toolTip(), QStringLiteral("Velmora\nPaired"));
    fire(noticeTimers().value(0));
    QCOMPARE(statusText()->text(), QStringLiteral("Paired"));
    // The hold is over: the next status shows at once.
    dialog->onStatusLabelChange(QStringLiteral("Waiting for server"), QString());
    QCOMPARE(statusText()->text(), QStringLiteral("Waiting for server"));
    QTRY_VERIFY(noticeTimers().isEmpty());
}

void TestDialog::twoNotices()
{
    makeSettled();
    dialog->onStatusLabelChange(QStringLiteral("Waiting for server"), QString());
    dialog->delayedStatusLabelChange(QStringLiteral("first"));
    dialog->delayedStatusLabelChange(QStringLiteral("second"));
    QCOMPARE(statusText()->text(), QStringLiteral("second"));
    const QList<QTimer*> timers = noticeTimers();
    QCOMPARE(timers.size(), 2);
    // The first timer ends the hold for both.
    fire(timers[0]);
    QCOMPARE(statusText()->text(), QStringLiteral("Waiting for server"));
    dialog->onStatusLabelChange(QStringLiteral("Paired"), QString());
    QCOMPARE(statusText()->text(), QStringLiteral("Paired"));
    fire(timers[1]);
    QCOMPARE(statusText()->text(), QStringLiteral("Paired"));
}

void TestDialog::noticeAfterEmptyStatus()
{
    makeSettled();
    dialog->onStatusLabelChange(QStringLiteral("Paired"), QString());
    dialog->onStatusLabelChange(QString(), QString());
    QCOMPARE(statusText()->text(), QStringLiteral("Paired"));
    dialog->delayedStatusLabelChange(QStringLiteral("notice"));
    fire(noticeTimers().value(0));
    QCOMPARE(statusText()->text(), QString());
}

void TestDialog::socketStates_data()
{
    QTest::addColumn<QAbstractSocket::SocketState>("state");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("tip");
    QTest::newRow("unconnected") << QAbstractSocket::UnconnectedState << true << "Connect"
                                 << "Press <Connect> to connect to the server"
                                 << "Velmora\nDisconnected";
    QTest::newRow("connecting") << QAbstractSocket::ConnectingState << false << "Connecting..."
                                << "Connecting to server..."
                                << "Velmora\nConnecting";
    QTest::newRow("connected") << QAbstractSocket::ConnectedState << true << "Disconnect"
                               << "Waiting for server"
                               << "Velmora\nWaiting for server";
    // Changes nothing: the connecting state's look stays.
    for (auto state : {QAbstractSocket::HostLookupState, QAbstractSocket::BoundState, QAbstractSocket::ListeningState,
                       QAbstractSocket::ClosingState})
        QTest::newRow(QMetaEnum::fromType<QAbstractSocket::SocketState>().valueToKey(state))
            << state << false << "Connecting..."
            << "Connecting to server..."
            << "Velmora\nConnecting";
}

void TestDialog::socketStates()
{
    QFETCH(QAbstractSocket::SocketState, state);
    QFETCH(bool, enabled);
    QFETCH(QString, caption);
    QFETCH(QString, status);
    QFETCH(QString, tip);
    makeSettled();
    dialog->onSocketStateChange(QAbstractSocket::ConnectingState);
    dialog->onSocketStateChange(state);
    QCOMPARE(child<QPushButton>("connectButton")->isEnabled(), enabled);
    QCOMPARE(child<QPushButton>("requestButton")->isEnabled(), enabled);
    QCOMPARE(child<QPushButton>("connectButton")->text(), caption);
    QCOMPARE(statusText()->text(), status);
    QCOMPARE(toolTip(), tip);
    // Back to the real socket's state.
    dialog->onSocketStateChange(QAbstractSocket::UnconnectedState);
}

void TestDialog::gameState_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("startShown");
    QTest::newRow("closed") << "Please open Dota 2" << true;
    QTest::newRow("starting") << "Dota 2 is starting" << false;
    QTest::newRow("other case") << "please open dota 2" << false;
    QTest::newRow("contains") << "Please open Dota 2 again" << false;
}

void TestDialog::gameState()
{
    QFETCH(QString, text);
    QFETCH(bool, startShown);
    make();
    QPushButton* start = child<QPushButton>("startButton");
    dialog->onGameStateChange(QStringLiteral("Dota 2 is running"));
    QVERIFY(start->isHidden());
    dialog->onGameStateChange(text);
    QCOMPARE(child<QLabel>("gameStatusLabel")->text(), text);
    QCOMPARE(!start->isHidden(), startShown);
}

// --- Tray and visibility ---

void TestDialog::trayClicks_data()
{
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::addColumn<bool>("toggles");
    QTest::newRow("click") << QSystemTrayIcon::Trigger << true;
    QTest::newRow("double click") << QSystemTrayIcon::DoubleClick << true;
    QTest::newRow("context") << QSystemTrayIcon::Context << false;
    QTest::newRow("middle") << QSystemTrayIcon::MiddleClick << false;
    QTest::newRow("unknown") << QSystemTrayIcon::Unknown << false;
}

void TestDialog::trayClicks()
{
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    QFETCH(bool, toggles);
    make();
    QSystemTrayIcon* tray = dialog->findChild<QSystemTrayIcon*>();
    dialog->show();
    emit tray->activated(reason);
    QCOMPARE(dialog->isVisible(), !toggles);
    emit tray->activated(reason);
    QVERIFY(dialog->isVisible());
}

void TestDialog::trayMenu()
{
    make();
    QSystemTrayIcon* tray = dialog->findChild<QSystemTrayIcon*>();
    QMenu* menu = tray->contextMenu();
    QVERIFY(menu);
    QStringList entries;
    for (QAction* action : menu->actions())
        entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(entries, (QStringList{"Mi&nimize", "&Restore", "-", "&Exit"}));
    QVERIFY(!tray->icon().isNull());

    QAction* minimize = child<QAction>("minimizeAction");
    QAction* restore = child<QAction>("restoreAction");
    dialog->show();
    QVERIFY(minimize->isEnabled());
    QVERIFY(!restore->isEnabled());
    minimize->trigger();
    QVERIFY(!dialog->isVisible());
    QVERIFY(!minimize->isEnabled());
    QVERIFY(restore->isEnabled());
    restore->trigger();
    QVERIFY(dialog->isVisible());
    QVERIFY(minimize->isEnabled());
    QVERIFY(!restore->isEnabled());
}

void TestDialog::startMinimized_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("minimized");
    QTest::newRow("on") << QByteArray("[Settings]\nStartAsMinimized=true\n") << true;
    QTest::newRow("off") << QByteArray("[Settings]\nStartAsMinimized=false\n") << false;
    QTest::newRow("absent") << QByteArray() << false;
}

// The offscreen platform has no tray: the window must be shown at start whatever the setting, or
// the program could be neither reached nor closed. (With a tray: tst_dialog_x11.)
void TestDialog::startMinimized()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, minimized);
    writeIni(ini);
    make();
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    QCOMPARE(child<QCheckBox>("minimizedBox")->isChecked(), minimized);
    QCOMPARE(dialog->startMinimized(), false);
    // Both stay open until the window is shown.
    QVERIFY(child<QAction>("minimizeAction")->isEnabled());
    QVERIFY(child<QAction>("restoreAction")->isEnabled());
}

void TestDialog::exitEndsTheLoop()
{
    make();
    dialog->hide();
    // A watchdog, should Exit not end the loop.
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(1); });
    QTimer::singleShot(0, dialog.get(), [this] { child<QAction>("quitAction")->trigger(); });
    QCOMPARE(QCoreApplication::exec(), 0);
}

// --- Buttons that act outside the program ---

void TestDialog::feedbackPage()
{
    UrlSink sink;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &sink, "open");
    make();
    child<QPushButton>("feedbackButton")->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QCOMPARE(sink.opened.size(), 1);
    QCOMPARE(sink.opened[0], QUrl(QStringLiteral("https://127.0.0.1/feedback")));
}

QString TestDialog::standInSteam()
{
    const QString bin = dir->filePath(QStringLiteral("bin"));
    const QString log = dir->filePath(QStringLiteral("steam.log"));
    [&] {
        QVERIFY(QDir().mkpath(bin));
        QFile script(bin + QStringLiteral("/steam"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\n").arg(log).toUtf8());
        script.close();
        QVERIFY(QFile::setPermissions(script.fileName(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }();
    // Where the Steam client says it is.
    fake->steamPath = (bin + QStringLiteral("/steam")).toStdU16String();
    return log;
}

void TestDialog::startButton()
{
    const QString log = standInSteam();
    make();
    child<QPushButton>("startButton")->click();
    COMPARE_RECORD(log, QList<QByteArray>{"\"-applaunch 570\""}, 10000);
}

void TestDialog::pairingWithRelay()
{
    RelayDouble relay;
    QVERIFY(relay.listen());
    make();
    QPushButton* connect = child<QPushButton>("connectButton");
    const QString first = storedId();
    QTRY_COMPARE(connect->text(), QStringLiteral("Disconnect"));
    QCOMPARE(statusText()->text(), QStringLiteral("Waiting for server"));
    QCOMPARE(toolTip(), QStringLiteral("Velmora\nWaiting for server"));
    QTRY_VERIFY2(relay.received().contains(QVariantList{0, first}), qPrintable([&] {
                     QString text;
                     QDebug(&text) << relay.received() << first;
                     return text;
                 }()));

    // Change ID while connected: a new connection with the new ID.
    child<QPushButton>("requestButton")->click();
    const QString second = storedId();
    QVERIFY(second != first);
    QTRY_VERIFY(relay.received().contains(QVariantList{0, second}));
    QTRY_COMPARE(connect->text(), QStringLiteral("Disconnect"));

    // Connect while connected disconnects; the link is not active, so it stays down.
    connect->click();
    QTRY_COMPARE(connect->text(), QStringLiteral("Connect"));
    QCOMPARE(statusText()->text(), QStringLiteral("Press <Connect> to connect to the server"));
    QCOMPARE(toolTip(), QStringLiteral("Velmora\nDisconnected"));
    relay.clearReceived();
    connect->click();
    QTRY_VERIFY(relay.received().contains(QVariantList{0, second}));
    QTRY_COMPARE(connect->text(), QStringLiteral("Disconnect"));

    // The window's own disconnectFromServer reaches the link (nothing in the program emits it).
    QSignalSpy gone(&relay, &RelayDouble::clientDisconnected);
    emit dialog->disconnectFromServer();
    QTRY_COMPARE(connect->text(), QStringLiteral("Connect"));
    QCOMPARE(statusText()->text(), QStringLiteral("Press <Connect> to connect to the server"));
    QTRY_VERIFY(!gone.isEmpty());
}

void TestDialog::remoteLoop()
{
    // The phone's commands reach the automation, and the monitor's reports reach the server.
    RelayDouble relay;
    QVERIFY(relay.listen());
    const QString log = standInSteam();
    make();
    QPushButton* connect = child<QPushButton>("connectButton");
    QTRY_COMPARE(connect->text(), QStringLiteral("Disconnect"));

    QVERIFY(relay.send({0, 1})); // the ID is accepted
    QVERIFY(relay.send({1}));    // a phone pairs
    QTRY_COMPARE(toolTip(), QStringLiteral("Velmora\nConnected to mobile app"));
    QVERIFY(statusText()->text().startsWith(QStringLiteral("Connected to mobile app with ID")));

    // Start the game: Steam is asked, and the monitor gives the game the time a start takes. Then the
    // phone stops the queue of a game that is not there: after the monitor's three seconds the server
    // hears that this step failed, and not that the start did.
    relay.clearReceived();
    QVERIFY(relay.send({103}));
    COMPARE_RECORD(log, QList<QByteArray>{"\"-applaunch 570\""}, 10000);
    QVERIFY(relay.send({101, 2}));
    auto failedStep = [&](const QString& name) {
        for (const QVariantList& items : relay.received()) {
            if (items.value(0) == QVariant(322) && items.contains(QVariant(name)))
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(failedStep(QStringLiteral("QueueState")), 8000);
    QVERIFY(!failedStep(QStringLiteral("ProcessState")));

    // The server goes away while the link is active: the window waits for the link to come back.
    relay.dropConnection();
    QTRY_COMPARE(statusText()->text(), QStringLiteral("Waiting to reconnect"));
    QCOMPARE(toolTip(), QStringLiteral("Velmora\nWaiting to reconnect"));
    QTRY_COMPARE_WITH_TIMEOUT(connect->text(), QStringLiteral("Disconnect"), 10000);
}

void TestDialog::updateCheckAtStart()
{
    // No update server: the check fails, says so, and the program goes on.
    make();
    QTRY_COMPARE(boxes, QStringList{QStringLiteral("Unable to check version number.")});
    QVERIFY(exits.isEmpty());
    QCOMPARE(child<QStackedWidget>("stackedWidget")->currentIndex(), 0);
}

void TestDialog::updatePage()
{
    HttpsDouble server;
    QVERIFY(server.start(quint16(Updater::manifestUrl().port())));
    HttpsDouble::Response manifest;
    manifest.body =
        QStringLiteral("{\"version\": \"0.0.0.16\", \"message\": \"New\", \"repository\": \"%1/Velmora.z\"}")
            .arg(server.baseUrl())
            .toUtf8();
    server.serve(Updater::manifestUrl().path().toUtf8(), manifest);
    // A download that is not an executable at all.
    HttpsDouble::Response download;
    download.body = QByteArray(4000, 'x');
    server.serve("/Velmora.z", download);

    make();
    auto* pages = child<QStackedWidget>("stackedWidget");
    QSignalSpy shown(pages, &QStackedWidget::currentChanged);
    // Asked, answered OK: the update page with the download's text and progress; then the error
    // box, and the main page again, since nothing more will happen on the update page.
    const QStringList expected = {QStringLiteral("Desktop client is out of date."),
                                  QStringLiteral("Unable to check version number.")};
    (void)QTest::qWaitFor([&] { return boxes.contains(expected.last()); });
    QVERIFY2(boxes == expected, qPrintable(QStringLiteral("boxes: ") + boxes.join(QStringLiteral(" | "))));
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown[0][0].toInt(), 2);
    QCOMPARE(shown[1][0].toInt(), 0);
    QCOMPARE(pages->currentIndex(), 0);
    QCOMPARE(dialog->maximumSize(), QSize(366, 100));
    QCOMPARE(child<QLabel>("updateLabel")->text(), QStringLiteral("Downloading latest version..."));
    QCOMPARE(child<QProgressBar>("progressBar")->value(), 100);
    QVERIFY(exits.isEmpty());
    // The program goes on: its buttons are there to use.
    child<QPushButton>("settingsButton")->click();
    QCOMPARE(pages->currentIndex(), 1);
}

int main(int argc, char* argv[])
{
    // Keep the real user's configuration out of reach, and run without a display.
    PrivateHome home;
    if (!home.isValid())
        return 1;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TestDialog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dialog.moc"
