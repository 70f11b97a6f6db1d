// The value downloader and uploader step by step against a scripted driver: exact request
// sequences (the uploader's last pass of reads included), retry bounds, messages, progress, the
// single end callback, the "Турбо" box, and a drive whose life changed during the run.
#include "canopen/DeviceList.h"
#include "canopen/FakeOdDriver.h"
#include "canopen/NodeOd.h"
#include "canopen/TextBase.h"
#include "common/GuiThread.h"
#include "paramsets/OdDownloader.h"
#include "paramsets/OdUploader.h"
#include "support/Guards.h"
#include "support/JournalTexts.h"

#include <gtest/gtest.h>

namespace {

constexpr uint8_t kNode = 7;
// 0x1000.00 U32 ro | 0x2100 {header, .01 U16, .02 I16, .03 U32} | 0x2200.00 U8; all but the first rw.
enum : int32_t { kDeviceType = 0, kHeader = 1, kSpeed = 2, kOffset = 3, kCode = 4, kMode = 5, kCount = 6 };

// The scripted device: what each accepted request leaves in the element's exchange state, and
// whether a write is stored.
struct Device {
    bool refuseAll = false;
    std::function<int32_t(const CO_REQUEST&)> updating;  // null: 0 (done)
    std::function<bool(const CO_REQUEST&)> stores;       // null: every completed write is stored
    std::vector<CO_REQUEST> Requests(int32_t abs, uint8_t op = 0) const
    {
        std::vector<CO_REQUEST> out;
        for (const CO_REQUEST& r : FakeOdDriver::requests)
            if (r.abs_index == abs && (!op || r.operation == op)) out.push_back(r);
        return out;
    }
};

struct TransferStepsTest : ::testing::Test {
    void SetUp() override
    {
        FakeOdDriver::elements = {
            DriverElem(0x1000, 0, 0x0C00, 0x20192, 0, 1),  DriverElem(0x2100, 0, 0x0003, 3),
            DriverElem(0x2100, 1, 0x4A00, 1500),            DriverElem(0x2100, 2, 0x4B00, 0xFFFB),
            DriverElem(0x2100, 3, 0x4C00, 70000),           DriverElem(0x2200, 0, 0x4800, 2),
        };
        FakeOdDriver::accept = [this](const CO_REQUEST& r) {
            if (device.refuseAll) return false;
            CO_OD_ELEM& e = FakeOdDriver::elements[static_cast<size_t>(r.abs_index)];
            e.updating = device.updating ? device.updating(r) : CO_UPDATING_DONE;
            // Stored and answered as the driver hands values back: zero-extended from the width.
            const uint32_t width = (e.type & 0x0F00) == 0x0C00 ? 0xFFFFFFFFu : (e.type & 0x0F00) == 0x0800 ? 0xFFu : 0xFFFFu;
            if (r.operation == CO_OPERATION_WRITE && e.updating == CO_UPDATING_DONE &&
                (!device.stores || device.stores(r)))
                e.value = static_cast<int32_t>(r.value & width);
            return true;
        };
        BuildNodeOd(kNode);
        ASSERT_EQ(CO_OD[kNode].num_items, kCount);
        TurboCheckedHook = [this] { return turbo; };
        SetTurboCheckedHook = [this](bool on) {
            turbo = on;
            turboChanges.push_back(on);
        };
    }
    void TearDown() override
    {
        ProcessPostedGuiWork();
        TurboCheckedHook = nullptr;
        SetTurboCheckedHook = nullptr;
        FreeNodeOd(CO_OD[kNode]);
        ClearTextBases();
    }

    // Steps until the run ends; the number of steps, or -1 when it did not end in maxSteps.
    template <typename Op>
    int Steps(Op& op, int maxSteps = 100000)
    {
        for (int n = 1; n <= maxSteps; ++n) {
            op.TimerCalc();
            ProcessPostedGuiWork();
            if (op.Ended()) {
                for (int k = 0; k < 5; ++k) op.TimerCalc();  // later steps change nothing
                ProcessPostedGuiWork();
                return n;
            }
        }
        return -1;
    }

