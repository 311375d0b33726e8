#include "privatehome.h"
#include "settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void absentKeys();
    void storedValues();
    void clickWritesOnlyItsKey_data();
    void clickWritesOnlyItsKey();
    void setValueWritesThrough();
    void boundKeysComeFromCache();

private:
    QString iniPath() const { return dir->filePath(QStringLiteral("Velmora/Velmora.ini")); }
    void writeIni(const QByteArray& text);
    // The file as another run would see it.
    QSettings* reader() { return new QSettings(iniPath(), QSettings::IniFormat); }

    std::unique_ptr<QTemporaryDir> dir;
};

namespace {
const QString Org = QStringLiteral("Velmora");
const QString Group = QStringLiteral("Settings");
const QStringList BoxKeys = {QStringLiteral("DisconnectOnGameClose"), QStringLiteral("RunOnStartup"),
                             QStringLiteral("StartAsMinimized")};
} // namespace

// Every test gets a file of its own, so that no state carries over through
// the toolkit's per-process cache of settings files.
void TestSettings::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir->path());
    QSettings probe(QSettings::IniFormat, QSettings::UserScope, Org, Org);
    QCOMPARE(probe.fileName(), iniPath());
}

void TestSettings::writeIni(const QByteArray& text)
{
    QVERIFY(QDir().mkpath(QFileInfo(iniPath()).path()));
    QFile file(iniPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

void TestSettings::absentKeys()
{
    {
        Settings settings(Org, Org, Group);
        QCheckBox boxes[3];
        for (int i = 0; i < 3; ++i) {
            boxes[i].setChecked(true);
            const QVariant v = settings.bind(BoxKeys[i], &boxes[i]);
            QVERIFY(!v.isValid());
            QVERIFY(!boxes[i].isChecked());
            QVERIFY(!settings.value(BoxKeys[i]).isValid());
        }
        const QVariant id = settings.bind(QStringLiteral("ID"), nullptr);
        QVERIFY(!id.isValid());
        QVERIFY(id.toString().isEmpty());
        QVERIFY(!settings.value(QStringLiteral("Unbound")).isValid());
    }
    // Reading and binding write nothing.
    QVERIFY(!QFile::exists(iniPath()));
}

void TestSettings::storedValues()
{
    writeIni("[Settings]\nDisconnectOnGameClose=true\nStartAsMinimized=false\nID=KQZRT\n");
    Settings settings(Org, Org, Group);
    QCheckBox disconnect, startup, minimized;
    minimized.setChecked(true);
    QVERIFY(settings.bind(BoxKeys[0], &disconnect).toBool());
    QVERIFY(!settings.bind(BoxKeys[1], &startup).isValid());
    QVERIFY(!settings.bind(BoxKeys[2], &minimized).toBool());
    QCOMPARE(settings.bind(QStringLiteral("ID"), nullptr).toString(), QStringLiteral("KQZRT"));
    QVERIFY(disconnect.isChecked());
    QVERIFY(!startup.isChecked());
    QVERIFY(!minimized.isChecked());
}

void TestSettings::clickWritesOnlyItsKey_data()
{
    QTest::addColumn<int>("box");
    for (int i = 0; i < 3; ++i)
        QTest::newRow(qPrintable(BoxKeys[i])) << i;
}

void TestSettings::clickWritesOnlyItsKey()
{
    QFETCH(int, box);

    writeIni("[Settings]\nID=KQZRT\n");
    {
        Settings settings(Org, Org, Group);
        QCheckBox boxes[3];
        for (int i = 0; i < 3; ++i)
            settings.bind(BoxKeys[i], &boxes[i]);
        settings.bind(QStringLiteral("ID"), nullptr);

        boxes[box].click();
        QVERIFY(boxes[box].isChecked());
        QCOMPARE(settings.value(BoxKeys[box]), QVariant(true));
        QCOMPARE(settings.value(BoxKeys[box]).userType(), int(QMetaType::Bool));

        // Written at once: the file holds it while the program still runs.
        std::unique_ptr<QSettings> now(reader());
        QCOMPARE(now->value(Group + QLatin1Char('/') + BoxKeys[box]).toString(), QStringLiteral("true"));

        boxes[box].click();
        QCOMPARE(settings.value(BoxKeys[box]), QVariant(false));
    }
    std::unique_ptr<QSettings> file(reader());
    QCOMPARE(file->childGroups(), QStringList{Group});
    QVERIFY(file->childKeys().isEmpty());
    file->beginGroup(Group);
    QStringList expected{BoxKeys[box], QStringLiteral("ID")};
    expected.sort();
    QStringList keys = file->childKeys();
    keys.sort();
    QCOMPARE(keys, expected);
    QCOMPARE(file->value(BoxKeys[box]).toString(), QStringLiteral("false"));
    QCOMPARE(file->value(QStringLiteral("ID")).toString(), QStringLiteral("KQZRT"));
}

void TestSettings::setValueWritesThrough()
{
    {
        Settings settings(Org, Org, Group);
        settings.setValue(QStringLiteral("ID"), QStringLiteral("PLMNB"));
        QCOMPARE(settings.value(QStringLiteral("ID")).toString(), QStringLiteral("PLMNB"));
        std::unique_ptr<QSettings> now(reader());
        QCOMPARE(now->value(QStringLiteral("Settings/ID")).toString(), QStringLiteral("PLMNB"));
    }
    // The next run reads it back.
    Settings next(Org, Org, Group);
    QCOMPARE(next.bind(QStringLiteral("ID"), nullptr).toString(), QStringLiteral("PLMNB"));
}

void TestSettings::boundKeysComeFromCache()
{
    writeIni("[Settings]\nID=KQZRT\n");
    Settings settings(Org, Org, Group);
    QCheckBox box;
    settings.bind(QStringLiteral("ID"), nullptr);
    settings.bind(BoxKeys[0], &box);

    // Someone edits the file while the program runs.
    {
        std::unique_ptr<QSettings> other(reader());
        other->setValue(QStringLiteral("Settings/ID"), QStringLiteral("XXXXX"));
        other->setValue(QStringLiteral("Settings/") + BoxKeys[0], true);
        other->setValue(QStringLiteral("Settings/Unbound"), 5);
        other->sync();
    }
    QCOMPARE(settings.value(QStringLiteral("ID")).toString(), QStringLiteral("KQZRT"));
    QVERIFY(!settings.value(BoxKeys[0]).isValid()); // absent at start, and stays so
    QCOMPARE(settings.value(QStringLiteral("Unbound")).toInt(), 5);
}

int main(int argc, char** argv)
{
    // Keep the real user's configuration out of reach even if a path were missed,
    // and run the check boxes without a display.
    PrivateHome home;
    if (!home.isValid())
        return 1;
    // The minimal platform needs no display and, unlike offscreen, leaks nothing
    // that the sanitizer build would report.
    qputenv("QT_QPA_PLATFORM", "minimal");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestSettings test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings.moc"
