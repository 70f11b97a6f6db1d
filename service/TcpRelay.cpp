#include "service/TcpRelay.h"

#include "canopen/DriverBinding.h"
#include "common/DateTime.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "service/TcpServer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

void PackTcpRecord(const TCP_MSG& m, uint8_t* out)
{
    out[0] = static_cast<uint8_t>(m.Id);
    out[1] = static_cast<uint8_t>(m.Id >> 8);
    out[2] = static_cast<uint8_t>(m.Id >> 16);
    out[3] = static_cast<uint8_t>(m.Id >> 24);
    std::memcpy(out + 4, m.Data, 8);
    out[12] = m.Len;
    out[13] = static_cast<uint8_t>(m.Time);
    out[14] = static_cast<uint8_t>(m.Time >> 8);
    out[15] = static_cast<uint8_t>(m.Time >> 16);
    out[16] = static_cast<uint8_t>(m.Time >> 24);
    out[17] = 0;
}

TCP_MSG TcpMsgFromDriver(const CO_CAN_MSG& m)
{
    TCP_MSG t;
    t.Id = m.id;
    std::memcpy(t.Data, m.data, 8);
    t.Len = m.length;
    t.Time = m.time_stamp;
    return t;
}

namespace {

// Back minus front, modulo 2^32: stamps wrap.
uint32_t SpanOf(const TCP_MSG& front, const TCP_MSG& back) { return back.Time - front.Time; }

constexpr int64_t kLossReportMs = 1000;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The client list

ClientRecord TcpClientList::Connect(const std::string& peer, uint64_t connection)
{
    std::lock_guard<std::mutex> lock(lock_);
    for (const ClientRecord& c : clients_) {
        if (c->PeerIP != peer || c->Connected) continue;
        c->Connected = true;
        c->ThreadId = connection;
        messages_.Push(TranslateText("Клиент возобновил поключение: ").toStdString() + peer);
        return c;
    }
    messages_.Push(TranslateText("Клиент подключился: ").toStdString() + peer);
    auto c = std::make_shared<TClientData>();
    c->PeerIP = peer;
    c->ThreadId = connection;
    c->Connected = true;
    clients_.push_back(c);
    return c;
}

void TcpClientList::Disconnect(uint64_t connection)
{
    std::lock_guard<std::mutex> lock(lock_);
    for (const ClientRecord& c : clients_) {
        if (c->ThreadId != connection || !c->Connected) continue;
        c->Connected = false;
        messages_.Push(TranslateText("Клиент отключился: ").toStdString() + c->PeerIP);
        return;
    }
}

ClientRecord TcpClientList::Find(uint64_t connection, const std::string& peer) const
{
    std::lock_guard<std::mutex> lock(lock_);
    for (auto it = clients_.rbegin(); it != clients_.rend(); ++it)
        if ((*it)->ThreadId == connection && (*it)->PeerIP == peer && (*it)->Connected) return *it;
    return nullptr;
}

void TcpClientList::AddSent(TClientData& client, uint32_t bytes)
{
    std::lock_guard<std::mutex> lock(lock_);
    client.BytesSent += bytes;
}

size_t TcpClientList::Count() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return clients_.size();
}

std::vector<ClientRecord> TcpClientList::Records() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return clients_;
}

void TcpClientList::FanOut(const TCP_MSG& m)
{
    std::lock_guard<std::mutex> lock(lock_);
    for (const ClientRecord& c : clients_) c->lostToCap += c->Queue.PushCapped(m, kClientQueueCap);
}

void TcpClientList::ReportLoss(TClientData& c, int64_t nowMs)
{
    if (c.lostToCap == 0 && c.lostToSpan == 0) return;
    if (c.lossReported && nowMs - c.lastLossReportMs < kLossReportMs) return;
    if (c.lostToSpan > 0) {
        messages_.Push(TranslateText("Клиент - лаггер: ").toStdString() + c.PeerIP +
                       TranslateText(" - фифо клиента больше допустимого размера по времени.").toStdString());
    }
    if (c.lostToCap > 0) {
        messages_.Push(TranslateText("Клиент - лаггер: ").toStdString() + c.PeerIP +
                       TranslateText(" - фифо клиента больше допустимого числа сообщений.").toStdString());
    }
    messages_.Push(TranslateText("Фифо клиента огранично - потеря данных").toStdString());
    LogLineF(3, "TFormTCPServer::TimerTCPServerTimer: client %s lags, %zu records dropped", c.PeerIP.c_str(),
             c.lostToCap + c.lostToSpan);
    c.lostToCap = c.lostToSpan = 0;
    c.lossReported = true;
    c.lastLossReportMs = nowMs;
}

void TcpClientList::Age(int64_t nowMs)
{
    std::lock_guard<std::mutex> lock(lock_);
    for (auto it = clients_.begin(); it != clients_.end();) {
        TClientData& c = **it;
        if (!c.Connected) {
            const std::optional<uint32_t> span = c.Queue.Span(SpanOf);
            if (span && *span > kReconnectSpan) {
                messages_.Push(TranslateText("Клиент: ").toStdString() + c.PeerIP +
                               TranslateText(" - таймаут на переподключение истек. Фифо клиента дропнуто, клиент удален из списка подключившихся").toStdString());
                messages_.Push(TranslateText("Фифо клиента дропнуто, клиент удален из списка подключившихся").toStdString());
                it = clients_.erase(it);
                continue;
            }
        } else {
            c.lostToSpan += c.Queue.DropFrontWhile([](const TCP_MSG& front, const TCP_MSG& back) {
                return SpanOf(front, back) > kLaggerSpan;
            });
        }
        ReportLoss(c, nowMs);
        ++it;
    }
}

