// The SDO client of the library against the SDO server of the simulated drives, in one process,
// over an in-memory wire that can lose or damage a chosen frame. Payload sizes cross the
// expedited, segmented and block boundaries. Then the master's transfers against a small
// scriptable node that misbehaves on purpose.
#include "DictTable.h"
#include "Master.h"
#include "SdoClient.h"
#include "SdoProtocol.h"
#include "sim/SdoServer.h"
#include "support/FaultSweep.h"

#include <gtest/gtest.h>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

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
        if (refused.count(std::string(bytes))) return SdoAbort::ValueTooHigh;
        objects[{index, sub}] = std::string(bytes);
        return {};
    }
    bool BlockTransferAllowed() const override { return block; }

    std::map<std::pair<uint16_t, uint8_t>, std::string> objects;
    bool block = true;
    bool readOnly = false;
    std::set<std::string> refused;  // values the node refuses to take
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
        client.Start(t, nowMs, SdoLimits{}, true);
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

// ---------------------------------------------------------------------------------------------
// The master against a scripted node

namespace {

constexpr uint8_t kNode = 5;

// The frame path of the master to one scripted node: frames the master sends reach the node at
// once (and come back as echoes); the node's frames reach the master at the next step.
class ScriptedPort : public FramePort {
public:
    bool Open(const PortConfig&, std::string&) override { return true; }
    void Close() override {}
    void Advance(uint64_t nowUs) override { nowUs_ = nowUs; }
    bool Write(const CanFrame& f) override
    {
        CanFrame echo = f;
        echo.echo = true;
        echo.timeUs = nowUs_;
        rx_.push_back(echo);
        sent.push_back(f);
        if (toNode) toNode(f);
        return true;
    }
    void Read(std::vector<CanFrame>& out) override
    {
        out.insert(out.end(), rx_.begin(), rx_.end());
        rx_.clear();
    }
    int32_t Error() const override { return 0; }
    uint32_t BitRate() const override { return 1000000; }
    uint32_t TakeDropped() override { return 0; }
    size_t RxHighWater() const override { return 0; }

    // A frame of the node.
    void FromNode(CanFrame f)
    {
        f.id += kNode;
        f.extended = nodeExtended;
        f.timeUs = nowUs_;
        rx_.push_back(f);
    }

    std::function<void(const CanFrame&)> toNode;
    std::vector<CanFrame> sent;  // every frame of the master
    bool nodeExtended = true;    // the node's frames carry 29-bit identifiers

private:
    uint64_t nowUs_ = 0;
    std::vector<CanFrame> rx_;
};

// What a misbehaving node does with a transfer: the frames it answers a request with, and those
// it sends by itself every millisecond.
struct Misbehaviour {
    const char* name;
    bool block;  // a block upload, else a segmented one
    std::function<void(const CanFrame& request, std::vector<CanFrame>& answers)> onRequest;
    std::function<void(uint64_t ms, std::vector<CanFrame>& frames)> everyMs;
    SdoAbort expected;  // the master's abort
    bool both = false;  // block and segmented uploads alike
    const char* says = nullptr;  // what the load's message says, when it matters
    uint64_t withinMs = 3000;    // the load ends within this time, its attempts included
};

CanFrame Answer(uint8_t byte0, uint32_t data32 = 0)
{
    CanFrame f = sdo::Frame(sdo::kResponseBase, true, byte0);
    sdo::SetMux(f, kDictTableIndex, 0);
    sdo::SetData32(f, data32);
    return f;
}

CanFrame Raw(uint8_t byte0)
{
    CanFrame f = sdo::Frame(sdo::kResponseBase, true, byte0);
    for (int k = 1; k < 8; ++k) f.data[k] = static_cast<uint8_t>(k);
    return f;
}

bool IsInitiate(const CanFrame& f, bool block)
{
    const uint8_t cs = sdo::Specifier(f);
    return block ? cs == sdo::kCcsBlockUpload && (f.data[0] & 0x03) == sdo::kBlockInitiate
                 : cs == sdo::kCcsInitiateUpload;
}

// A dictionary table of that many single elements.
std::string TableOf(uint16_t elements)
{
    std::vector<DictRecord> records;
    for (uint16_t k = 0; k < elements; ++k) records.push_back({uint16_t(0x2000 + k), 0, 0, 0x4000, k, 0, 0, 100, k, 0, 0});
    return EncodeTable(records);
}

// The master with one node that serves a good dictionary table, or misbehaves while told to.
struct MasterAndNode {
    ScriptedPort port;
    CO_DRV_PARAMS params{};
    std::unique_ptr<Master> master;
    Store store;
    sim::SdoServer server{0, store, [this](const CanFrame& f) { port.FromNode(f); }};
    const Misbehaviour* bad = nullptr;
    bool transferIsBad = false;  // the transfer in progress is the misbehaving one
    std::function<void(uint64_t ms)> everyStep;  // a scripted node's own step, before the master's
    uint64_t nowMs = 0;
    std::vector<std::string> log;
    int heartbeat = 0x05;  // the state the node's heartbeat shows; -1: it sends none (starting up)
    uint64_t heartbeatPeriodMs = 100;

    explicit MasterAndNode(int32_t sdoTimeoutMs = 100)
    {
        params.SDO_time_out = sdoTimeoutMs;
        params.msg_repeat_limit = 50;
        params.request_buffer_size = 20;
        params.consumer_heartbeat_time = 5000;
        params.Frame29ID = 1;
        store.objects[{kDictTableIndex, 0}] = TableOf(100);
        master = std::make_unique<Master>(port, params, kRxQueueFrames,
                                          [this](int, const std::string& line) { log.push_back(line); });
        port.toNode = [this](const CanFrame& f) { ToNode(f); };
        master->Start(0);
    }

    void ToNode(const CanFrame& f)
    {
        if (f.id != sdo::kRequestBase + kNode) return;
        if (!bad) return server.OnFrame(f, nowMs * 1000);
        if (IsInitiate(f, true) || IsInitiate(f, false)) transferIsBad = bad->both || IsInitiate(f, bad->block);
        if (!transferIsBad) {
            // The other kind of transfer: the node refuses it.
            if (sdo::Specifier(f) != sdo::kCsAbort) port.FromNode(Answer(sdo::kCsAbort << 5, uint32_t(SdoAbort::General)));
            return;
        }
        if (sdo::Specifier(f) == sdo::kCsAbort && !(bad->block && f.data[0] != 0x80)) {
            transferIsBad = false;  // the master gave up
            return;
        }
        std::vector<CanFrame> answers;
        bad->onRequest(f, answers);
        for (const CanFrame& a : answers) port.FromNode(a);
    }

    void Step()
    {
        ++nowMs;
        if (nowMs % heartbeatPeriodMs == 0 && heartbeat >= 0) {
            CanFrame hb;
            hb.id = 0x700;
            hb.len = 1;
            hb.data[0] = static_cast<uint8_t>(heartbeat);
            port.FromNode(hb);
        }
        if (bad && transferIsBad && bad->everyMs) {
            std::vector<CanFrame> frames;
            bad->everyMs(nowMs, frames);
            for (const CanFrame& f : frames) port.FromNode(f);
        }
        if (everyStep) everyStep(nowMs);
        port.Advance(nowMs * 1000);
        master->Tick(nowMs * 1000);
    }