    FakeOdDriver driver;
    Device device;
    SeparatorGuard separator{','};
    bool turbo = true;
    std::vector<bool> turboChanges;
    std::vector<int> progress;
    int ends = 0;
};

using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------------------------
// Downloader

struct DownloaderTest : TransferStepsTest {
    void SetUp() override
    {
        TransferStepsTest::SetUp();
        CopyNodeOd(CO_OD[kNode], copy);
        down = std::make_unique<TodDownloader>(
            copy, kNode,
            [this](TodDownloader& d) {
                ++ends;
                EXPECT_EQ(&d, down.get());
                EXPECT_TRUE(d.Ended());
            },
            [this](int p) { progress.push_back(p); });
    }
    TNodeRecord copy;
    std::unique_ptr<TodDownloader> down;
};

TEST_F(DownloaderTest, ReadsEveryElementInOrderWithProgressAndTurboOff)
{
    FakeOdDriver::elements[kOffset].value = 0xFFF0;  // the device's value now differs from the model's
    EXPECT_GT(Steps(*down), 3 * kCount - 1);
    EXPECT_EQ(down->State(), TodDownloader::ODDOWNLOADER_READY);
    std::vector<int32_t> order;
    for (const CO_REQUEST& r : FakeOdDriver::requests) {
        EXPECT_EQ(r.operation, CO_OPERATION_READ);
        EXPECT_EQ(r.node, kNode);
        order.push_back(r.abs_index);
    }
    EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));  // headers too
    EXPECT_EQ(progress, (std::vector<int>{16, 33, 50, 66, 83}));
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(down->Messages().empty());
    EXPECT_TRUE(down->Unread().empty());
    EXPECT_EQ(copy.ElementAt(kOffset)->value, 0xFFF0);
    EXPECT_EQ(copy.ElementAt(kOffset)->valueText, "-16");
    EXPECT_EQ(copy.ElementAt(kOffset)->infoText, "-16");
    EXPECT_EQ(copy.ElementAt(kOffset)->requestStatus, OD_VALUE_VALID);
    EXPECT_EQ(CO_OD[kNode].ElementAt(kOffset)->value, 0xFFFB);  // the node table is not touched
    EXPECT_EQ(turboChanges, (std::vector<bool>{false, true}));
}

TEST_F(DownloaderTest, RefusedRequestsAbortAfterTheLimit)
{
    device.refuseAll = true;
    // One step to start, then 1001 refusals retried and the 1002nd aborts.
    EXPECT_EQ(Steps(*down), 1 + 1002);
    EXPECT_EQ(down->State(), TodDownloader::ODDOWNLOADER_ERROR);
    EXPECT_EQ(down->Messages(), (Lines{"Не могу запросить _ [1000,00]", "Процесс загрузки прерван"}));
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(turboChanges, (std::vector<bool>{false, true}));
}

TEST_F(DownloaderTest, ElementThatNeverAnswersIsMarkedUnreadAndTheRunGoesOn)
{
    for (int32_t failed : {int32_t(CO_UPDATING_TIMEOUT), int32_t(CO_UPDATING_ERROR), int32_t(9)}) {
        SCOPED_TRACE(failed);
        FakeOdDriver::requests.clear();
        ends = 0;
        TNodeRecord fresh;
        CopyNodeOd(CO_OD[kNode], fresh);
        TodDownloader d(fresh, kNode, [this](TodDownloader&) { ++ends; }, nullptr);
        device.updating = [failed](const CO_REQUEST& r) { return r.abs_index == kSpeed ? failed : CO_UPDATING_DONE; };
        Steps(d);
        EXPECT_EQ(d.State(), TodDownloader::ODDOWNLOADER_READY);
        EXPECT_EQ(device.Requests(kSpeed).size(), 22u);
        EXPECT_EQ(device.Requests(kMode).size(), 1u);
        EXPECT_EQ(d.Messages(), (Lines{"Ошибка. Не могу прочитать _ [2100,01]", "Попробуйте обновить словарь"}));
        EXPECT_EQ(d.Unread(), (std::vector<int32_t>{kSpeed}));
        EXPECT_EQ(fresh.ElementAt(kSpeed)->value, 0);
        EXPECT_TRUE(fresh.ElementAt(kSpeed)->requestStatus == OD_REQUEST_ERROR);
        EXPECT_EQ(ends, 1);
    }
}

