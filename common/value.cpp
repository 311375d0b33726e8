#include "value.h"

namespace {
// The content of a value that has not been read since construction or reset.
const int Placeholder = -1;
} // namespace

Value::Value() : QObject(nullptr)
{
    reset();
}

Value::Value(const Value& other)
    : QObject(nullptr), index(other.index), seen(other.seen), m_value(other.m_value), m_previous(other.m_previous)
{}

Value::~Value() = default;

Value& Value::operator=(const Value& other)
{
    if (this == &other)
        return *this;
    change(other.m_value);
    index = other.index;
    return *this;
}

void Value::change(const QVariant& v)
{
    if (m_value == v)
        return;
    if (seen)
        m_previous = m_value;
    seen = true;
    m_value = v;
    emit valChanged(*this);
}

void Value::setValue(const QVariant& v)
{
    if (m_value == v)
        return;
    m_value = v;
    emit valueChanged(m_value, index);
}

void Value::reset()
{
    m_value = QVariant(Placeholder);
    seen = false;
    m_previous = QVariant(Placeholder);
}
