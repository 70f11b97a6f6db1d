// movara-simnet: the simulated network of drives on a CAN interface of Qt SerialBus, so that the
// program in another process, or any CANopen tool on the same bus, reaches the simulated drives.
// The drives, their models and the network description are those of the driver library. Lines on
// its standard input are commands of the simulated network (faults, values), answered on its
// standard output.
#include "../CanFrame.h"
#include "../QtCanPort.h"
#include "../sim/PortBridge.h"
#include "../sim/SimNetwork.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

using namespace codrv;

namespace {

// For a description or an interface that fails at start. An interface lost later does not end the
// program, as the main loop opens it again.
constexpr int kExitRunFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kPortWaitMs = 5000;     // the interface must come up within this time at start
constexpr int kReopenPeriodMs = 1000; // a lost interface is opened again this often

// Written by the signal handler and polled by WaitUntilOpen and the main loop, so a stop takes the
// normal way out of main.
std::atomic<bool> g_stop{false};

extern "C" void OnStopSignal(int) { g_stop.store(true); }

void InstallStopHandlers()
{
    // Zeroed, so sa_flags is 0 and the handlers stay installed: a second Ctrl+C only sets the flag
    // again.
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// Flushed at once: into a pipe stdout is buffered in blocks, and a program waiting for "ready" or
// for an answer would not see it.
void Say(const std::string& text)
{
    std::printf("movara-simnet: %s\n", text.c_str());
    std::fflush(stdout);
}

// Goes to stderr, so the standard output carries only status lines and command answers.
void Complain(const std::string& text)
{
    std::fprintf(stderr, "movara-simnet: %s\n", text.c_str());
    std::fflush(stderr);
}

using Clock = std::chrono::steady_clock;

// Commands read from the standard input by a thread of their own (a read blocks), carried out by
// the main loop between two steps of the network.
class CommandInput {
public:
    // The lock is taken after the blocking read and only for the push, so the main loop never
    // waits for input. The end of the input ends this thread, not the program.
    void Start()
    {
        std::thread([this] {
            for (std::string line; std::getline(std::cin, line);) {
                std::lock_guard<std::mutex> lk(m_);
                lines_.push_back(line);
            }
        }).detach();  // blocked in a read until the process ends
    }
    // Never waits for a line: false when none is there, else the oldest one.
    bool Take(std::string& line)
    {
        std::lock_guard<std::mutex> lk(m_);
        if (lines_.empty()) return false;
        line = std::move(lines_.front());
        lines_.pop_front();
        return true;
    }

private:
    // Guards lines_, which the reading thread fills and the main loop empties.
    std::mutex m_;
    std::deque<std::string> lines_;
};

// Words are split at white space and quotes have no meaning, so an argument cannot contain a
// space. A blank line gets no answer; a reply may span several lines, as that of "network" does.
void RunCommand(sim::SimNetwork& net, const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) return;
    std::string reply;
    if (net.Command(words, reply)) Say("ok" + (reply.empty() ? std::string() : " " + reply));
    else Say("error: " + reply);
}

// Waits (bounded) until the port is up; false with the reason once it has failed.
bool WaitUntilOpen(QtCanPort& port, std::string& error)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(kPortWaitMs);
    while (port.Opening()) {
        // Lets Ctrl+C end the wait at once instead of after the full time.
        if (g_stop.load()) {
            error = "stopped while the interface was opening";
            return false;
        }
        if (Clock::now() > deadline) {
            error = "the interface did not come up within " + std::to_string(kPortWaitMs) + " ms";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // No longer opening means either up or failed; only Error tells which.
    if (port.Error() == 0) return true;
    error = port.Problem();
    return false;
}

}  // namespace

// Checks the command line, loads the network, opens the interface and then steps the network about
// once a millisecond until a signal comes. "ready" is printed only when the interface is up; lines
// sent on the standard input before that wait and are carried out afterwards.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("movara-simnet"));

