// The SD interpreter's protocol and the transfer machine against a card served step by step:
// names, packets read as hostile input, the toggle, the budgets, pause and continue, and the
// session's binding to its node.
#include "FakeSdDriver.h"
#include "canopen/BlockReceiver.h"
#include "common/Cp1251.h"
#include "common/GuiThread.h"
#include "common/Paths.h"
#include "service/SdMachine.h"
#include "support/FaultSweep.h"
#include "support/SimDriver.h"
#include "canopen/DeviceList.h"

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

struct RecordingView : SdView {
    void SdMemo(const std::string& line) override { memo.push_back(line); }
    void SdCatalogue(const std::vector<SD_CTLG_ELEM>& r) override
    {
        rows = r;
        ++listings;
        shownRows = r.size();
    }
    void SdCatalogueMore(const std::vector<SD_CTLG_ELEM>& r) override
    {
        shownRows += r.size();
        ++more;
    }
    void SdFreeSpace(uint32_t mb) override { freeMb = mb; }
    void SdTotalSpace(uint32_t mb) override { totalMb = mb; }
    void SdPauseStopEnabled(bool on) override { pauseStop = on; }
    void SdSessionEnded() override { ++sessionEnded; }
    void SdCatalogueAbandoned(const std::string& name) override { abandoned.push_back(name); }

    bool Said(const std::string& text) const
    {
        return std::find(memo.begin(), memo.end(), text) != memo.end();
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.Name);
        return out;
    }

    std::vector<std::string> memo;
    std::vector<SD_CTLG_ELEM> rows;
    int listings = 0;
    size_t shownRows = 0;  // as the grid would show them
    int more = 0;
    uint32_t freeMb = 0, totalMb = 0;
    bool pauseStop = false;
    int sessionEnded = 0;
    std::vector<std::string> abandoned;
};

class SdMachineTest : public ::testing::Test {
protected:
    // Steps machine and bus until the condition holds; false after maxSteps.
    template <class F>
    bool Run(F condition, int maxSteps = 200000)
    {
        for (int i = 0; i < maxSteps; ++i) {
            if (condition()) {
                ProcessPostedGuiWork();
                return true;
            }
            m.CalcSM();
            drv.Step();
        }
        ProcessPostedGuiWork();
        return condition();
    }
    bool RunToRest()
    {
        return Run([&] {
            const int32_t s = m.State();
            return (s == SdMachine::FREE || s == SdMachine::DISCONNECTED) && m.Outcome() != SdMachine::kPending;
        });
    }
    void Connect(int words = 256)
    {
        ASSERT_TRUE(m.Connect(FakeSdDriver::kNode, words));
        ASSERT_TRUE(RunToRest());
        ASSERT_EQ(m.State(), SdMachine::FREE);
    }
    void OpenAndWait(const std::string& name, sd::Kind kind)
    {
        ASSERT_TRUE(m.Open(name, kind));
        ASSERT_TRUE(RunToRest());
    }

    FakeSdDriver drv;
    RecordingView view;
    SdMachine m{view};
};

}  // namespace

TEST(SdNames, PacksFourBytesAWordAndRefusesMoreThanTwelve)
{
    struct Case {
        const char* name;
        std::array<uint32_t, 3> words;
        sd::Kind kind;
    };
    const Case cases[] = {
        {"/", {0x2F, 0, 0}, sd::Kind::Catalogue},
        {".", {0x2E, 0, 0}, sd::Kind::Catalogue},
        {"..", {0x2E2E, 0, 0}, sd::Kind::Catalogue},
        {"A.B", {0x422E41, 0, 0}, sd::Kind::File},
        {"ABCDEFGH.TXT", {0x44434241, 0x48474645, 0x5458542E}, sd::Kind::File},
        {".x", {0x782E, 0, 0}, sd::Kind::Catalogue},
        {"README", {0x44414552, 0x454D, 0}, sd::Kind::Catalogue},
        {"ЖУРНАЛ.TXT", {0xCDD0D3C6, 0x542ECBC0, 0x5458}, sd::Kind::File},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto words = sd::PackName(c.name);
        ASSERT_TRUE(words.has_value());
        EXPECT_EQ(*words, c.words);
        EXPECT_EQ(sd::KindOfName(c.name), c.kind);
    }
    EXPECT_FALSE(sd::PackName("ABCDEFGHI.TXT").has_value()) << "13 bytes";
    EXPECT_FALSE(sd::PackName("ЖУРНАЛЫ1.ТХТ1").has_value()) << "13 bytes once in windows-1251";
}

