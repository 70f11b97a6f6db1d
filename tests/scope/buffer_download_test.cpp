// The download of a drive's recording buffer against the simulated recorders: the published words
// against the recording the drive holds, for every shape of recorder and both ways of fetching;
// the question about a recording found in the drive and each answer; the faults of the point
// answers and of block transfers; the limits of the exchanges; and a run started, stopped or
// deleted at awkward moments.
#include "BufferRig.h"
#include "support/DictionaryFile.h"
#include "support/FaultSweep.h"
#include "support/JournalTexts.h"

#include "canopen/BlockReceiver.h"
#include "common/DateTime.h"
#include "scope/ScopeTrigger.h"

#include <thread>

namespace {

using Var = std::pair<uint16_t, uint8_t>;
using Vars = std::vector<std::pair<int, Var>>;

// Monitor values of the shipped drives: speed (I16 around 1500), following error (I32 around 0, so
// negative half the time), position (I32 counter), output power (float), motor current (IQ16),
// operating time (U32 above 65535).
const Var kSpeed{0x2500, 3};
const Var kFollowing{0x2500, 26};
const Var kPosition{0x2500, 25};
const Var kPower{0x2500, 11};
const Var kCurrent{0x2500, 4};
const Var kHours{0x2500, 14};

struct Shape {
    const char* name;
    uint8_t node;
    bool useDlogBT;
    Vars vars;
    bool bits32;
    bool block;
    friend void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }
};

class RecorderShapes : public BufferRig, public ::testing::WithParamInterface<Shape> {};

