// Small network requests of the GUI thread: is a host there, and the body of an HTTP address.
//
// Each call waits for its answer in a local event loop with a hard time-out, so a slow or silent
// server holds the program for a bounded time only; windows keep repainting and timers keep running
// meanwhile, while keyboard and mouse input waits until the call returns (the user cannot start
// the same request again, or close the program, from inside it). Nothing here needs root: the echo
// uses the unprivileged ICMP datagram socket where the system grants one, and callers fall back to
// a TCP connection otherwise.
#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QHostAddress>
#include <QString>
#include <QUrl>
#include <cstdint>

// Runs the event loop until Finish() or the time-out, whichever comes first.
class BoundedWait {
public:
    explicit BoundedWait(int timeoutMs) : timeoutMs_(timeoutMs) {}
    void Finish();
    // True when finished in time (at once when already finished).
    bool Run();
    bool Finished() const { return finished_; }

private:
    int timeoutMs_;
    bool finished_ = false;
    QEventLoop loop_;
};

// The first address of a host name (an address literal is taken as it is); IPv4 preferred. A null
// address when the name does not resolve within the time-out.
QHostAddress ResolveHost(const QString& host, int timeoutMs, QString* error = nullptr);

// One ICMP echo: the bytes of the reply, 0 when no reply came within the time-out, -1 when the
// system refuses an unprivileged ICMP socket (net.ipv4.ping_group_range) or cannot send.
int IcmpEchoBytes(const QHostAddress& address, int timeoutMs);

// Whether a TCP connection to the port is answered within the time-out: accepted, or refused by the
// host itself (the host is there; what listens is another matter).
bool TcpHostAnswers(const QHostAddress& address, uint16_t port, int timeoutMs);

struct ReachCheckLimits {
    int resolveTimeoutMs = 3000;
    int echoTimeoutMs = 1000;
    int connectTimeoutMs = 1000;
};

// Echo where the system allows it, else a TCP connection to `port`. `how` tells which check
// decided, for the log.
bool HostReachable(const QString& host, uint16_t port, const ReachCheckLimits& limits, QString* how = nullptr);

struct HttpGetResult {
    enum class Failure {
        None,
        Socket,  // the connection failed (refused, reset, name not found)
        Http,    // the server or the protocol refused (status, redirect, scheme)
        Other,   // our own bounds: time-out, size
    };
    Failure failure = Failure::None;
    int status = 0;
    QByteArray body;
    QString message;  // the failure's text
};

struct HttpGetLimits {
    int timeoutMs = 15000;  // the whole exchange
    qint64 maxBytes = 16 * 1024 * 1024;
    int maxRedirects = 5;
};

// GET of an http or https address; the body of a 2xx answer. The connection is closed and
// released before the call returns, whatever happened.
HttpGetResult HttpGet(const QUrl& url, const HttpGetLimits& limits);
