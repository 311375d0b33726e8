#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

// One watched game value. Named values are changed through change(), which
// remembers the replaced content and announces the Value itself; the indexed
// values (one per player slot) through setValue(), which announces the content
// and the slot. Contents are compared with QVariant's equality, so a bool and
// an int that stand for the same number are no change.
class Value : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChanged)

public:
    Value();
    // A copy is a new object: no parent, no connections and no name.
    Value(const Value& other);
    ~Value() override;
    // Takes other's content by the tracking rule of change(), then its index.
    // The name, previous and seen of this Value stay its own.
    Value& operator=(const Value& other);

    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    QVariant value() const { return m_value; }
    QVariant previous() const { return m_previous; }
    void setIndex(int i) { index = i; }

    void change(const QVariant& v);
    void setValue(const QVariant& v);
    void reset();

    // The player slot of an indexed value; 0 for the named ones.
    int index = 0;
    // Set by the first change() after construction or reset.
    bool seen = false;

signals:
    void valueChanged(QVariant value, int index);
    void valChanged(Value& val);

private:
    QString m_name;
    QVariant m_value;
    QVariant m_previous;
};
