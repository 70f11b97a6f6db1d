// How soon the library delivers what the bus brought, counted in steps of virtual time: an
// exchange asked for between two steps goes on the bus at once and is answered by the next step;
// a block transfer takes the bus time of its frames and the drive's answers, and is seen finished
// at the step after its last frame, not a step later for every turn of its protocol.
#include "driver/CanFrame.h"
#include "support/SimDriver.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kNode = 3;          // an SD-4 of the shipped network
constexpr double kAnswerUs = 150;     // the SD-4 model's response time

struct Loaded : SimDriver {
    Loaded()
    {
        Advance(1200);
        EXPECT_EQ(Identify(kNode).status, uint32_t(CO_NODE_INFO_IDENTIFIED));
        EXPECT_TRUE(LoadFromNode(kNode));
    }
};

// The frames on the bus since the last call, by the library's TCP queue.
std::vector<CO_CAN_MSG> Frames()
{
    std::vector<CO_CAN_MSG> out;
    CO_CAN_MSG m{};
    while (dll_CO_TCPTransferGetMsg(&m)) out.push_back(m);
    return out;
}

// The bus time of the frames in µs at 1 MBit/s, stuff bits included.
double BusUs(const std::vector<CO_CAN_MSG>& frames)
{
    double us = 0;
    for (const CO_CAN_MSG& m : frames) {
        codrv::CanFrame f;
        f.id = m.id;
        f.extended = m.format == 1;
        f.len = m.length;
        std::copy(m.data, m.data + 8, f.data);
        us += codrv::FrameBitLength(f);  // one bit a µs
    }
    return us;
}

// Asks the drive for one exchange on the element; false when the library refuses it.
bool Ask(uint8_t node, int32_t abs, uint8_t operation, uint32_t value = 0)
{
    CO_REQUEST r{};
    r.node = node;
    r.abs_index = abs;
    r.operation = operation;
    r.value = value;
    return dll_CO_SDO_request(&r) != 0;
}

// One step of the engine at a time; how many until the condition holds (-1: not within maxMs).
int StepsUntil(const std::function<bool()>& done, int maxMs)
{
    for (int ms = 0; ms <= maxMs; ++ms) {
        if (done()) return ms;
        SimDriver::Advance(1);
    }
    return -1;
}

}  // namespace

// Reads and writes of every width, each asked for between two steps: the next step has the answer.
TEST(AnswerLatency, AnExchangeAskedBetweenStepsIsAnsweredAtTheNextStep)
{
    Loaded drv;
    const struct {
        uint16_t index;
        uint8_t sub;
        uint8_t operation;
        uint32_t value;
    } cases[] = {
        {0x1018, 2, CO_OPERATION_READ, 0},    // 32 bits
        {0x2002, 5, CO_OPERATION_READ, 0},    // 8 bits
        {0x2002, 2, CO_OPERATION_WRITE, 500}, // 16 bits
        {0x2002, 6, CO_OPERATION_WRITE, 0x3FC00000},  // a float, 1.5
        {0x2002, 2, CO_OPERATION_READ, 0},    // the value written
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.index << "." << int(c.sub) << " op " << int(c.operation));
        const int32_t abs = SimDriver::Find(kNode, c.index, c.sub);
        ASSERT_GE(abs, 0);
        // A step boundary that a heartbeat cannot share: drives send theirs on whole seconds.
        SimDriver::Advance(3);
        ASSERT_TRUE(Ask(kNode, abs, c.operation, c.value));
        SimDriver::Advance(1);
        CO_OD_ELEM e{};
        ASSERT_TRUE(dll_CO_get_OD_elem(kNode, abs, &e));
        EXPECT_EQ(e.updating, CO_UPDATING_DONE);
    }
    CO_OD_ELEM written{};
    ASSERT_TRUE(dll_CO_get_OD_elem(kNode, SimDriver::Find(kNode, 0x2002, 2), &written));
    EXPECT_EQ(written.value, 500);
}

// The drive's heartbeat comes at the step after a request: the answer, ready long before the
// heartbeat, goes first, and the step has it, as a real drive's would.
TEST(AnswerLatency, AnAnswerDueBeforeTheDrivesHeartbeatIsNotHeldBehindIt)
{
    Loaded drv;
    ASSERT_TRUE(dll_CO_TCPTransferEnable());
    Frames();
    // The ms of the drive's heartbeats, from two of them.
    std::vector<uint32_t> beats;
    ASSERT_GE(StepsUntil([&] {
        for (const CO_CAN_MSG& m : Frames())
            if ((m.id & 0x7FF) == 0x700u + kNode && m.length == 1) beats.push_back(m.time_stamp);
        return beats.size() >= 2;
    }, 5000), 0);
    const uint32_t period = beats[1] - beats[0];
    ASSERT_GT(period, 10u);
    uint32_t nextBeat = beats[1] + period;
    const struct {
        uint16_t index;
        uint8_t sub;
        uint8_t operation;
        uint32_t value;
    } cases[] = {
        {0x1018, 2, CO_OPERATION_READ, 0},
        {0x2002, 2, CO_OPERATION_WRITE, 500},
        {0x2002, 2, CO_OPERATION_READ, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.index << "." << int(c.sub) << " op " << int(c.operation));
        const int32_t abs = SimDriver::Find(kNode, c.index, c.sub);
        ASSERT_GE(abs, 0);
        // The step before the heartbeat's.
        const uint32_t now = static_cast<uint32_t>(std::stoul(SimDriver::Sim("time")));
        ASSERT_LT(now, nextBeat - 1);
        SimDriver::Advance(static_cast<int>(nextBeat - 1 - now));
        ASSERT_TRUE(Ask(kNode, abs, c.operation, c.value));
        SimDriver::Advance(1);
        CO_OD_ELEM e{};
        ASSERT_TRUE(dll_CO_get_OD_elem(kNode, abs, &e));
        EXPECT_EQ(e.updating, CO_UPDATING_DONE);
        SimDriver::Advance(5);
        // The heartbeat itself still came at its time.
        bool beat = false;
        for (const CO_CAN_MSG& m : Frames())
            if ((m.id & 0x7FF) == 0x700u + kNode && m.length == 1) beat = beat || m.time_stamp == nextBeat;
        EXPECT_TRUE(beat);
        nextBeat += period;
    }
    CO_OD_ELEM written{};
    ASSERT_TRUE(dll_CO_get_OD_elem(kNode, SimDriver::Find(kNode, 0x2002, 2), &written));
    EXPECT_EQ(written.value, 500);
}

