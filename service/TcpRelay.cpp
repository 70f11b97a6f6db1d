/*
 * Takes CAN frames from the driver, copies them into one queue per client record, and packs a
 * frame into its wire form. TcpRelay::Tick drives the work: it collects waiting texts, switches
 * the driver's copying, fans out frames, ages the records and then starts or stops the server. The
 * server is given the same client list, so the list's public methods that touch the records take
 * its lock, while the private helpers expect it to be held. Post takes no list lock, which lets it
 * be called from inside those locked methods. Frames beyond a tick's budget stay in order for the
 * next tick.
 */
#include "service/TcpRelay.h"

#include "canopen/DriverBinding.h"
#include "common/DateTime.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "service/TcpServer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

// The shifts give little-endian bytes on any host. The caller provides room for kTcpRecordSize
// bytes; an Id of 0x181 goes out as 81 01 00 00.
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
    // Written explicitly, so the caller's buffer need not be cleared first.
    out[17] = 0;
}

TCP_MSG TcpMsgFromDriver(const CO_CAN_MSG& m)
{
    TCP_MSG t;
    t.Id = m.id;
    // All eight bytes are copied whatever the length; Len tells how many of them count.
    std::memcpy(t.Data, m.data, 8);
    t.Len = m.length;
    t.Time = m.time_stamp;
    return t;
}