TEST(SdPackets, ACataloguePacketIsReadWithinItsBounds)
{
    // Three records; the second's name fills all 13 bytes without a terminator, the third is ".".
    std::string p(1 + 3 * 22, '\0');
    p[0] = 3;
    std::memcpy(&p[1], "LOG.TXT", 7);
    p[1 + 13] = 0x20;
    p[1 + 14] = static_cast<char>(0x0F);  // 00:00:30
    p[1 + 16] = static_cast<char>((44 << 9 | 3 << 5 | 15) & 0xFF);
    p[1 + 17] = static_cast<char>((44 << 9 | 3 << 5 | 15) >> 8);
    p[1 + 18] = 0x34;
    p[1 + 19] = 0x12;
    std::memset(&p[1 + 22], 'A', 13);
    p[1 + 44] = '.';
    const auto* bytes = reinterpret_cast<const uint8_t*>(p.data());
    const SdCataloguePacket r = ReadCataloguePacket(bytes, p.size(), 512);
    EXPECT_EQ(r.count, 3u);
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0].Name, "LOG.TXT");
    EXPECT_EQ(r.entries[0].Size, 0x1234u);
    EXPECT_FALSE(r.entries[0].IsCatalogue());
    EXPECT_EQ(SdEntryDateText(r.entries[0].Date, r.entries[0].Time), "15.03.2024 в 00:00:30");
    EXPECT_EQ(r.refused.size(), 1u) << "the name without its terminator";

    // A count byte of 255: as many as the bytes received hold, never more.
    p[0] = static_cast<char>(255);
    EXPECT_EQ(ReadCataloguePacket(bytes, p.size(), 512).count, 3u);
    EXPECT_EQ(ReadCataloguePacket(bytes, 1 + 22, 512).count, 1u);
    EXPECT_EQ(ReadCataloguePacket(bytes, p.size(), 2 * 11).count, 0u) << "11 words hold no entry";
    EXPECT_EQ(ReadCataloguePacket(bytes, 0, 512).count, 0u);

    for (const char* bad : {"A/B", "A\\B", "A\x01", "..", "."}) EXPECT_FALSE(SafeCardName(bad)) << bad;
    for (const char* good : {"README", "A.B", "ЖУРНАЛ.TXT"}) EXPECT_TRUE(SafeCardName(Utf8ToCp1251(good))) << good;
}

TEST_F(SdMachineTest, ConnectListsTheRootAndTheToggleFlipsOncePerCommand)
{
    drv.Sd("mkdir DATA");
    drv.Sd("put LOG.TXT 1000 1");
    drv.Sd("put A.BIN 10 2");
    drv.S().refuse = 3;  // the status check is refused three times
    Connect();
    EXPECT_EQ(view.Names(), (std::vector<std::string>{"A.BIN", "DATA", "LOG.TXT"}));
    EXPECT_EQ(m.Outcome(), SdMachine::kSucceeded);
    EXPECT_TRUE(view.Said("Подключен. Установка размера пакета"));
    EXPECT_TRUE(view.Said("Чтение каталога / завершено."));
    // Open the root, read one packet: the toggle alternates from 0x200.
    EXPECT_EQ(drv.Commands(), (std::vector<uint32_t>{0x205, 0x006}));

    // An error answer to a command: it is sent again with the same toggle, and carried out once.
    drv.S().errorIf = [n = 0](const FakeSdDriver::Sent& s) mutable { return s.index == 0x2710 && s.write && n++ == 0; };
    OpenAndWait("DATA", sd::Kind::Catalogue);
    const auto commands = drv.Commands();
    ASSERT_GE(commands.size(), 4u);
    EXPECT_EQ(commands[2], 0x205u);
    EXPECT_EQ(commands[3], 0x205u) << "the re-sent open keeps its toggle";
    EXPECT_EQ(commands.back() & sd::kToggleBit, 0u);
    EXPECT_EQ(view.Names(), (std::vector<std::string>{".."}));
    ASSERT_EQ(m.PathStack().size(), 1u);
    EXPECT_EQ(m.PathStack()[0].name, "DATA");
}

TEST_F(SdMachineTest, AFileIsReadIntoTheLocalFileFromTheStartByte)
{
    QTemporaryDir dir;
    const fs::path local = fs::path(dir.path().toStdString()) / "copy.bin";
    drv.Sd("put DATA.BIN 1300 9");
    Connect(256);
    OpenAndWait("DATA.BIN", sd::Kind::File);
    EXPECT_TRUE(m.FileOpen());
    std::ofstream(local).close();
    m.ReadFile(local, 100);
    ASSERT_TRUE(RunToRest());
    EXPECT_EQ(m.Outcome(), SdMachine::kSucceeded);
    std::string got;
    ReadFileBytes(local, got);
    EXPECT_TRUE(got == codrv::sim::SdCard::PatternBytes(1300, 9).substr(100)) << got.size() << " bytes";
    EXPECT_TRUE(view.Said("Достигнут конец файла"));
}

