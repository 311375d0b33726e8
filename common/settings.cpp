#include "settings.h"

#include <QAbstractButton>
#include <QSettings>

Settings::Settings(const QString& organization, const QString& application, const QString& group, QObject* parent)
    : QObject(parent), store(new QSettings(QSettings::IniFormat, QSettings::UserScope, organization, application))
{
    store->beginGroup(group);
}

Settings::~Settings()
{
    delete store;
}

QVariant Settings::bind(const QString& key, QAbstractButton* box)
{
    if (box) {
        connect(box, &QAbstractButton::clicked, this, [this, key](bool checked) { setValue(key, QVariant(checked)); });
    }
    const QVariant v = value(key);
    if (box)
        box->setChecked(v.toBool());
    cache[key] = v;
    return v;
}

QVariant Settings::value(const QString& key)
{
    const auto it = cache.find(key);
    if (it != cache.end())
        return it->second;
    return store->value(key, QVariant());
}

void Settings::setValue(const QString& key, const QVariant& value)
{
    store->setValue(key, value);
    cache[key] = value;
}
