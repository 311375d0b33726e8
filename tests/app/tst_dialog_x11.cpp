#include "dialog.h"
#include "privatehome.h"
#include "updater.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "trayhost.h"

// The main window on a real X server: how it looks, and that it comes back where it was.
class TestDialogX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void drawnWithItsStyle();
    void trayKeepsPlace();
    void endsWithItsWindowOnly();
    void startsInTheTrayOnlyWithATray();
    void startsShownWithATray_data();
    void startsShownWithATray();

private:
    void make();
    QImage screenshot();
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Dialog> dialog;
};

void TestDialogX11::initTestCase()
{
    // No update server here: its error box is answered at once instead of waiting on the screen.
    Updater::setHooks({[](QMessageBox&) { return int(QMessageBox::Ok); }, [](int) {}});
}

void TestDialogX11::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir->path());
}

void TestDialogX11::make()
{
    dialog = std::make_unique<Dialog>();
}

void TestDialogX11::cleanup()
{
    // The window goes whatever the check below finds.
    const auto release = qScopeGuard([this] { dialog.reset(); });
    // Let the first connection attempt end before the window goes (its link stays).
    if (dialog)
        QTRY_VERIFY(dialog->findChild<QPushButton*>(QStringLiteral("connectButton"))->isEnabled());
}

QImage TestDialogX11::screenshot()
{
    // What the X server shows, not what the widget would paint.
    const QRect frame = dialog->geometry();
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

namespace {

int countPixels(const QImage& image, QRgb colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            n += (line[x] & 0xFFFFFF) == (colour & 0xFFFFFF);
    }
    return n;
}

} // namespace

void TestDialogX11::drawnWithItsStyle()
{
    make();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    // Xvfb has no Xft.dpi: 96, scale 1.
    QCOMPARE(dialog->size(), QSize(366, 100));
    QImage shot;
    // Green buttons on the light grey window.
    QTRY_VERIFY((shot = screenshot(), countPixels(shot, qRgb(0x8d, 0xc6, 0x3f)) > 500));
    QVERIFY(countPixels(shot, qRgb(240, 240, 240)) > 5000);

    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("settingsButton")), Qt::LeftButton);
    QCOMPARE(dialog->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->currentIndex(), 1);
    QTRY_COMPARE(dialog->size(), QSize(366, 146));
}

void TestDialogX11::trayKeepsPlace()
{
    make();
    QSystemTrayIcon* tray = dialog->findChild<QSystemTrayIcon*>();
    dialog->move(300, 200);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    const QPoint place = dialog->pos();

    emit tray->activated(QSystemTrayIcon::Trigger);
    QTRY_VERIFY(!dialog->isVisible());
    // Where a hidden window shows up again is the window system's choice (a window manager places
    // a window that is mapped anew); here it would be the top-left corner. The window puts itself
    // back where it was.
    dialog->move(0, 0);
    emit tray->activated(QSystemTrayIcon::Trigger);
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QTRY_COMPARE(dialog->pos(), place);
    QCOMPARE(dialog->size(), QSize(366, 100));
}

void TestDialogX11::endsWithItsWindowOnly()
{
    make();
    endProgramWithWindow(dialog.get());
    // A watchdog, should the loop not end.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(2); });

    // In the tray, a box comes and goes: the program keeps running.
    QVERIFY(!dialog->isVisible());
    bool boxDone = false;
    QTimer::singleShot(0, [&] {
        QMessageBox box;
        box.setText(QStringLiteral("Unable to check version number."));
        box.setStandardButtons(QMessageBox::Ok);
        QTimer::singleShot(200, &box, [&box] { box.button(QMessageBox::Ok)->click(); });
        box.exec();
        boxDone = true;
        QTimer::singleShot(500, [] { QCoreApplication::exit(7); });
    });
    watchdog.start(10000);
    QCOMPARE(QCoreApplication::exec(), 7);
    QVERIFY(boxDone);

    // Hidden through the tray, then closed: only the close ends it.
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QTimer::singleShot(0, [this] {
        emit dialog->findChild<QSystemTrayIcon*>()->activated(QSystemTrayIcon::Trigger);
        QTimer::singleShot(300, [this] {
            QVERIFY(!dialog->isVisible());
            dialog->show();
            QTimer::singleShot(300, [this] { dialog->close(); });
        });
    });
    watchdog.start(10000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!dialog->isVisible());
}

// "Start minimized" hides the window only where a tray icon can bring it back; Xvfb alone has no
// tray host.
void TestDialogX11::startsInTheTrayOnlyWithATray()
{
    QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("Velmora"))));
    QFile ini(dir->filePath(QStringLiteral("Velmora/Velmora.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Settings]\nStartAsMinimized=true\n");
    ini.close();

    // No tray: the window comes up, as main shows it, and closing it is the way out.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    make();
    QVERIFY(dialog->findChild<QCheckBox*>(QStringLiteral("minimizedBox"))->isChecked());
    if (!dialog->startMinimized())
        dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QVERIFY(dialog->findChild<QAction*>(QStringLiteral("minimizeAction"))->isEnabled());
    QVERIFY(!dialog->findChild<QAction*>(QStringLiteral("restoreAction"))->isEnabled());
    dialog.reset();

    // With a tray host the window starts hidden, and the tray menu can bring it back.
    {
        TrayHost host;
        QVERIFY(host.isValid());
        QTRY_VERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        make();
        if (!dialog->startMinimized())
            dialog->show();
        QVERIFY(!dialog->isVisible());
        QVERIFY(!dialog->findChild<QAction*>(QStringLiteral("minimizeAction"))->isEnabled());
        QAction* restore = dialog->findChild<QAction*>(QStringLiteral("restoreAction"));
        QVERIFY(restore->isEnabled());
        restore->trigger();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    }
    QTRY_VERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
}

void TestDialogX11::startsShownWithATray_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::newRow("off") << QByteArray("[Settings]\nStartAsMinimized=false\n");
    QTest::newRow("absent") << QByteArray();
}

// Without "Start minimized" the window comes up at start, tray or no tray.
void TestDialogX11::startsShownWithATray()
{
    QFETCH(QByteArray, ini);
    QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("Velmora"))));
    QFile file(dir->filePath(QStringLiteral("Velmora/Velmora.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ini);
    file.close();

    {
        TrayHost host;
        QVERIFY(host.isValid());
        QTRY_VERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        make();
        QVERIFY(!dialog->findChild<QCheckBox*>(QStringLiteral("minimizedBox"))->isChecked());
        if (!dialog->startMinimized())
            dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        QVERIFY(dialog->findChild<QAction*>(QStringLiteral("minimizeAction"))->isEnabled());
        QVERIFY(!dialog->findChild<QAction*>(QStringLiteral("restoreAction"))->isEnabled());
        dialog.reset();
    }
    QTRY_VERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
}

int main(int argc, char* argv[])
{
    PrivateHome home;
    if (!home.isValid())
        return 1;
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestDialogX11 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dialog_x11.moc"