TEST_F(SdMachineTest, HostilePositionsNeverAppendWhatDidNotCome)
{
    QTemporaryDir dir;
    const fs::path local = fs::path(dir.path().toStdString()) / "copy.bin";
    drv.Sd("put DATA.BIN 600 3");
    Connect(256);
    OpenAndWait("DATA.BIN", sd::Kind::File);
    std::ofstream(local).close();
    // The first packet's position lies far behind, then far past the bytes that came.
    drv.S().nextPosition = 0xFFFFFF00u;
    m.ReadFile(local, 0);
    ASSERT_TRUE(Run([&] { return view.Said("Ошибка получения пакета: конечный адрес не соответствует ожидаемому. Повторяем запрос..."); }));
    ASSERT_TRUE(RunToRest());
    std::string got;
    ReadFileBytes(local, got);
    EXPECT_TRUE(got == codrv::sim::SdCard::PatternBytes(600, 3)) << "the packet was asked for again; " << got.size() << " bytes";
}

TEST_F(SdMachineTest, BelowTwelveWordsAListingEndsAtOnce)
{
    drv.Sd("put A.TXT 1 1");
    ASSERT_TRUE(m.Connect(FakeSdDriver::kNode, 11));
    ASSERT_TRUE(RunToRest());
    EXPECT_EQ(m.State(), SdMachine::FREE);
    EXPECT_EQ(m.Outcome(), SdMachine::kFailed);
    EXPECT_TRUE(view.rows.empty());
    EXPECT_EQ(view.listings, 1);
}

TEST_F(SdMachineTest, TheSessionStaysOnItsNodeAndEndsWhenTheNodeLeaves)
{
    drv.Sd("put A.TXT 1 1");
    Connect();
    drv.S().gone = true;
    ASSERT_TRUE(m.Open("/", sd::Kind::Catalogue));
    ASSERT_TRUE(RunToRest());
    EXPECT_EQ(m.State(), SdMachine::DISCONNECTED);
    EXPECT_TRUE(view.Said("Устройство покинуло сеть. Сеанс работы с SD завершен."));
    EXPECT_EQ(view.sessionEnded, 1);
}

TEST_F(SdMachineTest, AReceiverHeldElsewhereIsWaitedFor)
{
    drv.Sd("put A.TXT 1 1");
    int other = 0;
    ASSERT_TRUE(TakeBlockReceiver(&other));
    ASSERT_TRUE(m.Connect(FakeSdDriver::kNode, 256));
    EXPECT_FALSE(Run([&] { return m.State() == SdMachine::WAIT_CTLG_PACKET; }, 2000));
    EXPECT_EQ(m.State(), SdMachine::SET_READ_CTLG_CMD) << "waiting to take the receiver";
    ReleaseBlockReceiver(&other);
    ASSERT_TRUE(RunToRest());
    EXPECT_EQ(view.Names(), std::vector<std::string>{"A.TXT"});
    EXPECT_FALSE(BlockReceiverHeldBy(&m));
}

// ---- on the simulated network: drive 3 carries an SD card ----

namespace {

constexpr uint8_t kSdNode = 3;

class SdSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        drv_ = std::make_unique<SimDriver>();
        SimDriver::Advance(1500);
        ASSERT_TRUE(SimDriver::LoadFromNode(kSdNode));
        BuildNodeOd(kSdNode);
        Sd("clear");
    }
    void TearDown() override
    {
        m.reset();
        FreeNodeOd(CO_OD[kSdNode]);
        drv_.reset();
    }
    static void Sd(const std::string& command) { SimDriver::Sim("node 3 sd " + command); }

    // One machine step per millisecond of bus time until the condition holds; while the machine
    // only waits for the drive's heartbeat to confirm its life, a step is kLifeWaitStepMs.
    template <class F>
    bool Run(F condition, int maxSteps = 600000)
    {
        for (int t = 0; t < maxSteps; ++t) {
            if (condition()) {
                ProcessPostedGuiWork();
                return true;
            }
            m->CalcSM();
            SimDriver::Advance(m->AwaitingLife() ? kLifeWaitStepMs : 1);
        }
        ProcessPostedGuiWork();
        return condition();
    }
    bool RunToRest()
    {
        return Run([&] {
            const int32_t s = m->State();
            return (s == SdMachine::FREE || s == SdMachine::DISCONNECTED) && m->Outcome() != SdMachine::kPending &&
                   !m->QuestionPending();
        });
    }
    void Connect(int words = 256)
    {
        ASSERT_TRUE(m->Connect(kSdNode, words));
        ASSERT_TRUE(RunToRest());
        ASSERT_EQ(m->State(), SdMachine::FREE);
    }
    void Open(const std::string& name, sd::Kind kind)
    {
        ASSERT_TRUE(m->Open(name, kind));
        ASSERT_TRUE(RunToRest());
    }
    std::string ReadToString(uint32_t start)
    {
        const fs::path local = fs::path(dir_.path().toStdString()) / "copy.bin";
        std::ofstream(local, std::ios::trunc).close();
        m->ReadFile(local, start);
        EXPECT_TRUE(RunToRest());
        std::string got;
        ReadFileBytes(local, got);
        return got;
    }

    static constexpr int kLifeWaitStepMs = 50;
    std::unique_ptr<SimDriver> drv_;
    QTemporaryDir dir_;
    RecordingView view;
    std::unique_ptr<SdMachine> m = std::make_unique<SdMachine>(view);
};

