/*
 * Checks whether a host can be reached and fetches documents over HTTP, presenting Qt's
 * asynchronous calls as blocking ones with a time limit. Each operation connects its signals to a
 * BoundedWait, whose Run spins a local event loop until a handler calls Finish or the time is up.
 * HostReachable chains the parts: the name is resolved, an ICMP echo is tried, and a TCP
 * connection stands in where no echo can be sent. The handlers capture local variables by
 * reference, so an operation must be over or aborted before its function returns.
 */
#include "shell/NetRequests.h"

#include "common/Language.h"

#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <unistd.h>

// The flag is set as well as the loop quit, because quit has no lasting effect on a loop that is
// not running yet; Run looks at the flag first.
void BoundedWait::Finish()
{
    finished_ = true;
    loop_.quit();
}

bool BoundedWait::Run()
{
    if (finished_) return true;
    QTimer timer;
    timer.setSingleShot(true);
    // The timeout quits the loop without setting finished_, which is how Run tells a timeout from
    // a result.
    QObject::connect(&timer, &QTimer::timeout, &loop_, &QEventLoop::quit);
    // A zero or negative limit becomes a zero timer: the loop handles what is already pending and
    // then ends.
    timer.start(timeoutMs_ > 0 ? timeoutMs_ : 0);
    // Clicks and keys are held back while waiting, so the user cannot start another command inside
    // this one; other events, such as timers and repaints, still run.
    loop_.exec(QEventLoop::ExcludeUserInputEvents);
    return finished_;
}

QHostAddress ResolveHost(const QString& host, int timeoutMs, QString* error)
{
    QHostAddress literal;
    // A numeric address needs no lookup and no waiting.
    if (literal.setAddress(host)) return literal;

    QHostAddress found;
    QString why;
    BoundedWait wait(timeoutMs);
    QObject context;
    const int id = QHostInfo::lookupHost(host, &context, [&](const QHostInfo& info) {
        if (info.error() != QHostInfo::NoError) why = info.errorString();
        for (const QHostAddress& a : info.addresses()) {
            // Takes the first IPv4 address, or the first address of any kind if there is no IPv4
            // one. For a list of IPv6 A, IPv4 B, IPv4 C the result is B: it replaces A, and C does
            // not replace B.
            if (found.isNull() || (a.protocol() == QAbstractSocket::IPv4Protocol &&
                                   found.protocol() != QAbstractSocket::IPv4Protocol))
                found = a;
        }
        wait.Finish();
    });
    if (!wait.Run()) {
        // The callback writes to local variables, so it must not run after this function has
        // returned.
        QHostInfo::abortHostLookup(id);
        why = QStringLiteral("name lookup timed out");
    }
    if (found.isNull() && error) *error = why.isEmpty() ? QStringLiteral("no address") : why;
    return found;
}

