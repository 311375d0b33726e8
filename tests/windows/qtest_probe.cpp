// A Qt test whose run ends the way the environment variable PROBE says, for the runner of the Windows
// tests: "passes", "someSkipped" (one function skipped), "failed", "blacklisted" (fails as "failed" does,
// run where a BLACKLIST file names that function), "empty" (main returns at once), "skipped" (initTestCase
// skips everything), "cut" (the program exits in its second function), "crashedAtEnd" (an access violation
// once the whole log is written) and "twice" (two whole runs in one log).

#include <QtTest>

#include <cstdlib>

namespace {

QByteArray mode()
{
    return qgetenv("PROBE");
}

// Caught by Qt's own handler, which reports it instead of wine and ends the program with the exception's
// code.
void crash()
{
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

// The file of "-o FILE,FORMAT".
QString logFile(const QStringList& arguments)
{
    const int at = arguments.indexOf(QStringLiteral("-o"));
    if (at < 0 || at + 1 >= arguments.size())
        return {};
    const QString given = arguments.at(at + 1);
    return given.left(given.lastIndexOf(QLatin1Char(',')));
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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
    // A row named like a Windows path that holds a \c (Z:\work\ci), as a checkout's path may: dash's echo ends
    // there, which must hide from the runner neither the verdict that follows in the output nor the row's name.
    void second_data()
    {
        QTest::addColumn<int>("unused");
        QTest::newRow("Z:\\work\\ci") << 0;
    }
    void second()
    {
        if (mode() == "cut")
            std::exit(0);
        if (mode() == "failed" || mode() == "blacklisted")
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
    if (mode() == "twice") {
        // Each run writes its log anew: the second one's is appended to the first one's by hand.
        const QString log = logFile(app.arguments());
        const int first = QTest::qExec(&probe, argc, argv);
        const QByteArray once = contentOf(log);
        const int second = QTest::qExec(&probe, argc, argv);
        const QByteArray again = contentOf(log);
        QFile file(log);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        file.write(once + again);
        return first + second;
    }
    const int failures = QTest::qExec(&probe, argc, argv);
    if (mode() == "crashedAtEnd")
        crash();
    return failures;
}

#include "qtest_probe.moc"