std::vector<std::string> FileNames(int n)
{
    std::vector<std::string> names;
    for (int k = 0; k < n; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03d.BIN", k);
        names.push_back(name);
    }
    return names;
}

}  // namespace

TEST_F(SdSimTest, CataloguesOfEveryLengthAtBothPacketLengths)
{
    for (const int words : {256, 12}) {
        SCOPED_TRACE(std::to_string(words) + " words");
        m = std::make_unique<SdMachine>(view);
        Sd("clear");
        Connect(words);
        EXPECT_TRUE(view.rows.empty()) << "an empty root lists nothing";
        EXPECT_EQ(m->Outcome(), SdMachine::kSucceeded);
        for (const int count : {0, 1, 22, 23, 24, 46}) {
            SCOPED_TRACE(std::to_string(count) + " entries");
            Sd("clear");
            Sd("mkdir DIR");
            for (const std::string& name : FileNames(count)) Sd("put DIR/" + name + " 3");
            Open("/", sd::Kind::Catalogue);
            Open("DIR", sd::Kind::Catalogue);
            EXPECT_EQ(m->Outcome(), SdMachine::kSucceeded);
            std::vector<std::string> expected = {".."};
            for (const std::string& name : FileNames(count)) expected.push_back(name);
            EXPECT_EQ(view.Names(), expected) << "\".\" is left out, \"..\" comes first";
            EXPECT_EQ(m->CatalogueEntries().size(), expected.size());
        }
        m->Disconnect();
        ASSERT_TRUE(RunToRest());
        EXPECT_EQ(m->State(), SdMachine::DISCONNECTED);
    }
}

TEST_F(SdSimTest, FilesOfEverySizeAtEveryPacketLength)
{
    for (const int words : {1, 11, 256}) {
        m = std::make_unique<SdMachine>(view);
        ASSERT_TRUE(m->Connect(kSdNode, words));
        ASSERT_TRUE(RunToRest());
        for (const uint32_t size : {0u, 1u, 511u, 512u, 513u, 4099u}) {
            Sd("clear");
            Sd("put F.BIN " + std::to_string(size) + " " + std::to_string(size));
            Open("F.BIN", sd::Kind::File);
            ASSERT_TRUE(m->FileOpen());
            for (const uint32_t start : {0u, std::min(size, 7u)}) {
                SCOPED_TRACE(std::to_string(words) + " words, " + std::to_string(size) + " bytes from " +
                             std::to_string(start));
                const std::string got = ReadToString(start);
                EXPECT_EQ(m->Outcome(), SdMachine::kSucceeded);
                EXPECT_TRUE(got == codrv::sim::SdCard::PatternBytes(size, size).substr(start)) << got.size() << " bytes";
            }
        }
        m->Disconnect();
        ASSERT_TRUE(RunToRest());
    }
}

