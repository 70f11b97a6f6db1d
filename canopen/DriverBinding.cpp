/*
 * Resolves the driver library's entry points into a table of function pointers and wraps the calls
 * that need care around them. The same two macro lists define, clear and fill the pointers, and
 * the required list is walked once more to check them. A pointer stays null until binding finds
 * its symbol, so the functions here test the ones they use before calling. Closing runs the hook
 * first, then asks the driver to close and polls its status within a time bound.
 */
#include "canopen/DriverBinding.h"

#include "canopen/RequestLayer.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Paths.h"

#include <QCoreApplication>
#include <chrono>
#include <dlfcn.h>
#include <thread>

// Token pasting turns _CO_drv_close into dll_CO_drv_close, and decltype takes the signature from
// the library's header, so pointer and declaration cannot drift apart.
#define CO_DLL_DEFINE(name) decltype(&::name) dll##name = nullptr;
CO_DRIVER_ENTRY_POINTS(CO_DLL_DEFINE)
CO_DRIVER_EXTENSIONS(CO_DLL_DEFINE)
#undef CO_DLL_DEFINE

CO_DRV_STATISTIC co_drv_statistic{};
CO_DRV_PARAMS co_drv_params{};

std::function<void()> OnDriverClosing = &ReleaseCurrentNode;
std::function<void(const std::string&, bool)> BindingReportError = [](const std::string& text, bool) {
    LogLine(2, "Node ?: " + text);
};

namespace {

using SimCommandFn = int32_t (*)(const char*, char*, uint32_t);
// Not part of the macro lists, so clearing and binding each handle it by hand beside them.
SimCommandFn g_simCommand = nullptr;

constexpr auto kClosePoll = std::chrono::milliseconds(10);

void LogFromDriver(void*, int32_t level, const char* text)
{
    if (text) LogLine(level, text);
}

}  // namespace

void ClearDriverTable()
{
#define CO_DLL_CLEAR(name) dll##name = nullptr;
    CO_DRIVER_ENTRY_POINTS(CO_DLL_CLEAR)
    CO_DRIVER_EXTENSIONS(CO_DLL_CLEAR)
#undef CO_DLL_CLEAR
    g_simCommand = nullptr;
}

bool BindDriverLibrary() { return BindDriverLibraryFile(ExeDir() / kDriverLibraryName); }

bool BindDriverLibraryFile(const std::filesystem::path& file)
{
    // Emptied first, so that a failed load leaves no pointer from an earlier binding in place.
    ClearDriverTable();
    // The library is never unloaded: timer threads may call it until the process ends.
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library) {
#define CO_DLL_RESOLVE(name) dll##name = reinterpret_cast<decltype(dll##name)>(dlsym(library, #name));
        CO_DRIVER_ENTRY_POINTS(CO_DLL_RESOLVE)
        // Extensions may be missing; their callers then do without.
        CO_DRIVER_EXTENSIONS(CO_DLL_RESOLVE)
#undef CO_DLL_RESOLVE
        g_simCommand = reinterpret_cast<SimCommandFn>(dlsym(library, "_CO_sim_command"));
    } else {
        // dlerror may return null; the log then names the file instead of the reason.
        const char* why = dlerror();
        LogLineF(2, "BindDriverLibrary: %s", why ? why : file.c_str());
        const QString text = TranslateText("CAN_OPEN_DLL не найдена");
        BindingReportError(text.toStdString(), true);
        MessageBox(text, TranslateText("ошибка"), MsgButtons::Ok, MsgIcon::Error);
        // The quit is queued because a direct one has no effect before the event loop runs; the
        // posted call waits for the loop.
        if (QCoreApplication::instance())
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    }
    // Only the required entry points count. After a failed load the table is still empty from the
    // clear above, so this check also gives that case its false result.
    bool complete = true;
#define CO_DLL_CHECK(name) complete = complete && dll##name != nullptr;
    CO_DRIVER_ENTRY_POINTS(CO_DLL_CHECK)
#undef CO_DLL_CHECK
    if (!complete) {
        MessageBox(TranslateText("Не могу найти функцию в библиотеке CAN_OPEN_DLL. Несовместимые версии?"),
                   TranslateText("ошибка"), MsgButtons::Ok, MsgIcon::Error);
        return false;
    }
    return true;
}

bool DriverClose(std::chrono::milliseconds maxWait)
{
    if (OnDriverClosing) OnDriverClosing();
    return DriverCloseWait(maxWait);
}

bool DriverCloseWait(std::chrono::milliseconds maxWait)
{
    // Without both entry points the driver can't be closed and watched, so there is nothing to
    // wait for and this counts as closed.
    if (!dll_CO_drv_close || !dll_CO_get_drv_status) return true;
    dll_CO_drv_close();
    co_drv_status status{};
    status.closing = 1;  // at least one poll
    // A driver that never finishes closing must not hang the shutdown: each wait is bounded.
    auto waitWhile = [&](auto busy, const char* what) {
        // Each wait takes its own deadline, so the two together may last about twice maxWait:
        // around 10 s with a bound of 5 s.
        const auto deadline = std::chrono::steady_clock::now() + maxWait;
        while (busy()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                LogLineF(2, "DriverClose: the driver still reports %s after %lld ms; going on", what,
                         static_cast<long long>(maxWait.count()));
                return false;
            }
            std::this_thread::sleep_for(kClosePoll);
            dll_CO_get_drv_status(&status);
        }
        return true;
    };
    const bool closed = waitWhile([&] { return status.closing == 1; }, "closing");
    // The wait stands before "&& closed" so that it runs even when the first one timed out; the
    // other order would skip it.
    return waitWhile([&] { return status.CAN.open == 1 || status.CAN_OPEN.open == 1; }, "open") && closed;
}

void CheckDriverStatus(int& status)
{
    // Zeroed, and read only when the call succeeds: a missing entry point or a failed call gives
    // -1.
    co_drv_status s{};
    const bool ok = dll_CO_get_drv_status && dll_CO_get_drv_status(&s);
    status = ok && s.CAN.open == 1 && s.CAN_OPEN.open == 1 && s.CAN.error == 0 ? 0 : -1;
}

int GetOdSize(uint8_t node) { return dll_CO_get_OD_size ? dll_CO_get_OD_size(node) : -1; }

const CO_LOGGER* DriverLogger()
{
    // Static, so the returned pointer stays valid after the call.
    static const CO_LOGGER logger{&LogFromDriver, nullptr};
    return &logger;
}

int SimCommand(const std::string& command, std::string* reply)
{
    if (!g_simCommand) {
        if (reply) *reply = "the driver library has no simulated network";
        return -1;
    }
    char buffer[4096];
    const int32_t rc = g_simCommand(command.c_str(), buffer, sizeof buffer);
    if (reply) *reply = buffer;
    return rc;
}