namespace {

// Adds the data as big-endian 16-bit words, folds the carries back in and inverts the sum. An odd
// last byte is the high half of a word: 08 00 01 gives 0x0800 + 0x0100 = 0x0900, inverted 0xF6FF.
uint16_t InternetChecksum(const unsigned char* data, size_t size)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (size & 1) sum += static_cast<uint32_t>(data[size - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Closes the socket on every return path of IcmpEchoBytes. It is declared before the notifier
// there, so the notifier is destroyed first and never watches a closed descriptor.
struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// Returns -1 when no echo could be sent, 0 when it was sent but no valid reply came in time, and
// otherwise the size of the reply. HostReachable relies on the difference between -1 and 0.
int IcmpEchoBytes(const QHostAddress& address, int timeoutMs)
{
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    if (!v6 && address.protocol() != QAbstractSocket::IPv4Protocol) return -1;
    // A datagram ICMP socket needs no privilege, only a group inside net.ipv4.ping_group_range.
    const int family = v6 ? AF_INET6 : AF_INET;
    const int protocol = v6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP};
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0) return -1;
    FdCloser closer{fd};

    sockaddr_storage to{};
    socklen_t toSize;
    if (v6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&to);
        a6->sin6_family = AF_INET6;
        const Q_IPV6ADDR raw = address.toIPv6Address();
        memcpy(&a6->sin6_addr, raw.c, sizeof raw.c);
        a6->sin6_scope_id = static_cast<uint32_t>(address.scopeId().toUInt());
        toSize = sizeof(sockaddr_in6);
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&to);
        a4->sin_family = AF_INET;
        a4->sin_addr.s_addr = htonl(address.toIPv4Address());
        toSize = sizeof(sockaddr_in);
    }
    // Connected, so that only this host's answers arrive.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), toSize) != 0) return -1;

    static std::atomic<uint16_t> nextSequence{1};
    // The atomic increment gives simultaneous calls different numbers; after 65535 the count goes
    // on at 0.
    const uint16_t sequence = nextSequence++;
    // Type, code, checksum, identifier (the kernel puts its own), sequence, then 56 bytes of data.
    unsigned char packet[64] = {};
    packet[0] = v6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
    packet[6] = static_cast<unsigned char>(sequence >> 8);
    packet[7] = static_cast<unsigned char>(sequence);
    for (size_t i = 8; i < sizeof packet; ++i) packet[i] = static_cast<unsigned char>(i);
    if (!v6) {  // the kernel computes the ICMPv6 checksum itself
        // The checksum field must still be zero while the sum is taken, which the zeroed packet
        // ensures; any later change to the packet would invalidate it.
        const uint16_t sum = InternetChecksum(packet, sizeof packet);
        packet[2] = static_cast<unsigned char>(sum >> 8);
        packet[3] = static_cast<unsigned char>(sum);
    }
    if (::send(fd, packet, sizeof packet, 0) != static_cast<ssize_t>(sizeof packet)) return -1;

    int received = 0;
    BoundedWait wait(timeoutMs);
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        unsigned char reply[1500];
        for (;;) {
            const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
            // Each activation reads until the socket is empty. EAGAIN just means waiting on for
            // the reply, while any other error ends the wait with received still 0.
            if (n < 0) {
                // An ICMP error for our echo (unreachable) is queued as a socket error: no reply.
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                wait.Finish();
                return;
            }
            const unsigned char replyType = v6 ? ICMP6_ECHO_REPLY : ICMP_ECHOREPLY;
            // A message needs the full 8-byte header, the reply type and our sequence number;
            // anything else is skipped and reading goes on. The socket delivers no IP header, so
            // the type is at byte 0, and a complete answer to the 64-byte packet counts as 64.
            if (n >= 8 && reply[0] == replyType && reply[6] == packet[6] && reply[7] == packet[7]) {
                received = static_cast<int>(n);
                wait.Finish();
                return;
            }
        }
    });
    wait.Run();
    return received;
}

bool TcpHostAnswers(const QHostAddress& address, uint16_t port, int timeoutMs)
{
    QTcpSocket socket;
    bool answered = false;
    BoundedWait wait(timeoutMs);
    QObject::connect(&socket, &QTcpSocket::connected, [&] {
        answered = true;
        wait.Finish();
    });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&](QAbstractSocket::SocketError e) {
        // A refused connection also counts as an answer: something replied for that address, even
        // though the port is closed. Other errors count as silence.
        answered = e == QAbstractSocket::ConnectionRefusedError;
        wait.Finish();
    });
    socket.connectToHost(address, port);
    wait.Run();
    // Drops the connection, or an attempt still under way after a timeout, without waiting for an
    // orderly close.
    socket.abort();
    return answered;
}