TEST_F(SdSimTest, BudgetsOfRefusalsAnswersMismatchesAndReadyPolls)
{
    struct Case {
        const char* name;
        std::string fault;   // sim command armed before the operation
        bool format;         // the operation is a format, else opening a catalogue
        int32_t state;       // where the machine rests
        const char* memo;    // said on failure, nothing when the operation succeeds
    };
    const char* kNameText = "Ошибка получения ответа: имя (1-4) не совпадает с заданным";
    const char* kCountText = "Ошибка: не удается корректно прочитать каталог DIR";
    const char* kReadyText = "Ошибка получения ответа: МК долго не выставляет статус \"готов\"";
    const char* kFormatText = "Ошибка получения ответа: МК долго не выставляет статус \"готов\" после форматирования";
    const Case cases[] = {
        {"11 refusals", "requests refuse 11", false, SdMachine::FREE, nullptr},
        {"12 refusals", "requests refuse 12", false, SdMachine::DISCONNECTED, "Ошибка отправки запроса на чтение статуса интерпретатора"},
        {"11 error answers", "node 3 abort 0x2710 0 0x08000000 11", false, SdMachine::FREE, nullptr},
        {"12 error answers", "node 3 abort 0x2710 0 0x08000000 12", false, SdMachine::DISCONNECTED,
         "Ошибка получения ответа о статусе интерпретатора, sdo не возвращается"},
        {"4 name mismatches", "node 3 sd badname 4", false, SdMachine::FREE, nullptr},
        {"5 name mismatches", "node 3 sd badname 5", false, SdMachine::FREE, kNameText},
        {"4 count mismatches", "node 3 sd badcount 4", false, SdMachine::FREE, nullptr},
        {"5 count mismatches", "node 3 sd badcount 5", false, SdMachine::FREE, kCountText},
        {"51 polls without READY", "node 3 sd ready 51", false, SdMachine::FREE, nullptr},
        {"52 polls without READY", "node 3 sd ready 52", false, SdMachine::FREE, kReadyText},
        {"5001 polls after a format", "node 3 sd ready 5001", true, SdMachine::FREE, nullptr},
        {"5002 polls after a format", "node 3 sd ready 5002", true, SdMachine::FREE, kFormatText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view = RecordingView{};
        m = std::make_unique<SdMachine>(view);
        Sd("idle");  // the session the case before left open
        Sd("clear");
        Sd("mkdir DIR");
        for (const std::string& name : FileNames(30)) Sd("put DIR/" + name + " 1");
        Sd("format 0");
        Connect();
        SimDriver::Sim(c.fault);
        if (c.format) {
            m->Format();
            ASSERT_TRUE(Run([&] { return m->QuestionPending() != 0; }));
            EXPECT_EQ(m->QuestionKind(), SdMachine::kFormat);
            m->AnswerQuestion(true);
        } else {
            ASSERT_TRUE(m->Open("DIR", sd::Kind::Catalogue));
        }
        ASSERT_TRUE(RunToRest());
        EXPECT_EQ(m->State(), c.state);
        if (c.memo) {
            EXPECT_TRUE(view.Said(c.memo)) << c.memo;
            EXPECT_NE(m->Outcome(), SdMachine::kSucceeded);
        } else if (c.format) {
            EXPECT_TRUE(view.Said("Форматирование завершено"));
        } else {
            EXPECT_EQ(view.Names().size(), 31u) << "the listing came complete";
            EXPECT_EQ(m->Outcome(), SdMachine::kSucceeded);
        }
        SimDriver::Sim("node 3 abort clear");
        SimDriver::Sim("requests refuse 0");
    }
}

TEST_F(SdSimTest, ARepeatedCommandKeepsItsToggleAndRunsOnce)
{
    Sd("put A.TXT 10");
    Sd("put B.TXT 10");
    Connect();
    // The delete is refused three times, then carried out, but its confirmation is lost: the
    // command goes again with the same toggle, and the drive does not delete a second time (which
    // would fail: A.TXT is gone).
    m->Delete({"A.TXT"});
    ASSERT_TRUE(Run([&] { return m->QuestionPending() != 0; }));
    EXPECT_EQ(m->QuestionKind(), SdMachine::kDelete);
    m->AnswerQuestion(true);
    ASSERT_TRUE(Run([&] { return m->State() == SdMachine::SET_DELETE_CMD; }));
    SimDriver::Sim("requests refuse 3");
    Sd("lostanswer");
    ASSERT_TRUE(RunToRest());
    EXPECT_TRUE(view.Said("Удаление завершено"));
    EXPECT_FALSE(view.Said("Не получилось удалить файл \"A.TXT\", проверьте правильность имени"));
    EXPECT_EQ(view.Names(), std::vector<std::string>{"B.TXT"});
    // Open "/", list, the delete twice with one toggle; the toggle goes on from there.
    EXPECT_EQ(SimDriver::Sim("node 3 sd commands"), "0x205 0x6 0x208 0x208");
    Open("/", sd::Kind::Catalogue);
    EXPECT_EQ(SimDriver::Sim("node 3 sd commands"), "0x205 0x6 0x208 0x208 0x5 0x206");
}

TEST_F(SdSimTest, SessionsTakenOverRefusedAndExpired)
{
    Sd("put A.TXT 1");
    Sd("busy");
    ASSERT_TRUE(m->Connect(kSdNode, 256));
    ASSERT_TRUE(Run([&] { return m->QuestionPending() != 0; }));
    EXPECT_EQ(m->QuestionKind(), SdMachine::kTakeOver);
    m->AnswerQuestion(false);
    ASSERT_TRUE(RunToRest());
    EXPECT_EQ(m->State(), SdMachine::DISCONNECTED);
    EXPECT_TRUE(view.rows.empty());

    ASSERT_TRUE(m->Connect(kSdNode, 256));
    ASSERT_TRUE(Run([&] { return m->QuestionPending() != 0; }));
    m->AnswerQuestion(true);
    ASSERT_TRUE(RunToRest());
    EXPECT_EQ(m->State(), SdMachine::FREE);
    EXPECT_EQ(view.Names(), std::vector<std::string>{"A.TXT"}) << "released, connected again, the root listed";

    Sd("idle");
    ASSERT_TRUE(m->Open("/", sd::Kind::Catalogue));
    ASSERT_TRUE(RunToRest());
    EXPECT_EQ(m->State(), SdMachine::DISCONNECTED);
    EXPECT_TRUE(view.Said("Сеанс работы с SD истек. Необходимо подключиться заново."));
    EXPECT_TRUE(view.Said("Отключен."));
}

TEST_F(SdSimTest, PauseAndContinueAndAStopInTheLastPacket)
{
    Sd("mkdir DIR");
    for (const std::string& name : FileNames(46)) Sd("put DIR/" + name + " 1");
    Connect();
    // Pause in the listing: what came is shown, Continue completes it.
    ASSERT_TRUE(m->Open("DIR", sd::Kind::Catalogue));
    ASSERT_TRUE(Run([&] { return m->State() == SdMachine::GET_CURR_CTLG_ELEM; }));
    m->RequestPause();
    ASSERT_TRUE(RunToRest());
    EXPECT_EQ(m->Outcome(), SdMachine::kInterrupted);
    EXPECT_EQ(view.Names().size(), 22u) << "\"..\" and the files of the first packet";
    ASSERT_TRUE(m->CanContinue());
    ASSERT_TRUE(m->Continue());
    ASSERT_TRUE(RunToRest());
    EXPECT_EQ(m->Outcome(), SdMachine::kSucceeded);
    EXPECT_EQ(view.Names().size(), 47u);
    EXPECT_FALSE(m->CanContinue());

    // Stop while the last (empty) packet is on its way: the listing ends normally, and the next one
    // is not cut short by the request left over.
    ASSERT_TRUE(m->Open("/", sd::Kind::Catalogue));
    ASSERT_TRUE(RunToRest());
    ASSERT_TRUE(m->Open("DIR", sd::Kind::Catalogue));
    int packets = 0;
    int32_t last = -1;
    ASSERT_TRUE(Run([&] {
        const int32_t now = m->State();
        if (now == SdMachine::WAIT_CTLG_PACKET && last != now) ++packets;
        last = now;
        return packets == 3;
    }));
    m->RequestPause();
    ASSERT_TRUE(RunToRest());
    ASSERT_TRUE(m->Open("/", sd::Kind::Catalogue));
    ASSERT_TRUE(RunToRest());
    ASSERT_TRUE(m->Open("DIR", sd::Kind::Catalogue));
    ASSERT_TRUE(RunToRest());
    EXPECT_EQ(m->Outcome(), SdMachine::kSucceeded);
    EXPECT_EQ(view.Names().size(), 47u);
}

TEST_F(SdSimTest, ATabSwitchDoesNotRedirectTheSession)
{
    Sd("put BIG.BIN 20000 4");
    Connect();
    Open("BIG.BIN", sd::Kind::File);
    const std::string before = SimDriver::Sim("node 5 get 0x2711 4");
    const int previous = CurrentNode.exchange(5);  // the user chose the tab of node 5
    const std::string got = ReadToString(0);
    CurrentNode = previous;
    EXPECT_TRUE(got == codrv::sim::SdCard::PatternBytes(20000, 4));
    EXPECT_EQ(SimDriver::Sim("node 5 get 0x2711 4"), before) << "nothing reached node 5's card";
    EXPECT_EQ(m->Node(), kSdNode);
}

TEST_F(SdSimTest, PacketsLostForeverAreAskedForUntilStoppedWithoutFloodingTheMemo)
{
    Sd("put A.BIN 5000 1");
    Connect();
    Open("A.BIN", sd::Kind::File);
    const fs::path local = fs::path(dir_.path().toStdString()) / "copy.bin";
    std::ofstream(local).close();
    m->ReadFile(local, 0);
    for (int k = 0; k < 300; ++k) {
        ASSERT_TRUE(Run([&] { return m->State() == SdMachine::SET_READ_FILE_CMD; }));
        Sd("droppacket");
        ASSERT_TRUE(Run([&] { return m->State() != SdMachine::SET_READ_FILE_CMD; }));
    }
    ProcessPostedGuiWork();
    const auto lost = std::count(view.memo.begin(), view.memo.end(),
                                 "Не удалось принять пакет с данными из файла (видимо, потерялся по дороге), повторяем запрос...");
    EXPECT_GE(lost, 10);
    EXPECT_LE(lost, 20);
    m->RequestPause();
    ASSERT_TRUE(RunToRest());
    EXPECT_EQ(m->Outcome(), SdMachine::kInterrupted) << "stopped, not read";
}

// A card whose catalogue never ends: the listing shows what arrives and stops at the most a
// catalogue holds, with a line saying so.
TEST_F(SdSimTest, AListingThatNeverEndsStopsAtTheMostACatalogueHolds)
{
    Sd("mkdir DIR");
    Connect();
    Sd("endless on");
    ASSERT_TRUE(m->Open("DIR", sd::Kind::Catalogue));
    ASSERT_TRUE(Run([&] {
        ProcessPostedGuiWork();
        return view.shownRows >= 1000 || m->State() == SdMachine::FREE;
    }));
    EXPECT_NE(m->State(), SdMachine::FREE) << "entries are shown while the listing goes on";
    ASSERT_TRUE(RunToRest());
    EXPECT_EQ(m->State(), SdMachine::FREE);
    EXPECT_EQ(m->CatalogueEntries().size(), SdMachine::kMaxCatalogueEntries);
    EXPECT_EQ(view.shownRows, SdMachine::kMaxCatalogueEntries);
    EXPECT_TRUE(view.Said("Чтение каталога DIR остановлено: в каталоге не может быть больше 65535 элементов."));
    EXPECT_EQ(view.rows.front().Name, "..");
    Sd("endless off");
    Open("/", sd::Kind::Catalogue);
    EXPECT_EQ(view.Names(), std::vector<std::string>{"DIR"}) << "the next listing is whole";
}

// A drive that restarts during an operation has no SD session any more, whether its boot-up is
// seen at once or only after a long start-up: the session ends as when the drive leaves, a file
// read is not asked for packets without end, and a catalogue open never takes the listing of the
// catalogue the restarted drive stands in (its root) for the one asked for.
TEST_F(SdSimTest, ARestartEndsTheSession)
{
    struct Case {
        const char* name;
        bool catalogue;    // opening DIR, else reading BIG.BIN
        int32_t at;        // the restart comes while the machine is in this state
        int startupMs;     // the drive's start-up: its boot-up comes after it
    };
    const Case cases[] = {
        {"file read, packet on its way", false, SdMachine::WAIT_FILE_PACKET, 300},
        {"file read, packet on its way, boot-up late", false, SdMachine::WAIT_FILE_PACKET, 800},
        {"file read, position asked", false, SdMachine::GET_CURR_BYTE, 300},
        {"file read, read command on its way", false, SdMachine::SET_READ_FILE_CMD + 1, 300},
        {"catalogue open, READY asked", true, SdMachine::GET_CHECK_READY, 300},
        {"catalogue open, READY asked, boot-up late", true, SdMachine::GET_CHECK_READY, 800},
        {"catalogue open, open command on its way", true, SdMachine::SET_OPEN_CMD + 1, 300},
        {"catalogue open, name written", true, SdMachine::GET_NAME_4_1, 300},
    };
    const std::string restarted = "Устройство перезапущено. Сеанс работы с SD завершен.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view = RecordingView{};
        m = std::make_unique<SdMachine>(view);
        Sd("idle");
        Sd("clear");
        Sd("put ROOT1.TXT 10 1");
        Sd("put ROOT2.TXT 10 2");
        Sd("mkdir DIR");
        Sd("put DIR/IN.TXT 10 3");
        Sd("put BIG.BIN 5000 4");
        SimDriver::Sim("node 3 boot startup " + std::to_string(c.startupMs));
        Connect();
        const fs::path local = fs::path(dir_.path().toStdString()) / "copy.bin";
        if (c.catalogue) {
            ASSERT_TRUE(m->Open("DIR", sd::Kind::Catalogue));
        } else {
            Open("BIG.BIN", sd::Kind::File);
            std::ofstream(local, std::ios::trunc).close();
            m->ReadFile(local, 0);
            // A packet or two in: the read is under way.
            ASSERT_TRUE(Run([&] { return m->DevicePosition() >= 1024; }, 20000));
        }
        ASSERT_TRUE(Run([&] { return m->State() == c.at; }, 20000));
        const int listings = view.listings, more = view.more;
        SimDriver::Sim("node 3 reboot");
        ASSERT_TRUE(Run([&] {
            return m->State() == SdMachine::DISCONNECTED && m->Outcome() != SdMachine::kPending;
        }, 20000)) << "the machine still works on a drive that restarted: state " << m->State();
        EXPECT_EQ(m->Outcome(), SdMachine::kFailed);
        EXPECT_TRUE(view.Said(restarted));
        EXPECT_EQ(view.sessionEnded, 1);
        EXPECT_FALSE(m->CanContinue()) << "nothing to go on with";
        EXPECT_FALSE(view.Said("Чтение каталога DIR завершено."));
        EXPECT_FALSE(view.Said("Чтение файла BIG.BIN завершено."));
        EXPECT_EQ(view.listings, listings) << "a listing shown (the root's as DIR's)";
        EXPECT_EQ(view.more, more);
        const auto packetsAsked = std::count(view.memo.begin(), view.memo.end(),
                                             "Не удалось принять пакет с данными из файла (видимо, потерялся по дороге), повторяем запрос...");
        EXPECT_EQ(packetsAsked, 0) << "a restart is no lost packet";
        // Nothing more reaches the drive: its interpreter stays free for the next connection.
        SimDriver::Advance(3000);
        for (int k = 0; k < 100; ++k) m->CalcSM();
        EXPECT_EQ(std::stoul(SimDriver::Sim("node 3 get 0x2710 0")) & 0x8000u, 0u) << "no session opened on the new life";
    }
    SimDriver::Sim("node 3 boot startup 300");
}

