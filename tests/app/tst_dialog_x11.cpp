#include "privatehome.h"
#include "dialog.h"
#include "updater.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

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

private:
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
    dialog = std::make_unique<Dialog>();
}

void TestDialogX11::cleanup()
{
    // Let the first connection attempt end before the window goes (its link stays).
    QPushButton* connect = dialog->findChild<QPushButton*>(QStringLiteral("connectButton"));
    QTRY_VERIFY(connect->isEnabled());
    dialog.reset();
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
    QSystemTrayIcon* tray = dialog->findChild<QSystemTrayIcon*>();
    dialog->move(300, 200);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    const QPoint place = dialog->pos();

    emit tray->activated(QSystemTrayIcon::Trigger);
    QTRY_VERIFY(!dialog->isVisible());
    emit tray->activated(QSystemTrayIcon::Trigger);
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QTRY_COMPARE(dialog->pos(), place);
    QCOMPARE(dialog->size(), QSize(366, 100));
}

void TestDialogX11::endsWithItsWindowOnly()
{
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
