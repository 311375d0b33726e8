#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <map>

class QAbstractButton;
class QSettings;

// The user's settings: an INI file in the user's scope, with every key in one
// group, behind an in-memory cache. Keys bound at start-up are read from the
// file once; later reads of them are answered from memory.
class Settings : public QObject
{
    Q_OBJECT

public:
    Settings(const QString& organization, const QString& application, const QString& group, QObject* parent = nullptr);
    ~Settings() override;

    // Shows the stored value of key in box (when given) and writes each click
    // on the box back at once. Returns the stored value, invalid when absent.
    QVariant bind(const QString& key, QAbstractButton* box);
    // The cached value, or else the file's; invalid when the key is absent.
    QVariant value(const QString& key);
    // Writes to the file first, then to the cache.
    void setValue(const QString& key, const QVariant& value);

private:
    QSettings* store;
    std::map<QString, QVariant> cache;
};
