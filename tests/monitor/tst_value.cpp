#include "value.h"

#include <QMetaMethod>
#include <QSignalSpy>
#include <QtTest>

class TestValue : public QObject
{
    Q_OBJECT

private slots:
    void fresh();
    void metaObject();
    void difference_data();
    void difference();
    void changeTracksPrevious();
    void receiversSeeFinalState();
    void setValueAnnouncesIndex();
    void resetIsSilent();
    void copyHasNoNameAndNoConnections();
    void assignment_data();
    void assignment();
};

namespace {
const QVariant Placeholder(-1);

bool sameContent(const QVariant& a, const QVariant& b)
{
    return a.userType() == b.userType() && a == b;
}
} // namespace

void TestValue::fresh()
{
    Value v;
    QCOMPARE(v.parent(), nullptr);
    QVERIFY(v.name().isEmpty());
    QCOMPARE(v.index, 0);
    QCOMPARE(v.seen, false);
    QVERIFY(sameContent(v.value(), Placeholder));
    QVERIFY(sameContent(v.previous(), Placeholder));
}

void TestValue::metaObject()
{
    const QMetaObject& mo = Value::staticMetaObject;
    QCOMPARE(mo.className(), "Value");
    QCOMPARE(mo.superClass(), &QObject::staticMetaObject);
    QCOMPARE(mo.methodCount() - mo.methodOffset(), 2);
    QCOMPARE(mo.method(mo.methodOffset()).methodSignature(), QByteArray("valueChanged(QVariant,int)"));
    QCOMPARE(mo.method(mo.methodOffset() + 1).methodSignature(), QByteArray("valChanged(Value&)"));
    QCOMPARE(mo.method(mo.methodOffset()).methodType(), QMetaMethod::Signal);
    QCOMPARE(mo.method(mo.methodOffset() + 1).methodType(), QMetaMethod::Signal);
    QCOMPARE(mo.propertyCount() - mo.propertyOffset(), 1);
    const QMetaProperty p = mo.property(mo.propertyOffset());
    QCOMPARE(p.name(), "value");
    QCOMPARE(p.userType(), int(QMetaType::QVariant));
    QVERIFY(p.isWritable());
    QCOMPARE(p.notifySignal().methodSignature(), QByteArray("valueChanged(QVariant,int)"));
    QCOMPARE(mo.enumeratorCount() - mo.enumeratorOffset(), 0);
    QCOMPARE(mo.classInfoCount() - mo.classInfoOffset(), 0);
}

// One table for both setters: they decide "differs" by the same rule.
void TestValue::difference_data()
{
    QTest::addColumn<QVariant>("start"); // invalid: a fresh Value
    QTest::addColumn<QVariant>("next");
    QTest::addColumn<bool>("differs");

    const QVariant fresh;
    QTest::newRow("fresh, placeholder itself") << fresh << QVariant(-1) << false;
    QTest::newRow("fresh, int 0") << fresh << QVariant(0) << true;
    QTest::newRow("fresh, int 1") << fresh << QVariant(1) << true;
    QTest::newRow("fresh, bool false") << fresh << QVariant(false) << true;
    QTest::newRow("fresh, bool true") << fresh << QVariant(true) << true;
    QTest::newRow("fresh, text") << fresh << QVariant(QStringLiteral("Axe")) << true;
    QTest::newRow("fresh, empty text") << fresh << QVariant(QString()) << true;
    QTest::newRow("fresh, text reading -1") << fresh << QVariant(QStringLiteral("-1")) << false;
    QTest::newRow("int 1 to bool true") << QVariant(1) << QVariant(true) << false;
    QTest::newRow("int 0 to bool false") << QVariant(0) << QVariant(false) << false;
    QTest::newRow("bool true to int 1") << QVariant(true) << QVariant(1) << false;
    QTest::newRow("bool false to int 0") << QVariant(false) << QVariant(0) << false;
    QTest::newRow("bool true to int 0") << QVariant(true) << QVariant(0) << true;
    QTest::newRow("bool true to bool false") << QVariant(true) << QVariant(false) << true;
    QTest::newRow("int 2 to bool true") << QVariant(2) << QVariant(true) << true;
    QTest::newRow("int equal") << QVariant(5) << QVariant(5) << false;
    QTest::newRow("int differs") << QVariant(5) << QVariant(6) << true;
    QTest::newRow("int back to placeholder") << QVariant(3) << QVariant(-1) << true;
    QTest::newRow("text equal") << QVariant(QStringLiteral("Io")) << QVariant(QStringLiteral("Io")) << false;
    QTest::newRow("text differs in case") << QVariant(QStringLiteral("Io")) << QVariant(QStringLiteral("io")) << true;
    QTest::newRow("text to null") << QVariant(QStringLiteral("Axe")) << QVariant(QStringLiteral("null")) << true;
}