// Blocks to the drive's transfer buffer and back: each ends within the bus time of its frames and
// the drive's answers, rounded up to the next step; the library adds no step for the turns of the
// block protocol (initiation, acknowledgement, end).
TEST(AnswerLatency, ABlockTransferEndsWithItsLastFrame)
{
    Loaded drv;
    ASSERT_TRUE(dll_CO_TCPTransferEnable());
    for (const uint16_t words : {uint16_t(256), uint16_t(40), uint16_t(1)}) {
        SCOPED_TRACE(testing::Message() << words << " words");
        std::vector<uint16_t> block(words);
        for (uint16_t k = 0; k < words; ++k) block[k] = static_cast<uint16_t>(k * 977u + 3);
        SimDriver::Advance(3);
        Frames();
        ASSERT_TRUE(dll_CO_BufTransferTransmit(block.data(), words, kNode));
        const int sent = StepsUntil([] {
            CO_BUF_TRANSFER_STATUS s{};
            return dll_CO_BufTransferGetStatus(&s) && s.transmit == CO_BUF_COMPLETE;
        }, 1000);
        const std::vector<CO_CAN_MSG> down = Frames();
        // The drive answers the initiation, the block and the end.
        EXPECT_LE(sent, std::ceil((BusUs(down) + 3 * kAnswerUs) / 1000.0)) << down.size() << " frames";

        ASSERT_TRUE(dll_CO_BufTransferInitReceive(kNode));
        CO_BUF_TRANSFER_STATUS s{};
        const int received = StepsUntil([&] {
            return dll_CO_BufTransferGetStatus(&s) && s.receive != CO_BUF_RUNNING;
        }, 1000);
        ASSERT_EQ(s.receive, CO_BUF_COMPLETE);
        const std::vector<CO_CAN_MSG> up = Frames();
        // The drive answers the initiation, the start of the data and the final acknowledgement.
        EXPECT_LE(received, std::ceil((BusUs(up) + 3 * kAnswerUs) / 1000.0)) << up.size() << " frames";
        std::vector<uint16_t> back(256);
        uint16_t length = 0;
        ASSERT_TRUE(dll_CO_BufTransferGetRxData(back.data(), &length));
        back.resize(length);
        EXPECT_EQ(back, block);
    }
}

// A bootloader's command that has finished by the time its status is read reads finished, however
// soon after the block the read comes: as the programmers ask, the status read waits in the node's
// queue behind the block and goes out the moment the block ends.
TEST(AnswerLatency, ABootloaderCommandDoneBeforeItsStatusReadReadsFinished)
{
    constexpr uint8_t kFc7 = 9;  // protocol 2: no challenges; 2 µs a programmed word
    SimDriver drv;
    SimDriver::Advance(1200);
    ASSERT_EQ(SimDriver::Identify(kFc7).status, uint32_t(CO_NODE_INFO_IDENTIFIED));
    ASSERT_TRUE(SimDriver::LoadFromNode(kFc7));
    const auto abs = [](uint16_t index, uint8_t sub) {
        const int32_t a = SimDriver::Find(kFc7, index, sub);
        EXPECT_GE(a, 0) << std::hex << index << "." << int(sub);
        return a;
    };
    const int32_t command = abs(0x2701, 1), status = abs(0x2701, 2), address = abs(0x2701, 0x0B), mask = abs(0x2701, 0x0D);
    const auto write = [](int32_t at, uint32_t value) {
        EXPECT_EQ(SimDriver::Exchange(kFc7, at, CO_OPERATION_WRITE, value).updating, CO_UPDATING_DONE) << value;
    };
    write(abs(0x2700, 0), 1);  // into the bootloader, after its start-up time
    SimDriver::Advance(1000);
    ASSERT_EQ(SimDriver::Sim("node 9 boot mode"), "bootloader");
    write(mask, 1);
    write(command, 2);  // erase the first sector: 20 ms
    SimDriver::Advance(50);
    write(command, 1);
    write(address, 0x080000);
    const struct {
        const char* what;
        uint16_t words;  // programmed in 2 µs each: long done when the status read comes
    } cases[] = {{"one word", 1}, {"eight words", 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write(command, 3);
        std::vector<uint16_t> block(c.words, 0x1234);
        ASSERT_TRUE(dll_CO_BufTransferTransmit(block.data(), c.words, kFc7));
        ASSERT_TRUE(Ask(kFc7, status, CO_OPERATION_READ));
        CO_OD_ELEM e{};
        ASSERT_GE(StepsUntil([&] { return dll_CO_get_OD_elem(kFc7, status, &e) && e.updating == CO_UPDATING_DONE; },
                             100),
                  0);
        EXPECT_EQ(e.value, 0x0200);
        write(command, 1);
        write(address, 0x080000 + 0x100u * c.words);
    }
}