    QCommandLineParser cl;
    cl.setApplicationDescription(QStringLiteral(
        "Runs the simulated CANopen network of drives on a CAN interface of Qt SerialBus, so that\n"
        "Movara in another process, or any CANopen tool on the same bus, reaches the drives.\n"
        "Stops cleanly on SIGINT (Ctrl+C) and SIGTERM.\n"
        "\n"
        "virtualcan runs the bus over TCP on the loopback: the first process on a port holds the\n"
        "server, the others join it. Its default server is 127.0.0.1:35468; another one is named\n"
        "in the interface (virtualcan:tcp://127.0.0.1:40000/can0) or, for can0/can1 alone, by the\n"
        "environment variable CAN_OPEN_DLL_VIRTUALCAN (\"port\" or \"host:port\"), which the\n"
        "driver library reads too.\n"
        "\n"
        "Each line on the standard input is a command of the simulated network (\"node 3 leave\",\n"
        "\"node 3 lose 40\"...; driver/README.md lists them), answered with \"ok\" or \"error\"."));
    cl.addHelpOption();
    const QCommandLineOption interfaceOption(
        {QStringLiteral("i"), QStringLiteral("interface")},
        QStringLiteral("CAN interface as <plugin>:<interface> (default virtualcan:can0), e.g. socketcan:can0, "
                       "peakcan:usb0."),
        QStringLiteral("plugin:interface"), QStringLiteral("virtualcan:can0"));
    const QCommandLineOption networkOption(
        {QStringLiteral("n"), QStringLiteral("network")},
        QStringLiteral("Network description (default simnet/network.xml next to this program)."),
        QStringLiteral("file"));
    const QCommandLineOption baudOption(
        {QStringLiteral("b"), QStringLiteral("baudrate")},
        QStringLiteral("Bit rate in kBit/s: 10, 20, 50, 100, 125, 250, 500, 800 or 1000 (default: the "
                       "network description's). Set on the interface where its plugin allows it."),
        QStringLiteral("kbit/s"));
    const QCommandLineOption widthOption(
        {QStringLiteral("w"), QStringLiteral("id-width")},
        QStringLiteral("Identifier width of the drives' heartbeat, boot-up and emergency messages: 11 (what "
                       "standard CANopen tools expect) or 29 (default: the network description's frame29). SDO "
                       "answers always take the width of the request."),
        QStringLiteral("11|29"));
    cl.addOptions({interfaceOption, networkOption, baudOption, widthOption});
    // parse instead of process, which would handle errors and --help by itself and exit; here main
    // words the message and picks the exit code, so help is handled below.
    if (!cl.parse(QCoreApplication::arguments())) {
        Complain(cl.errorText().toStdString() + " (--help lists the options)");
        return kExitUsage;
    }
    if (cl.isSet(QStringLiteral("help"))) {
        std::printf("%s", cl.helpText().toStdString().c_str());
        return 0;
    }
    if (!cl.positionalArguments().isEmpty()) {
        Complain("unexpected argument " + cl.positionalArguments().first().toStdString() + " (--help lists the options)");
        return kExitUsage;
    }