TEST_F(DownloaderTest, AnswerAfterTwentyOneFailuresStillCounts)
{
    int failures = 0;
    device.updating = [&](const CO_REQUEST& r) {
        return r.abs_index == kCode && failures++ < 21 ? CO_UPDATING_TIMEOUT : CO_UPDATING_DONE;
    };
    Steps(*down);
    EXPECT_EQ(device.Requests(kCode).size(), 22u);
    EXPECT_TRUE(down->Messages().empty());
    EXPECT_EQ(copy.ElementAt(kCode)->value, 70000);
    EXPECT_EQ(copy.ElementAt(kCode)->requestStatus, OD_VALUE_VALID);
}

TEST_F(DownloaderTest, DriverThatLostTheElementAbortsAtOnce)
{
    FakeOdDriver::refused = {kOffset};
    Steps(*down);
    EXPECT_EQ(down->State(), TodDownloader::ODDOWNLOADER_ERROR);
    EXPECT_EQ(down->Messages(), (Lines{"Ошибка. Что-то с работой драйвера CANOpen...", "Процесс загрузки прерван"}));
    EXPECT_EQ(device.Requests(kCode).size(), 0u);
    EXPECT_EQ(ends, 1);
    FakeOdDriver::refused.clear();
}

TEST_F(DownloaderTest, DeletedMidRunDeliversNothingAndPutsTurboBack)
{
    for (int n = 0; n < 4; ++n) down->TimerCalc();  // start, read, answer, next: one report
    ProcessPostedGuiWork();
    EXPECT_FALSE(turbo);
    EXPECT_EQ(progress, std::vector<int>{16});
    for (int n = 0; n < 3; ++n) down->TimerCalc();  // another report queued
    down.reset();
    ProcessPostedGuiWork();
    EXPECT_EQ(progress, std::vector<int>{16});
    EXPECT_EQ(ends, 0);
    EXPECT_TRUE(turbo);
}

// ---------------------------------------------------------------------------------------------
// Uploader

struct UploaderTest : TransferStepsTest {
    void SetUp() override
    {
        TransferStepsTest::SetUp();
        CopyNodeOd(CO_OD[kNode], image);
        image.ElementAt(kSpeed)->value = 1600;
        image.ElementAt(kOffset)->value = -7;  // as another writer keeps an I16: sign-extended
        image.ElementAt(kCode)->value = 80000;
        image.ElementAt(kMode)->value = 4;
        selection = CheckedVector(kCount, false);
    }
    std::unique_ptr<TodUploader> Make()
    {
        FakeOdDriver::requests.clear();
        return std::make_unique<TodUploader>(
            image, selection, kNode,
            [this](int success, int problem) {
                ++ends;
                endSuccess = success;
                endProblem = problem;
            },
            [this](int p) { progress.push_back(p); }, bootUps);
    }
    std::vector<uint8_t> Operations(int32_t abs) const
    {
        std::vector<uint8_t> ops;
        for (const CO_REQUEST& r : device.Requests(abs)) ops.push_back(r.operation);
        return ops;
    }
    TNodeRecord image;
    CheckedVector selection;
    int endSuccess = -1, endProblem = -1;
    DriveLife::BootCounter bootUps;  // empty: the driver's, which this one has not
};

constexpr uint8_t W = CO_OPERATION_WRITE, R = CO_OPERATION_READ;

TEST_F(UploaderTest, WritesSelectedValuesInOrderAndReadsThemBack)
{
    selection[kMode] = selection[kSpeed] = selection[kOffset] = true;
    selection[kHeader] = true;  // a header is never written
    auto up = Make();
    EXPECT_EQ(up->Count(), 3u);
    Steps(*up);
    EXPECT_EQ(up->State(), TodUploader::ODUPLOADER_READY);
    std::vector<std::pair<int32_t, uint8_t>> seq;
    for (const CO_REQUEST& r : FakeOdDriver::requests) seq.emplace_back(r.abs_index, r.operation);
    // Each value written and read back, then each read once more.
    EXPECT_EQ(seq, (std::vector<std::pair<int32_t, uint8_t>>{{kSpeed, W}, {kSpeed, R}, {kOffset, W}, {kOffset, R},
                                                             {kMode, W}, {kMode, R}, {kSpeed, R}, {kOffset, R},
                                                             {kMode, R}}));
    EXPECT_EQ(FakeOdDriver::elements[kOffset].value, 0xFFF9);  // -7 in 16 bits: the same value, no rewrite
    EXPECT_EQ(progress, (std::vector<int>{66, 100}));
    EXPECT_EQ(up->Messages(), Lines{"Завершено."});
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(endSuccess, 1);
    EXPECT_EQ(endProblem, 0);
    EXPECT_EQ(turboChanges, (std::vector<bool>{false, true}));
}

