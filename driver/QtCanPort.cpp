#include "QtCanPort.h"

#include "CAN_OPEN_DLL.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>

namespace codrv {

namespace {

constexpr size_t kMaxWaiting = 1024;       // frames queued for the adapter
constexpr size_t kMaxWritten = 256;        // frames handed over whose echo is still due
constexpr qint64 kMaxInDevice = 8;         // frames the plugin holds at once; the rest wait here
constexpr size_t kMaxLastFrames = 128;     // frames still sent when the port closes
constexpr int kBusStatusPeriodMs = 200;
constexpr int kCloseGraceMs = 300;         // a closing device may still say goodbye to its bus
constexpr int kThreadStopMs = 2000;

// QCanBus loads its plugins lazily from whichever thread asks first; one caller at a time.
std::mutex g_qcanbus;

// ---------------------------------------------------------------------------------------------
// The adapter thread

std::mutex g_thread;
QThread* g_adapterThread = nullptr;
QObject* g_anchor = nullptr;  // lives on the adapter thread; jobs are posted to it

// Runs when the application object goes: the jobs already posted (closing devices) run first.
void StopAdapterThread()
{
    QThread* thread = nullptr;
    QObject* anchor = nullptr;
    {
        std::lock_guard<std::mutex> lk(g_thread);
        std::swap(thread, g_adapterThread);
        std::swap(anchor, g_anchor);
    }
    if (!thread) return;
    // The devices still there (a closing one waits for its grace time) and their handlers go with
    // the thread, on the thread: a deferred delete would never run once its event loop has ended.
    QMetaObject::invokeMethod(anchor, [thread, anchor] {
        while (!anchor->children().isEmpty()) delete anchor->children().constFirst();
        thread->quit();
    }, Qt::QueuedConnection);
    if (!thread->wait(QDeadlineTimer(kThreadStopMs))) return;  // a plugin hangs: leave it to the exit
    delete anchor;
    delete thread;
}

// False without a running Qt application: the adapter thread needs one for its event loop.
bool PostToAdapterThread(std::function<void()> job)
{
    std::lock_guard<std::mutex> lk(g_thread);
    if (!QCoreApplication::instance() || QCoreApplication::closingDown()) return false;
    if (!g_adapterThread) {
        g_adapterThread = new QThread;
        g_adapterThread->setObjectName(QStringLiteral("CAN adapters"));
        g_anchor = new QObject;
        g_anchor->moveToThread(g_adapterThread);
        g_adapterThread->start();
        qAddPostRoutine(StopAdapterThread);
    }
    QMetaObject::invokeMethod(g_anchor, std::move(job), Qt::QueuedConnection);
    return true;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

QCanBusFrame ToQt(const CanFrame& f)
{
    QCanBusFrame q(f.rtr ? QCanBusFrame::RemoteRequestFrame : QCanBusFrame::DataFrame);
    q.setFrameId(f.id);
    q.setExtendedFrameFormat(f.extended);
    const int len = std::min<int>(f.len, 8);
    q.setPayload(f.rtr ? QByteArray(len, '\0') : QByteArray(reinterpret_cast<const char*>(f.data), len));
    return q;
}

bool FromQt(const QCanBusFrame& q, CanFrame& f)
{
    if (!q.isValid() || q.hasFlexibleDataRateFormat()) return false;
    const QByteArray payload = q.payload();
    if (payload.size() > 8) return false;
    f = CanFrame{};
    f.id = q.frameId();
    f.extended = q.hasExtendedFrameFormat();
    f.rtr = q.frameType() == QCanBusFrame::RemoteRequestFrame;
    f.len = static_cast<uint8_t>(payload.size());
    if (!f.rtr) std::memcpy(f.data, payload.constData(), size_t(payload.size()));
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Adapter kinds and their list

const std::vector<QtAdapterKind>& QtAdapterKinds()
{
    static const std::vector<QtAdapterKind> kinds = {
        {CO_ADAPTER_SOCKETCAN, "socketcan", "SocketCAN"},
        {CO_ADAPTER_PEAKCAN, "peakcan", "PEAK PCAN"},
        {CO_ADAPTER_VIRTUALCAN, "virtualcan", "Qt virtual CAN bus"},
        {CO_ADAPTER_TINYCAN, "tinycan", "Tiny-CAN"},
        {CO_ADAPTER_PASSTHRUCAN, "passthrucan", "J2534 Pass-Thru"},
        {CO_ADAPTER_SYSTECCAN, "systeccan", "SYS TEC USB-CANmodul"},
        {CO_ADAPTER_VECTORCAN, "vectorcan", "Vector CAN"},
    };
    return kinds;
}

const QtAdapterKind* QtAdapterOfId(uint8_t id)
{
    for (const QtAdapterKind& k : QtAdapterKinds())
        if (k.id == id) return &k;
    return nullptr;
}

std::vector<QtAdapter> ListQtAdapters()
{
    std::vector<QtAdapter> out;
    std::lock_guard<std::mutex> lk(g_qcanbus);
    const QStringList plugins = QCanBus::instance()->plugins();
    for (const QtAdapterKind& k : QtAdapterKinds()) {
        if (!plugins.contains(QLatin1String(k.plugin))) continue;
        QString error;
        const QList<QCanBusDeviceInfo> interfaces = QCanBus::instance()->availableDevices(QLatin1String(k.plugin), &error);
        if (interfaces.isEmpty()) continue;
        std::string name = std::string(k.title) + " (";
        for (int i = 0; i < interfaces.size(); ++i) name += (i ? ", " : "") + interfaces[i].name().toStdString();
        name += ")";
        constexpr size_t kMaxName = 299;
        if (name.size() > kMaxName) {
            size_t cut = kMaxName - 4;
            while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // whole characters
            name = name.substr(0, cut) + "...)";
        }
        out.push_back({k.id, name});
    }
    return out;
}

std::string QtInterfaceAddress(const std::string& plugin, const std::string& interfaceName)
{
    if (plugin != "virtualcan" || interfaceName.find("://") != std::string::npos) return interfaceName;
    const char* server = std::getenv(kVirtualCanServerVariable);
    if (!server || !*server) return interfaceName;
    std::string address = server;
    if (address.find(':') == std::string::npos) address = "127.0.0.1:" + address;
    return "tcp://" + address + "/" + interfaceName;
}

// ---------------------------------------------------------------------------------------------
// The port

// What the port and its device on the adapter thread share. The device's handlers hold it, so a
// port that is gone leaves nothing behind for them to touch.
struct QtCanPort::Shared {
    enum class State { Closed, Opening, Open, Failed, Lost };

    mutable std::mutex m;
    State state = State::Closed;
    std::string problem;
    bool busOff = false;
    PortConfig config;
    uint32_t deviceBitRate = 0;
    uint64_t nowUs = 0;
    struct Waiting {
        CanFrame frame;
        uint64_t sinceUs;
    };
    std::deque<Waiting> waiting;     // for the device
    std::deque<CanFrame> written;    // handed to the device, echo due when it says they went out
    std::vector<CanFrame> rx;
    size_t received = 0;             // frames of others in rx (echoes do not fill the FIFO)
    size_t highWater = 0;
    uint32_t dropped = 0;
    bool pumpPosted = false;
    FramePort::Readable readable;    // told when rx has something to read

    // Adapter thread only.
    QCanBusDevice* device = nullptr;
    QObject* handlers = nullptr;  // context of the device's connections: deleting it cuts them

    // Under m.
    void Fail(const std::string& why)
    {
        if (state == State::Opening) state = State::Failed, problem = why;
    }
    void Lose(const std::string& why)
    {
        if (state == State::Open) state = State::Lost, problem = why;
    }
    void Received(const CanFrame& f)
    {
        if (received >= config.rxQueue) {
            ++dropped;
            return;
        }
        rx.push_back(f);
        ++received;
        highWater = std::max(highWater, received);
    }
};

namespace {

using Shared = QtCanPort::Shared;
using State = Shared::State;

void Pump(const std::shared_ptr<Shared>& s);

void PostPump(const std::shared_ptr<Shared>& s)
{
    // Under s->m: one pump job pending at a time is enough.
    if (s->pumpPosted) return;
    s->pumpPosted = PostToAdapterThread([s] { Pump(s); });
}

// Adapter thread: hands waiting frames to the device while it has room for them.
void Pump(const std::shared_ptr<Shared>& s)
{
    QCanBusDevice* dev = s->device;
    for (;;) {
        CanFrame frame;
        {
            std::lock_guard<std::mutex> lk(s->m);
            s->pumpPosted = false;
            if (!dev || s->state != State::Open || s->waiting.empty()) return;
            if (dev->framesToWrite() >= kMaxInDevice) return;  // framesWritten pumps again
            frame = s->waiting.front().frame;
            s->waiting.pop_front();
            if (s->written.size() >= kMaxWritten) s->written.pop_front();  // a plugin that never reports
            s->written.push_back(frame);  // before the write: a plugin may report it from inside
        }
        if (!dev->writeFrame(ToQt(frame))) {
            std::lock_guard<std::mutex> lk(s->m);
            if (!s->written.empty()) s->written.pop_back();
            ++s->dropped;
        }
    }
}

// Adapter thread: tells the engine that rx has frames, outside the port's lock.
void TellReadable(const std::shared_ptr<Shared>& s)
{
    FramePort::Readable readable;
    {
        std::lock_guard<std::mutex> lk(s->m);
        if (s->rx.empty()) return;
        readable = s->readable;
    }
    if (readable) readable();
}

void TakeFrames(const std::shared_ptr<Shared>& s, const QList<QCanBusFrame>& frames);

void OnFramesReceived(const std::shared_ptr<Shared>& s)
{
    QCanBusDevice* dev = s->device;
    if (!dev) return;
    TakeFrames(s, dev->readAllFrames());
    TellReadable(s);
}

void TakeFrames(const std::shared_ptr<Shared>& s, const QList<QCanBusFrame>& frames)
{
    std::lock_guard<std::mutex> lk(s->m);
    if (s->state != State::Open) return;
    for (const QCanBusFrame& q : frames) {
        if (q.frameType() == QCanBusFrame::ErrorFrame) {
            const QCanBusFrame::FrameErrors e = q.error();
            if (e & QCanBusFrame::BusOffError) {
                s->busOff = true;
                s->problem = "the controller is bus-off";
            }
            if (e & QCanBusFrame::ControllerRestartError) s->busOff = false;
            continue;
        }
        if (q.hasLocalEcho()) continue;  // echoes come from framesWritten
        CanFrame f;
        if (FromQt(q, f)) s->Received(f);
    }
}

void OnFramesWritten(const std::shared_ptr<Shared>& s, qint64 count)
{
    {
        std::lock_guard<std::mutex> lk(s->m);
        for (qint64 k = 0; k < count && !s->written.empty(); ++k) {
            CanFrame f = s->written.front();
            s->written.pop_front();
            f.echo = true;
            s->rx.push_back(f);
        }
    }
    TellReadable(s);
    Pump(s);
}

void OnError(const std::shared_ptr<Shared>& s, QCanBusDevice::CanBusError error, const std::string& text)
{
    std::lock_guard<std::mutex> lk(s->m);
    switch (error) {
    case QCanBusDevice::ConnectionError:
        s->Fail(text);
        s->Lose(text);
        break;
    case QCanBusDevice::ReadError:  // socketcan: the interface went down under the socket
        s->Lose(text);
        break;
    case QCanBusDevice::WriteError:
        ++s->dropped;
        break;
    default:
        break;
    }
}

void OnStateChanged(const std::shared_ptr<Shared>& s, QCanBusDevice::CanBusDeviceState state)
{
    std::lock_guard<std::mutex> lk(s->m);
    if (state == QCanBusDevice::ConnectedState && s->state == State::Opening) {
        s->state = State::Open;
        const QVariant rate = s->device ? s->device->configurationParameter(QCanBusDevice::BitRateKey) : QVariant();
        bool ok = false;
        const uint32_t r = rate.toUInt(&ok);
        s->deviceBitRate = ok ? r : 0;
    } else if (state == QCanBusDevice::UnconnectedState) {
        s->Fail("the adapter closed while it was opening");
        s->Lose("the adapter disconnected");
    }
}

void CloseDevice(const std::shared_ptr<Shared>& s)
{
    delete s->handlers;
    s->handlers = nullptr;
    QCanBusDevice* dev = s->device;
    s->device = nullptr;
    if (!dev) return;
    if (dev->state() != QCanBusDevice::UnconnectedState) dev->disconnectDevice();
    if (dev->state() == QCanBusDevice::UnconnectedState) {
        delete dev;
        return;
    }
    QObject::connect(dev, &QCanBusDevice::stateChanged, dev, [dev](QCanBusDevice::CanBusDeviceState st) {
        if (st == QCanBusDevice::UnconnectedState) dev->deleteLater();
    });
    QTimer::singleShot(kCloseGraceMs, dev, [dev] { dev->deleteLater(); });
}

// Adapter thread: creates the device, wires it and starts connecting.
void OpenDevice(const std::shared_ptr<Shared>& s, const std::string& plugin, std::string interfaceName, int channel,
                uint32_t bitRate)
{
    {
        std::lock_guard<std::mutex> lk(s->m);
        if (s->state != State::Opening) return;  // closed before the job ran
    }
    auto fail = [&](const std::string& why) {
        std::lock_guard<std::mutex> lk(s->m);
        s->Fail(why);
    };
    QString error;
    QCanBusDevice* dev = nullptr;
    {
        std::lock_guard<std::mutex> lk(g_qcanbus);
        if (!QCanBus::instance()->plugins().contains(Q(plugin))) return fail("no Qt SerialBus plugin '" + plugin + "'");
        if (interfaceName.empty()) {
            const QList<QCanBusDeviceInfo> list = QCanBus::instance()->availableDevices(Q(plugin), &error);
            if (channel < 0 || channel >= list.size())
                return fail(plugin + " has no interface number " + std::to_string(channel) + " (" +
                            std::to_string(list.size()) + " listed" +
                            (error.isEmpty() ? std::string() : ": " + error.toStdString()) + ")");
            interfaceName = list[channel].name().toStdString();
        }
        dev = QCanBus::instance()->createDevice(Q(plugin), Q(QtInterfaceAddress(plugin, interfaceName)), &error);
    }
    if (!dev) return fail("cannot create " + plugin + ":" + interfaceName + ": " + error.toStdString());
    if (dev->error() != QCanBusDevice::NoError) {
        const std::string why = dev->errorString().toStdString();
        delete dev;
        return fail(plugin + ":" + interfaceName + ": " + why);
    }
    // The devices and their handlers belong to the adapter thread's anchor, which ends them when the
    // thread stops.
    QObject* anchor = nullptr;
    {
        std::lock_guard<std::mutex> lk(g_thread);
        anchor = g_anchor;
    }
    dev->setParent(anchor);
    s->device = dev;
    s->handlers = new QObject(anchor);
    QObject* h = s->handlers;
    QObject::connect(dev, &QCanBusDevice::framesReceived, h, [s] { OnFramesReceived(s); });
    QObject::connect(dev, &QCanBusDevice::framesWritten, h, [s](qint64 n) { OnFramesWritten(s, n); });
    QObject::connect(dev, &QCanBusDevice::errorOccurred, h, [s, dev](QCanBusDevice::CanBusError e) {
        OnError(s, e, dev->errorString().toStdString());
    });
    QObject::connect(dev, &QCanBusDevice::stateChanged, h,
                     [s](QCanBusDevice::CanBusDeviceState st) { OnStateChanged(s, st); });
    // Bus-off as the controller reports it, for plugins that can tell.
    auto* poll = new QTimer(h);
    QObject::connect(poll, &QTimer::timeout, h, [s, dev] {
        if (!dev->hasBusStatus() || dev->busStatus() != QCanBusDevice::CanBusStatus::BusOff) return;
        std::lock_guard<std::mutex> lk(s->m);
        if (s->state == State::Open && !s->busOff) s->busOff = true, s->problem = "the controller is bus-off";
    });
    poll->start(kBusStatusPeriodMs);

    if (bitRate) dev->setConfigurationParameter(QCanBusDevice::BitRateKey, QVariant::fromValue<quint32>(bitRate));
    dev->setConfigurationParameter(QCanBusDevice::ErrorFilterKey,
                                   QVariant::fromValue(QCanBusFrame::FrameErrors(QCanBusFrame::AnyError)));
    if (!dev->connectDevice()) {
        const std::string why = dev->errorString().toStdString();
        CloseDevice(s);
        return fail("cannot connect " + plugin + ":" + interfaceName + ": " + why);
    }
    if (dev->state() == QCanBusDevice::ConnectedState) OnStateChanged(s, QCanBusDevice::ConnectedState);
}

}  // namespace

QtCanPort::QtCanPort(std::string plugin, std::string interfaceName, int channel)
    : plugin_(std::move(plugin)), interface_(std::move(interfaceName)), channel_(channel),
      s_(std::make_shared<Shared>())
{
}

QtCanPort::~QtCanPort() { Close(); }

std::string QtCanPort::Describe() const
{
    return plugin_ + ":" + (interface_.empty() ? "interface " + std::to_string(channel_) : interface_);
}

bool QtCanPort::Open(const PortConfig& config, std::string& error)
{
    std::lock_guard<std::mutex> lk(s_->m);
    if (s_->state != State::Closed) {
        error = "the port is already open";
        return false;
    }
    s_->config = config;
    s_->state = State::Opening;
    s_->problem.clear();
    s_->busOff = false;
    s_->deviceBitRate = 0;
    const std::shared_ptr<Shared> s = s_;
    if (!PostToAdapterThread([s, plugin = plugin_, name = interface_, channel = channel_, rate = config.bitRate] {
            OpenDevice(s, plugin, name, channel, rate);
        })) {
        s_->state = State::Closed;
        error = "CAN adapters need a running Qt application object in the process";
        return false;
    }
    return true;
}

bool QtCanPort::Opening() const
{
    std::lock_guard<std::mutex> lk(s_->m);
    return s_->state == State::Opening;
}

void QtCanPort::Close()
{
    // The last frames queued (the aborts of the transfers the master gave up) still go out.
    std::vector<CanFrame> last;
    {
        std::lock_guard<std::mutex> lk(s_->m);
        if (s_->state == State::Closed) return;
        if (s_->state == State::Open && !s_->busOff)
            for (size_t k = 0; k < s_->waiting.size() && k < kMaxLastFrames; ++k) last.push_back(s_->waiting[k].frame);
        s_->state = State::Closed;
        s_->waiting.clear();
        s_->written.clear();
        s_->rx.clear();
        s_->received = 0;
        s_->readable = nullptr;
    }
    const std::shared_ptr<Shared> s = s_;
    PostToAdapterThread([s, last] {
        if (s->device && s->device->state() == QCanBusDevice::ConnectedState)
            for (const CanFrame& f : last) s->device->writeFrame(ToQt(f));
        CloseDevice(s);
    });
}

void QtCanPort::Advance(uint64_t nowUs)
{
    std::lock_guard<std::mutex> lk(s_->m);
    s_->nowUs = nowUs;
    const uint64_t limitUs = uint64_t(s_->config.txTimeoutMs) * 1000;
    while (!s_->waiting.empty() && s_->waiting.front().sinceUs + limitUs < nowUs) {
        s_->waiting.pop_front();
        ++s_->dropped;
    }
}

bool QtCanPort::Write(const CanFrame& frame)
{
    std::lock_guard<std::mutex> lk(s_->m);
    if (s_->state != State::Open || s_->busOff || s_->waiting.size() >= kMaxWaiting) return false;
    s_->waiting.push_back({frame, s_->nowUs});
    PostPump(s_);
    return true;
}

void QtCanPort::Read(std::vector<CanFrame>& out)
{
    std::lock_guard<std::mutex> lk(s_->m);
    for (CanFrame& f : s_->rx) {
        f.timeUs = s_->nowUs;  // the adapters' own stamps run on other clocks
        out.push_back(f);
    }
    s_->rx.clear();
    s_->received = 0;
}

int32_t QtCanPort::Error() const
{
    std::lock_guard<std::mutex> lk(s_->m);
    switch (s_->state) {
    case State::Failed: return CO_CAN_ERROR_OPEN_FAILED;
    case State::Lost: return CO_CAN_ERROR_LOST;
    case State::Open: return s_->busOff ? CO_CAN_ERROR_BUS : 0;
    default: return 0;
    }
}

std::string QtCanPort::Problem() const
{
    std::lock_guard<std::mutex> lk(s_->m);
    return s_->problem;
}

uint32_t QtCanPort::BitRate() const
{
    std::lock_guard<std::mutex> lk(s_->m);
    return s_->config.bitRate ? s_->config.bitRate : s_->deviceBitRate;
}

uint32_t QtCanPort::TakeDropped()
{
    std::lock_guard<std::mutex> lk(s_->m);
    const uint32_t d = s_->dropped;
    s_->dropped = 0;
    return d;
}

size_t QtCanPort::RxHighWater() const
{
    std::lock_guard<std::mutex> lk(s_->m);
    return s_->highWater;
}

void QtCanPort::OnReadable(Readable readable)
{
    std::lock_guard<std::mutex> lk(s_->m);
    s_->readable = std::move(readable);
}

}  // namespace codrv
