// The oscilloscope page's buffer tab in the running program on the simulated network: the SD-4's
// recorder fetched into the traces, the refusals of the tab, "Стоп", "авт.", F5, "Турбо" across the
// pages, and a recording the drive held handed over to the channels. The download is stepped by the
// test, one step per millisecond of bus time.
#include "ui_Unit1.h"  // before the fixture, which uses the form
#include "shell/windows/ProgramFixture.h"
#include "canopen/ValueTexts.h"
#include "common/ByteIO.h"
#include "common/Cp1251.h"
#include "common/GuiThread.h"
#include "panels/ProfileFile.h"
#include "panels/windows/ControlPanel.h"
#include "panels/windows/ControlPanelCheckBox.h"
#include "panels/ProfileStore.h"
#include "scope/ScopeTrigger.h"
#include "scope/windows/ScopePage.h"
#include "scope/windows/UnitOsSave.h"
#include "support/ScriptedDialogs.h"
#include "support/Sd4ScopeProfile.h"

#include "ui_UnitOsSave.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QTest>
#include <algorithm>
#include <sstream>

namespace {

constexpr int kNode = 3;
constexpr int kOtherNode = 5;
constexpr int kScopePage = 2;

struct BufferTab : ::testing::Test {
    void SetUp() override
    {
        ScopeTrigger.Reset();
        WriteProfile("scope.xml", true);
        WriteProfile("plain.xml", false);
        ASSERT_TRUE(program.Start());
        form = program.form;
        ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
        ASSERT_TRUE(program.LoadTab(0));
        ASSERT_EQ(CurrentNode.load(), kNode);
        Choose("scope.xml");
        ASSERT_EQ(CO_OD[kNode].scopeChannels, 8);
        ErrorsJournal().Clear();
        page = form->ScopePage;
        page->runDownloadTimer = false;
        scope = page->Scope();
        ASSERT_NE(scope, nullptr);
        ui().PageControlMainTabs->setCurrentIndex(kScopePage);
        program.Tick();
    }
    void TearDown() override { ScopeTrigger.Reset(); }

    // A profile of every device, with or without the recorder's objects.
    void WriteProfile(const std::string& name, bool recorder)
    {
        TProfileFull p;
        p.FileName = name;
        p.VendorToken = 0x5A3C9E01;
        if (recorder) NameSd4ScopeObjects(p);
        std::string error;
        fs::create_directories(program.dir / "settings/Profiles");
        ASSERT_EQ(WriteProfileFile(program.dir / ("settings/Profiles/" + name), p, true, &error), ProfileWriteResult::Saved)
            << error;
    }
    void Choose(const std::string& name)
    {
        QComboBox* combo = ui().ComboBoxDeviceProfiles;
        const int index = combo->findText(QString::fromStdString(name));
        ASSERT_GE(index, 0) << name;
        combo->setCurrentIndex(index);
        emit combo->activated(index);
        program.Tick();
        QApplication::processEvents();
        ProcessPostedGuiWork();
        UpdateScopeChannelCount(kNode);
    }

    Ui::TForm1& ui() { return *form->ui(); }
    int32_t Abs(int index, int sub, int node = kNode) { return FindOdElement(index, sub, CO_OD[node]); }
    TBufDownloader* D() const { return page->BufDownloader(); }
    int Status() const { return D() ? D()->Status() : -1; }
    void ShowBufferTab() { ui().PageControlOS->setCurrentIndex(1); }

