// The test modes window on drive 3's simulated test objects: binding at show, the close that takes
// the drive out of its test first, the output operations, the values shown, the reset question, the
// access level falling and the end of the program.
#include "canopen/AccessLevels.h"
#include "canopen/DeviceList.h"
#include "canopen/NodeOd.h"
#include "common/OperationLink.h"
#include "panels/ProfileStore.h"
#include "service/windows/PieWidget.h"
#include "service/windows/UnitTestMode.h"
#include "support/Guards.h"
#include "support/ScriptedDialogs.h"
#include "support/SimDriver.h"
#include "ui_UnitTestMode.h"

#include <QApplication>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

constexpr int kNode = 3;
const char* const kNoObjects = "В настройках не определены адреса, с которыми должен работать модуль тестирования.";

// Each test gets a new window on simulated drives 3 and 9. SetUp replaces program-wide state
// (current node, access level, profile store, turbo hooks) and TearDown puts it back or clears it,
// so tests do not affect one another. Time moves by hand: Run calls the window's tick and then
// advances the simulated bus.
class TestModeWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SimDriver::Advance(1500);
        for (uint8_t node : {3, 9}) {
            ASSERT_TRUE(SimDriver::LoadFromNode(node));
            BuildNodeOd(node);
        }
        // Exchange stores the new node and returns the old one in one step, ready for TearDown.
        previousNode_ = CurrentNode.exchange(kNode);
        previousLevel_ = CurrentAccess.Level;
        CurrentAccess.Level = ACCESS_ADJUSTER;
        previousStore_ = SetProfileStore(&store_);
        TProfileFull& p = store_.ActiveProfile;
        p.FileName = "drive.xml";
        // The three test objects share one index and differ by subindex. The tests below read
        // subindex 1 as the test mode and subindex 2 as the mode's value: the inverter number or
        // the output mask.
        p.LE_Tests1Index = p.LE_Tests2Index = p.LE_Tests3Index = 0x2540;
        p.LE_Tests1Subindex = 1;
        p.LE_Tests2Subindex = 2;
        p.LE_Tests3Subindex = 3;
        // Both hooks work on the fixture's own flag in place of a real switch. They capture this,
        // so TearDown has to clear them before the fixture goes.
        TurboCheckedHook = [this] { return turbo; };
        SetTurboCheckedHook = [this](bool on) { turbo = on; };
        window = std::make_unique<TFormTestMode>();
    }
    void TearDown() override
    {
        // The window goes first, while the hooks, the store and the node dictionaries are still in
        // place.
        window.reset();
        TurboCheckedHook = nullptr;
        SetTurboCheckedHook = nullptr;
        SetProfileStore(previousStore_);
        CurrentAccess.Level = previousLevel_;
        CurrentNode = previousNode_;
        for (int node : {3, 9}) FreeNodeOd(CO_OD[node]);
    }

    Ui::TFormTestMode& U() { return *window->ui(); }
    // Asks the simulator itself instead of reading what the window shows, so a check proves that
    // the value reached the drive. The answer must be a decimal number, since stoul throws on
    // other text.
    static uint32_t Device(uint8_t sub)
    {
        return static_cast<uint32_t>(std::stoul(SimDriver::Sim("node 3 get 0x2540 " + std::to_string(sub))));
    }
    QToolButton* Out(int i) { return window->findChild<QToolButton*>("ToolButtonOut" + QString::number(i)); }
    QToolButton* In(int i) { return window->findChild<QToolButton*>("ToolButtonIn" + QString::number(i)); }
    // The outputs showing an image, as a mask.
    uint16_t Showing(int image)
    {
        // Bit i stands for output i: outputs 0 and 3 showing the image give 0x0009.
        uint16_t mask = 0;
        for (int i = 0; i < 16; ++i)
            if (TFormTestMode::Image(Out(i)) == image) mask |= 1u << i;
        return mask;
    }

    void Open()
    {
        window->show();
        QApplication::processEvents();  // the "Турбо" switch is queued
    }
    // The window's tick every 10 ms of bus time until the condition holds (bounded).
    template <class F>
    bool Run(F condition, int maxTicks = 20000)
    {
        // The condition is tested before a tick, so one that already holds costs no bus time. A
        // stopped timer ends the wait, because a real window would get no more ticks either. The
        // default bound is 20000 ticks of 10 ms, that is 200 s of bus time.
        for (int i = 0; i < maxTicks; ++i) {
            if (condition()) return true;
            if (!window->Timer1->isActive()) return condition();
            window->Timer1Timer();
            SimDriver::Advance(10);
        }
        return condition();
    }
    // Ticks until the machine has come to state 9 `passes` more times.
    bool Passes(int passes)
    {
        // Counts arrivals in state 9, not the ticks spent there. Starting from the present state
        // means that a machine already resting in 9 has to leave and come back: the states 9, 9,
        // 0, 9 count as one pass.
        int seen = 0;
        int last = window->Machine().State();
        return Run([&] {
            const int now = window->Machine().State();
            if (now == TestStep::kIdleState && last != now) ++seen;
            last = now;
            return seen >= passes;
        });
    }
    // Selects a page and runs until its test has passed state 9 twice.
    void OnPage(int page)
    {
        // A failed assertion below leaves this helper but not the calling test, which goes on to
        // its next line.
        U().PageControlTests->setCurrentIndex(page);
        // Page 0 comes to rest in state 9 after its initialisation.
        ASSERT_TRUE(Passes(page == kPageNoTest ? 1 : 3));
    }

    SimDriver drv;
    ScopedDialogs dialogs;
    bool turbo = true;
    std::unique_ptr<TFormTestMode> window;

