#pragma once

#include "http_test_server.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>

class QTcpServer;
class QTcpSocket;

namespace korvane::testing {

// A small forwarding HTTP proxy on 127.0.0.1 for tests. It takes requests in absolute form
// ("GET http://127.0.0.1:8080/s?wd=x HTTP/1.1"), records each one, sends it on to its origin
// with "Connection: close" and relays the answer byte for byte until the origin closes.
//
// Only origins on 127.0.0.1 or localhost are forwarded (others get 403), so a test can never
// reach out through it. With requireCredentials(), a request without the matching Basic
// Proxy-Authorization gets 407. An origin that cannot be reached gets 502. CONNECT is refused
// with 405. To refuse connections, stop() the proxy: its port then answers with a refusal.
//
// Runs on the thread that created it, on that thread's event loop; no threads of its own.
class HttpTestProxy : public QObject
{
    Q_OBJECT
public:
    explicit HttpTestProxy(QObject *parent = nullptr);
    ~HttpTestProxy() override;

    // Starts listening on 127.0.0.1, on any free port. Returns false on failure.
    bool start();
    // Stops listening and drops every open connection; the port refuses from now on.
    void stop();
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>", or with credentials "http://USER:PASSWORD@127.0.0.1:<port>".
    QString urlText(const QString &user = QString(), const QString &password = QString()) const;

    void requireCredentials(const QByteArray &user, const QByteArray &password);

    // Every request received, forwarded or not, in order of arrival. `target` holds the
    // absolute address as the client sent it.
    QList<HttpTestServer::Request> requests() const { return m_requests; }
    // The targets of the requests that were sent on to their origin, in order.
    QList<QByteArray> forwardedTargets() const { return m_forwarded; }

signals:
    void requestReceived(const QByteArray &target);

private:
    void acceptConnections();
    void readFrom(QTcpSocket *client);
    void handle(QTcpSocket *client, const HttpTestServer::Request &request);
    void refuse(QTcpSocket *client, int status, const QByteArray &reason, const QByteArray &extraHeaders = {});

    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
    QByteArray m_expectedAuthorization; // "Basic ..."; empty: none asked for
    QList<HttpTestServer::Request> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<QByteArray> m_forwarded;
};

} // namespace korvane::testing
