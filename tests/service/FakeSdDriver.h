// The driver's entry points as the SD machine uses them, served by a simulated card (the same
// interpreter the simulated drives carry) and installed in the entry table for the lifetime of the
// object. Each Step() moves one request a step further (queued, answered) and one block reception
// along, so a test alternates Step() and the machine's CalcSM() as the bus and the timer would.
//
// Faults: refusals of the next requests, error answers, a node that leaves, and packets or
// positions replaced by hostile ones.
#pragma once

#include "canopen/DriverBinding.h"
#include "canopen/NodeOd.h"
#include "driver/sim/SdCard.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class FakeSdDriver {
public:
    static constexpr uint8_t kNode = 7;

    FakeSdDriver()
        : size_(dll_CO_get_OD_size), elem_(dll_CO_get_OD_elem), request_(dll_CO_SDO_request),
          presence_(dll_CO_get_nodes_presence), init_(dll_CO_BufTransferInitReceive),
          status_(dll_CO_BufTransferGetStatus), data_(dll_CO_BufTransferGetRxData)
    {
        S() = Shared{};
        Add(0x2710, 0, 0x4C00);
        Add(0x2711, 0, 0x000A);  // the object's header: ten sub-entries
        for (uint8_t sub = 0x01; sub <= 0x0A; ++sub) Add(0x2711, sub, 0x4C00);
        dll_CO_get_OD_size = &Size;
        dll_CO_get_OD_elem = &Elem;
        dll_CO_SDO_request = &Request;
        dll_CO_get_nodes_presence = &Presence;
        dll_CO_BufTransferInitReceive = &InitReceive;
        dll_CO_BufTransferGetStatus = &GetStatus;
        dll_CO_BufTransferGetRxData = &GetRxData;
        BuildNodeOd(kNode);
    }
    ~FakeSdDriver()
    {
        FreeNodeOd(CO_OD[kNode]);
        dll_CO_get_OD_size = size_;
        dll_CO_get_OD_elem = elem_;
        dll_CO_SDO_request = request_;
        dll_CO_get_nodes_presence = presence_;
        dll_CO_BufTransferInitReceive = init_;
        dll_CO_BufTransferGetStatus = status_;
        dll_CO_BufTransferGetRxData = data_;
    }
    FakeSdDriver(const FakeSdDriver&) = delete;
    FakeSdDriver& operator=(const FakeSdDriver&) = delete;

    struct Sent {
        uint16_t index;
        uint8_t sub;
        bool write;
        uint32_t value;
    };
    struct Shared {
        codrv::sim::SdCard card;
        std::vector<CO_OD_ELEM> elements;
        std::deque<int32_t> queue;      // absolute indices of requests waiting
        std::vector<Sent> sent;         // requests accepted, in order
        int refuse = 0;                 // the next requests refused
        int errorAnswers = 0;           // the next answers fail (updating 3)
        std::function<bool(const Sent&)> errorIf;  // answers failing on a condition
        bool gone = false;
        uint64_t nowMs = 0;
        int rxState = CO_BUF_NOT_TAKEN;
        bool rxArmed = false;
        std::string rx;
        std::optional<std::string> nextPacket;     // replaces the card's next packet
        std::optional<uint32_t> nextPosition;      // the next read of the file position
        std::vector<CO_REQUEST> pending;           // accepted, answered on the next step
    };
    static Shared& S()
    {
        static Shared s;
        return s;
    }
    codrv::sim::SdCard& Card() { return S().card; }
    std::string Sd(const std::string& command)
    {
        std::vector<std::string> words;
        std::string w;
        for (char c : command + " ") {
            if (c == ' ') {
                if (!w.empty()) words.push_back(w);
                w.clear();
            } else {
                w.push_back(c);
            }
        }
        std::string reply;
        EXPECT_TRUE(S().card.Command(words, reply)) << command << ": " << reply;
        return reply;
    }

    // One step of the bus: the answers of the requests sent since the last step, and the block
    // reception armed.
    void Step()
    {
        Shared& s = S();
        ++s.nowMs;
        s.card.Tick(s.nowMs);
        const std::vector<CO_REQUEST> now = std::move(s.pending);
        s.pending.clear();
        for (const CO_REQUEST& r : now) Answer(r);
        if (s.rxArmed) {
            s.rxArmed = false;
            std::string p = s.card.TakePacket();
            if (s.nextPacket) {
                p = *s.nextPacket;
                s.nextPacket.reset();
            }
            s.rx = p;
            s.rxState = p.empty() ? CO_BUF_NOT_TAKEN : CO_BUF_COMPLETE;
        }
    }

    // The commands written to 0x2710.00, in order.
    std::vector<uint32_t> Commands() const
    {
        std::vector<uint32_t> out;
        for (const Sent& x : S().sent)
            if (x.index == 0x2710 && x.write) out.push_back(x.value);
        return out;
    }