    // Steps the download with the bus for up to `maxMs`, the main tick every 250 ms, until `until`.
    bool RunUntil(const std::function<bool()>& until, int maxMs = 120000)
    {
        for (int t = 0; t < maxMs; ++t) {
            if (until()) return true;
            if (D()) D()->Downloader();
            SimDriver::Advance(1);
            if (t % 250 == 249) {
                form->TimerMainTimer();
                QApplication::processEvents();
                ProcessPostedGuiWork();
            }
        }
        return until();
    }
    // The download to its end and the tick that takes it over.
    bool RunToEnd()
    {
        const bool ended = RunUntil([&] { return Status() != TBufDownloader::STATUS_LOADING; });
        form->TimerMainTimer();
        return ended;
    }
    std::vector<uint32_t> Dump(int channel)
    {
        std::istringstream in(SimDriver::Sim("node " + std::to_string(kNode) + " recorder dump " + std::to_string(channel)));
        std::vector<uint32_t> words;
        for (uint32_t w; in >> w;) words.push_back(w);
        return words;
    }
    std::vector<uint32_t> Raw(int slot) const
    {
        return std::vector<uint32_t>(scope->Slot(slot).rawSamples.begin(), scope->Slot(slot).rawSamples.end());
    }
    // The capture dumps written, in the order of their names.
    std::vector<fs::path> Dumps() const
    {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(scope->folder, ec))
            if (e.is_regular_file() && e.path().parent_path().filename() == "DataLogDump") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    // A write of the recorder's object 0x5150.sub made by another master, as a program left the drive.
    void WriteRecorder(uint8_t sub, uint32_t value)
    {
        CO_REQUEST r{};
        r.node = kNode;
        r.abs_index = Abs(0x5150, sub);
        r.operation = CO_OPERATION_WRITE;
        r.value = value;
        ASSERT_TRUE(dll_CO_SDO_request(&r));
        CO_OD_ELEM e{};
        SimDriver::RunUntil([&] { return dll_CO_get_OD_elem(kNode, r.abs_index, &e) && e.updating != CO_UPDATING_QUEUED &&
                                         e.updating != CO_UPDATING_RUNNING; }, 2000);
        ASSERT_EQ(e.updating, uint32_t(CO_UPDATING_DONE));
    }
    bool Journal(const std::string& text) const
    {
        for (const auto& row : ErrorsJournal().Rows())
            if (row.text.find(text) != std::string::npos) return true;
        return false;
    }

    ProgramOnSimNet program;
    ScopedDialogs dialogs;
    TForm1* form = nullptr;
    TScopePage* page = nullptr;
    Toscilloscope* scope = nullptr;
};

TEST_F(BufferTab, TheRecordingIsFetchedIntoTheTracesWithTurboHeldOff)
{
    // A check box on the main window's control panels goes into the dump.
    XMLNode::setParserOptions(XMLEncodingSingleByte, 0, 1, 1);
    LoadControlPanelComponents(ui().ControlPanelScrollBox->widget(),
                               XMLNode::parseFromString("<r><ControlPanel><CheckBox pos_x=\"3\" pos_y=\"3\" Name=\"Разрешение\" "
                                                        "Width=\"0\" Index=\"8193\" SubIndex=\"1\" BitNum=\"3\" Editable=\"1\" "
                                                        "FontSize=\"8\" FontBold=\"0\"/></ControlPanel></r>")
                                   .childAt(0),
                               std::make_shared<ControlPanelHandlers>());
    auto* box = ui().ControlPanelScrollBox->widget()->findChild<TControlPanelCheckBox*>();
    ASSERT_NE(box, nullptr);
    box->SetCheckedByRefresh(true);
    ui().CB_Turbo->setChecked(true);
    page->PutOnChannel(kNode, Abs(0x2002, 2), 0);  // U16, 380 all along
    page->PutOnChannel(kNode, Abs(0x2002, 1), 2);
    ShowBufferTab();
    EXPECT_EQ(scope->Kind(), 'B');
    ASSERT_NE(D(), nullptr);
    EXPECT_EQ(Status(), TBufDownloader::STATUS_LOADING);
    EXPECT_FALSE(ui().CB_Turbo->isChecked());
    EXPECT_FALSE(ui().CB_Turbo->isEnabled());
    form->TimerMainTimer();
    EXPECT_EQ(ui().ButtonUpdateOs->text(), "Стоп");

    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(D()->Completed());
    EXPECT_EQ(ui().lblScopeStatus->text(), "Свободен.");
    EXPECT_EQ(ui().ButtonUpdateOs->text(), "Обновить");
    EXPECT_EQ(Raw(0), Dump(0));
    EXPECT_EQ(Raw(2), Dump(2));
    const TOdElement* e = CO_OD[kNode].ElementAt(Abs(0x2002, 1));
    for (int k : {0, 100, 255})
        EXPECT_DOUBLE_EQ(scope->Slot(2).bufValues[size_t(k)],
                         RealValueOfWord(*e, scope->Slot(2).rawSamples[size_t(k)], ElementScaleFactor(*e)));
    EXPECT_EQ(scope->Slot(0).bufValues[17], 380.0);
    EXPECT_EQ(scope->sampleRate, 1000u);
    EXPECT_TRUE(ui().cbTimeUnits->isEnabled());
    // The complete capture is dumped with its raw points and the device's name.
    const std::vector<fs::path> dumps = Dumps();
    ASSERT_EQ(dumps.size(), 1u);
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(dumps[0], bytes));
    ASSERT_EQ(bytes.size(), 17u + 2 * 1189 + 137 + 130);
    EXPECT_EQ(bytes.substr(0, 4), "oc6B");
    EXPECT_EQ(uint8_t(bytes[16]), 2);
    std::vector<uint32_t> raw;
    for (size_t k = 0; k < 256; ++k) raw.push_back(LoadU32(bytes.data() + 17 + 155 + 4 * k));
    EXPECT_EQ(raw, Dump(0));
    EXPECT_EQ(Cp1251ToQString(bytes.substr(17 + 2 * 1189).c_str()), ui().LabelDeviceName->text());
    EXPECT_EQ(uint8_t(bytes[17 + 2 * 1189 + 129]), kNode);
    EXPECT_EQ(Cp1251ToUtf8(bytes.substr(17 + 2 * 1189 + 137).c_str()), "Разрешение");
    EXPECT_EQ(Cp1251ToUtf8(bytes.substr(17 + 2 * 1189 + 137 + 65).c_str()), "ВКЛ");
    // Nothing restarts without "авт.".
    RunUntil([] { return false; }, 600);
    EXPECT_EQ(Status(), TBufDownloader::STATUS_FREE);

