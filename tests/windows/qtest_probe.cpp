// A Qt test whose run ends the way the environment variable PROBE says, for the runner of the Windows
// tests: "passes", "someSkipped" (one function skipped), "failed", "empty" (main returns at once),
// "skipped" (initTestCase skips everything) and "cut" (the program exits in its second function).

#include <QtTest>

#include <cstdlib>

namespace {

QByteArray mode()
{
    return qgetenv("PROBE");
}

} // namespace

class Probe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (mode() == "skipped")
            QSKIP("skipped as a whole");
    }
    void first_data()
    {
        QTest::addColumn<int>("n");
        QTest::newRow("one") << 1;
        QTest::newRow("two") << 2;
    }
    void first()
    {
        QFETCH(int, n);
        QVERIFY(n > 0);
    }
    void second()
    {
        if (mode() == "cut")
            std::exit(0);
        if (mode() == "failed")
            QFAIL("planted failure");
    }
    void third()
    {
        if (mode() == "someSkipped")
            QSKIP("skipped alone");
    }
};

int main(int argc, char* argv[])
{
    if (mode() == "empty")
        return 0;
    QCoreApplication app(argc, argv);
    Probe probe;
    return QTest::qExec(&probe, argc, argv);
}

#include "qtest_probe.moc"