private:
    // type 0x4C00: U32, read-write.
    static void Add(uint16_t index, uint8_t sub, uint16_t type)
    {
        CO_OD_ELEM e{};
        e.index = index;
        e.subindex = sub;
        e.type = type;
        S().elements.push_back(e);
    }
    static void Answer(const CO_REQUEST& r)
    {
        Shared& s = S();
        CO_OD_ELEM& e = s.elements[static_cast<size_t>(r.abs_index)];
        const Sent sent{static_cast<uint16_t>(e.index), static_cast<uint8_t>(e.subindex), r.operation == CO_OPERATION_WRITE,
                        r.value};
        if (s.errorAnswers > 0 || (s.errorIf && s.errorIf(sent))) {
            if (s.errorAnswers > 0) --s.errorAnswers;
            e.updating = CO_UPDATING_ERROR;
            return;
        }
        uint32_t value = r.value;
        if (sent.write) {
            s.card.Write(sent.index, sent.sub, r.value, s.nowMs);
        } else {
            s.card.Read(sent.index, sent.sub, value, s.nowMs);
            if (sent.index == 0x2711 && sent.sub == 0x02 && s.nextPosition) {
                value = *s.nextPosition;
                s.nextPosition.reset();
            }
        }
        e.value = static_cast<int32_t>(value);
        e.updating = CO_UPDATING_DONE;
    }
    static int32_t Size(uint8_t) { return static_cast<int32_t>(S().elements.size()); }
    static uint8_t Elem(uint8_t node, int32_t abs, CO_OD_ELEM* e)
    {
        *e = CO_OD_ELEM{};
        if (node != kNode || abs < 0 || abs >= Size(node)) return 0;
        *e = S().elements[static_cast<size_t>(abs)];
        return 1;
    }
    static uint8_t Request(const CO_REQUEST* r)
    {
        Shared& s = S();
        if (r->node != kNode || r->abs_index < 0 || r->abs_index >= Size(kNode)) return 0;
        if (s.refuse > 0) {
            --s.refuse;
            return 0;
        }
        CO_OD_ELEM& e = s.elements[static_cast<size_t>(r->abs_index)];
        e.updating = CO_UPDATING_QUEUED;
        s.sent.push_back({static_cast<uint16_t>(e.index), static_cast<uint8_t>(e.subindex),
                          r->operation == CO_OPERATION_WRITE, r->value});
        s.pending.push_back(*r);
        return 1;
    }
    static uint8_t Presence(CO_NODES_PRESENCE* p)
    {
        *p = CO_NODES_PRESENCE{};
        if (!S().gone) p->word[kNode / 32] |= 1u << (kNode % 32);
        return 1;
    }
    static uint8_t InitReceive(uint8_t)
    {
        S().rxArmed = true;
        S().rxState = CO_BUF_RUNNING;
        return 1;
    }
    static uint8_t GetStatus(CO_BUF_TRANSFER_STATUS* st)
    {
        *st = CO_BUF_TRANSFER_STATUS{};
        st->receive = static_cast<uint32_t>(S().rxState);
        return 1;
    }
    static uint8_t GetRxData(uint16_t* words, uint16_t* length)
    {
        const std::string& p = S().rx;
        const size_t n = std::min<size_t>(p.size() / 2 + p.size() % 2, 256);
        for (size_t k = 0; k < n; ++k) {
            const uint8_t lo = static_cast<uint8_t>(p[2 * k]);
            const uint8_t hi = 2 * k + 1 < p.size() ? static_cast<uint8_t>(p[2 * k + 1]) : 0;
            words[k] = static_cast<uint16_t>(lo | hi << 8);
        }
        *length = static_cast<uint16_t>(n);
        return 1;
    }

    decltype(dll_CO_get_OD_size) size_;
    decltype(dll_CO_get_OD_elem) elem_;
    decltype(dll_CO_SDO_request) request_;
    decltype(dll_CO_get_nodes_presence) presence_;
    decltype(dll_CO_BufTransferInitReceive) init_;
    decltype(dll_CO_BufTransferGetStatus) status_;
    decltype(dll_CO_BufTransferGetRxData) data_;
};
