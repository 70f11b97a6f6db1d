// The non-volatile-memory commands (save, load, factory defaults) through the node's command
// interpreter 0x2610: the command written to .01, then the state (.02), the progress (.03) and, for
// a failed command, the error code (.04) read every 50 ms until the command ends, fails or takes
// longer than EXPOS_time_out.
#pragma once

#include "SdoJobs.h"

#include <array>
#include <string>

namespace codrv {

class NvCommands {
public:
    NvCommands(MasterContext& ctx, SdoJobs& jobs) : ctx_(ctx), jobs_(jobs) {}

    bool Init(uint8_t command, uint8_t node, bool force);
    bool Status(CO_EXPOSITOR_STATUS& s) const;
    // Reads the state of the running commands when due.
    void Poll();

private:
    struct Command {
        bool started = false;
        bool running = false;
        bool pollPending = false;
        uint8_t command = 0;
        uint8_t status = 0;
        uint8_t progress = 0;
        std::string text;
        uint64_t startMs = 0, nextPollMs = 0;
        int readFailures = 0;
    };
    void End(Command& x, uint8_t status, const std::string& text);
    void StateRead(uint8_t node, const std::error_code& ec, const SdoTransfer& t);

    MasterContext& ctx_;
    SdoJobs& jobs_;
    std::array<Command, 128> nodes_;
};

}  // namespace codrv