TEST_F(UploaderTest, EmptySelectionEndsAtOnce)
{
    auto up = Make();
    EXPECT_EQ(Steps(*up), 1);
    EXPECT_EQ(up->State(), TodUploader::ODUPLOADER_READY);
    EXPECT_EQ(up->Messages(), Lines{"Не найдены объекты для загрузки"});
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(endSuccess, 1);
    EXPECT_EQ(endProblem, 1);
    EXPECT_TRUE(FakeOdDriver::requests.empty());
}

TEST_F(UploaderTest, ReadBackThatKeepsDifferingIsRewrittenThreeTimesThenReported)
{
    // kSpeed keeps its value for ever; kCode takes the third write (two rewrites), kMode the fourth:
    // it still has its own three rewrites.
    selection[kSpeed] = selection[kCode] = selection[kMode] = true;
    int codeWrites = 0, modeWrites = 0;
    device.stores = [&](const CO_REQUEST& r) {
        switch (r.abs_index) {
        case kSpeed: return false;
        case kCode: return ++codeWrites >= 3;
        case kMode: return ++modeWrites >= 4;
        default: return true;
        }
    };
    auto up = Make();
    Steps(*up);
    EXPECT_EQ(up->State(), TodUploader::ODUPLOADER_READY);
    // The value given up is not read in the last pass; the others are.
    EXPECT_EQ(Operations(kSpeed), (std::vector<uint8_t>{W, R, W, R, W, R, W, R}));
    EXPECT_EQ(Operations(kCode), (std::vector<uint8_t>{W, R, W, R, W, R, R}));
    EXPECT_EQ(Operations(kMode), (std::vector<uint8_t>{W, R, W, R, W, R, W, R, R}));
    EXPECT_EQ(up->Messages(), (Lines{"Прочитанное значение _ [2100,01] отличается от записанного. Видимо, ПО "
                                     "устройства внутренне управляет этим элементом.",
                                     "Завершено."}));
    EXPECT_EQ(up->DifferingValues(), 1);
    EXPECT_EQ(endProblem, 1);
    EXPECT_EQ(FakeOdDriver::elements[kMode].value, 4);
}

TEST_F(UploaderTest, OneElementsTroubleIsSkippedLinkTroubleAborts)
{
    struct Case {
        const char* name;
        std::function<int32_t(const CO_REQUEST&)> updating;
        bool refuse;
        int32_t success;
        std::vector<uint8_t> speedOps;
        Lines messages;
    };
    std::vector<uint8_t> writes22(22, W);
    std::vector<uint8_t> writeReads22{W};
    for (int k = 0; k < 22; ++k) writeReads22.push_back(R);
    const Case cases[] = {
        {"write refused by the node",
         [](const CO_REQUEST& r) { return r.abs_index == kSpeed ? CO_UPDATING_ERROR : CO_UPDATING_DONE; },
         false, 1, {W},
         {"Не могу записать _ [2100,01]. Похоже, элемента нет.", "Завершено."}},
        {"write never answered",
         [](const CO_REQUEST& r) { return r.abs_index == kSpeed ? CO_UPDATING_TIMEOUT : CO_UPDATING_DONE; },
         false, 0, writes22,
         {"Ошибка. Выходит таймаут отправки сообщения _ [2100,01]", "Процесс загрузки прерван"}},
        {"read-back never answered",
         [](const CO_REQUEST& r) {
             return r.abs_index == kSpeed && r.operation == CO_OPERATION_READ ? CO_UPDATING_ERROR : CO_UPDATING_DONE;
         },
         false, 0, writeReads22, {"Ошибка. Не могу прочитать _ [2100,01]", "Процесс загрузки прерван"}},
        {"driver refuses", nullptr, true, 0, {}, {"Не могу отправить _ [2100,01]", "Процесс загрузки прерван"}},
    };
    selection[kSpeed] = selection[kMode] = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.updating = c.updating;
        device.refuseAll = c.refuse;
        ends = 0;
        turboChanges.clear();
        auto up = Make();
        Steps(*up);
        EXPECT_EQ(endSuccess, c.success);
        EXPECT_EQ(endProblem, 1);
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(Operations(kSpeed), c.speedOps);
        EXPECT_EQ(Operations(kMode).empty(), c.success == 0);
        EXPECT_EQ(up->Messages(), c.messages);
        EXPECT_EQ(turboChanges, (std::vector<bool>{false, true}));
    }
}

