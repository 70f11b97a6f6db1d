#include "shell/ConnectCalc.h"

#include "canopen/DriverBinding.h"
#include "canopen/ErrorReporter.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Paths.h"
#include "common/UnitSettings.h"

#include <system_error>

std::chrono::milliseconds DriverCloseBound{3000};

namespace {

// A time-out of `ms` expires on the step where it, counted in whole ticks, falls below Ticks.
bool Expired(uint32_t ms, uint32_t intervalMs, int32_t ticks)
{
    const uint32_t interval = intervalMs ? intervalMs : 1;
    return static_cast<int64_t>(ms / interval) < ticks;
}

co_drv_status DriverStatus()
{
    co_drv_status status{};
    if (dll_CO_get_drv_status) dll_CO_get_drv_status(&status);
    return status;
}

}  // namespace

const char* ConnStateName(int32_t state)
{
    switch (state) {
    case CONN_OFF: return "CONN_OFF";
    case CONN_WAIT_TIMEOUT: return "CONN_WAIT_TIMEOUT";
    case CONN_CONNECT: return "CONN_CONNECT";
    case CONN_CONNECT_WAIT_OPEN: return "CONN_CONNECT_WAIT_OPEN";
    case CONN_CONNECTED: return "CONN_CONNECTED";
    case CONN_DISCONNECT: return "CONN_DISCONNECT";
    default: return "CONN_?";
    }
}

std::string ConnectedHealthReasons(TCANConnect& c, bool rebootOnCanError)
{
    const co_drv_status status = DriverStatus();
    std::string reasons;
    if (status.CAN.open == 0) reasons += "co_drv_status.CAN.open==false ";
    if (status.CAN_OPEN.open == 0) reasons += "co_drv_status.CAN_OPEN.open==false ";
    if (status.CAN.error == 1 && rebootOnCanError) reasons += "co_drv_status.CAN.error==1 ";
    // The counter is refreshed by the network core on every connected tick; a driver whose engine
    // stopped leaves it standing.
    const int32_t counter = co_drv_statistic.timer_1ms;
    if (counter == c.DrvTickLast) ++c.t_1ms_ticerStayCounter;
    else c.t_1ms_ticerStayCounter = 0;
    if (c.t_1ms_ticerStayCounter > kDriverStallTicks) reasons += "CANConnect.t_1ms_ticerStayCounter>10 ";
    c.DrvTickLast = counter;
    return reasons;
}

void MUF_ConnectCalcStep(TCANConnect& c, uint32_t intervalMs, const ConnectActions& actions)
{
    c.State = c.NextState;
    c.Entered = c.PrevState != c.State ? 1 : 0;
    c.PrevState = c.State;
    if (c.Entered) LogLineF(5, "TForm1::MUF_ConnectCalc: %s", ConnStateName(c.State));

    switch (c.State) {
    case CONN_OFF:
        if (c.StartUpDone) c.NextState = CONN_WAIT_TIMEOUT;
        break;

    case CONN_WAIT_TIMEOUT:
        if (c.Entered) c.Ticks = 0;
        ++c.Ticks;
        if (Expired(kConnWaitBeforeOpenMs, intervalMs, c.Ticks)) c.NextState = CONN_CONNECT;
        break;

    case CONN_CONNECT: {
        if (actions.readDriverParams) actions.readDriverParams();
        // The driver keeps its dictionary cache and CAN logs below the working directory.
        std::error_code ec;
        fs::current_path(ExeDir(), ec);
        if (ec) LogLineF(2, "TForm1::MUF_ConnectCalc: cannot enter %s: %s", PathText(ExeDir()).c_str(), ec.message().c_str());
        if (dll_CO_drv_init) dll_CO_drv_init(&co_drv_params, DriverLogger());
        c.NextState = CONN_CONNECT_WAIT_OPEN;
        break;
    }

    case CONN_CONNECT_WAIT_OPEN: {
        if (c.Entered) c.Ticks = 0;
        const co_drv_status status = DriverStatus();
        if (status.opening != 0) {
            ++c.Ticks;
            if (Expired(kConnOpenTimeoutMs, intervalMs, c.Ticks)) c.NextState = CONN_DISCONNECT;
        } else if (status.CAN.open == 1 && status.CAN_OPEN.open == 1 && status.CAN.error == 0) {
            c.NextState = CONN_CONNECTED;
        } else {
            c.NextState = CONN_DISCONNECT;
        }
        break;
    }

    case CONN_CONNECTED: {
        if (c.Entered && actions.connectedEntered) actions.connectedEntered();
        const std::string reasons = ConnectedHealthReasons(c, ProgramSettings.RebootErrorEna);
        if (!reasons.empty()) {
            c.NextState = CONN_DISCONNECT;
            ReportError(TranslateText("Ошибка соединения:").toStdString() + reasons, true);
            LogLineF(5, "TForm1::MUF_ConnectCalc: CONN_CONNECTED: %s", reasons.c_str());
        }
        break;
    }

    case CONN_DISCONNECT:
        if (c.Entered) {
            c.Ticks = 0;
            c.t_1ms_ticerStayCounter = 0;
        }
        if (actions.removeAllNodes) actions.removeAllNodes();
        // A driver that never finishes closing must not freeze the window: the waits are bounded,
        // and the machine opens the driver again after the usual pause.
        if (!DriverCloseWait(DriverCloseBound))
            ReportError(
                TranslateText("Драйвер CAN не завершил работу за отведённое время; соединение открывается заново").toStdString(),
                true);
        c.NextState = CONN_WAIT_TIMEOUT;
        break;

    default:
        // A value no step writes: start over as after a failure.
        LogLineF(2, "TForm1::MUF_ConnectCalc: unknown state %d", c.State);
        c.NextState = CONN_DISCONNECT;
        break;
    }
}
