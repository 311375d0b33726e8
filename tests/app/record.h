// A record that another process writes for a test (how a program was started, a stand-in's log), read
// once it is whole. That it exists says little: a writer may still be adding its lines, and on Windows
// a file that a rename has just moved into place is held for a moment by the renaming process, whose
// handle has delete access, while Qt opens files without delete sharing: the open fails.
#pragma once

#include <QFile>
#include <QList>
#include <QString>
#include <QTest>

struct Record
{
    QList<QByteArray> lines; // without their newlines; an unfinished last line is kept as it is
    QString failure;         // why the record was not whole in time; empty when it was
};

// Waits up to `timeout` ms until `path` opens and holds at least `count` lines, each ended by a newline.
inline Record awaitRecord(const QString& path, int count, int timeout)
{
    QByteArray content;
    QString why;
    const bool whole = QTest::qWaitFor(
        [&] {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                why = file.exists() ? QStringLiteral("its last open failed: ") + file.errorString()
                                    : QStringLiteral("it does not exist");
                return false;
            }
            content = file.readAll();
            why = QStringLiteral("it held %1 whole line(s)").arg(content.count('\n'));
            return content.count('\n') >= count;
        },
        timeout);
    Record record;
    record.lines = content.split('\n');
    if (record.lines.last().isEmpty())
        record.lines.removeLast();
    if (!whole)
        record.failure = QStringLiteral("%1 did not hold %2 whole line(s) within %3 ms: %4; last read: \"%5\"")
                             .arg(path)
                             .arg(count)
                             .arg(timeout)
                             .arg(why, QString::fromUtf8(content));
    return record;
}

// Fails the calling test unless `path` reads whole within `timeout` ms and then holds exactly the lines
// `expected`.
#define COMPARE_RECORD(path, expected, timeout)                                                                        \
    do {                                                                                                               \
        const QList<QByteArray> expectedLines = (expected);                                                            \
        const Record record = awaitRecord((path), expectedLines.size(), (timeout));                                    \
        QVERIFY2(record.failure.isEmpty(), qPrintable(record.failure));                                                \
        QCOMPARE(record.lines, expectedLines);                                                                         \
    } while (false)