    // Loads the dictionary table; how long it took (ms) and the message it ended with.
    std::pair<uint64_t, std::string> Load(bool block, uint64_t maxMs = 60000)
    {
        const uint64_t start = nowMs;
        EXPECT_TRUE(master->Loads().InitLofn(kNode, block));
        CO_LOFN_STATE state{};
        CO_LOFN_MESSAGE message{};
        for (; nowMs - start < maxMs; Step()) {
            EXPECT_LE(master->Loads().LofnProgress(kNode), 50);
            master->Loads().LofnStatus(kNode, state, message);
            if (state.finished) break;
        }
        EXPECT_EQ(state.finished, 1);
        return {nowMs - start, message.text};
    }

    // The aborts the master sent to the node.
    std::vector<uint32_t> Aborts() const
    {
        std::vector<uint32_t> codes;
        for (const CanFrame& f : port.sent)
            if (f.id == sdo::kRequestBase + kNode && sdo::Specifier(f) == sdo::kCsAbort) codes.push_back(sdo::Data32(f));
        return codes;
    }
};

}  // namespace

// A node that uploads the dictionary table, with a size that is not the table's or none, and then
// does not stop: the table its header describes (the elements given), or bytes that are no table,
// and after them bytes without end.
struct EndlessTable {
    static void Restart(uint32_t elements, bool header)
    {
        std::vector<DictRecord> records;
        for (uint16_t k = 0; k < 2; ++k) records.push_back({uint16_t(0x2000 + k), 0, 0, 0x4000, k, 0, 0, 100, k, 0, 0});
        bytes = EncodeTable(records);
        bytes.replace(8, 4, std::string{char(elements), char(elements >> 8), char(elements >> 16), char(elements >> 24)});
        if (!header) bytes.replace(0, 4, "RIFF");
        pos = 0;
    }
    // The next seven bytes of the stream.
    static void Next(CanFrame& f)
    {
        for (int k = 1; k < 8; ++k, ++pos) f.data[k] = pos < bytes.size() ? uint8_t(bytes[pos]) : uint8_t(0x55);
    }
    // A segmented upload: initiation with the size announced (0: none), then segments that never say
    // they are the last.
    static void Segmented(const CanFrame& r, std::vector<CanFrame>& out, uint32_t elements, uint32_t announced = 0,
                          bool header = true)
    {
        using namespace sdo;
        if (IsInitiate(r, false)) {
            Restart(elements, header);
            out.push_back(Answer(static_cast<uint8_t>((kScsInitiateUpload << 5) | (announced ? 0x01 : 0)), announced));
        }
        if (Specifier(r) == kCcsUploadSegment) {
            CanFrame f = Answer(static_cast<uint8_t>((kScsUploadSegment << 5) | (r.data[0] & 0x10)));
            Next(f);
            out.push_back(f);
        }
    }
    // A block upload with a CRC: initiation with the size announced (0: none), then whole blocks,
    // none the last.
    static void Block(const CanFrame& r, std::vector<CanFrame>& out, uint32_t elements, uint32_t announced = 0,
                      bool header = true)
    {
        using namespace sdo;
        if (IsInitiate(r, true)) {
            Restart(elements, header);
            blockSize = r.data[4];
            out.push_back(Answer(static_cast<uint8_t>((kScsBlockUpload << 5) | 0x04 | (announced ? 0x02 : 0)), announced));
        }
        if (Specifier(r) == kCcsBlockUpload && (r.data[0] & 0x03) == kBlockAck) blockSize = r.data[2];
        if (Specifier(r) == kCcsBlockUpload && (r.data[0] & 0x03) >= kBlockAck)
            for (uint8_t seq = 1; seq <= blockSize; ++seq) {
                CanFrame f = Raw(seq);
                Next(f);
                out.push_back(f);
            }
    }
    static inline std::string bytes;
    static inline size_t pos = 0;
    static inline uint8_t blockSize = 0;
};