    // Back on the continuous tab the download goes at the next tick and "Турбо" comes back.
    ui().PageControlOS->setCurrentIndex(0);
    EXPECT_EQ(scope->Kind(), 'A');
    EXPECT_TRUE(ui().CB_Turbo->isChecked());
    EXPECT_TRUE(ui().CB_Turbo->isEnabled());
    form->TimerMainTimer();
    EXPECT_EQ(D(), nullptr);
}

TEST_F(BufferTab, TurboIsKeptAcrossThePages)
{
    ui().CB_Turbo->setChecked(true);
    page->PutOnChannel(kNode, Abs(0x2002, 2), 0);
    ShowBufferTab();
    ASSERT_FALSE(ui().CB_Turbo->isChecked());
    // Another page gives it back; the oscilloscope page on its buffer tab takes it again, once.
    ui().PageControlMainTabs->setCurrentIndex(1);
    EXPECT_TRUE(ui().CB_Turbo->isChecked());
    EXPECT_TRUE(ui().CB_Turbo->isEnabled());
    ui().PageControlMainTabs->setCurrentIndex(kScopePage);
    EXPECT_FALSE(ui().CB_Turbo->isChecked());
    EXPECT_FALSE(ui().CB_Turbo->isEnabled());
    // Entering the buffer mode again (a hand-over does) keeps the state kept first.
    page->PageControlOSChange();
    ui().PageControlMainTabs->setCurrentIndex(0);
    EXPECT_TRUE(ui().CB_Turbo->isChecked());
}

TEST_F(BufferTab, TheTabRefusesWhatItCannotRecord)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* reported;  // nullptr: nothing
    };
    const Case cases[] = {
        {"no channel", [] {}, nullptr},
        {"two nodes",
         [&] {
             ASSERT_TRUE(program.LoadTab(1));
             page->PutOnChannel(kNode, Abs(0x2002, 2), 0);
             // Another element: the same one of two drives has one day file, which one channel records.
             page->PutOnChannel(kOtherNode, Abs(0x2002, 1, kOtherNode), 1);
             ASSERT_EQ(scope->Listed().size(), 2u);
         },
         "нельзя работать в этом режиме с разными устройствами"},
        {"a profile without the recorder",
         [&] {
             Choose("plain.xml");
             page->PutOnChannel(kNode, Abs(0x2002, 2), 0);
         },
         "в настройках не определены адреса, с которыми работает осциллограф"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int node : {kNode, kOtherNode}) MUF_CLEAR_MONITOR_REQUEST_LIST(node);
        ErrorsJournal().Clear();
        ui().CB_Turbo->setEnabled(true);
        ui().CB_Turbo->setChecked(true);
        c.arrange();
        ShowBufferTab();
        EXPECT_EQ(ui().PageControlOS->currentIndex(), 0);
        EXPECT_EQ(scope->Kind(), 'A');
        EXPECT_EQ(D(), nullptr);
        EXPECT_TRUE(ui().CB_Turbo->isChecked());
        EXPECT_TRUE(ui().CB_Turbo->isEnabled());
        if (c.reported) EXPECT_TRUE(Journal(c.reported));
        else EXPECT_EQ(ErrorsJournal().Rows().size(), 0u);
    }
}