private:
    int previousNode_ = 0;
    uint8_t previousLevel_ = 0;
    TProfileStore store_;
    TProfileStore* previousStore_ = nullptr;
};

}  // namespace

TEST_F(TestModeWindowTest, WithoutTheThreeObjectsTheWindowSaysSoAndSendsNothing)
{
    struct Case {
        const char* name;
        int node;
        bool profile;
    };
    // The window made by SetUp serves both cases, so this also shows that it can be opened again
    // after a refusal.
    for (const Case& c : {Case{"no active profile", 3, false}, Case{"a drive without test objects", 9, true}}) {
        SCOPED_TRACE(c.name);
        dialogs->asked.clear();
        CurrentNode = c.node;
        // Just the file name is cleared and the three addresses stay set, so an empty name alone
        // has to count as having no profile.
        if (!c.profile) ProfileStore()->ActiveProfile.FileName.clear();
        Open();
        EXPECT_EQ(dialogs->Messages(), QStringList{kNoObjects});
        EXPECT_FALSE(window->Timer1->isActive());
        EXPECT_TRUE(turbo) << "nothing runs, nothing switched";
        window->close();
        EXPECT_FALSE(window->isVisible()) << "no test: closes at once";
        // Put back for the next case, which needs a profile so that the drive is the sole reason
        // for the refusal.
        ProfileStore()->ActiveProfile.FileName = "drive.xml";
    }
}

TEST_F(TestModeWindowTest, OpensWithoutATestAndWithTurboOffUntilClosed)
{
    // The page stored from the layout is the position sensor's: opening must not start it.
    U().PageControlTests->setCurrentIndex(kPagePosition);
    Open();
    EXPECT_TRUE(dialogs->asked.empty());
    EXPECT_EQ(U().PageControlTests->currentIndex(), kPageNoTest);
    EXPECT_TRUE(window->Timer1->isActive());
    EXPECT_FALSE(turbo);
    EXPECT_EQ(U().StringGridMDVV->item(0, 0)->text(), "00");
    EXPECT_EQ(U().StringGridMDVV->item(0, 15)->text(), "15");
    // The second grid carries on the numbering of the first: its column 0 is channel 8 and its
    // column 7 is channel 15.
    EXPECT_EQ(U().StringGridADC2->item(0, 0)->text(), "8");
    ASSERT_TRUE(Passes(1));
    // Passes returns as soon as state 9 is reached. This further tick runs with the machine
    // already there, before the label is read.
    window->Timer1Timer();
    EXPECT_EQ(Device(1), 0u);
    EXPECT_EQ(U().LabelState->text(), "Выбор режима");

    window->close();
    // Even without a test running the window may stay a few ticks after close(), here at most 100,
    // or one second of bus time.
    ASSERT_TRUE(Run([&] { return !window->isVisible(); }, 100));
    QApplication::processEvents();
    EXPECT_TRUE(turbo) << "put back as it was";
}