TEST(SdoHostileNode, EveryMisbehaviourEndsWithinItsBoundAndFreesTheNode)
{
    using namespace sdo;
    const Misbehaviour cases[] = {
        {"same sequence number forever", true,
         [](const CanFrame& r, std::vector<CanFrame>& out) {
             if (IsInitiate(r, true)) out.push_back(Answer((kScsBlockUpload << 5) | 0x06, 2000));
         },
         [](uint64_t, std::vector<CanFrame>& out) { out.push_back(Raw(1)); }, SdoAbort::Timeout},
        {"out-of-order babble", true,
         [](const CanFrame& r, std::vector<CanFrame>& out) {
             if (IsInitiate(r, true)) out.push_back(Answer((kScsBlockUpload << 5) | 0x06, 2000));
         },
         [](uint64_t ms, std::vector<CanFrame>& out) {
             static const uint8_t seqs[] = {9, 127, 40, 3, 127, 77};
             if (ms % 3 == 0) out.push_back(Raw(seqs[(ms / 3) % 6]));
         },
         SdoAbort::Timeout},
        {"never the first segment of a block", true,
         [](const CanFrame& r, std::vector<CanFrame>& out) {
             // Each block, at the start and after every acknowledgement, lacks its first segment.
             static uint8_t blockSize = 0;
             if (IsInitiate(r, true)) {
                 blockSize = r.data[4];
                 out.push_back(Answer((kScsBlockUpload << 5) | 0x06, 2000));
             }
             if (Specifier(r) == kCcsBlockUpload && (r.data[0] & 0x03) == kBlockAck) blockSize = r.data[2];
             if (Specifier(r) == kCcsBlockUpload && (r.data[0] & 0x03) >= kBlockAck)
                 for (uint8_t seq = 2; seq <= blockSize; ++seq) out.push_back(Raw(seq));
         },
         nullptr, SdoAbort::SequenceNumber},
        // More than announced: a table whose header gives more than the size announced.
        {"oversize block data", true,
         [](const CanFrame& r, std::vector<CanFrame>& out) {
             if (IsInitiate(r, true)) {
                 EndlessTable::Restart(10, true);
                 out.push_back(Answer((kScsBlockUpload << 5) | 0x06, 100));
             }
             if (Specifier(r) == kCcsBlockUpload && (r.data[0] & 0x03) == kBlockStart)
                 for (uint8_t seq = 1; seq <= 30; ++seq) {
                     CanFrame f = Raw(seq);
                     EndlessTable::Next(f);
                     out.push_back(f);
                 }
         },
         nullptr, SdoAbort::LengthTooHigh},
        {"silence after the block initiate", true,
         [](const CanFrame& r, std::vector<CanFrame>& out) {
             if (IsInitiate(r, true)) out.push_back(Answer((kScsBlockUpload << 5) | 0x06, 2000));
         },
         nullptr, SdoAbort::Timeout},
        {"zero-byte segments", false,
         [](const CanFrame& r, std::vector<CanFrame>& out) {
             if (IsInitiate(r, false)) out.push_back(Answer((kScsInitiateUpload << 5) | 0x01, 100));
             if (Specifier(r) == kCcsUploadSegment)
                 out.push_back(Raw(static_cast<uint8_t>((kScsUploadSegment << 5) | (r.data[0] & 0x10) | (7 << 1))));
         },
         nullptr, SdoAbort::General},
        {"oversize segmented data", false,
         [](const CanFrame& r, std::vector<CanFrame>& out) {
             if (IsInitiate(r, false)) {
                 EndlessTable::Restart(10, true);
                 out.push_back(Answer((kScsInitiateUpload << 5) | 0x01, 100));
             }
             if (Specifier(r) == kCcsUploadSegment) {
                 CanFrame f = Raw(static_cast<uint8_t>((kScsUploadSegment << 5) | (r.data[0] & 0x10)));
                 EndlessTable::Next(f);
                 out.push_back(f);
             }
         },
         nullptr, SdoAbort::LengthTooHigh},
        {"silence after the initiate", false,
         [](const CanFrame& r, std::vector<CanFrame>& out) {
             if (IsInitiate(r, false)) out.push_back(Answer((kScsInitiateUpload << 5) | 0x01, 100));
         },
         nullptr, SdoAbort::Timeout},
        // Without a size the table ends where its header says, not at the fixed bound of a transfer
        // whose end is unknown.
        {"a table without a size that goes on past its header's length", false,
         [](const CanFrame& r, std::vector<CanFrame>& out) { EndlessTable::Segmented(r, out, 2); }, nullptr,
         SdoAbort::LengthTooHigh},
        {"a table without a size whose header claims more than a table holds", false,
         [](const CanFrame& r, std::vector<CanFrame>& out) { EndlessTable::Segmented(r, out, kMaxElements + 1); },
         nullptr, SdoAbort::LengthTooHigh},
        {"a table without a size that goes on past its header's length in blocks", true,
         [](const CanFrame& r, std::vector<CanFrame>& out) { EndlessTable::Block(r, out, 2); }, nullptr,
         SdoAbort::LengthTooHigh},
        // A size announced beyond the header's length bounds the upload no more than none: the
        // header does (a node announcing the largest table would hold the channel for minutes).
        {"a table whose size goes on past its header's length", false,
         [](const CanFrame& r, std::vector<CanFrame>& out) { EndlessTable::Segmented(r, out, 2, kMaxTableBytes); },
         nullptr, SdoAbort::LengthTooHigh, false, nullptr, 100},
        {"a table whose size goes on past its header's length in blocks", true,
         [](const CanFrame& r, std::vector<CanFrame>& out) { EndlessTable::Block(r, out, 2, kMaxTableBytes); },
         nullptr, SdoAbort::LengthTooHigh, false, nullptr, 100},
        // Sixteen bytes that are no table header: no table follows, and the upload ends there.
        {"a stream without a size that is no table", false,
         [](const CanFrame& r, std::vector<CanFrame>& out) { EndlessTable::Segmented(r, out, 2, 0, false); }, nullptr,
         SdoAbort::General, false, "not a dictionary table", 100},
        {"a stream without a size that is no table, in blocks", true,
         [](const CanFrame& r, std::vector<CanFrame>& out) { EndlessTable::Block(r, out, 2, 0, false); }, nullptr,
         SdoAbort::General, false, "not a dictionary table", 100},
    };
    for (const Misbehaviour& c : cases) {
        SCOPED_TRACE(c.name);
        MasterAndNode m;
        m.Step();
        m.bad = &c;
        const auto [took, message] = m.Load(c.block);
        EXPECT_FALSE(message.empty());
        if (c.says) {
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
        }
        // Within the bounds: every attempt (at most two) ends by its time-out, a cap or at once.
        EXPECT_LT(took, c.withinMs) << message;
        const std::vector<uint32_t> aborts = m.Aborts();
        EXPECT_FALSE(aborts.empty());
        if (!aborts.empty()) {
            EXPECT_EQ(aborts.front(), uint32_t(c.expected)) << std::hex << aborts.front();
        }

        // The node behaves again: its channel is free for the next load.
        m.bad = nullptr;
        const auto [tookAgain, none] = m.Load(c.block, 2000);
        EXPECT_EQ(none, "");
        EXPECT_EQ(m.master->Elements().Size(kNode), 100);
        EXPECT_LT(tookAgain, 1000u);
    }
}

TEST(SdoHostileNode, ANewLoadGivesUpTheOneThatHangs)
{
    MasterAndNode m;
    m.Step();
    const Misbehaviour slow{"slow trickle", false,
                            [](const CanFrame& r, std::vector<CanFrame>& out) {
                                if (IsInitiate(r, false))
                                    out.push_back(Answer((sdo::kScsInitiateUpload << 5) | 0x01, 100000));
                            },
                            nullptr, SdoAbort::General};
    m.bad = &slow;
    ASSERT_TRUE(m.master->Loads().InitLofn(kNode, false));
    for (int k = 0; k < 50; ++k) m.Step();
    m.bad = nullptr;
    // The program starts the load again (a stall watch gave up, the user pressed again): the old
    // transfer ends with an abort to the node and the new one gets the channel.
    const auto [took, message] = m.Load(false, 2000);
    EXPECT_EQ(message, "");
    EXPECT_EQ(m.master->Elements().Size(kNode), 100);
    EXPECT_EQ(m.Aborts(), std::vector<uint32_t>{uint32_t(SdoAbort::General)});
    EXPECT_LT(took, 1000u);
}

// The log names the attempts that went on the wire: a node that answers every initiation and then
// falls silent, block upload and segmented alike, gets four of each (each tried again three times
// after its time-out), and the last line says eight.
TEST(SdoHostileNode, TheLogCountsTheAttemptsOnTheWire)
{
    using namespace sdo;
    Misbehaviour silent{"silence after every initiation", true,
                        [](const CanFrame& r, std::vector<CanFrame>& out) {
                            if (IsInitiate(r, true)) out.push_back(Answer((kScsBlockUpload << 5) | 0x06, 2000));
                            if (IsInitiate(r, false)) out.push_back(Answer((kScsInitiateUpload << 5) | 0x01, 2000));
                        },
                        nullptr, SdoAbort::Timeout};
    silent.both = true;
    MasterAndNode m;
    m.Step();
    m.bad = &silent;
    const auto [took, message] = m.Load(true);
    EXPECT_FALSE(message.empty());
    int initiations = 0;
    for (const CanFrame& f : m.port.sent)
        initiations += f.id == kRequestBase + kNode && (IsInitiate(f, true) || IsInitiate(f, false));
    EXPECT_EQ(initiations, 8);
    std::string timedOut;
    for (const std::string& line : m.log)
        if (line.find("attempts") != std::string::npos) timedOut = line;
    EXPECT_NE(timedOut.find("timed out in state 'upload segment' after 8 attempts"), std::string::npos) << timedOut;
}