TcpClientList::Traffic TcpClientList::TakeTraffic()
{
    std::lock_guard<std::mutex> lock(lock_);
    Traffic t;
    for (const ClientRecord& c : clients_) {
        if (c->BytesSent != c->PrevBytesSent) t.sent = true;
        if (c->BytesReceived != c->PrevBytesReceived) t.received = true;
        c->PrevBytesSent = c->BytesSent;
        c->PrevBytesReceived = c->BytesReceived;
    }
    t.records = clients_.size();
    return t;
}

// ---------------------------------------------------------------------------------------------
// The driver's queue

namespace {

class DriverSource : public TcpFrameSource {
public:
    void SetCopying(bool on) override
    {
        if (on && dll_CO_TCPTransferEnable) dll_CO_TCPTransferEnable();
        if (!on && dll_CO_TCPTransferDisable) dll_CO_TCPTransferDisable();
    }
    bool Take(CO_CAN_MSG& m) override { return dll_CO_TCPTransferGetMsg && dll_CO_TCPTransferGetMsg(&m); }
};

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TcpFrameSource& DriverTcpSource()
{
    static DriverSource source;
    return source;
}

// ---------------------------------------------------------------------------------------------
// The relay

TcpRelay::TcpRelay(TcpFrameSource& source)
    : clock(SteadyMs), source_(source), server_(std::make_unique<TcpServer>(clients_))
{
}

TcpRelay::~TcpRelay() { server_->Stop(); }

bool TcpRelay::Active() const { return server_->Active(); }

uint16_t TcpRelay::ListeningPort() const { return server_->Active() ? server_->Port() : 0; }

size_t TcpRelay::Connections() const { return server_->Connections(); }

void TcpRelay::FollowSetting(bool settingOn)
{
    if (!settingOn) {
        if (server_->Active()) server_->Stop();
        bindFailed_ = false;
        return;
    }
    if (server_->Active()) return;
    const int64_t now = clock();
    if (bindFailed_ && now - lastBindAttemptMs_ < kBindRetryMs) return;
    lastBindAttemptMs_ = now;
    std::string error;
    if (server_->Start(address, port, error)) {
        bindFailed_ = false;
        return;
    }
    // Once per failure, not on every retry.
    if (!bindFailed_) {
        clients_.Post(TranslateText("Не удалось открыть порт TCP сервера ").toStdString() + std::to_string(port) + ": " + error);
        LogLineF(2, "TFormTCPServer::TimerTCPServerTimer: cannot listen on %s:%u: %s", address.c_str(),
                 static_cast<unsigned>(port), error.c_str());
    }
    bindFailed_ = true;
}

TcpRelayView TcpRelay::Tick(bool settingOn)
{
    TcpRelayView view;
    // 1. The texts posted since the last tick.
    const std::string stamp = FormatDateTime("hh:nn:ss", Now()) + ": ";
    for (std::string text; clients_.Messages().Pop(text);) view.lines.push_back(stamp + text);

    // 2. The driver copies frames only while somebody may take them.
    const bool active = server_->Active();
    source_.SetCopying(active && clients_.Count() > 0);

    // 3. Fan-out and ageing.
    if (active) {
        bool any = false;
        for (CO_CAN_MSG m{}; source_.Take(m); m = CO_CAN_MSG{}) {
            clients_.FanOut(TcpMsgFromDriver(m));
            any = true;
        }
        clients_.Age(clock());
        if (any) server_->Wake();
    }

    // 4. The server follows the setting (its effect shows in steps 2 and 3 of the next tick).
    FollowSetting(settingOn);
    const bool nowActive = server_->Active();

    // 5. Start and stop.
    if (nowActive && !wasActive_) {
        clients_.Post(TranslateText("TCP сервер запущен").toStdString());
        LogLineF(4, "TFormTCPServer::TimerTCPServerTimer: listening on %s:%u", address.c_str(),
                 static_cast<unsigned>(server_->Port()));
    } else if (!nowActive && wasActive_) {
        clients_.Post(TranslateText("TCP сервер остановлен").toStdString());
        LogLine(4, "TFormTCPServer::TimerTCPServerTimer: stopped");
    }
    wasActive_ = nowActive;
    view.active = nowActive;

    // 6. Traffic since the last tick.
    const TcpClientList::Traffic traffic = clients_.TakeTraffic();
    view.transmit = traffic.sent;
    view.receive = traffic.received;
    view.records = traffic.records;

    // 7. The hint.
    if (nowActive) {
        view.hint = TranslateText("S - признак работы ТСP сервера\nT - наличие трафика на передачу\nR - наличие трафика на прием\n\n").toStdString() +
                    TranslateText("TCP сервер запущен\n").toStdString() + TranslateText("Клиентов подключено: ").toStdString() +
                    std::to_string(traffic.records);
    } else {
        view.hint = TranslateText("TCP сервер остановлен").toStdString();
    }
    return view;
}
