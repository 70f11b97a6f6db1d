// A driver for the programmers' bound tests: a scripted bootloader behind fixed absolute indices.
// Every request is taken unless refusals are scripted for its object, every answer is there at the
// next poll unless failures are scripted; reads give the object's value (or the next scripted one),
// and commands written to 0x2701.01 set the status as a bootloader would unless the test decides.
#pragma once

#include "firmware/ProgrammerLink.h"
#include "firmware/ProgrammerV1.h"

#include <deque>
#include <functional>
#include <map>
#include <vector>

class FakeProgrammerLink : public ProgrammerLink {
public:
    enum Abs : int32_t {
        INTERP = 10, COMMAND, STATUS, QUEST1, QUEST2, QUEST3, QUEST4, ANS1, ANS2, ANS3, ANS4, ADDR, CPU_ID, MASK,
        VERSION, CRC, ERASE_MASK,
    };

    static ProgrammerV1Objects Objects()
    {
        ProgrammerV1Objects o;
        o.interp = INTERP;
        o.command = COMMAND;
        o.status = STATUS;
        o.quest = {QUEST1, QUEST2, QUEST3, QUEST4};
        o.ans = {ANS1, ANS2, ANS3, ANS4};
        o.addr = ADDR;
        o.cpuId = CPU_ID;
        o.mask = MASK;
        o.version = VERSION;
        o.crc = CRC;
        o.eraseMask = ERASE_MASK;
        return o;
    }

    struct Request {
        int32_t abs;
        uint8_t operation;
        uint32_t value;
    };

    bool Offer(uint8_t node, int32_t abs, uint8_t operation, uint32_t value) override
    {
        if (refuse[abs] > 0) {
            --refuse[abs];
            ++refusals;
            return false;
        }
        requests.push_back({abs, operation, value});
        nodes.push_back(node);
        pending[abs] = {operation, value};
        return true;
    }

    SdoPoll Poll(uint8_t, int32_t abs, int32_t& value) override
    {
        if (driverFails.count(abs)) return SdoPoll::DriverFailed;
        if (hold.count(abs)) return SdoPoll::Pending;
        auto it = pending.find(abs);
        if (it == pending.end()) {
            value = static_cast<int32_t>(values[abs]);
            return SdoPoll::Done;  // the copy of the last exchange, looked at again
        }
        if (fail[abs] > 0) {
            --fail[abs];
            pending.erase(it);
            return SdoPoll::ErrorAnswer;
        }
        const auto [operation, written] = it->second;
        pending.erase(it);
        if (operation == 2) {
            values[abs] = written;
            if (abs == COMMAND) Command(written);
        } else if (!reads[abs].empty()) {
            values[abs] = reads[abs].front();
            reads[abs].pop_front();
        }
        value = static_cast<int32_t>(values[abs]);
        return SdoPoll::Done;
    }

    void Transmit(const uint16_t* words, uint16_t count, uint8_t) override
    {
        blocks.emplace_back(words, words + count);
        if (onBlock) onBlock();
    }
    BlockSend TransmitState() override { return transmitState; }
    int64_t NowMs() override { return now; }
    uint32_t BootUps(uint8_t) override
    {
        // A restart under way sends its boot-up once its start-up is over.
        if (bootUpAtMs >= 0 && now >= bootUpAtMs) {
            ++bootUps;
            bootUpAtMs = -1;
        }
        return bootUps;
    }
    bool Present(uint8_t) override { return present; }

    // The bootloader's answer to a command: what the status reads afterwards.
    void Command(uint32_t code)
    {
        commands.push_back(code);
        if (onCommand && onCommand(code)) return;
        switch (code) {
        case 1: values[STATUS] = 0; break;
        case 2: values[STATUS] = 0x0200; break;
        case 3: values[STATUS] = 0x0200; break;
        case 4: values[STATUS] = 0x0200; values[CRC] = checkValue; break;
        default: break;
        }
    }

    int Count(uint32_t code) const
    {
        int n = 0;
        for (uint32_t c : commands) n += c == code;
        return n;
    }

    std::map<int32_t, uint32_t> values;
    std::map<int32_t, std::deque<uint32_t>> reads;
    std::map<int32_t, int> refuse, fail;
    std::map<int32_t, bool> driverFails;
    std::map<int32_t, bool> hold;  // answers that never come
    std::map<int32_t, std::pair<uint8_t, uint32_t>> pending;
    std::vector<Request> requests;
    std::vector<uint8_t> nodes;
    std::vector<uint32_t> commands;
    std::vector<std::vector<uint16_t>> blocks;
    // Returns true when it has set the status itself.
    std::function<bool(uint32_t)> onCommand;
    std::function<void()> onBlock;
    uint32_t checkValue = 0;
    BlockSend transmitState = BlockSend::Done;  // how the driver's transfer of the last block ended
    int refusals = 0;
    int64_t now = 1000;
    uint32_t bootUps = 1;  // the node's boot-up messages so far
    int64_t bootUpAtMs = -1;  // when the boot-up of a restart under way comes (-1: none)
    bool present = true;   // the driver sees the node
};