TEST_F(BufferTab, TheTabWaitsForTheStopOfTheDownloadBefore)
{
    page->PutOnChannel(kNode, Abs(0x2002, 2), 0);
    ShowBufferTab();
    ASSERT_EQ(Status(), TBufDownloader::STATUS_LOADING);
    ui().PageControlOS->setCurrentIndex(0);
    EXPECT_TRUE(scope->stopPending);
    // Back before the next tick: the buffer mode is still busy.
    ShowBufferTab();
    ASSERT_EQ(dialogs->asked.size(), 1u);
    EXPECT_TRUE(dialogs->asked[0].text.contains("Режим работы с буфером занят"));
    EXPECT_EQ(ui().PageControlOS->currentIndex(), 0);
    EXPECT_EQ(scope->Kind(), 'A');
    EXPECT_TRUE(ui().CB_Turbo->isEnabled());
    // The tick ends the stop; then the tab enters the buffer mode with a new downloader.
    form->TimerMainTimer();
    EXPECT_FALSE(scope->stopPending);
    EXPECT_EQ(D(), nullptr);
    ShowBufferTab();
    EXPECT_EQ(scope->Kind(), 'B');
    EXPECT_EQ(Status(), TBufDownloader::STATUS_LOADING);
}

TEST_F(BufferTab, StopEndsWithoutTheCaptureAndAutoRestartFollowsOnlyACompleteOne)
{
    page->PutOnChannel(kNode, Abs(0x2002, 2), 0);
    ui().CheckBox1->setChecked(true);
    ShowBufferTab();
    ASSERT_TRUE(RunUntil([&] { return Status() != TBufDownloader::STATUS_LOADING; }));
    ASSERT_TRUE(D()->Completed());
    form->TimerMainTimer();
    // "авт.": the tick that took the capture started the next one.
    EXPECT_EQ(Status(), TBufDownloader::STATUS_LOADING);
    EXPECT_EQ(Dumps().size(), 1u);
    const auto before = Raw(0);

    // "Стоп" while it waits: it ends free, incomplete, the capture before stays and nothing restarts.
    ui().ButtonUpdateOs->click();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(Status(), TBufDownloader::STATUS_FREE);
    EXPECT_FALSE(D()->Completed());
    RunUntil([] { return false; }, 600);
    EXPECT_EQ(Status(), TBufDownloader::STATUS_FREE);
    EXPECT_EQ(Raw(0), before);
    EXPECT_EQ(Dumps().size(), 1u) << "a stopped download is not dumped";

    // F5 on the buffer tab: the press starts one download, the release finds it running.
    ui().CheckBox1->setChecked(false);
    QTest::keyPress(ui().sgScopeVars, Qt::Key_F5);
    EXPECT_EQ(Status(), TBufDownloader::STATUS_LOADING);
    QTest::keyRelease(ui().sgScopeVars, Qt::Key_F5);
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(D()->Completed());
    EXPECT_EQ(Dumps().size(), 2u);
    // On another page F5 does nothing.
    ui().PageControlMainTabs->setCurrentIndex(1);
    QTest::keyClick(ui().StringGridParam, Qt::Key_F5);
    EXPECT_EQ(Status(), TBufDownloader::STATUS_FREE);
}

// The Control words the drive was sent since the last asking.
std::vector<uint32_t> ControlsWritten()
{
    std::istringstream in(SimDriver::Sim("node " + std::to_string(kNode) + " recorder controls"));
    std::vector<uint32_t> words;
    for (std::string w; in >> w;) words.push_back(uint32_t(std::stoul(w, nullptr, 16)));
    return words;
}

TEST_F(BufferTab, TheDividerEditIsShownBeforeTheFirstCaptureAndStopsTheRecorderBeforeTheNext)
{
    page->PutOnChannel(kNode, Abs(0x2002, 2), 0);
    ui().EditDelimiter->setText("25");
    ShowBufferTab();
    // Nothing captured yet: no time, and the divider the edit shows.
    EXPECT_FALSE(scope->HasCapture());
    EXPECT_EQ(scope->divider, 25.0f);
    ui().EditDelimiter->setText("4");
    page->Edit_Exit(ui().EditDelimiter);
    EXPECT_EQ(scope->divider, 4.0f);
    ASSERT_TRUE(RunToEnd());
    ASSERT_TRUE(scope->HasCapture());

    // After a capture an edit waits for the next one, and the drive is stopped before it records
    // with the new divider.
    ControlsWritten();
    ui().EditDelimiter->setText("20");
    page->Edit_Exit(ui().EditDelimiter);
    EXPECT_EQ(scope->divider, 25.0f) << "the capture shown keeps its own";
    ui().ButtonUpdateOs->click();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(ControlsWritten(), (std::vector<uint32_t>{1 | 0x20 | 20 << 16, 1 | 0x10 | 20 << 16, 0x20 | 20 << 16}));
    EXPECT_EQ(scope->divider, 20.0f);
}

