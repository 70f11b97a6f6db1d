// The SDO client of the library against the SDO server of the simulated drives, in one process,
// over an in-memory wire that can lose or damage a chosen frame. Payload sizes cross the
// expedited, segmented and block boundaries.
#include "SdoClient.h"
#include "SdoProtocol.h"
#include "sim/SdoServer.h"

#include <gtest/gtest.h>
#include <deque>
#include <map>
#include <set>

using namespace codrv;

namespace {

class Store : public sim::ObjectAccess {
public:
    std::error_code Read(uint16_t index, uint8_t sub, std::string& bytes) override
    {
        const auto it = objects.find({index, sub});
        if (it == objects.end()) return SdoAbort::NoObject;
        bytes = it->second;
        return {};
    }
    std::error_code Write(uint16_t index, uint8_t sub, std::string_view bytes) override
    {
        if (readOnly) return SdoAbort::ReadOnly;
        objects[{index, sub}] = std::string(bytes);
        return {};
    }
    bool BlockTransferAllowed() const override { return block; }

    std::map<std::pair<uint16_t, uint8_t>, std::string> objects;
    bool block = true;
    bool readOnly = false;
};

// Client and server joined by two queues; frame n (counted over both directions from 1) can be
// dropped or have a data byte flipped.
struct Wire {
    Store store;
    std::deque<CanFrame> toServer, toClient;
    std::set<int> drop, corrupt;
    int frames = 0;
    uint64_t nowMs = 0;
    CanFrame lastToServer;
    sim::SdoServer server{5, store, [this](const CanFrame& f) { Put(toClient, f); }};
    SdoClient client{5, [this](const CanFrame& f) {
        lastToServer = f;
        Put(toServer, f);
    }};

    void Put(std::deque<CanFrame>& q, CanFrame f)
    {
        ++frames;
        if (drop.count(frames)) return;
        if (corrupt.count(frames)) f.data[3] ^= 0x40;
        q.push_back(f);
    }

    std::error_code Run(SdoTransfer t, SdoTransfer* result = nullptr)
    {
        client.Start(t, nowMs, 100, true);
        for (int guard = 0; guard < 100000 && (client.Busy() || !toServer.empty() || !toClient.empty()); ++guard) {
            if (!toServer.empty()) {
                const CanFrame f = toServer.front();
                toServer.pop_front();
                server.OnFrame(f, nowMs * 1000);
            } else if (!toClient.empty()) {
                const CanFrame f = toClient.front();
                toClient.pop_front();
                client.OnFrame(f, nowMs);
            } else {
                ++nowMs;
                client.OnTick(nowMs);
                server.OnTick(nowMs * 1000);
            }
        }
        EXPECT_TRUE(client.HasResult());
        SdoTransfer done;
        const std::error_code ec = client.TakeResult(done);
        if (result) *result = done;
        return ec;
    }
};

std::string Pattern(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 7 + 3);
    return s;
}

SdoTransfer Upload(bool block) { return SdoTransfer{0x2601, 0, true, block, {}}; }
SdoTransfer Download(bool block, const std::string& data) { return SdoTransfer{0x2602, 0, false, block, data}; }

}  // namespace

TEST(SdoProtocol, RoundTripsEverySizeAndKind)
{
    // 0..4 expedited (1..4 bytes) or segmented, 5..7 one segment, 8 two, 889 = 127 segments (one
    // full block), 890 one more, 2000 several blocks.
    for (size_t size : {0, 1, 4, 5, 7, 8, 889, 890, 2000}) {
        for (bool block : {false, true}) {
            SCOPED_TRACE("size " + std::to_string(size) + (block ? " block" : " segmented"));
            Wire w;
            const std::string data = Pattern(size);
            w.store.objects[{0x2601, 0}] = data;
            SdoTransfer got;
            EXPECT_FALSE(w.Run(Upload(block), &got));
            EXPECT_EQ(got.data, data);

            EXPECT_FALSE(w.Run(Download(block, data)));
            const std::string& written = w.store.objects[{0x2602, 0}];
            EXPECT_EQ(written, data);
            EXPECT_EQ(w.client.BytesDone(), size);
        }
    }
}

