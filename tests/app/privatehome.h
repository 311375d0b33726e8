// Points HOME and the XDG folders at a temporary folder for the whole test run, so that no test
// reads or writes the real user's settings or start-up entries.
#pragma once

#include <QFile>
#include <QTemporaryDir>

class PrivateHome
{
public:
    PrivateHome()
    {
        if (!dir.isValid())
            return;
        const QByteArray path = QFile::encodeName(dir.path());
        qputenv("HOME", path);
        qputenv("XDG_CONFIG_HOME", path);
        qputenv("XDG_RUNTIME_DIR", path);
    }
    bool isValid() const { return dir.isValid(); }

private:
    QTemporaryDir dir;
};