TEST_F(BufferTab, TheTimeUnitBoxChangesTheTimesShownAtOnce)
{
    page->PutOnChannel(kNode, Abs(0x2002, 2), 0);
    ShowBufferTab();
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(scope->sampleRate, 1000u);
    scope->SetCursorPoint(100, 50, 1);
    scope->SetCursorPoint(400, 50, 2);
    ASSERT_TRUE(scope->cursor1.active && scope->cursor2.active);
    ASSERT_EQ(ui().cbTimeUnits->currentIndex(), 0);
    EXPECT_TRUE(scope->CursorTimeText(1).ends_with(" Tдиск"));
    EXPECT_TRUE(scope->CursorDifferenceText().ends_with("Freq: ?"));

    ui().cbTimeUnits->setCurrentIndex(2);  // "мс", without another download
    EXPECT_EQ(scope->timeUnitItem, 2);
    EXPECT_TRUE(scope->CursorTimeText(1).ends_with(" мс")) << scope->CursorTimeText(1);
    EXPECT_TRUE(scope->CursorDifferenceText().ends_with(" Hz")) << scope->CursorDifferenceText();
    EXPECT_TRUE(scope->RedrawPending());
}

TEST_F(BufferTab, ADriveThatStopsAnsweringIsShownAtTheFirstTimeOut)
{
    page->PutOnChannel(kNode, Abs(0x2002, 2), 0);
    ShowBufferTab();
    ASSERT_TRUE(RunUntil([&] { return D()->State() == TBufDownloader::G_DWNLDR_READY_CHECK_ANS; }));
    form->TimerMainTimer();
    ASSERT_EQ(ui().lblScopeStatus->text(), "Запись осц-мы.");
    SimDriver::Sim("node " + std::to_string(kNode) + " silent on");
    // One exchange's time-out (every attempt of the driver), not the 33 the download tries.
    EXPECT_TRUE(RunUntil([&] { return ui().lblScopeStatus->text() == "Устройство не отвечает"; }, 20000));
    EXPECT_EQ(Status(), TBufDownloader::STATUS_LOADING);
    SimDriver::Sim("node " + std::to_string(kNode) + " silent off");
    EXPECT_TRUE(RunUntil([&] { return ui().lblScopeStatus->text() != "Устройство не отвечает"; }, 20000));
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(D()->Completed());
}

TEST_F(BufferTab, ATriggeredCaptureCarriesTheFiringTime)
{
    page->PutOnChannel(kNode, Abs(0x2002, 2), 0);
    ShowBufferTab();
    ScopeTrigger.firedAt = 46000.5;
    ASSERT_TRUE(RunToEnd());
    EXPECT_DOUBLE_EQ(scope->captureTime, 46000.5);
    EXPECT_EQ(ScopeTrigger.firedAt.load(), 0.0);
}

TEST_F(BufferTab, ARecordingOfOtherVariablesIsHandedToTheChannels)
{
    // A first capture of 0x2002.2 on channel 0, then the drive records 0x2002.1 and .3 by itself.
    page->PutOnChannel(kNode, Abs(0x2002, 2), 0);
    ShowBufferTab();
    ASSERT_TRUE(RunToEnd());
    WriteRecorder(3, 0x20020001);
    WriteRecorder(5, 0x20020003);
    WriteRecorder(2, 0x10 | 1u << 0 | 1u << 2 | 1u << 16);
    SimDriver::Advance(1000);
    // What the drive holds before the user answers: a new recording would differ from it.
    const std::vector<uint32_t> held0 = Dump(0), held2 = Dump(2);
    ASSERT_EQ(held0.size(), 256u);
    ControlsWritten();

    dialogs->Answer(MsgResult::Yes);
    ui().ButtonUpdateOs->click();
    ASSERT_TRUE(RunUntil([&] { return page->ScopeHandOver.State.load() == 0 && Status() == TBufDownloader::STATUS_LOADING &&
                                      scope->Slot(2).inUse; }));
    ASSERT_EQ(dialogs->asked.size(), 1u);
    EXPECT_TRUE(dialogs->asked[0].text.contains("отличается от ожидаемого"));
    EXPECT_EQ(scope->Slot(0).id.absIndex, Abs(0x2002, 1));
    EXPECT_EQ(scope->Slot(2).id.absIndex, Abs(0x2002, 3));
    EXPECT_EQ(scope->Listed(), (std::vector<int>{0, 2}));
    EXPECT_EQ(ui().PageControlOS->currentIndex(), 1);
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(D()->Completed());
    EXPECT_EQ(dialogs->asked.size(), 1u);
    EXPECT_EQ(Raw(0), held0);
    EXPECT_EQ(Raw(2), held2);
    // The drive was told nothing but the stop after the fetch: no start, no stop before it.
    const std::vector<uint32_t> written = ControlsWritten();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0] & 0x30, 0x20u);
}