// The log says where a transfer failed, also when the node itself aborted it (a block upload whose
// segments the node stops sending with an abort) and in which state, and when a node whose own
// messages have 11-bit identifiers answers none of the master's 29-bit requests, that the identifier
// width may differ.
TEST(SdoHostileNode, TheLogSaysWhyInPlainWords)
{
    using namespace sdo;
    const Misbehaviour abortsMidway{"aborts after three segments", true,
                                    [](const CanFrame& r, std::vector<CanFrame>& out) {
                                        if (IsInitiate(r, true)) {
                                            EndlessTable::Restart(100, true);
                                            out.push_back(Answer((kScsBlockUpload << 5) | 0x06, 2000));
                                        }
                                        if (Specifier(r) == kCcsBlockUpload && (r.data[0] & 0x03) == kBlockStart) {
                                            for (uint8_t seq = 1; seq <= 3; ++seq) {
                                                CanFrame f = Raw(seq);
                                                EndlessTable::Next(f);
                                                out.push_back(f);
                                            }
                                            out.push_back(Answer(kCsAbort << 5, uint32_t(SdoAbort::SequenceNumber)));
                                        }
                                    },
                                    nullptr, SdoAbort::SequenceNumber};
    {
        MasterAndNode m;
        for (int ms = 0; ms < 150; ++ms) m.Step();  // present, so that a failed transfer is tried again
        m.bad = &abortsMidway;
        const auto [took, message] = m.Load(true);
        EXPECT_FALSE(message.empty());
        size_t named = 0;
        for (const std::string& line : m.log) {
            EXPECT_EQ(line.find("state ''"), std::string::npos) << line;
            named += line.find("failed in state 'block upload data' (05040003 invalid sequence number, aborted by the "
                               "node)") != std::string::npos;
        }
        EXPECT_GT(named, 0u);
    }

    // A node of a standard stack: 11-bit heartbeats, and nothing answers a 29-bit request.
    Misbehaviour deaf{"deaf to 29-bit requests", false, [](const CanFrame&, std::vector<CanFrame>&) {}, nullptr,
                      SdoAbort::Timeout};
    deaf.both = true;
    MasterAndNode m;
    m.port.nodeExtended = false;
    m.bad = &deaf;
    m.Step();
    ASSERT_TRUE(m.master->Identity().Init(kNode));
    CO_NODE_INFO info{};
    for (int ms = 0; ms < 60000 && !m.master->Identity().Get(kNode, info); ++ms) m.Step();
    EXPECT_EQ(info.status, CO_NODE_INFO_FAILED);
    std::string failed;
    for (const std::string& line : m.log)
        if (line.find("identification failed") != std::string::npos) failed = line;
    EXPECT_NE(failed.find("05040000"), std::string::npos) << failed;
    EXPECT_NE(failed.find("the identifier width may differ"), std::string::npos) << failed;
}

// A node that does not announce the size of what it uploads may bring what the object can hold,
// and for a bounded time: the transfer buffer stops past its 512 bytes, any other object (up to
// 1 MiB) when a node streaming a segment every 9 ms reaches the fixed bound.
// A transfer that took its whole time is not tried again.
TEST(SdoHostileNode, AnUnsizedUploadEndsAtTheObjectsCeilingOrAFixedTime)
{
    using namespace sdo;
    struct Stream {
        uint64_t dueMs = 0;  // when the answer to the pending segment request goes out; 0 none
        uint8_t toggle = 0;
        int segments = 0;
    };
    static Stream stream;
    const auto unsized = [](const CanFrame& r, std::vector<CanFrame>& out) {
        if (IsInitiate(r, true) || IsInitiate(r, false)) {
            stream = Stream{};
            CanFrame a = Answer(kScsInitiateUpload << 5);  // segmented, no size
            SetMux(a, Index(r), Subindex(r));
            out.push_back(a);
        }
    };
    const auto segment = [](uint8_t toggle) {
        ++stream.segments;
        return Raw(static_cast<uint8_t>((kScsUploadSegment << 5) | toggle));
    };

    // The transfer buffer: answers at once.
    const Misbehaviour buffer{"an endless buffer", true,
                              [&](const CanFrame& r, std::vector<CanFrame>& out) {
                                  unsized(r, out);
                                  if (Specifier(r) == kCcsUploadSegment) out.push_back(segment(r.data[0] & 0x10));
                              },
                              nullptr, SdoAbort::LengthTooHigh};
    {
        MasterAndNode m;
        m.Step();
        m.bad = &buffer;
        ASSERT_TRUE(m.master->Buffers().InitReceive(kNode));
        CO_BUF_TRANSFER_STATUS st{};
        for (int ms = 0; ms < 5000; ++ms, m.Step()) {
            m.master->Buffers().Status(st);
            if (st.receive != CO_BUF_RUNNING) break;
        }
        EXPECT_EQ(st.receive, uint32_t(CO_BUF_FAILED));
        EXPECT_EQ(stream.segments, 74);  // 518 bytes: the 74th segment passes 512
        EXPECT_EQ(m.Aborts(), std::vector<uint32_t>{uint32_t(SdoAbort::LengthTooHigh)});
    }

    // An element of the dictionary (an object without a length of its own, up to 1 MiB): a segment
    // every 9 ms, a little faster than 10 ms per 7 bytes. (The dictionary table ends at its
    // header's length, or at once when the stream is no table: the rows of the table above.)
    const Misbehaviour trickle{"a trickling element", false,
                               [&](const CanFrame& r, std::vector<CanFrame>& out) {
                                   unsized(r, out);
                                   if (Specifier(r) == kCcsUploadSegment) stream.dueMs = 1, stream.toggle = r.data[0] & 0x10;
                               },
                               [&](uint64_t ms, std::vector<CanFrame>& out) {
                                   if (stream.dueMs == 1) stream.dueMs = ms + 9;
                                   if (stream.dueMs && ms >= stream.dueMs) {
                                       stream.dueMs = 0;
                                       out.push_back(segment(stream.toggle));
                                   }
                               },
                               SdoAbort::Timeout};
    MasterAndNode m;
    m.Step();
    m.master->Elements().Install(kNode, {DictRecord{0x2000, 0, 0, 0x4000, 0, 0, 0, 100, 0, 0, 0}});
    m.bad = &trickle;
    CO_REQUEST read{};
    read.node = kNode;
    read.operation = CO_OPERATION_READ;
    ASSERT_TRUE(m.master->Elements().Request(read));
    CO_OD_ELEM e{};
    uint64_t took = 0;
    for (; took < 200000; ++took, m.Step()) {
        ASSERT_TRUE(m.master->Elements().Get(kNode, 0, e));
        if (e.updating != CO_UPDATING_QUEUED && e.updating != CO_UPDATING_RUNNING) break;
    }
    EXPECT_EQ(e.updating, CO_UPDATING_TIMEOUT);
    EXPECT_GE(took, 120000u);
    EXPECT_LT(took, 125000u);
    EXPECT_EQ(m.Aborts(), std::vector<uint32_t>{uint32_t(SdoAbort::Timeout)});
}

// ---------------------------------------------------------------------------------------------
// Answers that come after the master gave up waiting for them