TEST_P(RecorderShapes, PublishedWordsAreTheDrivesRecording)
{
    const Shape& s = GetParam();
    if (s.node >= 20) LoadGeneratedNetwork();
    Build(s.node);
    ProgramSettings.UseDlogBT = s.useDlogBT;
    Make(s.vars);
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(d->Status(), TBufDownloader::STATUS_FREE);
    EXPECT_TRUE(d->Completed());
    EXPECT_EQ(d->Samples32(), s.bits32);
    EXPECT_EQ(d->UseBlock(), s.block);
    EXPECT_EQ(d->SamplingRate(), Get(0x5150, uint8_t(RateSub())));
    EXPECT_EQ(d->CaptureTime(), clock);

    std::vector<bool> used(kRecorderChannels, false);
    for (const auto& [channel, var] : s.vars) {
        used[size_t(channel)] = true;
        const std::vector<int32_t> dump = Dump(channel);
        ASSERT_EQ(dump.size(), size_t(kRecorderPoints));
        EXPECT_EQ(Published(channel), dump) << "channel " << channel;
    }
    for (int c = 0; c < kRecorderChannels; ++c) {
        if (!used[size_t(c)]) {
            EXPECT_EQ(Published(c), std::vector<int32_t>(kRecorderPoints, 0)) << "channel " << c;
        }
    }

    // The channel in the request word: bits 24-25 always, bits 28-31 only above 4 channels.
    const int channels = CO_OD[node].scopeChannels;
    std::vector<uint32_t> words = RequestWords();
    ASSERT_FALSE(words.empty());
    for (uint32_t w : words) {
        const int channel = (w >> 24) & 3;
        if (channels <= 4) {
            EXPECT_EQ(w >> 28, 0u) << std::hex << w;
        } else {
            EXPECT_EQ(int(w >> 28) & 3, channel) << std::hex << w;
        }
        EXPECT_EQ((w & 1) != 0, s.block && !(w & 2)) << std::hex << w;
    }
    // Block transfer reads no items; point by point reads them all.
    const int reads = Offers(0x5151, 0, CO_OPERATION_READ, true);
    if (s.block) {
        EXPECT_EQ(reads, 0);
    } else {
        EXPECT_GE(reads, int(s.vars.size()) * kRecorderPoints);
    }
    // The last channel fetched, the recorder was stopped: no recording waits in the drive.
    EXPECT_EQ(Get(0x5150, 2) & 0x40, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    , RecorderShapes,
    ::testing::Values(
        Shape{"n8_32bit_points", BufferRig::kSd4, false,
              Vars{{0, kSpeed}, {1, kFollowing}, {2, kPosition}, {5, kPower}, {7, kCurrent}}, true, false},
        Shape{"n8_32bit_block", BufferRig::kSd4, true,
              Vars{{0, kSpeed}, {1, kFollowing}, {3, kPower}, {6, kPosition}}, true, true},
        // A wide element (U32, float) keeps its high half in a 16-bit recording.
        Shape{"n4_16bit_points_wide", BufferRig::kFc7, true,
              Vars{{0, kSpeed}, {1, kHours}, {2, kPower}, {3, kCurrent}}, false, false},
        Shape{"n4_32bit_block", BufferRig::kN4Wide, true, Vars{{1, {0x3000, 2}}, {2, {0x3000, 4}}}, true, true},
        Shape{"n4_32bit_points", BufferRig::kN4Wide, false, Vars{{0, {0x3000, 4}}, {3, {0x3000, 3}}}, true, false},
        Shape{"n16_16bit_block", BufferRig::kN16, true,
              Vars{{0, {0x3000, 1}}, {4, {0x3000, 2}}, {9, {0x3000, 3}}, {15, {0x3000, 4}}}, false, true},
        Shape{"n16_16bit_points", BufferRig::kN16, false, Vars{{2, {0x3000, 1}}, {13, {0x3000, 3}}}, false, false},
        Shape{"n16_32bit_points", BufferRig::kN16Wide, true, Vars{{3, {0x3000, 2}}, {12, {0x3000, 4}}}, true,
              false}),
    [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

TEST_F(BufferRig, ChannelCountsComeFromTheRecordersAddressObjects)
{
    Build(kSd4);
    EXPECT_EQ(CO_OD[kSd4].scopeChannels, 8);
    Build(kFc7);
    EXPECT_EQ(CO_OD[kFc7].scopeChannels, 4);
}

// ---- the question ------------------------------------------------------------------------------

struct QuestionTest : BufferRig {
    void SetUp() override
    {
        BufferRig::SetUp();
        Build(kSd4);
        drv.Sim("node 3 dynamics off");
    }
    uint32_t Key(Var v) const { return uint32_t(v.first) << 16 | v.second; }
    std::array<uint32_t, 8> RecordedKeys() const
    {
        std::array<uint32_t, 8> keys{};
        for (size_t i = 0; i < keys.size(); ++i) keys[i] = handOver.RecordedVarKeys[i];
        return keys;
    }
};

TEST_F(QuestionTest, TheSameSetAfterAReconfigurationIsFetchedWithoutAsking)
{
    ASSERT_TRUE(RecordOnDrive({{0, Key(kSpeed)}, {2, Key(kCurrent)}}));
    const std::vector<int32_t> recorded = Dump(2);
    handOver.ScopeReconfigured = true;
    Make({{0, kSpeed}, {2, kCurrent}});
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(dialogs->asked.empty());
    EXPECT_FALSE(handOver.ScopeReconfigured);
    EXPECT_TRUE(d->Completed());
    EXPECT_EQ(Published(2), recorded);
    // Nothing was recorded anew: the start command never went out.
    EXPECT_EQ(Offers(0x5150, 2, CO_OPERATION_WRITE, true), 1);  // the stop at the end only
    EXPECT_EQ(RecordedKeys(), (std::array<uint32_t, 8>{Key(kSpeed), 0, Key(kCurrent), 0, 0, 0, 0, 0}));
}

TEST_F(QuestionTest, TheSameSetIsAskedAboutAndShownOnYes)
{
    ASSERT_TRUE(RecordOnDrive({{1, Key(kSpeed)}}));
    const std::vector<int32_t> recorded = Dump(1);
    Make({{1, kSpeed}});
    dialogs->Answer(MsgResult::Yes);
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(dialogs->asked.size(), 1u);
    const DialogRequest& q = dialogs->asked[0];
    EXPECT_EQ(q.text, "При опросе устройства в буфере записи осциллограмм обнаружены данные.\r\n\r\n'Да' - "
                      "Отобразить уже записанные данные\r\n'Нет' - Записать данные заново и отобразить их");
    EXPECT_EQ(q.caption, "Обнаружены данные");
    EXPECT_EQ(q.buttons, MsgButtons::YesNo);
    EXPECT_EQ(q.icon, MsgIcon::Question);
    EXPECT_TRUE(q.onTop);
    EXPECT_TRUE(d->Completed());
    EXPECT_EQ(Published(1), recorded);
}

TEST_F(QuestionTest, ARecordingWithoutVariablesIsRecordedAnewWithoutAsking)
{
    ASSERT_TRUE(RecordOnDrive({}));
    firedAt = 44999.5;
    Make({{0, kSpeed}});
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(dialogs->asked.empty());
    EXPECT_TRUE(d->Completed());
    EXPECT_EQ(firedAt.load(), 0.0);
    EXPECT_EQ(d->CaptureTime(), clock);  // not the forgotten firing
    EXPECT_EQ(Get(0x5150, 3), Key(kSpeed));
    EXPECT_EQ(Published(0), Dump(0));
}

TEST_F(QuestionTest, OtherVariablesAreListedAndYesHandsThemToTheMainLoop)
{
    ASSERT_TRUE(RecordOnDrive({{0, Key(kSpeed)}, {2, 0x25000063u}, {5, Key(kCurrent)}}));
    Make({{0, kPower}});
    dialogs->Answer(MsgResult::Yes);
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(dialogs->asked.size(), 1u);
    const TOdElement* speed = CO_OD[node].ElementAt(Abs(0x2500, 3));
    const TOdElement* current = CO_OD[node].ElementAt(Abs(0x2500, 4));
    const QString list = QString("1: [2500.03] '%1'\r\n2: [пусто]\r\n3: [2500.63] 'Имя неизвестно'\r\n4: [пусто]\r\n"
                                 "5: [пусто]\r\n6: [2500.04] '%2'\r\n7: [пусто]\r\n8: [пусто]")
                             .arg(QS(speed->displayName.c_str()), QS(current->displayName.c_str()));
    EXPECT_EQ(dialogs->asked[0].text,
              "При опросе устройства в буфере записи осциллограмм обнаружены данные:\r\n" + list +
                  "\r\nВнимание! Набор записанных переменных отличается от ожидаемого!\r\n\r\n'Да' - Перенастроить "
                  "осциллограф на записанные в устройстве данные и отобразить их\r\n'Нет' - Записать новые данные "
                  "(согласно текущим настройкам осциллографа) и отобразить их");
    // Handed over: free, nothing fetched, the recording still in the drive.
    EXPECT_EQ(d->Status(), TBufDownloader::STATUS_FREE);
    EXPECT_FALSE(d->Completed());
    EXPECT_FALSE(d->LoadBegan());
    EXPECT_EQ(handOver.State.load(), 1);
    EXPECT_NE(Get(0x5150, 2) & 0x40, 0u);

    // The main loop puts the recorded variables on their channels and starts anew: no question, the
    // recording is fetched.
    UpdateHandOverState(handOver);
    EXPECT_TRUE(handOver.Entered);
    for (int c = 0; c < kRecorderChannels; ++c) d->SetChannelElement(c, -1);
    d->SetChannelElement(0, Abs(0x2500, 3));
    d->SetChannelElement(2, -1);
    d->SetChannelElement(5, Abs(0x2500, 4));
    // The unknown variable on channel 3 cannot be shown: the set differs, and the user is asked again.
    handOver.ScopeReconfigured = true;
    SetHandOverState(handOver, 0);
    dialogs->Answer(MsgResult::Yes);
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(dialogs->asked.size(), 2u);
    EXPECT_EQ(handOver.State.load(), 1);

    // With a recording of known variables only, the hand-over ends in the fetch without a question.
    ASSERT_TRUE(RecordOnDrive({{0, Key(kSpeed)}, {5, Key(kCurrent)}}));
    const std::vector<int32_t> again = Dump(5);
    handOver.ScopeReconfigured = true;
    SetHandOverState(handOver, 0);
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(dialogs->asked.size(), 2u);
    EXPECT_TRUE(d->Completed());
    EXPECT_FALSE(handOver.ScopeReconfigured);
    EXPECT_EQ(Published(5), again);
}

// The question's translation is a format: one with other conversions than the Russian text (here
// sixteen "%s") is not used, and nothing reads past the one argument; a sound one is.
TEST_F(QuestionTest, TheTranslatedQuestionIsFormattedOnlyWithTheConversionsOfTheRussianText)
{
    const std::string russian =
        "При опросе устройства в буфере записи осциллограмм обнаружены данные:\r\n%s\r\nВнимание! "
        "Набор записанных переменных отличается от ожидаемого!\r\n\r\n'Да' - Перенастроить "
        "осциллограф на записанные в устройстве данные и отобразить их\r\n'Нет' - Записать новые "
        "данные (согласно текущим настройкам осциллографа) и отобразить их";
    std::string sixteen = "Data found:";
    for (int i = 0; i < 16; ++i) sixteen += " %s";
    const struct {
        std::string english;
        std::string start;  // of the question asked
    } cases[] = {
        {sixteen, "При опросе устройства в буфере записи осциллограмм обнаружены данные:\r\n1: [2500.03] '"},
        {"Data found:\r\n%s\r\nrecord again?", "Data found:\r\n1: [2500.03] '"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.english);
        DictionaryFile dict(DictionaryEntry(russian, c.english), 1);
        ASSERT_TRUE(RecordOnDrive({{0, Key(kSpeed)}}));
        Make({{0, kPower}});
        dialogs->asked.clear();
        dialogs->Answer(MsgResult::Cancel);
        ASSERT_TRUE(d->Start());
        ASSERT_TRUE(RunToEnd());
        ASSERT_EQ(dialogs->asked.size(), 1u);
        EXPECT_TRUE(dialogs->asked[0].text.startsWith(QString::fromStdString(c.start)))
            << dialogs->asked[0].text.toStdString();
        EXPECT_FALSE(dialogs->asked[0].text.contains("(null)"));
    }
}

TEST_F(QuestionTest, NoRecordsAnewAndCancelEndsWithoutACapture)
{
    ASSERT_TRUE(RecordOnDrive({{0, Key(kSpeed)}}));
    Make({{0, kCurrent}});
    dialogs->Answer(MsgResult::No);
    firedAt = 44999.5;
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(d->Completed());
    EXPECT_EQ(firedAt.load(), 0.0);
    EXPECT_EQ(Get(0x5150, 3), Key(kCurrent));
    EXPECT_EQ(Published(0), Dump(0));

    ASSERT_TRUE(RecordOnDrive({{0, Key(kSpeed)}}));
    dialogs->Answer(MsgResult::Cancel);
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(d->Status(), TBufDownloader::STATUS_FREE);
    EXPECT_FALSE(d->Completed());
    EXPECT_FALSE(d->LoadBegan());
    EXPECT_EQ(handOver.State.load(), 0);
    EXPECT_NE(Get(0x5150, 2) & 0x40, 0u);  // the recording stays in the drive
}

TEST_F(QuestionTest, SkipQuestionRecordsAnew)
{
    ASSERT_TRUE(RecordOnDrive({{0, Key(kSpeed)}}));
    Make({{0, kCurrent}});
    d->SetSkipQuestion(true);
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(dialogs->asked.empty());
    EXPECT_TRUE(d->Completed());
    EXPECT_EQ(Get(0x5150, 3), Key(kCurrent));
}

// The page deletes the downloader while its question is open (a change of tab on the main loop that
// runs on under the box): the answer goes nowhere.
TEST_F(QuestionTest, AnAnswerAfterTheDownloaderWentIsDropped)
{
    ASSERT_TRUE(RecordOnDrive({{0, Key(kSpeed)}}));
    Make({{0, kSpeed}});
    int asked = 0;
    dialogs->responder = [&](const DialogRequest&) {
        ++asked;
        d.reset();
        DialogAnswer a;
        a.result = MsgResult::Yes;
        return a;
    };
    ASSERT_TRUE(d->Start());
    for (int t = 0; t < 2000 && d; ++t) {
        d->Downloader();
        drv.Advance(1);
        d->SlowUpdater();
        ProcessPostedGuiWork();
    }
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(d);
}

// A question still open when the run is started anew belongs to the run before: its answer does
// not count, and the new run asks once the box is closed.
TEST_F(QuestionTest, AnAnswerToTheRunBeforeDoesNotCount)
{
    ASSERT_TRUE(RecordOnDrive({{0, Key(kSpeed)}}));
    Make({{0, kSpeed}});
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(Run([&] { return d->State() == TBufDownloader::G_DWNLDR_USER_CONF_WAIT; }, 2000));
    d->Downloader();
    bool restarted = false;
    dialogs->responder = [&](const DialogRequest&) {
        DialogAnswer a;
        if (!restarted) {
            restarted = true;
            d->Start();  // F5 while the box is open
            a.result = MsgResult::Cancel;
        } else {
            a.result = MsgResult::Yes;
        }
        return a;
    };
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(dialogs->asked.size(), 2u);
    EXPECT_TRUE(d->Completed());
}

// ---- faults ------------------------------------------------------------------------------------

struct FaultTest : BufferRig {
    void SetUp() override
    {
        BufferRig::SetUp();
        Build(kSd4);
    }
    // The request words of point-by-point runs, one per channel fetched when nothing went wrong.
    size_t PointRequests() const
    {
        size_t n = 0;
        for (uint32_t w : RequestWords()) n += !(w & 3);
        return n;
    }
};

TEST_F(FaultTest, AWrongEchoAsksForThePointAgainAndStoresNothing)
{
    for (const char* echo : {"point", "channel", "half"}) {
        SCOPED_TRACE(echo);
        OfferedRequests().clear();
        ProgramSettings.UseDlogBT = false;
        Make({{0, kFollowing}, {5, kPosition}});
        ASSERT_TRUE(d->Start());
        // Some way into the second channel.
        ASSERT_TRUE(Run([&] { return RequestWords().size() == 2 && d->State() == TBufDownloader::G_DWNLDR_POINT_READ; },
                        60000));
        for (int k = 0; k < 40; ++k) Run([] { return false; }, 1);
        drv.Sim(std::string("node 3 recorder echo ") + echo);
        ASSERT_TRUE(RunToEnd());
        EXPECT_TRUE(d->Completed());
        EXPECT_EQ(PointRequests(), 3u);
        EXPECT_EQ(Published(0), Dump(0));
        EXPECT_EQ(Published(5), Dump(5));
    }
}

// A drive whose answers keep naming another point than the one asked for: the point is asked for
// again, but the 33rd such answer for one point ends the download, said in the journal. Answers of
// another point spread over many points cost nothing.
TEST_F(FaultTest, AnswersOfAnotherPointEndTheDownloadAtTheThirtyThirdForOnePoint)
{
    struct Case {
        const char* what;
        int wrong;        // answers naming another point
        int everyRead;    // one for every that many reads (1: one after the other, all for one point)
        bool completes;
    };
    const Case cases[] = {
        {"32 for one point", 32, 1, true},
        {"33 for one point", 33, 1, false},
        {"one for each of 40 points", 40, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ErrorsJournal().Clear();
        OfferedRequests().clear();
        ProgramSettings.UseDlogBT = false;
        Make({{0, kSpeed}});
        ASSERT_TRUE(d->Start());
        ASSERT_TRUE(Run([&] { return Offers(0x5151, 0, CO_OPERATION_READ, true) >= 20; }, 60000));
        int reads = 0, wrong = 0;
        int32_t last = -1;
        ASSERT_TRUE(Run([&] {
            // Before the read is offered: its answer names the next point.
            const int32_t state = d->State();
            if (state == TBufDownloader::G_DWNLDR_POINT_READ && last != state && wrong < c.wrong &&
                reads++ % c.everyRead == 0) {
                drv.Sim("node 3 recorder echo point");
                ++wrong;
            }
            last = state;
            return d->Status() != TBufDownloader::STATUS_LOADING;
        }, 200000));
        ProcessPostedGuiWork();
        EXPECT_EQ(wrong, c.wrong);
        if (c.completes) {
            EXPECT_TRUE(d->Completed());
            EXPECT_EQ(Published(0), Dump(0));
            EXPECT_TRUE(JournalTexts().empty());
            EXPECT_EQ(RequestWords().size(), 1u + size_t(c.wrong));
        } else {
            EXPECT_EQ(d->Status(), TBufDownloader::STATUS_FAILED);
            EXPECT_EQ(d->FailureReason(), TBufDownloader::Failure::WrongPoints);
            EXPECT_FALSE(d->Completed());
            // The request and 32 more for the point; the 33rd wrong answer asks for nothing.
            EXPECT_EQ(RequestWords().size(), 1u + 32u);
            EXPECT_EQ(JournalTexts(), (std::vector<std::string>{
                                          "Ошибка осциллографа: устройство отвечает данными другой точки, загрузка остановлена"}));
        }
    }
}

// A drive that stops answering for good: the download gives up after the driver's attempts of 34
// exchanges, and says why in one journal line.
TEST_F(FaultTest, ADownloadThatGivesUpOnASilentDriveSaysWhy)
{
    Make({{0, kSpeed}});
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(Run([&] { return d->State() == TBufDownloader::G_DWNLDR_READY_CHECK_ANS; }, 5000));
    ErrorsJournal().Clear();
    drv.Sim("node 3 silent on");
    for (int t = 0; t < 40000 && d->Status() == TBufDownloader::STATUS_LOADING; ++t) {
        d->Downloader();
        drv.Advance(10);
        d->SlowUpdater();
        ProcessPostedGuiWork();
    }
    drv.Sim("node 3 silent off");
    EXPECT_EQ(d->Status(), TBufDownloader::STATUS_FAILED);
    EXPECT_EQ(d->FailureReason(), TBufDownloader::Failure::NoAnswer);
    EXPECT_FALSE(d->Restarted());
    EXPECT_EQ(JournalTexts(), (std::vector<std::string>{"Ошибка осциллографа: устройство не отвечает"}));
}

TEST_F(FaultTest, ABlockOfTheWrongLengthIsReadPointByPoint)
{
    Make({{0, kFollowing}, {1, kSpeed}});
    drv.Sim("node 3 recorder blocklen 255");
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(d->Completed());
    EXPECT_TRUE(d->UseBlock());
    // The first channel read item by item after its bad block; the second one by block again.
    EXPECT_GE(Offers(0x5151, 0, CO_OPERATION_READ, true), kRecorderPoints);
    const std::vector<uint32_t> words = RequestWords();
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0], 0x00000001u);
    EXPECT_EQ(words[1], 0x11000001u);
    EXPECT_EQ(words[2], 0x11000002u);
    EXPECT_EQ(Published(0), Dump(0));
    EXPECT_EQ(Published(1), Dump(1));
}

TEST_F(FaultTest, ATooLongBlockFailsAndIsAskedForAgain)
{
    Make({{2, kPosition}});
    drv.Sim("node 3 recorder blocklen 257");
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(d->Completed());
    EXPECT_EQ(RequestWords(), (std::vector<uint32_t>{0x22000001u, 0x22000001u, 0x22000002u}));
    EXPECT_EQ(Offers(0x5151, 0, CO_OPERATION_READ, true), 0);
    EXPECT_EQ(Published(2), Dump(2));
}

TEST_F(FaultTest, AfterThreeFailedBlocksEveryRequestGoesPointByPoint)
{
    Make({{0, kSpeed}, {4, kCurrent}});
    drv.Sim("node 3 recorder block off");
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(d->Completed());
    EXPECT_FALSE(d->UseBlock());
    const std::vector<uint32_t> words = RequestWords();
    ASSERT_EQ(words.size(), 5u);
    for (size_t k = 0; k < words.size(); ++k) EXPECT_EQ(words[k] & 1, k < 3 ? 1u : 0u) << k;
    EXPECT_EQ(Published(0), Dump(0));
    EXPECT_EQ(Published(4), Dump(4));
}

TEST_F(FaultTest, TheBlockReceiverOfAnotherOperationIsWaitedFor)
{
    Make({{0, kSpeed}});
    int other = 0;
    ASSERT_TRUE(TakeBlockReceiver(&other));
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(Run([&] { return d->State() == TBufDownloader::G_DWNLDR_POINT_REQ; }, 5000));
    Run([] { return false; }, 200);
    EXPECT_EQ(d->State(), TBufDownloader::G_DWNLDR_POINT_REQ);
    EXPECT_TRUE(RequestWords().empty());
    ReleaseBlockReceiver(&other);
    ASSERT_TRUE(Run([&] { return BlockReceiverHeldBy(d.get()); }, 10));
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(d->Completed());
    EXPECT_FALSE(BlockReceiverHeldBy(d.get()));
    EXPECT_EQ(Published(0), Dump(0));
}

TEST_F(FaultTest, TheThirtyFourthRefusalFailsTheDownloadButNotTheRateRead)
{
    const int32_t control = Abs(0x5150, 2);
    const int32_t rate = Abs(0x5150, 0x0B);
    // The rate read never fails the download.
    RefuseRequest() = [&](const CO_REQUEST& r) { return r.abs_index == rate || r.abs_index == control; };
    Make({{0, kSpeed}});
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(RunToEnd(1000));
    EXPECT_EQ(d->Status(), TBufDownloader::STATUS_FAILED);
    EXPECT_EQ(d->LoadState(), TBufDownloader::Load::Error);
    EXPECT_EQ(d->SamplingRate(), 0u);
    EXPECT_EQ(Offers(0x5150, 0x0B, CO_OPERATION_READ, false), 34);
    EXPECT_EQ(Offers(0x5150, 2, CO_OPERATION_READ, false), 34);

    // 33 refusals in a row are borne.
    OfferedRequests().clear();
    int refusals = 0;
    RefuseRequest() = [&](const CO_REQUEST& r) { return r.abs_index == control && refusals++ < 33; };
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(d->Completed());
    EXPECT_EQ(d->SamplingRate(), 1000u);
}

TEST_F(FaultTest, FailedAnswersAreAskedAgainThirtyThreeTimes)
{
    Make({{0, kSpeed}});
    drv.Sim("node 3 abort 0x5150 2 0x08000000 33");
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(d->Completed());

    drv.Sim("node 3 abort 0x5150 2 0x08000000 34");
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(d->Status(), TBufDownloader::STATUS_FAILED);
}

TEST_F(FaultTest, WithoutARateObjectTheRateIsZero)
{
    Make({{0, kSpeed}}, false);
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(d->Completed());
    EXPECT_EQ(d->SamplingRate(), 0u);
    EXPECT_EQ(Offers(0x5150, 0x0B, CO_OPERATION_READ, true), 0);
}

TEST_F(FaultTest, NoChannelStartsNothing)
{
    Make({});
    EXPECT_FALSE(d->Start());
    EXPECT_EQ(d->Status(), TBufDownloader::STATUS_FAILED);
    d->Downloader();
    EXPECT_TRUE(OfferedRequests().empty());
}

// ---- the run's life ----------------------------------------------------------------------------

struct LifeTest : BufferRig {
    void SetUp() override
    {
        BufferRig::SetUp();
        Build(kSd4);
        drv.Sim("node 3 dynamics off");
    }
};

// Element 0 is a channel like any other: in the mask, first, and fetched after others.
TEST_F(LifeTest, ElementZeroIsAChannel)
{
    Make({{1, kSpeed}});
    d->SetChannelElement(0, 0);
    d->SetChannelElement(3, 0);
    EXPECT_EQ(d->ChannelMask(), 0b1011);
    EXPECT_EQ(d->FirstChannel(), 0);
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(RunToEnd());
    std::vector<int> channels;
    for (uint32_t w : RequestWords())
        if (!(w & 2)) channels.push_back(int(w >> 28));
    EXPECT_EQ(channels, (std::vector<int>{0, 1, 3}));
}

// Started again right after it ended (or was cancelled), the run begins at its first state whatever
// the order of the step and the start.
TEST_F(LifeTest, AStartAfterTheEndBeginsAfresh)
{
    Make({{0, kSpeed}});
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(RunToEnd());
    ASSERT_TRUE(d->Completed());
    for (bool stepFirst : {true, false}) {
        SCOPED_TRACE(stepFirst);
        if (stepFirst) d->Downloader();  // an ended run does nothing
        ASSERT_TRUE(d->Start());
        EXPECT_FALSE(d->Completed());
        EXPECT_EQ(d->State(), TBufDownloader::G_DWNLDR_GET_RATE);
        EXPECT_EQ(d->Samples()[0][10], 0);
        d->Downloader();
        EXPECT_EQ(d->State(), TBufDownloader::G_DWNLDR_GET_RATE_ANS);
        ASSERT_TRUE(RunToEnd());
        EXPECT_TRUE(d->Completed());
    }

    // Cancelled in the question: the next start does not take the old answer.
    ASSERT_TRUE(RecordOnDrive({{0, uint32_t(0x2500) << 16 | 4}}));
    dialogs->Answer(MsgResult::Cancel);
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(RunToEnd());
    ASSERT_FALSE(d->Completed());
    ASSERT_EQ(d->State(), TBufDownloader::G_DWNLDR_USER_CONF_WAIT);
    dialogs->Answer(MsgResult::No);
    ASSERT_TRUE(d->Start());
    d->Downloader();
    EXPECT_EQ(d->Status(), TBufDownloader::STATUS_LOADING);
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(d->Completed());
    EXPECT_EQ(dialogs->asked.size(), 2u);
}

// A drive that waits for its trigger waits without limit; the page's stop ends the run free and
// stops the recorder.
TEST_F(LifeTest, AStopWhileTheDriveWaitsForItsTrigger)
{
    Write(0x5160, 2, 0x2011);
    Write(0x5160, 3, 1);
    Write(0x5160, 4, 4);  // changed to the value
    Write(0x5160, 5, 777);
    Write(0x5160, 1, 1);
    Make({{0, {0x2011, 1}}});
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(Run([&] { return d->State() == TBufDownloader::G_DWNLDR_READY_CHECK_ANS; }, 2000));
    Run([] { return false; }, 3000);
    EXPECT_EQ(d->Status(), TBufDownloader::STATUS_LOADING);
    EXPECT_TRUE(d->State() == TBufDownloader::G_DWNLDR_READY_CHECK ||
                d->State() == TBufDownloader::G_DWNLDR_READY_CHECK_ANS);
    d->Stop();
    ASSERT_TRUE(RunToEnd(1000));
    EXPECT_EQ(d->Status(), TBufDownloader::STATUS_FREE);
    EXPECT_FALSE(d->Completed());
    EXPECT_FALSE(d->LoadBegan());
    EXPECT_EQ(RequestWords().size(), 0u);
    // The recorder stopped: the firing finds no recording now.
    drv.Sim("node 3 set 0x2011 1 777");
    drv.Advance(5);
    EXPECT_EQ(Get(0x5160, 1), 2u);
    EXPECT_EQ(Get(0x5150, 2) & 0x40, 0u);
}

// The recording completes after the trigger fires, with its prehistory share before the trigger
// point; the capture time is the firing the trigger reported.
TEST_F(LifeTest, ATriggeredRecordingKeepsItsPrehistory)
{
    Write(0x5160, 2, 0x2011);
    Write(0x5160, 3, 1);
    Write(0x5160, 4, 4);
    Write(0x5160, 5, 777);
    Write(0x5160, 7, 4194300);  // 25 %
    Write(0x5160, 1, 1);
    Make({{0, {0x2011, 1}}});
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(Run([&] { return d->State() == TBufDownloader::G_DWNLDR_READY_CHECK_ANS; }, 2000));
    Run([] { return false; }, 500);
    drv.Sim("node 3 set 0x2011 1 777");
    firedAt = 45001.75;  // as the trigger's watch reports it
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(d->Completed());
    EXPECT_EQ(Get(0x5160, 1), 0u);
    EXPECT_EQ(d->CaptureTime(), 45001.75);
    EXPECT_EQ(firedAt.load(), 0.0);
    std::vector<int32_t> expected(kRecorderPoints, 250);
    std::fill(expected.begin() + 64, expected.end(), 777);
    EXPECT_EQ(Published(0), expected);
}

// The page's trigger armed on a drive that answers late. The main loop is busy when the drive fires
// (the trigger takes no step) until the download has begun to fetch the recording: the trigger's
// next read of its state then waits behind the fetch's transfers. It still sees its firing, and the
// capture carries the firing's time.
TEST_F(LifeTest, AnArmedTriggerSeesItsFiringWhileTheFetchKeepsTheDriveBusy)
{
    struct CurrentNodeGuard {
        int previous;
        ~CurrentNodeGuard() { CurrentNode = previous; }
    } current{CurrentNode.exchange(node)};
    MUF_CO_State = 0;
    TScopeTrigger trigger;
    trigger.sourceType = 1;
    trigger.index = 0x2011;
    trigger.subIndex = 1;
    trigger.mode = 1;          // any change
    trigger.prehistory = 100;  // the recording is complete when it fires
    Make({{0, kSpeed}, {1, kFollowing}, {2, kPosition}, {3, kCurrent}}, true, &trigger.firedAt);
    drv.Sim("node 3 delay 80");
    // The trigger every 20 ms, the download every millisecond.
    int t = 0;
    bool mainLoopBusy = false;
    auto run = [&](const std::function<bool()>& until, int maxMs) {
        for (int end = t + maxMs; t < end; ++t) {
            if (until()) return true;
            if (t % TScopeTrigger::kTimerMs == 0 && !mainLoopBusy) trigger.TimerCalc(node);
            d->Downloader();
            drv.Advance(1);
        }
        return until();
    };
    ASSERT_TRUE(trigger.Activate(0x5160, nullptr));
    ASSERT_TRUE(run([&] { return trigger.state == TScopeTrigger::Armed; }, 5000));
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(run([&] { return d->State() == TBufDownloader::G_DWNLDR_READY_CHECK_ANS; }, 10000));
    run([] { return false; }, 500);
    ASSERT_EQ(trigger.state, TScopeTrigger::Armed);

    const double before = Now();
    mainLoopBusy = true;
    run([] { return false; }, 400);  // the read the trigger had asked for is answered (still armed)
    drv.Sim("node 3 set 0x2011 1 " + std::to_string(Get(0x2011, 1) ^ 1));
    ASSERT_TRUE(run([&] { return d->State() == TBufDownloader::G_DWNLDR_POINT_REQ_ANS; }, 5000));
    mainLoopBusy = false;
    ASSERT_TRUE(run([&] { return d->Status() != TBufDownloader::STATUS_LOADING; }, 60000));
    EXPECT_TRUE(d->Completed());
    EXPECT_TRUE(run([&] { return trigger.state != TScopeTrigger::Armed; }, 5000));
    EXPECT_EQ(trigger.state, TScopeTrigger::Fired);
    EXPECT_GE(d->CaptureTime(), before) << "the firing's time, not the rig's clock";
    EXPECT_NE(d->CaptureTime(), clock);
}

// A drive that restarts while it records has forgotten the recording: the wait ends with the
// failure said (status and journal) within a few polls, and the drive is sent nothing more. The
// restart comes at each step from the start command on, with its boot-up lost (the heartbeat's fall
// shows it: the data may have been lost), and as a Control word that lost what was written though no
// sign of a restart came.
TEST_F(LifeTest, ARestartWhileRecordingEndsTheWait)
{
    const int32_t control = Abs(0x5150, 2);
    auto controlOffers = [&](uint8_t operation) {
        int n = 0;
        for (const OfferedRequest& o : OfferedRequests())
            n += o.request.abs_index == control && o.request.operation == operation;
        return n;
    };
    struct Case {
        const char* what;
        int32_t state;  // the restart when the run first reaches it (after `polls` ready polls)
        int polls;
        std::function<void()> restart;
        const char* loss = "во время записи, данные потеряны";  // how the journal's line ends
    };
    const auto reboot = [&] { drv.Sim("node 3 reboot"); };
    const Case cases[] = {
        {"at the start command", TBufDownloader::G_DWNLDR_START, 0, reboot},
        {"before its answer", TBufDownloader::G_DWNLDR_START_ANS, 0, reboot},
        {"before the first poll", TBufDownloader::G_DWNLDR_READY_CHECK, 0, reboot},
        {"during the first poll", TBufDownloader::G_DWNLDR_READY_CHECK_ANS, 0, reboot},
        {"after some polls", TBufDownloader::G_DWNLDR_READY_CHECK, 20, reboot},
        // Only the heartbeat's fall shows it (no Control read-back before it to show what was
        // lost): the recording may have survived.
        {"before the first poll, boot-up lost", TBufDownloader::G_DWNLDR_READY_CHECK, 0,
         DriveFaults::RebootBootUpLost(kSd4).fire, "во время записи, данные могли быть потеряны"},
        // Back from its new life before its heartbeat shows the restart: the first poll echoes
        // nothing written, and the channels' address objects read back empty.
        {"before the first poll, loose cable", TBufDownloader::G_DWNLDR_READY_CHECK, 0,
         DriveFaults::LooseCable(kSd4).fire},
        // The recorder reset under the run (its boot-up never seen): Control reads divider 1.
        {"Control lost without a boot-up", TBufDownloader::G_DWNLDR_READY_CHECK, 20,
         [&] { Write(0x5150, 2, 0x20 | 1u << 16); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ErrorsJournal().Clear();
        Make({{0, kSpeed}, {2, kCurrent}});
        d->SetDivider(100);  // 25.6 s of recording
        ASSERT_TRUE(d->Start());
        int polls = 0;
        int32_t last = -1;
        ASSERT_TRUE(Run([&] {
            const int32_t state = d->State();
            if (state == TBufDownloader::G_DWNLDR_READY_CHECK && last != state) ++polls;
            last = state;
            return state == c.state && polls >= c.polls;
        }, 5000));
        c.restart();
        const int reads = controlOffers(CO_OPERATION_READ);
        const int writes = controlOffers(CO_OPERATION_WRITE);
        ASSERT_TRUE(RunToEnd(20000)) << "still waiting for a recording the drive forgot";
        EXPECT_EQ(d->Status(), TBufDownloader::STATUS_FAILED);
        EXPECT_TRUE(d->Restarted());
        EXPECT_FALSE(d->LoadBegan());
        EXPECT_LE(controlOffers(CO_OPERATION_READ) - reads, 4) << "polls after the restart";
        // The start command itself may still go out when the restart came before it was sent.
        EXPECT_LE(controlOffers(CO_OPERATION_WRITE) - writes, c.state == TBufDownloader::G_DWNLDR_START ? 1 : 0);
        const std::vector<std::string> told = JournalTexts();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find("устройство перезапущено"), std::string::npos) << told[0];
        EXPECT_TRUE(told[0].ends_with(c.loss)) << told[0];
        // Nothing more afterwards.
        const size_t offered = OfferedRequests().size();
        Run([] { return false; }, 500);
        EXPECT_EQ(OfferedRequests().size(), offered);
        drv.Advance(3000);  // the drive comes up again before the next case
        if (DriveFaults::StartUnstartedNodes()) drv.Advance(3000);
    }
    // A new start records anew and completes.
    d->SetDivider(1);
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(d->Completed());
    EXPECT_FALSE(d->Restarted());
}

// ---- restarts ----------------------------------------------------------------------------------

struct RestartTest : BufferRig {
    void SetUp() override
    {
        BufferRig::SetUp();
        Build(kSd4);
        drv.Sim("node 3 dynamics off");
    }
    void TearDown() override
    {
        hidden.reset();
        drv.Sim("node 3 boot startup 300");
        BufferRig::TearDown();
    }
    // Writes offered for the recorder's address objects.
    int AddressWrites() const
    {
        int n = 0;
        for (int c = 0; c < CO_OD[node].scopeChannels; ++c) n += Offers(0x5150, uint8_t(3 + c), CO_OPERATION_WRITE, true);
        return n;
    }
    static uint32_t Key(Var v) { return uint32_t(v.first) << 16 | v.second; }
    // The journal's lines, once those on their way to it have arrived.
    std::vector<std::string> Told()
    {
        ProcessPostedGuiWork();
        return JournalTexts();
    }

    std::unique_ptr<HiddenBootUps> hidden;
};

// A drive that restarts at any moment of a download has lost what the download relies on: the run
// fails with Status 3, the restart and what it took said in one journal line, no capture completed
// and nothing more sent; whether the restart's boot-up comes at once, late, is lost (the heartbeat's
// fall shows the restart, and the line says the data may have been lost), or no sign comes at all
// (then the read-backs find what it took: the channel addresses before the start, the recording after
// the fetch).
TEST_F(RestartTest, ARestartAtAnyMomentOfTheDownloadEndsItWithTheLossSaid)
{
    struct Case {
        const char* what;
        bool block;         // the fetch by block transfer
        bool held;          // the drive holds a recording of the channels: the question, then "Да"
        bool restartFirst;  // a new configuration: the stop and the pause before the start
        std::function<bool(int&)> when;  // the restart once this holds (its counter is 0 at first)
        const char* lost;   // what the journal's line says the restart took
    };
    const Case cases[] = {
        {"while the addresses are written", false, false, false, [&](int&) { return AddressWrites() >= 3; },
         "запись не начата"},
        {"during the pause", false, false, true,
         [&](int& n) { return d->State() == TBufDownloader::G_DWNLDR_RESTART_PAUSE && ++n > 100; }, "запись не начата"},
        // The restart comes while the box is open; "Да" after it.
        {"with the question open, then Yes", false, true, false, nullptr, "данные в устройстве потеряны"},
        {"during a point fetch", false, false, false,
         [&](int&) { return Offers(0x5151, 0, CO_OPERATION_READ, true) >= 100; }, "данные в устройстве потеряны"},
        // Between the two blocks of a channel of 32-bit points.
        {"during a block fetch", true, false, false,
         [&](int&) { return d->State() == TBufDownloader::G_DWNLDR_BLOCK_RECV2; }, "данные в устройстве потеряны"},
    };
    for (const Case& c : cases) {
        for (BootUp bootUp : {BootUp::Seen, BootUp::Late, BootUp::Lost, BootUp::Never}) {
            SCOPED_TRACE(std::string(c.what) + ", " + BootUpName(bootUp));
            hidden.reset();
            drv.Sim("node 3 boot startup 300");
            if (DriveFaults::StartUnstartedNodes()) drv.Advance(400);
            drv.Advance(2000);  // up again after the case before
            if (c.held) {
                ASSERT_TRUE(RecordOnDrive({{0, Key(kSpeed)}, {2, Key(kCurrent)}}));
            } else {
                Write(0x5150, 2, 0x20 | 1u << 16);  // nothing held
            }
            ErrorsJournal().Clear();
            OfferedRequests().clear();
            dialogs->asked.clear();
            ProgramSettings.UseDlogBT = c.block;
            Make({{0, kSpeed}, {2, kCurrent}});
            if (c.restartFirst) d->SetRestartFirst();
            bool restarted = false;
            size_t offeredBefore = 0;  // the requests offered before the restart
            dialogs->responder = [&](const DialogRequest&) {
                RestartDrive(drv, node, bootUp, hidden);
                restarted = true;
                offeredBefore = OfferedRequests().size();
                drv.Advance(bootUp == BootUp::Seen ? 500 : 100);  // the user reads the question meanwhile
                DialogAnswer a;
                a.result = MsgResult::Yes;
                return a;
            };
            ASSERT_TRUE(d->Start());
            int n = 0;
            if (c.when) {
                ASSERT_TRUE(Run([&] { return c.when(n); }, 60000));
                RestartDrive(drv, node, bootUp, hidden);
                restarted = true;
                offeredBefore = OfferedRequests().size();
            }
            ASSERT_TRUE(RunToEnd(60000));
            ASSERT_TRUE(restarted);
            EXPECT_EQ(dialogs->asked.size(), c.held ? 1u : 0u);
            EXPECT_EQ(d->Status(), TBufDownloader::STATUS_FAILED);
            EXPECT_FALSE(d->Completed());
            EXPECT_TRUE(d->Restarted());
            EXPECT_EQ(d->FailureReason(), TBufDownloader::Failure::Restart);
            const std::vector<std::string> told = Told();
            ASSERT_EQ(told.size(), 1u);
            EXPECT_NE(told[0].find("устройство перезапущено"), std::string::npos) << told[0];
            EXPECT_NE(told[0].find(LossSaid(c.lost, bootUp)), std::string::npos) << told[0];
            // Never a recording started in place of the one lost.
            const int32_t control = Abs(0x5150, 2);
            for (size_t k = offeredBefore; k < OfferedRequests().size(); ++k) {
                const CO_REQUEST& r = OfferedRequests()[k].request;
                EXPECT_FALSE(r.abs_index == control && r.operation == CO_OPERATION_WRITE)
                    << "Control 0x" << std::hex << r.value << " written after the restart";
            }
            const size_t offered = OfferedRequests().size();
            Run([] { return false; }, 300);
            EXPECT_EQ(OfferedRequests().size(), offered) << "nothing more after the failure";
        }
    }
}

// "Да" to a recording of other variables hands it to the main loop, which puts them on the channels
// and starts the download that fetches it. A restart in between has destroyed it: that download says
// it lost (may have been lost, when only the heartbeat showed the restart), and records nothing in its
// place.
TEST_F(RestartTest, AHeldRecordingARestartDestroyedAfterYesIsSaidLost)
{
    for (BootUp bootUp : {BootUp::Seen, BootUp::Late, BootUp::Lost, BootUp::Never}) {
        SCOPED_TRACE(BootUpName(bootUp));
        hidden.reset();
        drv.Sim("node 3 boot startup 300");
        if (DriveFaults::StartUnstartedNodes()) drv.Advance(400);
        drv.Advance(2000);
        ASSERT_TRUE(RecordOnDrive({{1, Key(kSpeed)}}));
        ErrorsJournal().Clear();
        OfferedRequests().clear();
        handOver.ScopeReconfigured = false;
        SetHandOverState(handOver, 0);
        Make({{0, kPower}});
        dialogs->Answer(MsgResult::Yes);
        ASSERT_TRUE(d->Start());
        ASSERT_TRUE(RunToEnd());
        ASSERT_EQ(handOver.State.load(), 1);

        // The main loop takes a while; the drive restarts meanwhile.
        RestartDrive(drv, node, bootUp, hidden);
        drv.Advance(bootUp == BootUp::Late ? 2000 : 500);
        d->SetChannelElement(0, -1);
        d->SetChannelElement(1, Abs(0x2500, 3));
        handOver.ScopeReconfigured = true;
        SetHandOverState(handOver, 0);
        ASSERT_TRUE(d->Start());
        ASSERT_TRUE(RunToEnd());
        EXPECT_EQ(d->Status(), TBufDownloader::STATUS_FAILED);
        EXPECT_FALSE(d->Completed());
        EXPECT_FALSE(d->LoadBegan());
        EXPECT_EQ(d->FailureReason(), TBufDownloader::Failure::Restart);
        EXPECT_FALSE(handOver.ScopeReconfigured);
        const std::vector<std::string> told = Told();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find(LossSaid("данные в устройстве потеряны", bootUp)), std::string::npos) << told[0];
        EXPECT_EQ(Offers(0x5150, 2, CO_OPERATION_WRITE, true), 0) << "no new recording";
        EXPECT_EQ(dialogs->asked.size(), 1u);
        dialogs->asked.clear();
    }
}

// A restart that gives no sign at all (its boot-up and heartbeat both unseen) is found by what the
// drive lost: the variables on its recorder's channels. While the drive records, once its first
// poll did not echo the divider and mask (it answered from its new life already), the address
// objects are read with every poll; after the fetch they are read once more. Either way the run
// fails with the loss said, never waits without end nor completes with what the new life recorded.
TEST_F(RestartTest, ARestartNoSignShowsIsFoundByTheChannelsItEmptied)
{
    struct Case {
        const char* what;
        int32_t state;       // the restart when the run first reaches it
        bool loadBegins;     // the new life records with empty channels and the points are fetched
        const char* said;
    };
    const Case cases[] = {
        {"between the start and the first poll", TBufDownloader::G_DWNLDR_READY_CHECK, false,
         "Ошибка осциллографа: устройство перезапущено во время записи, данные потеряны"},
        {"at the start command", TBufDownloader::G_DWNLDR_START, true,
         "Ошибка осциллографа: устройство перезапущено, данные в устройстве потеряны"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hidden.reset();
        drv.Advance(2000);  // up again after the case before
        ErrorsJournal().Clear();
        Make({{0, kSpeed}, {2, kCurrent}});
        ASSERT_TRUE(d->Start());
        ASSERT_TRUE(Run([&] { return d->State() == c.state; }, 5000));
        RestartDrive(drv, node, BootUp::Never, hidden);
        ASSERT_TRUE(RunToEnd(20000)) << "still waiting for a recording the drive forgot";
        EXPECT_EQ(d->Status(), TBufDownloader::STATUS_FAILED);
        EXPECT_EQ(d->FailureReason(), TBufDownloader::Failure::Restart);
        EXPECT_FALSE(d->Completed());
        EXPECT_EQ(d->LoadBegan(), c.loadBegins);
        EXPECT_EQ(Told(), std::vector<std::string>{c.said});
    }
}

// Every step of a short download (the SD-4's recorder, one channel of 32-bit points by block
// transfer, after the stop and the pause of a new configuration) with a restart (its boot-up at once
// or late), a silence or a lost frame before it: a completed capture is the recording the drive held
// before any restart, and nothing is said; a run without its capture failed with the restart said
// once.
TEST_F(RestartTest, EveryStepOfAShortDownloadUnderRestartsSilencesAndLostFrames)
{
    ProgramSettings.UseDlogBT = true;
    drv.Sim("node 3 dynamics on");  // every recording of the position counter its own
    bool restartFired = false;
    int startUpMs = 0;  // how long the drive restarted by the run's fault stays silent
    std::vector<int32_t> recording;  // the drive's complete recording before any restart, empty when none
    SweepRun run;
    run.start = [&] {
        ASSERT_TRUE(DriveFaults::WaitStarted(kSd4));
        Write(0x5150, 2, 0x20 | 1u << 16);  // nothing held
        ErrorsJournal().Clear();
        restartFired = false;
        startUpMs = 0;
        recording.clear();
        Make({{0, kPosition}});
        d->SetRestartFirst();
        ASSERT_TRUE(d->Start());
    };
    run.step = [&] {
        if (!restartFired && recording.empty() && (Get(0x5150, 2) & 0x40)) recording = Dump(0);
        d->Downloader();
        drv.Advance(1);
        d->SlowUpdater();
        ProcessPostedGuiWork();
        return d->Status() == TBufDownloader::STATUS_LOADING;
    };
    // The pause, the wait for the recording and a block on its way are quiet stretches.
    run.progress = [&] {
        const int32_t state = d->State();
        if (state == TBufDownloader::G_DWNLDR_READY_CHECK || state == TBufDownloader::G_DWNLDR_READY_CHECK_ANS)
            return uint64_t(TBufDownloader::G_DWNLDR_READY_CHECK);
        return uint64_t(state) << 32 | OfferedRequests().size();
    };
    run.check = [&](const std::string&) {
        const std::vector<std::string> told = Told();
        if (d->Completed()) {
            EXPECT_EQ(d->Status(), TBufDownloader::STATUS_FREE);
            EXPECT_FALSE(recording.empty()) << "a capture of no recording the drive held before its restart";
            EXPECT_EQ(Published(0), recording) << "a capture of what the drive did not record";
            EXPECT_TRUE(told.empty()) << told.front();
        } else {
            EXPECT_TRUE(restartFired) << "only a restart ends the run without its capture";
            EXPECT_EQ(d->Status(), TBufDownloader::STATUS_FAILED);
            EXPECT_EQ(d->FailureReason(), TBufDownloader::Failure::Restart);
            ASSERT_EQ(told.size(), 1u);
            EXPECT_NE(told[0].find("устройство перезапущено"), std::string::npos) << told[0];
        }
        // The drive up and started again before the next run (only a restart keeps it silent past
        // the run's end).
        if (restartFired) {
            drv.Advance(startUpMs + 100);
            if (DriveFaults::StartUnstartedNodes()) drv.Advance(startUpMs + 100);
            drv.Advance(1100);  // a heartbeat shows the drive operational again
        }
    };
    // The fault, noting whether it restarts the drive and for how long that leaves it silent.
    auto marked = [&](DriveFault fault, int restartStartUpMs) {
        fault.fire = [&restartFired, &startUpMs, fire = fault.fire, restartStartUpMs] {
            restartFired = restartStartUpMs > 0;
            startUpMs = restartStartUpMs;
            fire();
        };
        return fault;
    };
    // (The held boot-up's start-up time stays the drive's: it comes after the others.)
    SweepFaults(run, {marked(DriveFaults::Reboot(kSd4), 300), marked(DriveFaults::RebootBootUpLost(kSd4), 300),
                      marked(DriveFaults::LooseCable(kSd4), 400), marked(DriveFaults::RebootHeld(kSd4, 1500), 1500),
                      marked(DriveFaults::Silence(kSd4, 400), 0), marked(DriveFaults::LostFrame(kSd4, "initiate"), 0)});
}

// A recording the drive held is captured with the divider the drive reports for it, not the one
// this machine would record with; a recording made here carries its own.
TEST_F(QuestionTest, AHeldRecordingKeepsItsOwnDivider)
{
    ASSERT_TRUE(RecordOnDrive({{0, Key(kSpeed)}}));
    Write(0x5150, 2, 0x20);
    Write(0x5150, 3, Key(kSpeed));
    Write(0x5150, 2, 1 | 0x10 | 60u << 16);
    ASSERT_TRUE(drv.RunUntil([&] { return (Get(0x5150, 2) & 0x40) != 0; }, 20000));
    Make({{0, kSpeed}});
    d->SetDivider(10);
    handOver.ScopeReconfigured = true;
    ASSERT_TRUE(d->Start());
    ASSERT_TRUE(RunToEnd());
    ASSERT_TRUE(d->Completed());
    EXPECT_EQ(d->CaptureDivider(), 60);
    EXPECT_EQ(d->HeldCaptureDivider(), 60);
    EXPECT_EQ(d->Divider(), 10);

    ASSERT_TRUE(d->Start());  // nothing held now: recorded with 10
    ASSERT_TRUE(RunToEnd());
    ASSERT_TRUE(d->Completed());
    EXPECT_EQ(d->CaptureDivider(), 10);
    EXPECT_EQ(d->HeldCaptureDivider(), 0);
}

// On its timer thread, stepping while the test thread starts and stops it.
TEST_F(LifeTest, OnItsTimerThread)
{
    auto timed = std::make_unique<TBufDownloader>(handOver, &firedAt, true);
    timed->SetObjects(node, Abs(0x5151, 0), Abs(0x5150, 2), Abs(0x5150, 0x0B), Abs(0x5150, 3));
    timed->SetChannelElement(0, Abs(0x2500, 3));
    timed->SetDivider(1);
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(timed->Start());
        for (int t = 0; t < 20000 && timed->Status() == TBufDownloader::STATUS_LOADING; ++t) {
            drv.Advance(1);
            if (round == 1 && t == 300) timed->Stop();
            if (t % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(timed->Status(), TBufDownloader::STATUS_FREE) << round;
        EXPECT_EQ(timed->Completed(), round != 1) << round;
    }
    ASSERT_TRUE(timed->Start());
    drv.Advance(50);
    timed.reset();  // deleted while it runs
}

}  // namespace