TEST_F(TestModeWindowTest, ACloseOnTheInverterPageSwitchesTheKeysOffBeforeTheWindowGoes)
{
    Open();
    OnPage(kPageInverter);
    // The inverter number is set with the page already open, but before the start button is
    // pressed.
    U().CSpinEditInNum->setValue(5);
    U().BitBtnInStart->click();
    EXPECT_FALSE(U().BitBtnInStart->isEnabled());
    EXPECT_TRUE(U().BitBtnInStop->isEnabled());
    ASSERT_TRUE(Passes(2));
    ASSERT_EQ(Device(1), 1u);
    ASSERT_EQ(Device(2), 5u);
    ASSERT_EQ(window->Machine().State(), TestStep::kIdleState);

    // The close comes in state 9: refused, page 0 chosen, the drive initialised, then closed.
    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(U().PageControlTests->currentIndex(), kPageNoTest);
    // A value that the check below rejects, so the test fails if the window vanishes before a
    // single reading was taken.
    uint32_t modeWhenClosed = 99;
    // The mode is read before each tick for as long as the window is visible. The last value kept
    // is therefore the one the drive held just before the tick that hid the window, which proves
    // the order: first mode 0, then the close.
    ASSERT_TRUE(Run([&] {
        if (!window->isVisible()) return true;
        modeWhenClosed = Device(1);
        return false;
    }));
    EXPECT_EQ(modeWhenClosed, 0u);
    EXPECT_EQ(Device(2), 0u);
    EXPECT_FALSE(window->Timer1->isActive());
    EXPECT_TRUE(dialogs->asked.empty());
}

TEST_F(TestModeWindowTest, AFailedMachineClosesAtOnceWithItsWarning)
{
    Open();
    OnPage(kPagePosition);
    SimDriver::Sim("requests refuse 100");
    // The bound is 200 ticks, or two seconds of bus time, within which the refused requests have
    // to bring the machine to its error state.
    ASSERT_TRUE(Run([&] { return window->Machine().State() == TestStep::kErrorState; }, 200));
    window->Timer1Timer();
    EXPECT_EQ(U().LabelState->text(), "Ошибка");
    // No tick follows this call. With the machine in its error state the window does not wait for
    // the drive to leave the test, as it does on the inverter page, and warns instead.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(dialogs->Messages(), QStringList{"В процессе работы модуля тестирования произошла ошибка, режим "
                                               "тестирования может остаться включенным"});
    // The refusal belongs to the simulator and not to the window, so it has to be switched off by
    // hand.
    SimDriver::Sim("requests refuse 0");
}