namespace {

bool AnyInitiate(const CanFrame& f)
{
    const uint8_t cs = sdo::Specifier(f);
    return cs == sdo::kCcsInitiateDownload || cs == sdo::kCcsInitiateUpload ||
           ((cs == sdo::kCcsBlockUpload || cs == sdo::kCcsBlockDownload) && (f.data[0] & 0x03) == sdo::kBlockInitiate);
}

// A node whose answers to initiations come late: each one holdMs after its initiation came, and
// every initiation gets its answer, also one the master has given up meanwhile (a node answers
// every initiation it got, so these answers are byte for byte alike). Otherwise the node serves
// the transfer of its latest initiation at once and puts its frames on the wire one every
// msPerFrame ms, a held answer as soon as it is due. Without crc its block uploads carry none, as
// its answer says. A restart loses all the node had; it is then deaf and sends no heartbeat for its
// start-up and ends it with its boot-up message, pre-operational until the master starts it (the
// boot-up may be lost on the bus: then only its heartbeat's fall shows the restart), unless it
// restarts without one; its CAN controller may take one initiation in the last 100 ms of the
// start-up, answered after the boot-up. A stray frame, when given, goes on the wire once, right
// before the node's frame number strayAt after an initiation. Its block uploads may begin only a
// while after their start, and it may lose the next start.
struct SlowStartNode {
    MasterAndNode& m;
    uint64_t holdMs;
    uint64_t msPerFrame;
    bool crc;
    sim::SdoServer server{0, m.store, [this](const CanFrame& f) { Emit(f); }};
    std::deque<CanFrame> waiting;                    // the node's frames, in order
    std::deque<std::pair<uint64_t, CanFrame>> held;  // answers to initiations, with when they are due
    bool initiation = false;                         // the server takes an initiation
    uint64_t nextFrameMs = 0;
    uint64_t deafUntilMs = 0;
    bool bootUpDue = false;
    bool bootUpLost = false;
    bool takeOneBeforeBootUp = false;
    bool loseNext = false;  // the next SDO frame, either way, is lost
    uint64_t firstSegmentAfterMs = 0;  // a block upload's first segment comes that long after its start
    bool loseStart = false;            // the master's next block upload start is lost
    std::vector<uint64_t> startsAt;    // when the master's block upload starts went out
    uint64_t frames = 0;    // SDO frames so far, either way
    std::optional<CanFrame> stray;
    int strayAt = 0;
    int sinceInitiation = 0;  // the node's frames sent since the latest initiation came

    SlowStartNode(MasterAndNode& master, uint64_t hold, uint64_t perFrame, bool withCrc)
        : m(master), holdMs(hold), msPerFrame(perFrame), crc(withCrc)
    {
        m.port.toNode = [this](const CanFrame& f) { Receive(f); };
        m.everyStep = [this](uint64_t ms) { Step(ms); };
    }
    void Receive(const CanFrame& f)
    {
        const bool start = f.id == 0 && f.len == 2 && f.data[0] == 0x01 && (f.data[1] == 0 || f.data[1] == kNode);
        if (start && m.nowMs >= deafUntilMs) m.heartbeat = 0x05;  // NMT start: operational
        if (f.id != sdo::kRequestBase + kNode) return;
        ++frames;
        const bool blockStart = sdo::Specifier(f) == sdo::kCcsBlockUpload && (f.data[0] & 0x03) == sdo::kBlockStart;
        if (blockStart) startsAt.push_back(m.nowMs);
        if (m.nowMs < deafUntilMs) {
            // Starting up: only the CAN controller listens, shortly before the boot-up.
            if (!takeOneBeforeBootUp || !AnyInitiate(f) || m.nowMs + 100 < deafUntilMs) return;
            takeOneBeforeBootUp = false;
        }
        if (Lost() || (blockStart && std::exchange(loseStart, false))) return;
        initiation = AnyInitiate(f);
        if (initiation) sinceInitiation = 0;
        server.OnFrame(f, m.nowMs * 1000);
        initiation = false;
        if (blockStart) nextFrameMs = std::max(nextFrameMs, m.nowMs + firstSegmentAfterMs);
    }
    void Emit(CanFrame f)
    {
        if (!crc && sdo::Specifier(f) == sdo::kScsBlockUpload) {
            if (f.data[0] & 0x01) f.data[1] = f.data[2] = 0;      // the end carries no CRC
            else f.data[0] = static_cast<uint8_t>(f.data[0] & ~0x04);  // the answer says so
        }
        if (initiation) held.push_back({m.nowMs + holdMs, f});
        else waiting.push_back(f);
    }
    void Step(uint64_t ms)
    {
        if (bootUpDue && ms >= deafUntilMs) {
            bootUpDue = false;
            CanFrame bootUp;
            bootUp.id = 0x700;
            bootUp.len = 1;
            if (!bootUpLost) m.port.FromNode(bootUp);
            m.heartbeat = 0x7F;
        }
        for (; !held.empty() && held.front().first <= ms; held.pop_front()) Send(held.front().second);
        if (!waiting.empty() && ms >= nextFrameMs) {
            if (stray && ++sinceInitiation == strayAt) {
                Send(*stray);
                stray.reset();
            }
            Send(waiting.front());
            waiting.pop_front();
            nextFrameMs = ms + msPerFrame;
        }
    }
    void Send(const CanFrame& f)
    {
        ++frames;
        if (!Lost()) m.port.FromNode(f);
    }
    bool Lost() { return std::exchange(loseNext, false); }
    // Another master's NMT command to the node: "enter pre-operational" (its heartbeat falls) or
    // "reset communication" (its SDO server starts afresh and it sends a boot-up). The node did not
    // restart: the answers already on their way still come, in turn.
    void OtherMastersNmt(uint8_t command)
    {
        if (command == 0x82) {
            server.Reset();
            waiting.clear();
            CanFrame bootUp;
            bootUp.id = 0x700;
            bootUp.len = 1;
            m.port.FromNode(bootUp);
        }
        m.heartbeat = 0x7F;
    }
    // A power cycle (its boot-up after 300 ms, seen or lost on the bus), or a restart whose boot-up
    // never comes.
    enum class BootUp { Seen, Lost, Never };
    void Restart(BootUp bootUp, bool takeOneBeforeItsBootUp = false)
    {
        server.Reset();
        waiting.clear();
        held.clear();
        if (bootUp != BootUp::Never) {
            deafUntilMs = m.nowMs + 300, bootUpDue = true;
            bootUpLost = bootUp == BootUp::Lost;
            m.heartbeat = -1;
        }
        takeOneBeforeBootUp = takeOneBeforeItsBootUp;
    }
};

bool SameRecords(const std::vector<DictRecord>& a, const std::vector<DictRecord>& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const DictRecord& x, const DictRecord& y) {
               return std::memcmp(&x, &y, sizeof x) == 0;
           });
}

std::vector<DictRecord> NodeTable(const Store& store)
{
    std::vector<DictRecord> records;
    std::string error;
    EXPECT_TRUE(DecodeTable(store.objects.at({kDictTableIndex, 0}), records, error)) << error;
    return records;
}

std::vector<uint16_t> Words(const std::string& bytes)
{
    std::vector<uint16_t> words;
    for (size_t k = 0; k + 1 < bytes.size(); k += 2) words.push_back(uint16_t(uint8_t(bytes[k]) | uint8_t(bytes[k + 1]) << 8));
    return words;
}