void TestValue::difference()
{
    QFETCH(QVariant, start);
    QFETCH(QVariant, next);
    QFETCH(bool, differs);

    // The tracking setter.
    Value named;
    if (start.isValid())
        named.change(start);
    const bool seenBefore = named.seen;
    const QVariant previousBefore = named.previous();
    QSignalSpy tracked(&named, &Value::valChanged);
    named.change(next);
    QCOMPARE(tracked.count(), differs ? 1 : 0);
    if (differs) {
        QVERIFY(sameContent(named.value(), next));
        QVERIFY(named.seen);
        QVERIFY(sameContent(named.previous(), start.isValid() ? start : Placeholder));
    } else {
        QVERIFY(sameContent(named.value(), start.isValid() ? start : Placeholder));
        QCOMPARE(named.seen, seenBefore);
        QVERIFY(sameContent(named.previous(), previousBefore));
    }

    // The plain setter.
    Value indexed;
    if (start.isValid())
        indexed.setValue(start);
    QSignalSpy plain(&indexed, &Value::valueChanged);
    indexed.setValue(next);
    QCOMPARE(plain.count(), differs ? 1 : 0);
    QVERIFY(sameContent(indexed.value(), differs ? next : (start.isValid() ? start : Placeholder)));
    QVERIFY(sameContent(indexed.previous(), Placeholder));
    QVERIFY(!indexed.seen);
}

void TestValue::changeTracksPrevious()
{
    Value v;
    v.change(2);
    QVERIFY(sameContent(v.previous(), Placeholder));
    v.change(3);
    QVERIFY(sameContent(v.previous(), QVariant(2)));
    v.change(3); // no change: previous stays
    QVERIFY(sameContent(v.previous(), QVariant(2)));
    v.change(QStringLiteral("x"));
    QVERIFY(sameContent(v.previous(), QVariant(3)));
    QVERIFY(sameContent(v.value(), QVariant(QStringLiteral("x"))));
}

void TestValue::receiversSeeFinalState()
{
    Value v;
    v.setName(QStringLiteral("QueueState"));
    v.change(1);
    QString name;
    QVariant value, previous;
    Value* sender = nullptr;
    connect(&v, &Value::valChanged, this, [&](Value& val) {
        sender = &val;
        name = val.name();
        value = val.value();
        previous = val.previous();
    });
    v.change(2);
    QCOMPARE(sender, &v);
    QCOMPARE(name, QStringLiteral("QueueState"));
    QVERIFY(sameContent(value, QVariant(2)));
    QVERIFY(sameContent(previous, QVariant(1)));
}

void TestValue::setValueAnnouncesIndex()
{
    Value v;
    v.setIndex(7);
    QSignalSpy spy(&v, &Value::valueChanged);
    v.setValue(QStringLiteral("Lina"));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<QVariant>(), QVariant(QStringLiteral("Lina")));
    QCOMPARE(spy.at(0).at(1).toInt(), 7);
    QVERIFY(sameContent(v.previous(), Placeholder));
    QVERIFY(!v.seen);
}