// A recording the drive held at divider 60, taken over while the edit says 10: drawn, measured and
// dumped at 60, and the edit shows 60 without starting another recording.
TEST_F(BufferTab, AHandedOverRecordingKeepsTheDriveDivider)
{
    page->PutOnChannel(kNode, Abs(0x2002, 2), 0);
    ui().EditDelimiter->setText("10");
    ShowBufferTab();
    ASSERT_TRUE(RunToEnd());
    const size_t dumpsBefore = Dumps().size();
    WriteRecorder(3, 0x20020001);
    WriteRecorder(2, 0x10 | 1u << 0 | 60u << 16);
    SimDriver::Advance(256 * 60 + 500);
    ControlsWritten();

    dialogs->Answer(MsgResult::Yes);
    ui().ButtonUpdateOs->click();
    ASSERT_TRUE(RunUntil([&] { return page->ScopeHandOver.State.load() == 0 && Status() == TBufDownloader::STATUS_LOADING &&
                                      scope->Slot(0).id.absIndex == Abs(0x2002, 1); }));
    ASSERT_TRUE(RunToEnd());
    ASSERT_TRUE(D()->Completed());
    EXPECT_EQ(scope->divider, 60.0f);
    EXPECT_EQ(scope->viewEnd, 60 * 256);
    EXPECT_EQ(ui().EditDelimiter->text(), "60");
    EXPECT_FALSE(page->EditBoxChangedTimer->isActive());
    const std::vector<fs::path> dumps = Dumps();
    ASSERT_EQ(dumps.size(), dumpsBefore + 1);
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(dumps.back(), bytes));
    ByteReader in(bytes);
    in.Seek(4);
    EXPECT_EQ(in.F32(), 60.0f);
    // Only the stop after the fetch went out; the next recording is made with the divider shown.
    EXPECT_EQ(ControlsWritten().size(), 1u);
    RunUntil([] { return false; }, 1500);
    EXPECT_EQ(Status(), TBufDownloader::STATUS_FREE);
    ui().ButtonUpdateOs->click();
    ASSERT_TRUE(RunToEnd());
    const std::vector<uint32_t> written = ControlsWritten();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.front() >> 16, 60u);
}

// A channel given another element after a capture shows nothing of the capture before under the new
// name until the next download brings the new element's points.
TEST_F(BufferTab, AChangedChannelDropsTheCaptureOfTheElementBefore)
{
    page->PutOnChannel(kNode, Abs(0x2002, 2), 0);
    page->PutOnChannel(kNode, Abs(0x2002, 1), 1);
    ShowBufferTab();
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(scope->Slot(0).bufValues[17], 380.0);
    ASSERT_TRUE(scope->captureComplete);
    const auto kept = scope->Slot(1).bufValues;
    page->PutOnChannel(kNode, Abs(0x2002, 3), 0);
    form->TimerMainTimer();
    ASSERT_EQ(scope->Slot(0).id.absIndex, Abs(0x2002, 3));
    EXPECT_FALSE(scope->captureComplete) << "the new channel's points are still to come";
    for (int k = 0; k < kScopePoints; ++k) {
        ASSERT_EQ(scope->Slot(0).bufValues[size_t(k)], 0.0) << k;
        ASSERT_EQ(scope->Slot(0).rawSamples[size_t(k)], 0u) << k;
    }
    EXPECT_EQ(scope->Slot(1).bufValues, kept);
}