// One read or write of the node's first element, to its end; the element's copy then. The request
// goes on the wire at the first step, after which afterFirstStep is called.
CO_OD_ELEM ElementExchange(MasterAndNode& m, uint8_t operation, uint32_t value, uint8_t flags = 0,
                           const std::function<void()>& afterFirstStep = nullptr)
{
    CO_REQUEST r{};
    r.node = kNode;
    r.operation = operation;
    r.value = value;
    r.flags = flags;
    EXPECT_TRUE(m.master->Elements().Request(r));
    CO_OD_ELEM e{};
    for (int ms = 0; ms < 30000; ++ms) {
        m.Step();
        if (ms == 0 && afterFirstStep) afterFirstStep();
        m.master->Elements().Get(kNode, 0, e);
        if (e.updating != CO_UPDATING_QUEUED && e.updating != CO_UPDATING_RUNNING) break;
    }
    return e;
}

// The words written to the transfer buffer once; true when the transfer completed.
bool TransmitBuffer(MasterAndNode& m, const std::vector<uint16_t>& words)
{
    EXPECT_TRUE(m.master->Buffers().Transmit(words.data(), static_cast<uint16_t>(words.size()), kNode));
    CO_BUF_TRANSFER_STATUS st{};
    for (int ms = 0; ms < 30000; ++ms, m.Step()) {
        m.master->Buffers().Status(st);
        if (st.transmit != CO_BUF_RUNNING) break;
    }
    return st.transmit == CO_BUF_COMPLETE;
}

// The transfer buffer read once; its words, or nothing when the read failed.
std::optional<std::vector<uint16_t>> ReceiveBuffer(MasterAndNode& m)
{
    EXPECT_TRUE(m.master->Buffers().InitReceive(kNode));
    CO_BUF_TRANSFER_STATUS st{};
    for (int ms = 0; ms < 30000; ++ms, m.Step()) {
        m.master->Buffers().Status(st);
        if (st.receive != CO_BUF_RUNNING) break;
    }
    if (st.receive != CO_BUF_COMPLETE) {
        ADD_FAILURE() << "status " << st.receive << " log: " << (m.log.empty() ? "" : m.log.back());
        return std::nullopt;
    }
    std::vector<uint16_t> words(kMaxTransferWords);
    uint16_t length = 0;
    EXPECT_TRUE(m.master->Buffers().RxData(words.data(), &length));
    words.resize(length);
    return words;
}

}  // namespace

// The node answers the initiation of a transfer later than the time-out, so the master has given
// it up and asked again (several times) when the answer comes; the answers to the attempts given
// up follow one by one, in the middle of the transfer and into the one after it. Whatever the
// node's delay, the kind of transfer and whether its block uploads carry a CRC: what a transfer
// reports complete is exactly what the node holds (an upload) or took (a download), and so is the
// transfer right after it; a write of the same element that the node refuses is not confirmed by
// the late answers to the write before it, however late they come, and a read of the element right
// after brings the value the node holds. So too when an answer the master no longer waits for (to a
// read given up long ago) comes in the middle of an upload, looking like the next segment of its
// block, and when another master's NMT command between the writes makes the node look restarted
// (it did not restart: its answers to the first write still come).
TEST(SdoLateAnswers, ACompleteTransferHoldsExactlyTheNodesBytes)
{
    enum class Kind { BufferUpload, TableUpload, TableSegmented, BufferDownload, BufferSegmentedDownload, ElementWrite };
    const std::vector<uint64_t> kWithinTheWindow = {150, 250, 350, 450};
    const struct Row {
        const char* name;
        Kind kind;
        bool crc;  // the node's block uploads carry a CRC
        bool stray = false;  // an answer given up long ago comes before the node's 67th segment
        std::vector<uint64_t> holdsMs = {};  // kWithinTheWindow when empty
        int32_t sdoTimeoutMs = 100;
        uint16_t elementType = 0x4000;  // a parameter (access class 1); 0: a command (class 0)
        // Another master's NMT commands to try, each in a run of its own, as the second write starts.
        std::vector<uint8_t> otherMastersNmt = {};
        uint8_t secondWriteFlags = 0;
        uint64_t heartbeatPeriodMs = 100;
    } rows[] = {
        {"transfer buffer, block upload with CRC", Kind::BufferUpload, true},
        {"transfer buffer, block upload without CRC", Kind::BufferUpload, false},
        {"transfer buffer, block upload with CRC, a stray answer midway", Kind::BufferUpload, true, true},
        {"transfer buffer, block upload without CRC, a stray answer midway", Kind::BufferUpload, false, true},
        {"dictionary table, block upload with CRC", Kind::TableUpload, true},
        {"dictionary table, block upload without CRC", Kind::TableUpload, false},
        {"dictionary table, segmented upload (no block transfer)", Kind::TableSegmented, true},
        {"transfer buffer, block download", Kind::BufferDownload, true},
        {"transfer buffer, segmented download (no block transfer)", Kind::BufferSegmentedDownload, true},
        {"element, expedited write of 1, then of 2 that the node refuses, then a read", Kind::ElementWrite, true},
        // Answers later than max(1 s, 10 time-outs), as from a node behind a busy gateway. Held
        // 4 s, 40 initiations go unanswered, more than the master keeps at this time-out (32): the
        // write is confirmed by reading its value back.
        {"element, write of 1, of 2 refused, a read; answers held past the window", Kind::ElementWrite, true, false,
         {1100, 1500, 3000, 4000}},
        // A command word is not read back: the master keeps every initiation of the window, also
        // at a time-out of 10 ms (a hundred of them).
        {"command element, write of 1, of 2 refused, a read; time-out 10 ms", Kind::ElementWrite, true, false, {400},
         10, 0x0000},
        // Past the window at the usual time-out: the answers to the first write, coming while the
        // second one waits, may be to initiations of either; a command word cannot be read back, so
        // none of them confirms the second write.
        {"command element, the second write refused", Kind::ElementWrite, true, false, {3300, 4000}, 100, 0x0000},
        // "Enter pre-operational" or "reset communication" of another master: the master takes the
        // node for restarted, yet the answers to the first write's attempts given up still come
        // while the second write waits (also those to attempts past the window).
        {"command element, another master's NMT between", Kind::ElementWrite, true, false, {400, 1500, 3300}, 100,
         0x0000, {0x80, 0x82}},
        // The second write holds for the node's life only (a check box's): an attempt left unanswered
        // waits for a sign of the node's life, which an answer to the first write is not.
        {"command element, the second write for that life only; a heartbeat a second", Kind::ElementWrite, true,
         false, {250, 450}, 100, 0x0000, {}, CO_REQUEST_THIS_LIFE, 1000},
    };
    const std::string buffer = Pattern(512);
    for (const Row& row : rows) {
        std::vector<std::pair<uint64_t, uint8_t>> runs;  // answers held (ms), another master's NMT command (0: none)
        for (const uint64_t holdMs : row.holdsMs.empty() ? kWithinTheWindow : row.holdsMs)
            for (const uint8_t nmt : row.otherMastersNmt.empty() ? std::vector<uint8_t>{0} : row.otherMastersNmt)
                runs.emplace_back(holdMs, nmt);
        for (const auto& run : runs) {
            const uint64_t holdMs = run.first;
            const uint8_t nmt = run.second;
            SCOPED_TRACE(std::string(row.name) + ", answers held " + std::to_string(holdMs) + " ms" +
                         (nmt ? ", NMT command " + std::to_string(nmt) : ""));
            MasterAndNode m(row.sdoTimeoutMs);
            m.heartbeatPeriodMs = row.heartbeatPeriodMs;
            m.store.objects[{kTransferBufferIndex, 0}] = buffer;
            m.store.block = row.kind != Kind::TableSegmented && row.kind != Kind::BufferSegmentedDownload;
            m.store.refused = {std::string(1, '\x02')};
            // Frames one a millisecond (the table, an element) or two: a transfer takes longer than
            // the time-out, so the answers to the attempts given up come in its middle.
            SlowStartNode node(m, holdMs, row.kind == Kind::BufferUpload || row.kind == Kind::BufferDownload ||
                                                  row.kind == Kind::BufferSegmentedDownload
                                              ? 2
                                              : 1,
                               row.crc);
            if (row.stray) {
                // The four-byte value of an element: 0x43 is also segment 67, not the last, of a
                // block.
                CanFrame value = sdo::Frame(sdo::kResponseBase, true, (sdo::kScsInitiateUpload << 5) | 0x03);
                sdo::SetMux(value, 0x2000, 0);
                sdo::SetData32(value, 0xDEADBEEF);
                node.stray = value;
                node.strayAt = 67;
            }
            // Present (a failed attempt is tried again).
            for (uint64_t ms = 0; ms < std::max<uint64_t>(150, row.heartbeatPeriodMs + 50); ++ms) m.Step();
            m.master->Elements().Install(kNode, {DictRecord{0x2000, 0, 0, row.elementType, 0, 0, 0, 100, 0, 0, 0}});
            const int transfers = row.kind == Kind::ElementWrite ? 3 : 2;
            for (int transfer = 1; transfer <= transfers; ++transfer) {
                SCOPED_TRACE("transfer " + std::to_string(transfer));
                switch (row.kind) {
                case Kind::TableUpload:
                case Kind::TableSegmented: {
                    const auto [took, message] = m.Load(true);
                    EXPECT_EQ(message, "");
                    EXPECT_TRUE(SameRecords(m.master->Elements().Records(kNode), NodeTable(m.store)));
                    break;
                }
                case Kind::BufferUpload: {
                    const auto got = ReceiveBuffer(m);
                    if (got) {
                        EXPECT_EQ(*got, Words(buffer)) << "reported complete, but not the node's words";
                    }
                    break;
                }
                case Kind::BufferDownload:
                case Kind::BufferSegmentedDownload: {
                    const std::vector<uint16_t> words = Words(Pattern(200 + 100 * transfer));
                    EXPECT_TRUE(TransmitBuffer(m, words));
                    EXPECT_EQ(Words(m.store.objects[{kTransferBufferIndex, 0}]), words) << "not what the node took";
                    break;
                }
                case Kind::ElementWrite: {
                    // Writes of 1 and of 2 (refused), then a read.
                    const CO_OD_ELEM e =
                        ElementExchange(m, transfer == 3 ? CO_OPERATION_READ : CO_OPERATION_WRITE, uint32_t(transfer),
                                        transfer == 2 ? row.secondWriteFlags : 0,
                                        [&] { if (transfer == 2 && nmt) node.OtherMastersNmt(nmt); });
                    if (transfer == 2) {
                        EXPECT_NE(e.updating, CO_UPDATING_DONE) << "the node refused that value";
                        EXPECT_TRUE(e.updating == CO_UPDATING_ERROR || e.updating == CO_UPDATING_TIMEOUT) << e.updating;
                    } else {
                        EXPECT_EQ(e.updating, CO_UPDATING_DONE);
                    }
                    if (transfer == 3) {
                        EXPECT_EQ(e.value, 1) << "not the value the node holds";
                    }
                    EXPECT_EQ(m.store.objects[std::make_pair(uint16_t(0x2000), uint8_t(0))], std::string(1, '\x01'));
                    break;
                }
                }
            }
        }
    }
}