    const std::string iface = cl.value(interfaceOption).toStdString();
    // Split at the first colon, so colons further on stay part of the interface name.
    // "virtualcan:can0" gives "virtualcan" and "can0"; an empty part on either side is refused.
    const size_t colon = iface.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == iface.size()) {
        Complain("the interface is <plugin>:<interface>, e.g. virtualcan:can0");
        return kExitUsage;
    }
    const std::string plugin = iface.substr(0, colon), interfaceName = iface.substr(colon + 1);

    // Stays 0 when the option is not given, and the bus then keeps the description's rate.
    uint32_t bitRate = 0;
    if (cl.isSet(baudOption)) {
        bool ok = false;
        const uint32_t kbit = cl.value(baudOption).toUInt(&ok);
        // Text that is no number clears ok, so the loop does not run, bitRate stays 0 and the
        // error follows.
        for (int i = 1; i <= 9 && ok; ++i)
            if (BaudRateOfIndex(i) == kbit * 1000) bitRate = kbit * 1000;
        if (!bitRate) {
            Complain("the bit rate is one of 10, 20, 50, 100, 125, 250, 500, 800, 1000 kBit/s");
            return kExitUsage;
        }
    }

    // Empty unless the option is given, which leaves the width to the description.
    std::optional<bool> extendedFrames;
    if (cl.isSet(widthOption)) {
        const QString width = cl.value(widthOption);
        if (width != QLatin1String("11") && width != QLatin1String("29")) {
            Complain("the identifier width is 11 or 29");
            return kExitUsage;
        }
        extendedFrames = width == QLatin1String("29");
    }

    const std::string network = cl.isSet(networkOption)
                                    ? cl.value(networkOption).toStdString()
                                    : QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("simnet/network.xml")).toStdString();
    sim::SimNetwork net;
    // Before Load, which gives each new drive its width as it builds it.
    net.SetExtendedFrames(extendedFrames);
    std::string error;
    if (!net.Load(network, error)) {
        Complain(error);
        return kExitRunFailed;
    }
    // After Load, which sets the bus to the description's rate and would overwrite this one.
    if (bitRate) net.Bus().SetBitRate(bitRate);

    // In place before the interface opens, so that WaitUntilOpen can be stopped by a signal.
    InstallStopHandlers();
    QtCanPort port(plugin, interfaceName);
    PortConfig config;
    config.bitRate = bitRate;
    if (!port.Open(config, error) || !WaitUntilOpen(port, error)) {
        Complain("cannot open " + iface + ": " + error);
        return kExitRunFailed;
    }

    std::string description;
    net.Command({"network"}, description);
    // The reply has one line for each drive; joined by "; " they make a single status line. The
    // replacement holds no line break, so the search comes to an end.
    for (size_t at; (at = description.find('\n')) != std::string::npos;) description.replace(at, 1, "; ");
    Say(description);
    Say("on " + iface + " at " + std::to_string(net.BitRate() / 1000) + " kBit/s, heartbeats in " +
        (net.ExtendedFrames() ? "29" : "11") + "-bit frames");
    Say("ready");

    // Works on the same port object for the whole run: after a loss the port is closed and opened,
    // not replaced.
    sim::PortBridge bridge(net, port);
    CommandInput commands;
    commands.Start();
    const auto start = Clock::now();
    auto next = start;
    auto reopenAt = start;
    bool lost = false;
    while (!g_stop.load()) {
        // Counted from the last planned time, not from now, so that small delays do not add up.
        // After a step that ran 3 ms late the next sleeps return at once until the plan is met
        // again.
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
        const auto now = Clock::now();
        // After 200 ms of standstill the plan starts anew from now instead of running some 200
        // steps in a row. No time is lost, as Step gets the time since start and covers the gap in
        // one go.
        if (now - next > std::chrono::milliseconds(50)) next = now;  // stalled: do not rush to catch up
        // Runs in the same thread as Step, so the network needs no lock; all waiting lines are
        // done before the step.
        for (std::string line; commands.Take(line);) RunCommand(net, line);
        bridge.Step(uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now - start).count()));

        // lost makes the failure be reported once, not in each pass. The network goes on stepping
        // while the interface is away.
        if (!lost && port.Error() && !port.Opening()) {
            lost = true;
            Complain("the interface failed (" + port.Problem() + "); opening it again");
            // Due at once, so the first new attempt follows in this same pass.
            reopenAt = now;
        }
        if (lost && now >= reopenAt) {
            // An attempt still under way is left alone and looked at again in the next pass.
            if (port.Opening()) continue;
            // Reached a second after the last attempt, so the return may be reported up to that
            // much late.
            if (port.Error() == 0) {
                lost = false;
                Say("the interface is back");
                continue;
            }
            port.Close();
            // A failed attempt is only reported; the next one follows after kReopenPeriodMs.
            if (!port.Open(config, error)) Complain("cannot open " + iface + ": " + error);
            reopenAt = now + std::chrono::milliseconds(kReopenPeriodMs);
        }
    }
    port.Close();
    Say("stopped (" + std::to_string(bridge.FramesIn()) + " frames in, " + std::to_string(bridge.FramesOut()) +
        " out)");
    return 0;
}