TEST_F(TestModeWindowTest, OutputOperationsWriteTheirMaskAndOnlyChangedOutputsWait)
{
    Open();
    OnPage(kPageIoModule);
    struct Case {
        const char* name;
        std::vector<int> start;  // outputs clicked on first
        // The operations are called directly as member functions, so one loop can serve them all.
        void (TFormTestMode::*operation)();
        uint16_t written;
    };
    // The starts are chosen to show the edges. Rotating left moves an output to the next lower
    // number, so 0 wraps round to 15 (0x0001 gives 0x8000); rotating right does the reverse.
    // "Every other one" starts with outputs 0 and 1 on, so that one of them stays and the other
    // goes off.
    const Case cases[] = {
        {"every other one", {0, 1}, &TFormTestMode::BitBtnPerOneClick, 0x5555},
        {"rotate left", {0}, &TFormTestMode::BitBtnToLeftClick, 0x8000},
        {"rotate right", {15}, &TFormTestMode::BitBtnToRightClick, 0x0001},
        {"all on", {3}, &TFormTestMode::BitBtnAllOnClick, 0xFFFF},
        {"all off", {3, 9}, &TFormTestMode::BitBtnAllOffClick, 0x0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (window.get()->*&TFormTestMode::BitBtnAllOffClick)();
        // Both parts are needed: the drive must hold zero and no output may still be waiting, or
        // the next clicks would fall on outputs that ignore them.
        ASSERT_TRUE(Run([&] { return Device(2) == 0 && Showing(TFormTestMode::kImagePending) == 0; }));
        uint16_t start = 0;
        for (int i : c.start) {
            Out(i)->click();
            start |= 1u << i;
        }
        // No tick has run since the clicks, so the clicked outputs must still be waiting.
        EXPECT_EQ(Showing(TFormTestMode::kImagePending), start);
        ASSERT_TRUE(Run([&] { return Showing(TFormTestMode::kImagePending) == 0; }));
        ASSERT_EQ(Device(2), start);
        EXPECT_EQ(Showing(TFormTestMode::kImageOn), start);

        (window.get()->*c.operation)();
        // The exclusive or leaves the outputs that differ. For "every other one" the start is
        // 0x0003, and 0x0003 ^ 0x5555 = 0x5556: output 0 was on already and does not wait, while
        // output 1 waits to go off.
        EXPECT_EQ(Showing(TFormTestMode::kImagePending), static_cast<uint16_t>(start ^ c.written))
            << "only the changed outputs wait";
        ASSERT_TRUE(Run([&] { return Showing(TFormTestMode::kImagePending) == 0; }));
        EXPECT_EQ(Device(2), c.written);
        EXPECT_EQ(Showing(TFormTestMode::kImageOn), c.written);
        // The complement is computed as an int with its upper bits set; the cast brings it back to
        // the sixteen outputs.
        EXPECT_EQ(Showing(TFormTestMode::kImageOff), static_cast<uint16_t>(~c.written));
    }

    // A second click while the first waits is ignored; so is a rotation.
    (window.get()->*&TFormTestMode::BitBtnAllOffClick)();
    ASSERT_TRUE(Run([&] { return Showing(TFormTestMode::kImagePending) == 0; }));
    Out(3)->click();
    Out(3)->click();
    window->BitBtnToLeftClick();
    // Output 3 alone is bit 3, 0x0008. Had the second click counted, the mask would be 0; had the
    // rotation counted, it would be 0x0004.
    EXPECT_EQ(window->OutputMask(), 0x0008);
    ASSERT_TRUE(Run([&] { return Showing(TFormTestMode::kImagePending) == 0; }));
    EXPECT_EQ(Device(2), 0x0008u);
    EXPECT_EQ(TFormTestMode::Image(Out(3)), TFormTestMode::kImageOn);

    // The inputs mirror the outputs on this drive; an input click changes nothing.
    ASSERT_TRUE(Passes(2));
    // The inputs are read back from the drive, hence the two further passes before looking at
    // them.
    EXPECT_EQ(TFormTestMode::Image(In(3)), TFormTestMode::kImageOn);
    EXPECT_EQ(TFormTestMode::Image(In(4)), TFormTestMode::kImageOff);
    In(4)->click();
    EXPECT_EQ(TFormTestMode::Image(In(4)), TFormTestMode::kImageOff);

    // Away and back: the initialisation switched the outputs off, so the mask goes to the drive again.
    OnPage(kPageNoTest);
    // The drive's mask is zero here while the window still remembers output 3, so the value found
    // after the return can come from the window alone.
    ASSERT_EQ(Device(2), 0u);
    OnPage(kPageIoModule);
    EXPECT_EQ(Device(2), 0x0008u);
    EXPECT_EQ(TFormTestMode::Image(Out(3)), TFormTestMode::kImageOn);

    // A picture of the "МДВВ" page, beside the program's other windows.
    const std::filesystem::path pictures = std::filesystem::path(MOVARA_BIN_DIR).parent_path() / "screenshots";
    // The image writer does not create directories; an existing one is left as it is.
    std::filesystem::create_directories(pictures);
    QApplication::processEvents();
    window->grab().save(QString::fromStdString((pictures / "test_mode_window.png").string()));
}

TEST_F(TestModeWindowTest, AdcValuesGoToTheirChannelsCells)
{
    // The scaled values are shown with the program's decimal separator, so the texts expected
    // below need it to be a comma.
    SeparatorGuard separator(',');
    Open();
    U().CSpinEditADC->setValue(16);
    U().CheckBoxScale->setChecked(true);
    OnPage(kPageAdc);
    // The simulated channel c reads c x 512 - 1024.
    ASSERT_TRUE(Passes(20));
    // With the scale on, a raw 4096 shows as 100,0. Channel 0 reads -1024 and gives -25,0; channel
    // 6 reads 2048 and gives 50,0; channel 10, column 2 of the second grid, reads 4096.
    EXPECT_EQ(U().StringGridADC1->item(1, 0)->text(), "-25,0");
    EXPECT_EQ(U().StringGridADC1->item(1, 6)->text(), "50,0");
    EXPECT_EQ(U().StringGridADC2->item(1, 2)->text(), "100,0");
    U().CheckBoxScale->setChecked(false);
    ASSERT_TRUE(Passes(17));
    EXPECT_EQ(U().StringGridADC1->item(1, 0)->text(), "-1024");
    // Column 7 of the second grid is channel 15: 15 x 512 - 1024 = 6656, shown raw and without
    // decimals.
    EXPECT_EQ(U().StringGridADC2->item(1, 7)->text(), "6656");
    EXPECT_EQ(U().StringGridADC1->item(0, 3)->text(), "3") << "the header row stays";
}

TEST_F(TestModeWindowTest, ThePositionIsShownWithItsPie)
{
    Open();
    U().LabeledEditDP->setText("abc");
    OnPage(kPagePosition);
    const QString first = U().StaticTextDPValue->text();
    // Waits for a text that differs from the first one, so that the colour check below meets a
    // value that has just changed.
    ASSERT_TRUE(Run([&] { return U().StaticTextDPValue->text() != first; }));
    const uint32_t value = U().StaticTextDPValue->text().toUInt();
    // The cast cuts the fraction off: a position of 1024 gives 90.02 and is drawn as 90 degrees.
    EXPECT_EQ(U().PieDP->Angle(), static_cast<int>(value / 4095.0 * 360.0)) << "letters count as 4095";
    EXPECT_EQ(U().StaticTextDPValue->palette().color(QPalette::WindowText), QColor(Qt::red)) << "changed";
    U().LabeledEditDP->setText("0");
    // The pie takes up the new divisor when a position is next shown, so a pass is needed first.
    ASSERT_TRUE(Passes(1));
    const uint32_t next = U().StaticTextDPValue->text().toUInt();
    EXPECT_EQ(U().PieDP->Angle(), static_cast<int>(next / 4095.0 * 360.0)) << "no division by zero";
}

TEST_F(TestModeWindowTest, ResetAsksAndRestartsTheInitialisation)
{
    Open();
    OnPage(kPagePosition);
    // The answer has to be set before the click, because the question is asked and answered inside
    // that call.
    dialogs->Answer(MsgResult::No);
    window->BitBtnResetClick();
    ASSERT_EQ(dialogs->asked.size(), 1u);
    EXPECT_EQ(dialogs->asked[0].caption, "Сбросить?");
    EXPECT_EQ(dialogs->asked[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(dialogs->asked[0].icon, MsgIcon::Question);
    // The words on both sides pin the number of blanks exactly; one more or one fewer would not
    // match.
    EXPECT_TRUE(dialogs->asked[0].text.contains("зацикливание" + QString(42, ' ') + "алгоритма"));
    EXPECT_TRUE(dialogs->asked[0].text.contains("тестирования" + QString(41, ' ') + "на этап"));
    // A refused reset leaves the machine where it was. That it is not in state 0 here also gives
    // the check after the second answer its meaning.
    EXPECT_NE(window->Machine().State(), 0);
    dialogs->Answer(MsgResult::Yes);
    window->BitBtnResetClick();
    // No tick lies between the answer and this check: the reset sets the state at once.
    EXPECT_EQ(window->Machine().State(), 0);
}

TEST_F(TestModeWindowTest, ALevelThatFallsToUserTakesTheDriveOutAndCloses)
{
    Open();
    OnPage(kPageInverter);
    U().BitBtnInStart->click();
    ASSERT_TRUE(Passes(1));
    ASSERT_EQ(Device(1), 1u);
    CurrentAccess.Level = ACCESS_USER;
    // Nobody calls close() here. The tick itself has to notice the lower level, end the test and
    // then hide the window.
    ASSERT_TRUE(Run([&] { return !window->isVisible(); }));
    EXPECT_EQ(Device(1), 0u);
    EXPECT_EQ(Device(2), 0u);
}

TEST_F(TestModeWindowTest, TheProgramsEndTakesTheDriveOutOfItsTest)
{
    Open();
    U().CSpinEditInNum->setValue(9);
    OnPage(kPageInverter);
    U().BitBtnInStart->click();
    ASSERT_TRUE(Passes(2));
    ASSERT_EQ(Device(2), 9u);
    // Replaces the wait between steps with 10 ms of simulated bus time. Without it the simulated
    // drive would get no time to answer while the shutdown runs.
    window->ExitPause = [] { SimDriver::Advance(10); };
    // Unlike close(), this call returns with the work done: the test runs no ticks of its own and
    // checks the drive straight away.
    window->EndBeforeExit();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(Device(1), 0u);
    EXPECT_EQ(Device(2), 0u);
}