// A dictionary load from a node whose answers to initiations come late, with a fault before every
// third SDO frame of it: a power cycle (also one whose node takes an initiation just before its
// boot-up and answers it after, and one whose boot-up is lost on the bus), a restart whose boot-up
// never comes, half a second of deafness, a lost frame, a new load of the node. The load ends with
// the node's table or with a message naming the node (after a power cycle with the table: the
// restart only made the answers late), and the next load, once the node is back, brings the table.
TEST(SdoLateAnswers, ALoadInterruptedByTheNodeEndsLoadedOrFailedAndTheNextOneLoads)
{
    for (const bool crc : {true, false}) {
        SCOPED_TRACE(crc ? "CRC" : "no CRC");
        std::unique_ptr<MasterAndNode> m;
        std::unique_ptr<SlowStartNode> node;
        bool powerCycled = false;
        SweepRun run;
        run.start = [&] {
            powerCycled = false;
            node.reset();
            m = std::make_unique<MasterAndNode>();
            // 40 elements: 163 segments, a block longer than the time-out all the same.
            m->store.objects[{kDictTableIndex, 0}] = TableOf(40);
            node = std::make_unique<SlowStartNode>(*m, 250, 1, crc);
            for (int ms = 0; ms < 150; ++ms) m->Step();
            ASSERT_TRUE(m->master->Loads().InitLofn(kNode, true));
        };
        run.step = [&] {
            m->Step();
            CO_LOFN_STATE state{};
            CO_LOFN_MESSAGE message{};
            m->master->Loads().LofnStatus(kNode, state, message);
            return !state.finished;
        };
        run.progress = [&] { return node->frames; };
        run.check = [&](const std::string& where) {
            SCOPED_TRACE(where);
            CO_LOFN_STATE state{};
            CO_LOFN_MESSAGE message{};
            m->master->Loads().LofnStatus(kNode, state, message);
            const std::vector<DictRecord> table = NodeTable(m->store);
            if (std::string(message.text).empty()) {
                EXPECT_TRUE(SameRecords(m->master->Elements().Records(kNode), table)) << "loaded, but not the node's table";
            } else {
                EXPECT_FALSE(powerCycled) << message.text;
                EXPECT_NE(std::string(message.text).find("node 5"), std::string::npos) << message.text;
            }
            for (int ms = 0; ms < 600; ++ms) m->Step();  // the node is back
            const auto [took, again] = m->Load(true, 20000);
            EXPECT_EQ(again, "") << "after: " << message.text;
            EXPECT_TRUE(SameRecords(m->master->Elements().Records(kNode), table));
        };
        SweepFaults(run, {{"power cycle", [&] { node->Restart(SlowStartNode::BootUp::Seen), powerCycled = true; }, {}, 0},
                          {"power cycle, an initiation taken before the boot-up",
                           [&] { node->Restart(SlowStartNode::BootUp::Seen, true), powerCycled = true; }, {}, 0},
                          {"power cycle, its boot-up lost",
                           [&] { node->Restart(SlowStartNode::BootUp::Lost), powerCycled = true; }, {}, 0},
                          {"restart without boot-up", [&] { node->Restart(SlowStartNode::BootUp::Never); }, {}, 0},
                          {"deaf for 500 ms", [&] { node->deafUntilMs = m->nowMs + 500; }, {}, 0},
                          {"lost frame", [&] { node->loseNext = true; }, {}, 0},
                          // A new load gives up the one on the wire, whose answers still come.
                          DriveFaults::Stop([&] { EXPECT_TRUE(m->master->Loads().InitLofn(kNode, true)); })},
                    3);  // every third frame: a frame a millisecond leaves no quiet stretch to skip
    }
}