TEST(SdoProtocol, BlockTransfersRepeatLostSegments)
{
    // Frame 4 is a segment in the middle of the first block in both directions (upload: initiate,
    // response, start, segment 1...; download: initiate, response, segment 1, segment 2...).
    for (bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        Wire w;
        const std::string data = Pattern(2000);
        w.store.objects[{0x2601, 0}] = data;
        SdoTransfer got;
        EXPECT_FALSE(w.Run(upload ? Upload(true) : Download(true, data), &got));
        const int cleanFrames = w.frames;
        w.frames = 0;
        w.drop = {upload ? 5 : 4};
        EXPECT_FALSE(w.Run(upload ? Upload(true) : Download(true, data), &got));
        EXPECT_GT(w.frames, cleanFrames);  // the rest of the block was sent again
        const std::string& arrived = upload ? got.data : w.store.objects[{0x2602, 0}];
        EXPECT_EQ(arrived, data);
    }
}

TEST(SdoProtocol, DamagedBlockFailsItsCrc)
{
    for (bool upload : {true, false}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        Wire w;
        const std::string data = Pattern(100);
        w.store.objects[{0x2601, 0}] = data;
        w.corrupt = {upload ? 6 : 5};
        EXPECT_EQ(w.Run(upload ? Upload(true) : Download(true, data)), SdoAbort::Crc);
        if (!upload) {
            EXPECT_EQ(w.store.objects.count(std::make_pair(uint16_t(0x2602), uint8_t(0))), 0u);  // nothing half-written
        }
    }
}

TEST(SdoProtocol, LostAnswerTimesOutAndAbortsTheServer)
{
    Wire w;
    w.store.objects[{0x2601, 0}] = Pattern(50);
    w.drop = {4};  // the answer to the first upload segment request
    EXPECT_EQ(w.Run(Upload(false)), SdoAbort::Timeout);
    EXPECT_EQ(sdo::Specifier(w.lastToServer), sdo::kCsAbort);
    EXPECT_EQ(sdo::Data32(w.lastToServer), uint32_t(SdoAbort::Timeout));
    // The abort went out, so a new transfer starts from a clean server.
    w.drop.clear();
    SdoTransfer got;
    EXPECT_FALSE(w.Run(Upload(false), &got));
    EXPECT_EQ(got.data, Pattern(50));
}

TEST(SdoProtocol, LateAnswerOfAnEarlierTransferIsNotTaken)
{
    // The answer to an earlier read of another object, held up on a busy bus until after its
    // attempt had timed out, arrives before the answer to this transfer's initiation.
    CanFrame late;
    late.id = sdo::kResponseBase + 5;
    late.extended = true;
    late.len = 8;
    const uint8_t lateBytes[8] = {0x43, 0x18, 0x10, 0x01, 0x5C, 0x0A, 0, 0};  // 0x1018.01 = 0xA5C
    std::copy(lateBytes, lateBytes + 8, late.data);
    for (bool block : {false, true}) {
        for (size_t size : {4, 100}) {
            SCOPED_TRACE(std::to_string(size) + (block ? " block" : " segmented"));
            Wire w;
            const std::string data = Pattern(size);
            w.store.objects[{0x2601, 0}] = data;
            w.toClient.push_back(late);
            SdoTransfer got;
            EXPECT_FALSE(w.Run(Upload(block), &got));
            EXPECT_EQ(got.data, data);
            w.toClient.push_back(late);
            EXPECT_FALSE(w.Run(Download(block, data)));
            EXPECT_EQ(w.store.objects[std::make_pair(uint16_t(0x2602), uint8_t(0))], data);
        }
    }
}

TEST(SdoProtocol, ServerAbortsReachTheClient)
{
    struct Case {
        const char* name;
        bool block;
        bool upload;
        bool readOnly;
        bool blockAllowed;
        SdoAbort expected;
    } cases[] = {
        {"missing object", false, true, false, true, SdoAbort::NoObject},
        {"missing object, block", true, true, false, true, SdoAbort::NoObject},
        {"read-only, expedited", false, false, true, true, SdoAbort::ReadOnly},
        {"read-only, block", true, false, true, true, SdoAbort::ReadOnly},
        {"no block transfer", true, true, false, false, SdoAbort::CommandSpecifier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wire w;
        w.store.readOnly = c.readOnly;
        w.store.block = c.blockAllowed;
        if (!c.upload || !c.blockAllowed) w.store.objects[{0x2601, 0}] = "abc";
        const SdoTransfer t = c.upload ? SdoTransfer{0x2603, 0, true, c.block, {}} : Download(c.block, "abcd");
        EXPECT_EQ(w.Run(c.blockAllowed ? t : Upload(true)), c.expected);
    }
}
