// The update server's doubles on 127.0.0.1, serving what each test sets per path and answering one
// request per connection: HttpDouble in plain HTTP, where no update may ever go, and HttpsDouble with
// a certificate of the build's test CA (or a wrong one on purpose).
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>

class QTcpSocket;

class HttpDouble : public QTcpServer
{
    Q_OBJECT

public:
    struct Response
    {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        bool announceLength = true; // false: no Content-Length, the end of the body is the end of the connection
        int cutAfter = -1;          // >= 0: close the connection after this many bytes of the body
        bool hold = false;          // with cutAfter: keep the connection open instead, sending nothing more
        int piece = 0;              // > 0: the body goes out this many bytes at a time, one piece every `every` ms
        int every = 0;
        bool endless = false; // with piece: the body again and again, for as long as the client reads
    };

    explicit HttpDouble(QObject* parent = nullptr);

    // Port 0 takes any free port; serverPort() tells which.
    bool start(quint16 port);
    virtual QString baseUrl() const; // "http://127.0.0.1:<port>"

    void serve(const QByteArray& path, const Response& response);
    static Response redirect(int status, const QByteArray& location);

    // Every connection accepted, whether or not a request ever came over it.
    int connections = 0;
    // Every request's path, in order; paths without a response get 404.
    QList<QByteArray> requests;
    int count(const QByteArray& path) const { return requests.count(path); }
    // How many bytes of body the server has written for `path` so far, over all its requests.
    qint64 sent(const QByteArray& path) const { return bodySent.value(path); }

signals:
    void requested(QByteArray path);

protected:
    void incomingConnection(qintptr descriptor) override;
    // The socket that carries an accepted connection; null when none could be made.
    virtual QTcpSocket* open(qintptr descriptor);

private:
    void answer(QTcpSocket* socket, const QByteArray& path);

    QMap<QByteArray, Response> responses;
    QMap<QByteArray, qint64> bodySent;
};

class HttpsDouble : public HttpDouble
{
    Q_OBJECT

public:
    // Which certificate the server shows.
    enum class Certificate
    {
        Valid,      // 127.0.0.1, issued by the test CA
        OtherHost,  // issued by the test CA, for another host name
        SelfSigned, // 127.0.0.1, issued by no one the client trusts
    };

    // The directory of the build's test keys and certificates (cmake/testkeys.cmake).
    static QString keyDirectory();
    // The CA the tests trust, and nothing else.
    static QList<QSslCertificate> testAuthority();
    // Makes the test CA the only authority this process trusts.
    static void trustTestAuthorityOnly();

    explicit HttpsDouble(QObject* parent = nullptr);

    QString baseUrl() const override; // "https://127.0.0.1:<port>"
    void setCertificate(Certificate which);

protected:
    QTcpSocket* open(qintptr descriptor) override;

private:
    QSslCertificate certificate;
    QSslKey key;
};