namespace {

// Back minus front, modulo 2^32: stamps wrap.
uint32_t SpanOf(const TCP_MSG& front, const TCP_MSG& back) { return back.Time - front.Time; }

// The shortest time between two loss reports of one record, in ms.
constexpr int64_t kLossReportMs = 1000;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The client list

void TcpClientList::Post(const std::string& text)
{
    // The texts wait for the GUI thread's tick: a storm of connections must not fill memory.
    if (messages_.Size() >= limits.pendingLines) {
        // Atomic because Post runs both with the list lock held and without it.
        ++textsLost_;
        return;
    }
    messages_.Push(text);
}

std::vector<std::string> TcpClientList::TakeTexts(size_t max)
{
    std::vector<std::string> out;
    // The exchange reads and clears the counter in one step, so a loss counted at the same moment
    // is kept for the next call. The line it adds counts towards max: with 200 allowed, 199 texts
    // can follow.
    if (const size_t lost = textsLost_.exchange(0); lost > 0)
        out.push_back(TranslateText("Сообщений пропущено: ").toStdString() + std::to_string(lost));
    // The size is tested before Pop, so no text is taken out of the queue without being returned.
    for (std::string text; out.size() < max && messages_.Pop(text);) out.push_back(std::move(text));
    return out;
}

size_t TcpClientList::QueueShare() const
{
    // With the defaults, one or two records get the full cap of 1048576 each, 4 records get 524288
    // and 256 records get 8192. The max avoids a division by zero on an empty list.
    const size_t share = limits.totalQueued / std::max<size_t>(1, clients_.size());
    return std::max<size_t>(1, std::min(limits.queueCap, share));
}

size_t TcpClientList::TickFramesLocked() const
{
    // With the defaults, one record allows 262144 frames a tick, 100 records allow 2621, and from
    // 256 records on the minimum of 1024 applies.
    return std::max(limits.tickFramesMin, limits.tickPushes / std::max<size_t>(1, clients_.size()));
}

size_t TcpClientList::TickFrames() const
{
    // The record count may change once the lock is released, so FanOutTick works the budget out
    // again.
    std::lock_guard<std::mutex> lock(lock_);
    return TickFramesLocked();
}

void TcpClientList::DropOldestDisconnected()
{
    auto oldest = clients_.end();
    // The whole list is searched, because records stand in the order of connection, not of
    // disconnection.
    for (auto it = clients_.begin(); it != clients_.end(); ++it)
        if (!(*it)->Connected && (oldest == clients_.end() || (*it)->disconnectOrder < (*oldest)->disconnectOrder))
            oldest = it;
    if (oldest == clients_.end()) return;  // every record is connected: the connections bound them
    // The text needs the record's address, so it is posted before the erase makes the iterator
    // invalid.
    Post(TranslateText("Клиент: ").toStdString() + (*oldest)->PeerIP +
               TranslateText(" - фифо клиента дропнуто, клиент удален из списка подключившихся: место нужно новому клиенту").toStdString());
    clients_.erase(oldest);
}

ClientRecord TcpClientList::Connect(const std::string& peer, uint64_t connection)
{
    std::lock_guard<std::mutex> lock(lock_);
    for (const ClientRecord& c : clients_) {
        if (c->PeerIP != peer || c->Connected) continue;
        c->Connected = true;
        c->ThreadId = connection;
        // Disconnect leaves this stamp alone, so it is cleared here. Otherwise the next
        // disconnection would be timed from this one and the record could go at once.
        c->disconnectedSinceMs = -1;
        c->atCapSinceMs = -1;
        c->closeRequested = false;
        Post(TranslateText("Клиент возобновил поключение: ").toStdString() + peer);
        return c;
    }
    if (clients_.size() >= limits.maxRecords) DropOldestDisconnected();
    Post(TranslateText("Клиент подключился: ").toStdString() + peer);
    auto c = std::make_shared<TClientData>();
    c->PeerIP = peer;
    c->ThreadId = connection;
    c->Connected = true;
    clients_.push_back(c);
    return c;
}

bool TcpClientList::TakeOver(uint64_t oldConnection, uint64_t newConnection)
{
    std::lock_guard<std::mutex> lock(lock_);
    for (const ClientRecord& c : clients_) {
        if (c->ThreadId != oldConnection || !c->Connected) continue;
        // From here on the old number matches no record, so a late Disconnect for the old
        // connection cannot mark the record as disconnected.
        c->ThreadId = newConnection;
        // The new connection gets the full stuckMs, whatever the old one had used up.
        c->atCapSinceMs = -1;
        c->closeRequested = false;
        Post(TranslateText("Клиент возобновил поключение: ").toStdString() + c->PeerIP);
        return true;
    }
    return false;
}

void TcpClientList::Disconnect(uint64_t connection)
{
    std::lock_guard<std::mutex> lock(lock_);
    for (const ClientRecord& c : clients_) {
        if (c->ThreadId != connection || !c->Connected) continue;
        c->Connected = false;
        // The queue is left as it is, and PushLocked keeps filling it until the client returns or
        // Age removes the record.
        c->disconnectOrder = ++disconnections_;
        c->atCapSinceMs = -1;
        c->closeRequested = false;
        Post(TranslateText("Клиент отключился: ").toStdString() + c->PeerIP);
        return;
    }
}

ClientRecord TcpClientList::Find(uint64_t connection, const std::string& peer) const
{
    std::lock_guard<std::mutex> lock(lock_);
    // The newest records are tried first. The shared pointer returned keeps the record alive even
    // if it leaves the list meanwhile.
    for (auto it = clients_.rbegin(); it != clients_.rend(); ++it)
        if ((*it)->ThreadId == connection && (*it)->PeerIP == peer && (*it)->Connected) return *it;
    return nullptr;
}

bool TcpClientList::CloseRequested(uint64_t connection) const
{
    std::lock_guard<std::mutex> lock(lock_);
    for (const ClientRecord& c : clients_)
        if (c->ThreadId == connection && c->Connected) return c->closeRequested;
    return false;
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
    // The list is copied but the records are shared, so their fields can still change after the
    // lock is released.
    return clients_;
}

size_t TcpClientList::Queued() const
{
    std::lock_guard<std::mutex> lock(lock_);
    size_t n = 0;
    // Each queue is read in turn under its own lock, so the sum need not match a single instant.
    for (const ClientRecord& c : clients_) n += c->Queue.Size();
    return n;
}

void TcpClientList::PushLocked(const std::vector<TCP_MSG>& frames)
{
    // The share depends only on the number of records, so one value serves the whole loop.
    const size_t share = QueueShare();
    for (const ClientRecord& c : clients_) c->lostToCap += c->Queue.PushAllCapped(frames, share);
}

void TcpClientList::FanOut(const std::vector<TCP_MSG>& frames)
{
    if (frames.empty()) return;
    std::lock_guard<std::mutex> lock(lock_);
    PushLocked(frames);
}

size_t TcpClientList::FanOutTick(std::vector<TCP_MSG>& frames)
{
    if (frames.empty()) return 0;
    std::lock_guard<std::mutex> lock(lock_);
    // The budget counts copies: with many records fewer frames go now, and the rest next time.
    const size_t count = std::min(frames.size(), TickFramesLocked());
    // When everything fits the budget, the frames go without an intermediate copy.
    if (count == frames.size()) {
        PushLocked(frames);
        frames.clear();
    } else {
        const std::vector<TCP_MSG> now(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(count));
        PushLocked(now);
        // With 300000 frames and 4 records at the default limits, the first 65536 go, 234464 stay
        // in order, and the result is 262144 copies.
        frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(count));
    }
    // With no records the frames still leave the vector, and the result is 0.
    return count * clients_.size();
}