// A download that fails because the drive restarted (while it recorded, or while its recording was
// fetched) or stopped answering: the status says "Ошибка." (what a group run waits for) with the
// reason as its hint, the journal says why once, no capture is dumped and nothing more is sent; the
// continuous tab then shows no buffer status.
TEST_F(BufferTab, AFailedDownloadIsSaidAndNeitherDumpedNorShownAsFree)
{
    struct Case {
        const char* what;
        std::function<bool()> when;  // the fault once this holds
        const char* fault;
        const char* cure;            // after the download ended
        const char* hint;
        const char* journal;         // a part of the one journal line
    };
    const Case cases[] = {
        {"a restart while recording", [&] { return D()->State() == TBufDownloader::G_DWNLDR_READY_CHECK_ANS; },
         "reboot", nullptr, "Устройство перезапущено", "устройство перезапущено во время записи"},
        {"a restart during the fetch", [&] { return D()->LoadBegan(); }, "reboot", nullptr, "Устройство перезапущено",
         "данные в устройстве потеряны"},
        {"a drive silent for good", [&] { return D()->State() == TBufDownloader::G_DWNLDR_READY_CHECK_ANS; },
         "silent on", "silent off", "Устройство не отвечает", "устройство не отвечает"},
    };
    page->PutOnChannel(kNode, Abs(0x2002, 2), 0);
    ui().EditDelimiter->setText("100");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShowBufferTab();
        ASSERT_TRUE(RunUntil([&] { return D() && Status() == TBufDownloader::STATUS_LOADING; }, 2000));
        ASSERT_TRUE(RunUntil(c.when));
        ErrorsJournal().Clear();
        const size_t dumps = Dumps().size();
        ControlsWritten();
        SimDriver::Sim("node " + std::to_string(kNode) + " " + c.fault);
        // Ten milliseconds a step: a silent drive is given up after minutes.
        for (int t = 0; t < 40000 && Status() == TBufDownloader::STATUS_LOADING; ++t) {
            D()->Downloader();
            SimDriver::Advance(10);
            if (t % 25 == 24) form->TimerMainTimer();
        }
        ASSERT_EQ(Status(), TBufDownloader::STATUS_FAILED);
        form->TimerMainTimer();
        QApplication::processEvents();
        ProcessPostedGuiWork();
        EXPECT_EQ(Status(), TBufDownloader::STATUS_FAILED) << D()->State();
        EXPECT_EQ(ui().lblScopeStatus->text().toStdString(), "Ошибка.");
        EXPECT_TRUE(ui().lblScopeStatus->toolTip().contains(c.hint)) << ui().lblScopeStatus->toolTip().toStdString();
        EXPECT_EQ(ui().ButtonUpdateOs->text().toStdString(), "Обновить");
        // Once, whatever else the program says about the drive.
        std::vector<std::string> said;
        for (const auto& row : ErrorsJournal().Rows())
            if (row.text.find("Ошибка осциллографа") != std::string::npos) said.push_back(row.text);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find(c.journal), std::string::npos) << said[0];
        EXPECT_EQ(Dumps().size(), dumps) << "a capture the drive did not record";
        EXPECT_TRUE(ControlsWritten().empty());
        RunUntil([] { return false; }, 3000);
        EXPECT_TRUE(ControlsWritten().empty());
        if (c.cure) SimDriver::Sim("node " + std::to_string(kNode) + " " + c.cure);

        ui().PageControlOS->setCurrentIndex(0);
        form->TimerMainTimer();
        EXPECT_EQ(ui().lblScopeStatus->text(), "");
        EXPECT_EQ(ui().lblScopeStatus->toolTip(), "");
        RunUntil([] { return false; }, 1000);
        form->TimerMainTimer();
    }
}