TEST_F(UploaderTest, ElementMissingInTheDeviceSendsNothing)
{
    TOdElement& e = *image.ElementAt(kCode);
    e.index = 0x2100;
    e.subindex = 9;  // the device has no 0x2100.09
    selection[kCode] = selection[kMode] = true;
    auto up = Make();
    Steps(*up);
    EXPECT_EQ(up->State(), TodUploader::ODUPLOADER_READY);
    EXPECT_EQ(Operations(kMode), (std::vector<uint8_t>{W, R, R}));
    EXPECT_EQ(FakeOdDriver::requests.size(), 3u);
    EXPECT_EQ(up->Messages(), (Lines{"Не могу отправить _ [2100,09] - не найдено в текущем устройстве", "Завершено."}));
    EXPECT_EQ(endProblem, 1);
}

TEST_F(UploaderTest, RunTakesItsDataAtStart)
{
    selection[kSpeed] = true;
    auto up = Make();
    // Whatever happens to the image, the selection and the node table afterwards.
    image.ElementAt(kSpeed)->value = 1;
    selection[kSpeed] = false;
    FreeNodeOd(CO_OD[kNode]);
    Steps(*up);
    EXPECT_EQ(up->State(), TodUploader::ODUPLOADER_READY);
    ASSERT_EQ(device.Requests(kSpeed, W).size(), 1u);
    EXPECT_EQ(device.Requests(kSpeed, W)[0].value, 1600u);
}

// A drive whose life changed during the run took back what it was given: a boot-up counted at any
// step ends the run at once with the reason; a value that no longer reads as written in the last
// pass (a restart whose boot-up never came) is named and ends the run too. Either way nothing is
// taken for written, and the journal is told.
TEST_F(UploaderTest, ADriveWhoseLifeChangedDuringTheRunEndsIt)
{
    const std::string restarted = "Устройство перезапустилось во время загрузки параметров: записанные значения потеряны";
    const std::string lost =
        "Устройство не сохранило записанные значения: возможно, оно перезапустилось во время загрузки параметров";
    struct Case {
        const char* what;
        bool bootUp;  // counted, once kMode's write has gone; else kSpeed back to its old value then
        std::vector<uint8_t> modeOps;
        Lines messages;
        std::vector<bool> confirmed;  // kSpeed, kMode
    };
    const Case cases[] = {
        {"boot-up counted", true, {W}, {restarted, "Процесс загрузки прерван"}, {false, false}},
        {"value changed, no boot-up", false, {W, R, R},
         {"Записанное значение _ [2100,01] изменилось в устройстве после записи", lost, "Процесс загрузки прерван"},
         {false, true}},
    };
    selection[kSpeed] = selection[kMode] = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ErrorsJournal().Clear();
        FakeOdDriver::elements[kSpeed].value = 1500;
        uint32_t count = 4;
        bootUps = [&count](uint8_t, uint32_t& n) {
            n = count;
            return true;
        };
        ends = 0;
        auto up = Make();
        for (int n = 0; n < 1000 && device.Requests(kMode, W).empty(); ++n) up->TimerCalc();
        ASSERT_EQ(device.Requests(kMode, W).size(), 1u);
        if (c.bootUp) ++count;
        else FakeOdDriver::elements[kSpeed].value = 1500;
        Steps(*up);
        EXPECT_EQ(up->State(), TodUploader::ODUPLOADER_ERROR);
        EXPECT_EQ(up->Restarted(), c.bootUp);
        EXPECT_EQ(Operations(kMode), c.modeOps);
        EXPECT_EQ(up->Messages(), c.messages);
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(endSuccess, 0);
        EXPECT_EQ(endProblem, 1);
        ASSERT_EQ(up->Items().size(), 2u);
        EXPECT_EQ((std::vector<bool>{up->Items()[0].confirmed, up->Items()[1].confirmed}), c.confirmed);
        EXPECT_EQ(JournalTexts(), Lines{c.bootUp ? restarted : lost});
    }
}

}  // namespace