void TcpClientList::ReportLoss(TClientData& c, int64_t nowMs)
{
    if (c.lostToCap == 0 && c.lostToSpan == 0) return;
    // lossReported lets the first loss through at once, since a time of 0 does not mean "never".
    // Later losses add up: with losses at 0, 400 and 1000 ms, the report at 1000 covers the last
    // two.
    if (c.lossReported && nowMs - c.lastLossReportMs < kLossReportMs) return;
    if (c.lostToSpan > 0) {
        Post(TranslateText("Клиент - лаггер: ").toStdString() + c.PeerIP + TranslateText(" - фифо клиента больше допустимого размера по времени.").toStdString());
    }
    if (c.lostToCap > 0) {
        Post(TranslateText("Клиент - лаггер: ").toStdString() + c.PeerIP + TranslateText(" - фифо клиента больше допустимого числа сообщений.").toStdString());
    }
    Post(TranslateText("Фифо клиента огранично - потеря данных").toStdString());
    LogLineF(3, "TFormTCPServer::TimerTCPServerTimer: client %s lags, %zu records dropped", c.PeerIP.c_str(),
             c.lostToCap + c.lostToSpan);
    // Cleared only after the log line has used the counts.
    c.lostToCap = c.lostToSpan = 0;
    c.lossReported = true;
    c.lastLossReportMs = nowMs;
}

bool TcpClientList::Age(int64_t nowMs)
{
    std::lock_guard<std::mutex> lock(lock_);
    // Taken once for the whole pass. Records erased below would allow a larger share, which takes
    // effect from the next calculation on.
    const size_t share = QueueShare();
    bool closing = false;
    for (auto it = clients_.begin(); it != clients_.end();) {
        TClientData& c = **it;
        if (!c.Connected) {
            // Gone after the stamps' span or, when the bus is quiet, after as long on the clock.
            if (c.disconnectedSinceMs < 0) c.disconnectedSinceMs = nowMs;
            const std::optional<uint32_t> span = c.Queue.Span(SpanOf);
            // Both limits are strict. On a quiet bus, a record first seen disconnected at 20000
            // stays at 25000 and goes at the first tick after it. A queue that already spans more
            // than kReconnectSpan goes at the first tick that finds its client disconnected.
            if ((span && *span > kReconnectSpan) || nowMs - c.disconnectedSinceMs > limits.reconnectMs) {
                Post(TranslateText("Клиент: ").toStdString() + c.PeerIP +
                           TranslateText(" - таймаут на переподключение истек. Фифо клиента дропнуто, клиент удален из списка подключившихся").toStdString());
                Post(TranslateText("Фифо клиента дропнуто, клиент удален из списка подключившихся").toStdString());
                // The reference c is dead after the erase, so the steps shared by both branches
                // are skipped.
                it = clients_.erase(it);
                continue;
            }
        } else {
            // Stamps are compared with each other, not with the clock, so a quiet bus costs a
            // connected client nothing.
            c.lostToSpan += c.Queue.DropFrontWhile([](const TCP_MSG& front, const TCP_MSG& back) {
                return SpanOf(front, back) > kLaggerSpan;
            });
        }
        // More records than before share the bound: every queue is held to its share.
        c.lostToCap += c.Queue.PushAllCapped({}, share);
        // The queue has just been cut to its share, so a full one stands exactly at the limit
        // here.
        if (c.Connected && c.Queue.Size() >= share) {
            // A client that takes nothing holds its queue at the cap: after a while it goes, so
            // that it holds no longer what others could use.
            if (c.atCapSinceMs < 0) {
                // The first tick at the cap only starts the wait: seen at 1000, the close is asked
                // for at the first tick from 11000 on with the default stuckMs.
                c.atCapSinceMs = nowMs;
            } else if (!c.closeRequested && nowMs - c.atCapSinceMs >= limits.stuckMs) {
                c.closeRequested = true;
                // True only in the tick that sets the request, so the server is woken for it once;
                // the flag itself stays set for CloseRequested.
                closing = true;
                Post(TranslateText("Клиент: ").toStdString() + c.PeerIP +
                           TranslateText(" - не забирает данные, фифо клиента заполнено дольше допустимого. Соединение закрыто.").toStdString());
                LogLineF(3, "TFormTCPServer::TimerTCPServerTimer: client %s took nothing for %lld ms, its connection is closed",
                         c.PeerIP.c_str(), static_cast<long long>(nowMs - c.atCapSinceMs));
            }
        } else {
            // One tick below the cap, or a disconnection, starts the wait anew.
            c.atCapSinceMs = -1;
        }
        // Comes after both cuts, so one report covers the losses by time and by count.
        ReportLoss(c, nowMs);
        ++it;
    }
    return closing;
}