// A loose cable: the drive restarts and is off the bus for 400 ms, and then answers in its new life
// (no session, at its card's root, its name words kept) for most of a second before its heartbeat
// shows the restart. Whatever the machine was about to act on then, it takes nothing of the new
// life for the card's word: no file of the root is deleted for DIR's, no format is said done, no
// session said expired, no name blamed, no read said complete; the session ends with the restart's
// text. A drive whose heartbeat stops after the last answer ends the session as one that does not
// answer, its listing not shown.
TEST_F(SdSimTest, ANewLifeTheHeartbeatHasNotShownIsNeverTakenForTheSession)
{
    enum Operation { kOpen, kDelete, kFormat, kRead };
    struct Case {
        const char* name;
        Operation operation;
        int32_t at;             // the fault comes as the machine enters this state
        bool rootTwin = false;  // the root holds a file of the name deleted in DIR
        bool heartbeatStops = false;  // the fault: no heartbeat from then on (no restart)
    };
    const Case cases[] = {
        {"opening DIR, the session's status asked", kOpen, SdMachine::GET_INTERP_STATUS},
        {"deleting DIR's IN.TXT, the name's last word read back", kDelete, SdMachine::GET_NAME_12_9, true},
        {"deleting DIR's IN.TXT, the command on its way", kDelete, SdMachine::SET_DELETE_CMD},
        {"formatting, READY awaited", kFormat, SdMachine::GET_CHECK_READY_FMT},
        {"reading BIG.BIN, its end reached", kRead, SdMachine::FINISH_FILE_READ},
        {"opening DIR, its listing ended, no heartbeat after", kOpen, SdMachine::FINISH_CTLG_READ, false, true},
    };
    const std::string restarted = "Устройство перезапущено. Сеанс работы с SD завершен.";
    const std::string silent = "Устройство не отвечает. Сеанс работы с SD завершен.";
    // The card, also as the drive finds it after a restart.
    const fs::path card = fs::path(dir_.path().toStdString()) / "card";
    fs::create_directories(card / "DIR");
    std::ofstream(card / "DIR" / "IN.TXT") << "in DIR\r\n";
    std::ofstream(card / "BIG.BIN", std::ios::binary) << std::string(700, 'b');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (DriveFaults::StartUnstartedNodes()) SimDriver::Advance(400);
        ASSERT_TRUE(DriveFaults::WaitStarted(kSdNode));
        view = RecordingView{};
        m = std::make_unique<SdMachine>(view);
        if (c.rootTwin) {
            std::ofstream(card / "IN.TXT") << "in the root\r\n";
        } else {
            fs::remove(card / "IN.TXT");
        }
        Sd("idle");
        Sd("source " + card.string());
        Sd("clear");
        Sd("load " + card.string());
        Sd("format 3000");
        Connect();
        const fs::path local = fs::path(dir_.path().toStdString()) / "copy.bin";
        switch (c.operation) {
        case kOpen: ASSERT_TRUE(m->Open("DIR", sd::Kind::Catalogue)); break;
        case kDelete:
            Open("DIR", sd::Kind::Catalogue);
            m->Delete({"IN.TXT"});
            ASSERT_TRUE(Run([&] { return m->QuestionPending() != 0; }));
            m->AnswerQuestion(true);
            break;
        case kFormat:
            m->Format();
            ASSERT_TRUE(Run([&] { return m->QuestionPending() != 0; }));
            m->AnswerQuestion(true);
            break;
        case kRead:
            Open("BIG.BIN", sd::Kind::File);
            std::ofstream(local, std::ios::trunc).close();
            m->ReadFile(local, 0);
            break;
        }
        ASSERT_TRUE(Run([&] { return m->State() == c.at; }, 20000));
        const int listings = view.listings;
        const size_t said = view.memo.size();
        if (c.heartbeatStops) {
            SimDriver::Sim("node 3 set 0x1017 0 0");
        } else {
            DriveFaults::LooseCable(kSdNode).fire();
        }
        ASSERT_TRUE(Run([&] {
            return m->State() == SdMachine::DISCONNECTED && m->Outcome() != SdMachine::kPending;
        }, 20000)) << "the machine still works: state " << m->State();
        if (c.heartbeatStops) SimDriver::Sim("node 3 set 0x1017 0 1000");
        EXPECT_EQ(m->Outcome(), SdMachine::kFailed);
        EXPECT_TRUE(view.Said(c.heartbeatStops ? silent : restarted)) << view.memo.back();
        for (size_t k = said; k < view.memo.size(); ++k) {
            const std::string& line = view.memo[k];
            EXPECT_EQ(line.find("проверьте правильность имени"), std::string::npos) << line;
            EXPECT_NE(line, "Сеанс работы с SD истек. Необходимо подключиться заново.");
            EXPECT_NE(line, "Форматирование завершено");
            EXPECT_NE(line, "Чтение файла BIG.BIN завершено.");
            EXPECT_NE(line, "Чтение каталога DIR завершено.");
        }
        EXPECT_EQ(view.listings, listings) << "a listing shown";
        if (c.rootTwin) {
            // What the card holds, seen from a session of the drive's new life.
            SimDriver::Advance(1500);
            Sd("idle");
            m = std::make_unique<SdMachine>(view);
            Connect();
            EXPECT_EQ(view.Names(), (std::vector<std::string>{"BIG.BIN", "DIR", "IN.TXT"})) << "the root's IN.TXT deleted";
            m->Disconnect();
            ASSERT_TRUE(RunToRest());
        }
    }
}
