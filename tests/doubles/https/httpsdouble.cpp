#include "httpsdouble.h"

#include <QFile>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <memory>

namespace {

QByteArray readFile(const QString& name)
{
    QFile file(HttpsDouble::keyDirectory() + QLatin1Char('/') + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

} // namespace

HttpDouble::HttpDouble(QObject* parent) : QTcpServer(parent) {}

bool HttpDouble::start(quint16 port)
{
    return listen(QHostAddress::LocalHost, port);
}

QString HttpDouble::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(serverPort());
}

void HttpDouble::serve(const QByteArray& path, const Response& response)
{
    responses.insert(path, response);
}

HttpDouble::Response HttpDouble::redirect(int status, const QByteArray& location)
{
    Response r;
    r.status = status;
    r.headers.append({"Location", location});
    return r;
}

QTcpSocket* HttpDouble::open(qintptr descriptor)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return nullptr;
    }
    return socket;
}

void HttpDouble::incomingConnection(qintptr descriptor)
{
    ++connections;
    QTcpSocket* socket = open(descriptor);
    if (!socket)
        return;
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
        if (socket->property("answered").toBool())
            return;
        QByteArray request = socket->property("request").toByteArray() + socket->readAll();
        socket->setProperty("request", request);
        if (!request.contains("\r\n\r\n"))
            return;
        socket->setProperty("answered", true);
        const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
        answer(socket, line.size() >= 2 ? line.at(1) : QByteArray());
    });
}

QString HttpsDouble::keyDirectory()
{
    return QStringLiteral(VELMORA_TEST_KEYS);
}

QList<QSslCertificate> HttpsDouble::testAuthority()
{
    return QSslCertificate::fromData(readFile(QStringLiteral("ca.pem")), QSsl::Pem);
}

void HttpsDouble::trustTestAuthorityOnly()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(testAuthority());
    QSslConfiguration::setDefaultConfiguration(configuration);
}

HttpsDouble::HttpsDouble(QObject* parent) : HttpDouble(parent)
{
    setCertificate(Certificate::Valid);
}

QString HttpsDouble::baseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(serverPort());
}

void HttpsDouble::setCertificate(Certificate which)
{
    const char* name = which == Certificate::Valid       ? "server"
                       : which == Certificate::OtherHost ? "otherhost"
                                                         : "selfsigned";
    certificate = QSslCertificate(readFile(QString::fromLatin1(name) + QStringLiteral(".pem")), QSsl::Pem);
    key = QSslKey(readFile(QString::fromLatin1(name) + QStringLiteral(".key")), QSsl::Ec, QSsl::Pem);
}

QTcpSocket* HttpsDouble::open(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return nullptr;
    }
    socket->setLocalCertificate(certificate);
    socket->setPrivateKey(key);
    // A client that refuses our certificate drops the handshake; the socket just goes away.
    connect(socket, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), socket, [] {});
    // The request is read once decrypted, which needs the handshake this starts to finish first.
    socket->startServerEncryption();
    return socket;
}

void HttpDouble::answer(QTcpSocket* socket, const QByteArray& path)
{
    requests.append(path);
    Response response;
    const auto found = responses.constFind(path);
    if (found != responses.constEnd())
        response = *found;
    else
        response.status = 404;

    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
    for (const auto& header : response.headers)
        head += header.first + ": " + header.second + "\r\n";
    if (response.announceLength)
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    if (response.piece > 0 && !response.body.isEmpty()) {
        // A slow server: the body piece by piece on a timer that ends with the connection.
        auto* pace = new QTimer(socket);
        auto sent = std::make_shared<int>(0);
        connect(pace, &QTimer::timeout, socket, [this, socket, pace, sent, response, path] {
            if (*sent >= response.body.size()) {
                if (!response.endless) {
                    pace->stop();
                    socket->disconnectFromHost();
                    return;
                }
                *sent = 0;
            }
            const QByteArray piece = response.body.mid(*sent, response.piece);
            *sent += piece.size();
            bodySent[path] += piece.size();
            socket->write(piece);
        });
        pace->start(response.every);
        emit requested(path);
        return;
    }
    const QByteArray body = response.cutAfter >= 0 ? response.body.left(response.cutAfter) : response.body;
    bodySent[path] += body.size();
    socket->write(body);
    if (!(response.hold && response.cutAfter >= 0))
        socket->disconnectFromHost();
    emit requested(path);
}
