#include "gamedoubleclient.h"

#include "blockingwaits.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

namespace {
// Generous: a loaded CI machine, a sanitizer build. Nothing waits this long when things work.
constexpr int ReplyTimeoutMs = 30000;
} // namespace

GameDoubleClient::GameDoubleClient()
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

GameDoubleClient::~GameDoubleClient()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(ReplyTimeoutMs);
    }
}

QString GameDoubleClient::executable()
{
    // An absolute path, or a name beside the test's own executable.
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral(GAMEDOUBLE_PATH));
}

bool GameDoubleClient::start(const QStringList& arguments)
{
    process.start(executable(), QStringList{"--dir", dir.path()} + arguments);
    useBlockingWaitsOnly(process);
    if (!process.waitForStarted(ReplyTimeoutMs)) {
        error = "cannot start the game double: " + process.errorString();
        return false;
    }
    const QString line = readLine(ReplyTimeoutMs);
    QJsonParseError parse{};
    layout = QJsonDocument::fromJson(line.toUtf8(), &parse).object();
    if (layout.isEmpty()) {
        error = "no description from the game double: " + parse.errorString();
        return false;
    }
    return true;
}

QString GameDoubleClient::readLine(int timeoutMs)
{
    while (!process.canReadLine()) {
        if (process.state() == QProcess::NotRunning || !process.waitForReadyRead(timeoutMs))
            return process.canReadLine() ? QString::fromUtf8(process.readLine()).trimmed() : QString();
    }
    return QString::fromUtf8(process.readLine()).trimmed();
}

QString GameDoubleClient::command(const QString& line)
{
    if (process.state() != QProcess::Running)
        return {};
    process.write(line.toUtf8() + '\n');
    return readLine(ReplyTimeoutMs);
}

bool GameDoubleClient::commands(const QString& lines)
{
    for (const QString& c : lines.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString reply = command(c.trimmed());
        if (!reply.startsWith(QLatin1String("ok"))) {
            qWarning("%s -> %s", qPrintable(c), qPrintable(reply));
            return false;
        }
    }
    return true;
}

bool GameDoubleClient::stop()
{
    if (process.state() == QProcess::NotRunning)
        return true;
    process.write("exit\n");
    if (process.waitForFinished(ReplyTimeoutMs)) {
        if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            return true;
        error = process.exitStatus() == QProcess::CrashExit
                    ? QStringLiteral("the game double crashed when told to exit")
                    : QStringLiteral("the game double exited with status %1 when told to exit").arg(process.exitCode());
        return false;
    }
    // One that does not end when told is ended all the same: the next start must find none running.
    error = QStringLiteral("the game double did not end within %1 s of being told to exit, and was killed")
                .arg(ReplyTimeoutMs / 1000);
    process.kill();
    process.waitForFinished(ReplyTimeoutMs);
    return false;
}

QJsonObject GameDoubleClient::windowInfo()
{
    const QString reply = command("window info");
    if (!reply.startsWith("ok window "))
        return {};
    return QJsonDocument::fromJson(reply.mid(10).toUtf8()).object();
}

QJsonArray GameDoubleClient::windowEvents(int atLeast)
{
    const QString reply = command(QString("window events %1").arg(atLeast));
    if (!reply.startsWith("ok events "))
        return {};
    return QJsonDocument::fromJson(reply.mid(10).toUtf8()).array();
}

std::uint32_t GameDoubleClient::pid() const
{
    return static_cast<std::uint32_t>(layout.value("pid").toInt());
}

std::uint64_t GameDoubleClient::number(const QJsonValue& v)
{
    if (v.isString())
        return v.toString().toULongLong(nullptr, 0);
    return static_cast<std::uint64_t>(v.toDouble());
}

QJsonObject GameDoubleClient::module(const QString& name) const
{
    for (const QJsonValue& m : layout.value("modules").toArray())
        if (m.toObject().value("name").toString() == name)
            return m.toObject();
    return {};
}

std::uint64_t GameDoubleClient::entryResult(const QString& name) const
{
    for (const QJsonValue& e : layout.value("entries").toArray())
        if (e.toObject().value("name").toString() == name)
            return number(e.toObject().value("result"));
    return 0;
}