TcpClientList::Traffic TcpClientList::TakeTraffic()
{
    std::lock_guard<std::mutex> lock(lock_);
    Traffic t;
    for (const ClientRecord& c : clients_) {
        // Only a difference is looked for, so the 32-bit counter may wrap without hiding traffic.
        if (c->BytesSent != c->PrevBytesSent) t.sent = true;
        if (c->BytesReceived != c->PrevBytesReceived) t.received = true;
        // Moving the previous values up makes each call report only what came after the one
        // before.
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
        // No state is remembered here: each call goes through to the driver if the entry point is
        // bound.
        if (on && dll_CO_TCPTransferEnable) dll_CO_TCPTransferEnable();
        if (!on && dll_CO_TCPTransferDisable) dll_CO_TCPTransferDisable();
    }
    // An unbound entry point looks like an empty queue, which ends the loop in Tick.
    bool Take(CO_CAN_MSG& m) override { return dll_CO_TCPTransferGetMsg && dll_CO_TCPTransferGetMsg(&m); }
};

int64_t SteadyMs()
{
    // A steady clock, so setting the system time neither drops records early nor delays a retry.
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

// The server works on clients_, so it is stopped while the members still exist.
TcpRelay::~TcpRelay() { server_->Stop(); }

bool TcpRelay::Active() const { return server_->Active(); }

uint16_t TcpRelay::ListeningPort() const { return server_->Active() ? server_->Port() : 0; }

size_t TcpRelay::Connections() const { return server_->Connections(); }

size_t TcpRelay::QuietConnections() const { return server_->QuietConnections(); }

void TcpRelay::FollowSetting(bool settingOn)
{
    if (!settingOn) {
        if (server_->Active()) server_->Stop();
        // Forgetting the failure lets the next switch-on try at once and report a new failure.
        bindFailed_ = false;
        return;
    }
    // A listening server is left alone, so a changed address or port counts only from the next
    // start.
    if (server_->Active()) return;
    const int64_t now = clock();
    // After an attempt at 10000 that failed, ticks up to 14999 return here and the one at 15000
    // tries again.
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
    // Set after the test above, which needs the result of the previous attempt.
    bindFailed_ = true;
}

TcpRelayView TcpRelay::Tick(bool settingOn)
{
    TcpRelayView view;
    // 1. The texts posted since the last tick (a bounded number: a storm of connections must not
    // hold the GUI thread; the rest follow).
    const std::string stamp = FormatDateTime("hh:nn:ss", Now()) + ": ";
    // The stamp is the time of this tick, not of the posting. Texts posted by the steps below
    // appear in a later tick.
    for (const std::string& text : clients_.TakeTexts(clients_.limits.tickLines)) view.lines.push_back(stamp + text);

    // 2. The driver copies frames only while somebody may take them.
    const bool active = server_->Active();
    source_.SetCopying(active && clients_.Count() > 0);

    // 3. Fan-out within the tick's budget, and the ageing, which therefore always runs.
    if (active) {
        const size_t wanted = clients_.TickFrames();
        // Frames left from the last tick count towards the budget: with 65536 wanted and 60000
        // left over, at most 5536 are taken from the driver.
        for (CO_CAN_MSG m{}; taken_.size() < wanted && source_.Take(m); m = CO_CAN_MSG{})
            taken_.push_back(TcpMsgFromDriver(m));
        const size_t before = taken_.size();
        view.pushes = clients_.FanOutTick(taken_);
        // Counts the frames handed out, including those left over from earlier ticks.
        view.frames = before - taken_.size();
        const bool closing = clients_.Age(clock());
        // Wakes the server when there is something new to write or a connection to close.
        if (view.frames > 0 || closing) server_->Wake();
    } else {
        // Leftover frames are dropped, so a later start does not begin with old traffic.
        taken_.clear();
    }

    // 4. The server follows the setting (its effect shows in steps 2 and 3 of the next tick).
    FollowSetting(settingOn);
    const bool nowActive = server_->Active();

    // 5. Start and stop.
    if (nowActive && !wasActive_) {
        // The comparison with the last tick's state gives one line per change, not one per tick.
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
    // Read after the fan-out and the ageing, so it shows what this tick left waiting.
    view.queued = clients_.Queued();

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