// A node may take longer than the time-out to begin a block upload after its start, and a server
// that got the start refuses a second one (0x05040001, as lely-core's does): the start goes again
// only after a second time-out without a segment, so that a slow node is not disturbed and a lost
// start still costs no attempt.
TEST(SdoLateAnswers, ABlockUploadsStartGoesAgainOnlyAfterASecondTimeOut)
{
    const struct {
        const char* name;
        uint64_t firstSegmentAfterMs;
        bool startLost;
        size_t starts;
    } cases[] = {
        {"the first segment 150 ms after the start", 150, false, 1},
        {"the start lost", 0, true, 2},
    };
    const std::string buffer = Pattern(512);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MasterAndNode m;
        m.store.objects[{kTransferBufferIndex, 0}] = buffer;
        SlowStartNode node(m, 0, 1, true);
        node.firstSegmentAfterMs = c.firstSegmentAfterMs;
        node.loseStart = c.startLost;
        for (int ms = 0; ms < 150; ++ms) m.Step();
        const auto got = ReceiveBuffer(m);
        if (got) {
            EXPECT_EQ(*got, Words(buffer));
        }
        EXPECT_EQ(m.Aborts(), std::vector<uint32_t>{}) << "the upload went once, without a failure";
        EXPECT_EQ(node.startsAt.size(), c.starts);
        if (c.starts == 2 && node.startsAt.size() >= 2) {
            EXPECT_GE(node.startsAt[1] - node.startsAt[0], 200u) << "sent again within two time-outs";
        }
    }
}

// A write of an element cut off by the drive's restart: the drive took it in its old life and lost
// it, and the master tries it again while the drive starts up (or, when the write held for the
// drive's life before the restart only, ends it unsent). The restart shows by its boot-up message,
// or, that being lost on the bus, by the drive's heartbeat falling to pre-operational. Once the
// master has seen the restart, the next write of the element goes through at its first attempt,
// whatever value it writes, and the drive holds that value; a read right after brings it (a command
// word of another value, whose writes are not read back, may go again: its first answer may have
// been one to the cut-off write, which confirms nothing). A write the drive took in the last
// moments of its start-up and answers after its boot-up (promptly or late) may have its answer come
// while the next write of the element waits: a next write of a value the drive refuses is then
// never reported done, and the drive's value reads back. For a parameter and for a command word.
TEST(SdoLateAnswers, TheNextWriteOfAnObjectARestartCutOffGoesThroughAtItsFirstAttempt)
{
    using BootUp = SlowStartNode::BootUp;
    constexpr uint32_t kSame = 1, kAnother = 2, kRefused = 3;
    const struct Row {
        const char* name;
        BootUp bootUp;
        bool thisLifeOnly;     // the cut-off write holds for the drive's life before the restart
        bool takenAtBootUp;    // it reaches the drive in the last moments of the start-up, not before
        uint64_t holdMs;       // the drive answers initiations that much later
        std::vector<uint32_t> nextValues;
    } rows[] = {
        {"boot-up seen", BootUp::Seen, false, false, 1, {kSame, kAnother}},
        {"boot-up lost", BootUp::Lost, false, false, 1, {kSame, kAnother}},
        {"boot-up seen, the write for that life only", BootUp::Seen, true, false, 1, {kSame, kAnother}},
        {"boot-up lost, the write for that life only", BootUp::Lost, true, false, 1, {kSame, kAnother}},
        {"taken before the boot-up, answered after", BootUp::Seen, false, true, 60, {kAnother, kRefused}},
        {"taken before the boot-up, answered after, for that life only", BootUp::Seen, true, true, 60,
         {kAnother, kRefused}},
        {"taken before the boot-up, answered late, for that life only", BootUp::Seen, true, true, 250, {kRefused}},
    };
    const auto downloads = [](const MasterAndNode& m) {
        return std::count_if(m.port.sent.begin(), m.port.sent.end(), [](const CanFrame& f) {
            return f.id == sdo::kRequestBase + kNode && sdo::Specifier(f) == sdo::kCcsInitiateDownload;
        });
    };
    for (const Row& row : rows) {
        for (const uint16_t type : {uint16_t(0x4000), uint16_t(0x0000)}) {
            for (const uint32_t next : row.nextValues) {
                SCOPED_TRACE(std::string(row.name) + (type ? ", a parameter" : ", a command word") + ", next value " +
                             std::to_string(next));
                MasterAndNode m;
                m.store.refused = {std::string(1, char(kRefused))};
                SlowStartNode node(m, row.holdMs, 1, true);
                for (int ms = 0; ms < 150; ++ms) m.Step();
                m.master->Elements().Install(kNode, {DictRecord{0x5160, 1, 0, type, 0, 0, 0, 100, 0, 0, 0}});
                const uint32_t restarts = m.master->Restarts(kNode);
                if (row.takenAtBootUp) {
                    node.Restart(row.bootUp, true);
                    for (int ms = 0; ms < 260; ++ms) m.Step();  // the write comes in the start-up's last 100 ms
                }
                // The cut-off write of 1 ends however it ends.
                ElementExchange(m, CO_OPERATION_WRITE, 1, row.thisLifeOnly ? CO_REQUEST_THIS_LIFE : 0, [&] {
                    if (row.takenAtBootUp) return;
                    EXPECT_EQ(downloads(m), 1) << "the write did not reach the drive before its restart";
                    node.Restart(row.bootUp);
                });
                for (int ms = 0; ms < 1000 && m.master->Restarts(kNode) == restarts; ++ms) m.Step();
                ASSERT_NE(m.master->Restarts(kNode), restarts) << "the master saw no restart";

                const auto before = downloads(m);
                const CO_OD_ELEM written = ElementExchange(m, CO_OPERATION_WRITE, next);
                const std::string held = m.store.objects[{uint16_t(0x5160), uint8_t(1)}];
                if (next == kRefused) {
                    EXPECT_EQ(written.updating, CO_UPDATING_ERROR) << "the drive refused that value";
                    EXPECT_EQ(held, std::string(1, '\x01'));
                } else {
                    EXPECT_EQ(written.updating, CO_UPDATING_DONE);
                    // A command word of another value cannot be read back: an answer that may have
                    // been one to the cut-off write does not confirm it, and it goes again until an
                    // answer certainly its own comes.
                    if (type != 0 || next == kSame) {
                        EXPECT_EQ(downloads(m) - before, 1) << "the write went more than once";
                    }
                    EXPECT_EQ(held, std::string(1, char(next)));
                }
                const CO_OD_ELEM read = ElementExchange(m, CO_OPERATION_READ, 0);
                EXPECT_EQ(read.updating, CO_UPDATING_DONE);
                EXPECT_EQ(std::string(1, char(read.value)), held) << "not the value the drive holds";
            }
        }
    }
}