bool HostReachable(const QString& host, uint16_t port, const ReachCheckLimits& limits, QString* how)
{
    QString error;
    const QHostAddress address = ResolveHost(host, limits.resolveTimeoutMs, &error);
    if (address.isNull()) {
        if (how) *how = QStringLiteral("name lookup failed: ") + error;
        return false;
    }
    const int echo = IcmpEchoBytes(address, limits.echoTimeoutMs);
    // An echo that was sent but not answered (0) is final and gives false. Only -1 leads on to the
    // TCP attempt, and that comes back without waiting, so the echo and connect limits do not add
    // up.
    if (echo >= 0) {
        if (how) *how = QStringLiteral("ICMP echo to %1: %2 bytes").arg(address.toString()).arg(echo);
        return echo > 0;
    }
    const bool answers = TcpHostAnswers(address, port, limits.connectTimeoutMs);
    if (how)
        *how = QStringLiteral("TCP connection to %1 port %2: %3")
                   .arg(address.toString())
                   .arg(port)
                   .arg(answers ? QStringLiteral("answered") : QStringLiteral("no answer"));
    return answers;
}

HttpGetResult HttpGet(const QUrl& url, const HttpGetLimits& limits)
{
    HttpGetResult result;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        result.failure = HttpGetResult::Failure::Http;
        result.message = TranslateText("Неподдерживаемый протокол: %s").replace(QLatin1String("%s"), url.scheme());
        return result;
    }

    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setMaximumRedirectsAllowed(limits.maxRedirects);
    request.setTransferTimeout(limits.timeoutMs);
    // Declared after the manager, so the reply is destroyed before the manager that created it.
    std::unique_ptr<QNetworkReply> reply(manager.get(request));

    bool tooLarge = false;
    // The two limits differ: the transfer timeout ends a download in which nothing moves, while
    // this wait bounds the whole request, even one that trickles on steadily.
    BoundedWait wait(limits.timeoutMs);
    const auto refuse = [&] {
        // Set before abort, because abort emits finished and leaves a cancellation error; the flag
        // lets the result say "too large" instead of "no answer in time".
        tooLarge = true;
        reply->abort();
    };
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, [&](qint64, qint64 total) {
        // Refuses early when the server announces the size. An unknown size arrives as -1 and
        // passes, so the readyRead handler also counts the bytes that really come.
        if (total > limits.maxBytes && !tooLarge) refuse();
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, [&] {
        if (tooLarge) return;
        // Counts the waiting bytes before taking them, so the body does not grow past the limit
        // here.
        if (result.body.size() + reply->bytesAvailable() > limits.maxBytes) refuse();
        else result.body += reply->readAll();
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, [&] { wait.Finish(); });
    if (!reply->isFinished()) wait.Run();

    // Recorded before the abort below, which would itself make the reply finished and hide the
    // timeout.
    const bool finished = wait.Finished() || reply->isFinished();
    if (!finished) reply->abort();
    if (!tooLarge && finished) result.body += reply->readAll();
    // Without an HTTP status the attribute is empty and converts to 0, which the range check below
    // treats as a failure.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();

    if (tooLarge) {
        result.failure = HttpGetResult::Failure::Other;
        result.message = TranslateText("Файл на сервере слишком большой");
    } else if (!finished || error == QNetworkReply::OperationCanceledError) {
        result.failure = HttpGetResult::Failure::Other;
        result.message = TranslateText("Сервер не ответил вовремя");
    } else if (error != QNetworkReply::NoError) {
        // Qt numbers the errors of the connection itself below 100, those of proxies, content,
        // protocol and server from 100 up.
        result.failure = error < 100 ? HttpGetResult::Failure::Socket : HttpGetResult::Failure::Http;
        result.message = reply->errorString();
    } else if (result.status < 200 || result.status > 299) {
        // Reached when Qt saw no error but the status lies outside 200 to 299, for example 304.
        result.failure = HttpGetResult::Failure::Http;
        result.message = QStringLiteral("%1 %2").arg(result.status).arg(
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    }
    // On failure the caller gets no partial download and no error page as if it were the document.
    if (result.failure != HttpGetResult::Failure::None) result.body.clear();
    reply->close();
    return result;
}