void TestValue::resetIsSilent()
{
    Value v;
    v.setName(QStringLiteral("PickTimer"));
    v.setIndex(4);
    v.change(30);
    v.change(29);
    QSignalSpy tracked(&v, &Value::valChanged);
    QSignalSpy plain(&v, &Value::valueChanged);
    v.reset();
    QCOMPARE(tracked.count(), 0);
    QCOMPARE(plain.count(), 0);
    QVERIFY(sameContent(v.value(), Placeholder));
    QVERIFY(sameContent(v.previous(), Placeholder));
    QVERIFY(!v.seen);
    QCOMPARE(v.name(), QStringLiteral("PickTimer"));
    QCOMPARE(v.index, 4);

    v.change(-1);
    QCOMPARE(tracked.count(), 0);
    v.change(29); // the same content as before the reset is a change again
    QCOMPARE(tracked.count(), 1);
    QVERIFY(sameContent(v.previous(), Placeholder));
}

// A copy is a stranger: whoever copies a registered value loses its name and
// every connection made to it.
void TestValue::copyHasNoNameAndNoConnections()
{
    Value original;
    original.setName(QStringLiteral("GameState"));
    original.setIndex(3);
    original.change(2);
    original.change(5);
    int calls = 0;
    connect(&original, &Value::valChanged, this, [&calls](Value&) { ++calls; });
    connect(&original, &Value::valueChanged, this, [&calls](QVariant, int) { ++calls; });

    Value copy(original);
    QVERIFY(copy.name().isEmpty());
    QCOMPARE(copy.parent(), nullptr);
    QVERIFY(sameContent(copy.value(), QVariant(5)));
    QVERIFY(sameContent(copy.previous(), QVariant(2)));
    QCOMPARE(copy.index, 3);
    QVERIFY(copy.seen);

    copy.change(6);
    copy.setValue(7);
    QCOMPARE(calls, 0);
    QVERIFY(sameContent(original.value(), QVariant(5)));

    // The same holds for a map of values that is copied.
    QMap<QString, Value> values;
    values[QStringLiteral("GameState")].setName(QStringLiteral("GameState"));
    connect(&values[QStringLiteral("GameState")], &Value::valChanged, this, [&calls](Value&) { ++calls; });
    QMap<QString, Value> copied = values;
    copied.detach();
    copied[QStringLiteral("GameState")].change(3);
    QCOMPARE(calls, 0);
    QVERIFY(copied[QStringLiteral("GameState")].name().isEmpty());
}

void TestValue::assignment_data()
{
    QTest::addColumn<QVariant>("target");
    QTest::addColumn<QVariant>("source");
    QTest::addColumn<bool>("differs");

    QTest::newRow("differs") << QVariant(1) << QVariant(2) << true;
    QTest::newRow("equal") << QVariant(1) << QVariant(1) << false;
    QTest::newRow("bool over equal int") << QVariant(1) << QVariant(true) << false;
}

void TestValue::assignment()
{
    QFETCH(QVariant, target);
    QFETCH(QVariant, source);
    QFETCH(bool, differs);

    Value to;
    to.setName(QStringLiteral("Target"));
    to.change(target);
    Value from;
    from.setName(QStringLiteral("Source"));
    from.setIndex(9);
    from.change(100);
    from.change(source); // from.previous is 100, unlike to's

    QSignalSpy spy(&to, &Value::valChanged);
    to = from;
    QCOMPARE(spy.count(), differs ? 1 : 0);
    QCOMPARE(to.index, 9);
    QCOMPARE(to.name(), QStringLiteral("Target"));
    QVERIFY(to.seen);
    if (differs) {
        QVERIFY(sameContent(to.value(), source));
        QVERIFY(sameContent(to.previous(), target));
    } else {
        QVERIFY(sameContent(to.value(), target));
        QVERIFY(sameContent(to.previous(), Placeholder));
    }
}

QTEST_GUILESS_MAIN(TestValue)
#include "tst_value.moc"
