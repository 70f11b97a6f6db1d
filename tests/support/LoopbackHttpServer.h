// A tiny HTTP server on the loopback for tests of the program's downloads. It listens on a port the
// system picks (so parallel test programs never meet), answers GET requests from a table of paths
// and records what was asked. It runs in the test's own thread: the event loop in which the client
// waits for its answer serves it.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

class LoopbackHttpServer {
public:
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/xml";
        std::vector<std::pair<QByteArray, QByteArray>> headers;  // extra header lines
        bool silent = false;  // read the request and never answer
    };

    LoopbackHttpServer()
    {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0)) << server_.errorString().toStdString();
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) Accept(socket);
        });
    }

    quint16 Port() const { return port_ ? port_ : server_.serverPort(); }
    // "http://127.0.0.1:<port>" + path.
    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(Port()) + path;
    }

    void Serve(const QByteArray& path, Reply reply) { routes_[path] = std::move(reply); }
    void Serve(const QByteArray& path, const std::string& body, int status = 200)
    {
        Reply r;
        r.status = status;
        r.body = QByteArray::fromStdString(body);
        Serve(path, std::move(r));
    }

    // Stops listening. The port stays bound, without listening, so connections to it are refused
    // and no other program takes it meanwhile.
    void Close()
    {
        port_ = server_.serverPort();
        server_.close();
        reserved_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(reserved_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~LoopbackHttpServer()
    {
        if (reserved_ >= 0) ::close(reserved_);
    }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Paths of the requests received, in order.
    const std::vector<QByteArray>& Requests() const { return requests_; }

private:
    void Accept(QTcpSocket* socket)
    {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            QByteArray& pending = buffers_[socket];
            pending += socket->readAll();
            const qsizetype end = pending.indexOf("\r\n\r\n");
            if (end < 0) return;
            const QList<QByteArray> line = pending.left(pending.indexOf("\r\n")).split(' ');
            buffers_.erase(socket);
            const QByteArray path = line.size() >= 2 ? line[1] : QByteArray();
            requests_.push_back(path);
            Answer(socket, path);
        });
    }

    void Answer(QTcpSocket* socket, const QByteArray& path)
    {
        Reply reply;
        if (const auto it = routes_.find(path); it != routes_.end()) {
            reply = it->second;
        } else {
            reply.status = 404;
            reply.contentType = "text/html";
            reply.body = "<html><body><h1>404 Not Found</h1></body></html>";
        }
        if (reply.silent) return;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + Reason(reply.status) + "\r\n";
        out += "Content-Type: " + reply.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
        out += "Connection: close\r\n\r\n";
        out += reply.body;
        socket->write(out);
        socket->disconnectFromHost();
    }

    static QByteArray Reason(int status)
    {
        switch (status) {
        case 200: return "OK";
        case 302: return "Found";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
        }
    }

    QTcpServer server_;
    quint16 port_ = 0;
    int reserved_ = -1;
    std::map<QByteArray, Reply> routes_;
    std::map<QTcpSocket*, QByteArray> buffers_;
    std::vector<QByteArray> requests_;
};