// The traces of the buffer tab leave the page as a picture, a table, a clipboard image or a dump only
// while they show a download that completed: not before the first one, not while the points of the
// next one are coming, and not after one that failed (even before its points came) or was stopped in
// its fetch, until another completes. What a failed fetch brought stays on the traces.
TEST_F(BufferTab, OnlyACompletedDownloadLeavesThePage)
{
    const QString refusal = "Последняя загрузка осциллограммы не завершена";
    const fs::path picture = program.dir / "capture.png", table = program.dir / "capture.csv";
    auto exportsRefused = [&](const char* when) {
        SCOPED_TRACE(when);
        dialogs->asked.clear();
        const size_t dumps = Dumps().size();
        QApplication::clipboard()->clear();
        EXPECT_FALSE(page->Export('P', QString::fromStdString(picture.string())));
        EXPECT_FALSE(page->Export('S', QString::fromStdString(table.string())));
        page->CopyToClipboard(true);
        EXPECT_TRUE(page->SaveOscBDump().empty());
        // The export window says so before it asks for a file.
        FormOsSave->show();
        FormOsSave->ui()->Button1->click();
        FormOsSave->reject();
        EXPECT_EQ(dialogs->Messages().join(" | ").toStdString(), QStringList(4, refusal).join(" | ").toStdString());
        EXPECT_EQ(dialogs->asked.size(), 4u) << "no file was asked for";
        EXPECT_FALSE(fs::exists(picture));
        EXPECT_FALSE(fs::exists(table));
        EXPECT_TRUE(QApplication::clipboard()->image().isNull());
        EXPECT_EQ(Dumps().size(), dumps);
    };
    auto exportsTaken = [&](const char* when) {
        SCOPED_TRACE(when);
        dialogs->asked.clear();
        EXPECT_TRUE(page->Export('P', QString::fromStdString(picture.string())));
        EXPECT_TRUE(page->Export('S', QString::fromStdString(table.string())));
        page->CopyToClipboard(true);
        EXPECT_TRUE(dialogs->asked.empty());
        EXPECT_TRUE(fs::exists(picture));
        EXPECT_TRUE(fs::exists(table));
        EXPECT_FALSE(QApplication::clipboard()->image().isNull());
        fs::remove(picture);
        fs::remove(table);
    };
    // A fetch well under way: its first points are on the traces.
    auto fetchUnderWay = [&] {
        const bool underWay = RunUntil([&] { return D()->LoadBegan() && D()->Samples()[0][40] != 0; });
        form->TimerMainTimer();
        return underWay;
    };
    // The drive back after a restart, and the next download started.
    auto restartDownload = [&] {
        RunUntil([] { return false; }, 3000);
        ui().ButtonUpdateOs->click();
        ASSERT_EQ(Status(), TBufDownloader::STATUS_LOADING);
    };

    page->PutOnChannel(kNode, Abs(0x2002, 2), 0);
    ShowBufferTab();
    exportsRefused("before the first capture");
    ASSERT_TRUE(fetchUnderWay());
    exportsRefused("while the points come");
    ASSERT_TRUE(RunToEnd());
    ASSERT_TRUE(D()->Completed());
    exportsTaken("a completed download");

    // The next download: until its points come the completed capture is shown and leaves the page.
    ui().ButtonUpdateOs->click();
    ASSERT_TRUE(RunUntil([&] { return D()->State() == TBufDownloader::G_DWNLDR_READY_CHECK_ANS; }));
    form->TimerMainTimer();
    exportsTaken("the next download recording");
    ASSERT_TRUE(fetchUnderWay());
    const std::vector<uint32_t> held = Dump(0);
    ASSERT_EQ(held.size(), 256u);
    SimDriver::Sim("node " + std::to_string(kNode) + " reboot");
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(Status(), TBufDownloader::STATUS_FAILED);
    const std::vector<uint32_t> kept = Raw(0);
    for (int k = 0; k <= 40; ++k) EXPECT_EQ(kept[size_t(k)], held[size_t(k)]) << "point " << k << " was fetched";
    exportsRefused("a download failed in its fetch");
    EXPECT_EQ(Raw(0), kept);

    // A download that fails before any point came leaves the capture before on the traces, and the
    // failure still stands until a download completes.
    restartDownload();
    ASSERT_TRUE(RunToEnd());
    ASSERT_TRUE(D()->Completed());
    exportsTaken("a completed download after the failure");
    ui().ButtonUpdateOs->click();
    ASSERT_TRUE(RunUntil([&] { return D()->State() == TBufDownloader::G_DWNLDR_READY_CHECK_ANS; }));
    SimDriver::Sim("node " + std::to_string(kNode) + " reboot");
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(Status(), TBufDownloader::STATUS_FAILED);
    exportsRefused("a download failed while the drive recorded");

    // "Стоп" in the middle of a fetch leaves a part of a capture.
    restartDownload();
    ASSERT_TRUE(RunToEnd());
    ASSERT_TRUE(D()->Completed());
    ui().ButtonUpdateOs->click();
    ASSERT_TRUE(fetchUnderWay());
    ui().ButtonUpdateOs->click();
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(Status(), TBufDownloader::STATUS_FREE);
    ASSERT_FALSE(D()->Completed());
    exportsRefused("a download stopped in its fetch");
}

// A status longer than the room kept for it is cut and shown whole as the tooltip; the buttons of the
// strip stay where they are whatever the status says.
TEST_F(BufferTab, TheStatusKeepsItsWidthAndTheButtonsTheirPlace)
{
    page->PutOnChannel(kNode, Abs(0x2002, 2), 0);
    form->show();
    ShowBufferTab();
    QApplication::processEvents();
    form->TimerMainTimer();
    QApplication::processEvents();
    const QPoint before = ui().ButtonUpdateOs->mapTo(form, QPoint(0, 0));
    ASSERT_TRUE(RunToEnd());
    QApplication::processEvents();
    EXPECT_EQ(ui().ButtonUpdateOs->mapTo(form, QPoint(0, 0)), before);
    EXPECT_EQ(ui().lblScopeStatus->text(), "Свободен.");
    EXPECT_EQ(ui().lblScopeStatus->toolTip(), "");

    const QString longText = QString("Загрузка... ").repeated(8);
    page->ShowStatusText(longText, QString());
    QApplication::processEvents();
    EXPECT_NE(ui().lblScopeStatus->text(), longText);
    EXPECT_EQ(ui().lblScopeStatus->toolTip(), longText);
    EXPECT_EQ(ui().ButtonUpdateOs->mapTo(form, QPoint(0, 0)), before);
}

}  // namespace
