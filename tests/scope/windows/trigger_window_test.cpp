// The device trigger from the oscilloscope page of the running program on the simulated network:
// the settings window (sources, modes, the checks of OK), the caption of the settings button, the
// check box arming the SD-4's trigger and the 20 ms step that follows the drive until it fires, the
// blink of the fired trigger and its button fetching the recording on the buffer tab, the controls
// shown only for a drive with the profile's trigger object, and each node's own trigger across a
// change of the device tab.
#include "ui_Unit1.h"  // before the fixture, which uses the form
#include "shell/windows/ProgramFixture.h"
#include "shell/windows/ModalDriver.h"
#include "canopen/ValueTexts.h"
#include "common/DateTime.h"
#include "panels/ProfileFile.h"
#include "panels/ProfileStore.h"
#include "scope/BufDownloader.h"
#include "scope/ScopeTrigger.h"
#include "scope/windows/ScopePage.h"
#include "scope/windows/ScopeTriggerControls.h"
#include "scope/windows/UnitScopeTrigger.h"
#include "support/FaultSweep.h"
#include "support/ScriptedDialogs.h"
#include "support/Sd4ScopeProfile.h"
#include "support/ToolTipAt.h"
#include "ui_UnitScopeTrigger.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>

#include <functional>

namespace {

constexpr int kNode = 3;

struct TriggerWindow : ::testing::Test {
    void SetUp() override
    {
        // A profile for every drive of the network naming the SD-4's scope objects.
        TProfileFull p;
        p.FileName = "scope.xml";
        p.VendorToken = 0x5A3C9E01;
        NameSd4ScopeObjects(p);  // the trigger object, and the recorder for the buffer tab
        std::string error;
        ASSERT_EQ(WriteProfileFile(program.dir / "settings/Profiles/scope.xml", p, true, &error), ProfileWriteResult::Saved)
            << error;
        ASSERT_TRUE(program.Start());
        form = program.form;
        form->resize(1100, 760);
        form->show();
        ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
        ASSERT_TRUE(program.LoadTab(0));
        ASSERT_EQ(CurrentNode.load(), kNode);
        SimDriver::Sim("node 3 dynamics off");
        program.Tick();
        page = form->ScopePage;
        page->runDownloadTimer = false;
        scope = page->Scope();
        controls = page->TriggerControls();
        // The test steps the trigger itself, on the network's time.
        controls->ScopeTriggerTimer->stop();
        ScopeTrigger.Reset();
        ASSERT_NE(FormScopeTrigger, nullptr);
        dialog = FormScopeTrigger->ui();
    }
    void TearDown() override { ScopeTrigger.Reset(); }
    static QString ToolTipOf(QWidget* w) { return ToolTipAt(w, w->rect().center()); }

    Ui::TForm1& ui() { return *form->ui(); }
    int32_t Abs(int index, int sub) { return program.Abs(index, sub); }
    // One step of the page's 20 ms timer.
    void Step()
    {
        controls->ScopeTriggerTimerTimer();
        SimDriver::Advance(TScopeTrigger::kTimerMs);
    }
    bool StepUntil(int8_t state, int maxSteps = 200)
    {
        for (int i = 0; i < maxSteps && ScopeTrigger.state != state; ++i) Step();
        return ScopeTrigger.state == state;
    }
    // The buffer download stepped with the bus, the main tick every 250 ms, until it is no longer
    // loading; false when it still is after `maxMs`.
    bool RunDownloadToEnd(int maxMs = 120000)
    {
        TBufDownloader* d = page->BufDownloader();
        for (int t = 0; t < maxMs && d->Status() == TBufDownloader::STATUS_LOADING; ++t) {
            d->Downloader();
            SimDriver::Advance(1);
            if (t % 250 == 249) form->TimerMainTimer();
        }
        form->TimerMainTimer();
        return d->Status() != TBufDownloader::STATUS_LOADING;
    }
    uint32_t DriveState() { return std::stoul(SimDriver::Sim("node 3 get 0x5160 1"), nullptr, 0); }
    // The window prepared for the global trigger with the page's channels.
    void PrepareWindow() { FormScopeTrigger->Prepare(&ScopeTrigger, scope, &CO_OD[kNode], page->GridSlots()); }
    QStringList DictionaryItems() const
    {
        QStringList out;
        for (int i = 0; i < dialog->lbDictionary->count(); ++i) out << dialog->lbDictionary->item(i)->text();
        return out;
    }

    ProgramOnSimNet program;
    ScopedDialogs dialogs;
    TForm1* form = nullptr;
    TScopePage* page = nullptr;
    Toscilloscope* scope = nullptr;
    TScopeTriggerControls* controls = nullptr;
    Ui::TFormScopeTrigger* dialog = nullptr;
};

TEST_F(TriggerWindow, TheWindowChecksTheSourceAndTheValuesBeforeTakingThemOver)
{
    page->PutOnChannel(kNode, Abs(0x2002, 1), 0);
    page->PutOnChannel(kNode, Abs(0x2002, 2), 2);
    ScopeTrigger.channel = 2;
    PrepareWindow();
    // One item per grid row, each naming its slot; the trigger's channel is chosen by its slot.
    ASSERT_EQ(dialog->lbScopeVars->count(), 2);
    EXPECT_TRUE(dialog->lbScopeVars->item(1)->text().startsWith("3: "));
    EXPECT_EQ(dialog->lbScopeVars->currentRow(), 1);
    EXPECT_EQ(dialog->editPrehistory->value(), 25);

    // A range: the maximum is checked first, then the minimum; the faulty field takes the focus.
    FormScopeTrigger->show();
    dialog->cbMode->setCurrentIndex(12);
    EXPECT_FALSE(dialog->editMaximum->isHidden());
    dialog->editMinimum->setText("abc");
    dialog->editMaximum->setText("1,5");
    dialog->btnOk->click();
    ASSERT_EQ(dialogs->Messages(), QStringList{"Поле 'Минимум' содержит некорректное число"});
    EXPECT_EQ(dialogs->asked.back().icon, MsgIcon::Error);
    EXPECT_EQ(FormScopeTrigger->focusWidget(), dialog->editMinimum);
    EXPECT_TRUE(FormScopeTrigger->isVisible());
    EXPECT_EQ(ScopeTrigger.mode, 0) << "nothing taken over";

    dialog->editMinimum->setText("1.5");
    dialog->editPrehistory->setValue(40);
    dialog->btnOk->click();
    EXPECT_FALSE(FormScopeTrigger->isVisible());
    EXPECT_EQ(FormScopeTrigger->result(), 1);
    EXPECT_EQ(ScopeTrigger.sourceType, 0);
    EXPECT_EQ(ScopeTrigger.channel, 2);
    EXPECT_EQ(ScopeTrigger.mode, 12);
    EXPECT_EQ(ScopeTrigger.minimum, "1.5");
    EXPECT_EQ(ScopeTrigger.maximum, "1,5");
    EXPECT_EQ(ScopeTrigger.prehistory, 40);

    // One value: the single field is the minimum, labelled as the value, the units beside it; the
    // hidden maximum is not kept.
    PrepareWindow();
    FormScopeTrigger->show();
    dialog->cbMode->setCurrentIndex(6);
    EXPECT_TRUE(dialog->editMaximum->isHidden());
    EXPECT_EQ(dialog->lblMinimum->text(), "Значение");
    EXPECT_EQ(dialog->lblMaximum->text().toStdString(), scope->Slot(2).id.units);
    dialog->editMinimum->setText("x1");
    dialog->btnOk->click();
    EXPECT_EQ(dialogs->Messages().back(), "Поле 'Значение' содержит некорректное число");
    dialog->editMinimum->setText("7");
    dialog->btnOk->click();
    EXPECT_EQ(ScopeTrigger.mode, 6);
    EXPECT_EQ(ScopeTrigger.minimum, "7");
    EXPECT_EQ(ScopeTrigger.maximum, "");

    // A grid row without a channel is no source.
    page->miDeleteAllScopeVarsClick();
    PrepareWindow();
    FormScopeTrigger->show();
    dialog->cbMode->setCurrentIndex(1);
    dialog->btnOk->click();
    EXPECT_EQ(dialogs->Messages().back(), "Выбранный источник недоступен. Выберите другой.");
    EXPECT_TRUE(FormScopeTrigger->isVisible());
    FormScopeTrigger->reject();
    EXPECT_EQ(ScopeTrigger.mode, 6);
}

TEST_F(TriggerWindow, AValueTheSourceCannotHoldIsAnInvalidNumber)
{
    // The motor current 0x2500.04 is a 16-bit IQ12 value in amperes: 100 A would be 409600, which
    // the drive would cut to 16 bits.
    PrepareWindow();
    FormScopeTrigger->show();
    dialog->pcSource->setCurrentIndex(1);
    dialog->editIndex->setText("2500");
    dialog->editSubIndex->setText("04");
    dialog->cbMode->setCurrentIndex(6);
    for (const char* text : {"100", "8", "-8,1", "1e9"}) {
        dialogs->asked.clear();
        dialog->editMinimum->setText(text);
        dialog->btnOk->click();
        ASSERT_EQ(dialogs->Messages(), QStringList{"Поле 'Значение' содержит некорректное число"}) << text;
        EXPECT_TRUE(FormScopeTrigger->isVisible()) << text;
        EXPECT_EQ(FormScopeTrigger->focusWidget(), dialog->editMinimum) << text;
    }
    EXPECT_EQ(ScopeTrigger.mode, 0) << "nothing taken over";
    dialog->editMinimum->setText("-8");  // the most negative 16-bit value
    dialog->btnOk->click();
    EXPECT_FALSE(FormScopeTrigger->isVisible());
    EXPECT_EQ(ScopeTrigger.minimum, "-8");

    // A channel source is checked against its own element: 0x2002.02 is U16.
    page->PutOnChannel(kNode, Abs(0x2002, 2), 0);
    ScopeTrigger.channel = 0;
    ScopeTrigger.sourceType = 0;
    PrepareWindow();
    FormScopeTrigger->show();
    dialog->cbMode->setCurrentIndex(12);
    dialog->editMinimum->setText("-1");
    dialog->editMaximum->setText("65535");
    dialog->btnOk->click();
    EXPECT_EQ(dialogs->Messages().back(), "Поле 'Минимум' содержит некорректное число");
    dialog->editMinimum->setText("0");
    dialog->editMaximum->setText("65536");
    dialog->btnOk->click();
    EXPECT_EQ(dialogs->Messages().back(), "Поле 'Максимум' содержит некорректное число");
    dialog->editMaximum->setText("690");
    dialog->btnOk->click();
    EXPECT_FALSE(FormScopeTrigger->isVisible());
    EXPECT_EQ(ScopeTrigger.maximum, "690");
}

TEST_F(TriggerWindow, TheDictionaryListFollowsTheFilterTheCheckBoxAndTheHexFields)
{
    ScopeTrigger.sourceType = 1;
    ScopeTrigger.index = 0x2002;
    ScopeTrigger.subIndex = 2;
    PrepareWindow();
    EXPECT_EQ(dialog->pcSource->currentIndex(), 1);
    const QStringList all = DictionaryItems();
    ASSERT_FALSE(all.isEmpty());
    // Objects below 2500h only with the check box.
    for (const QString& item : all) EXPECT_GE(item.mid(1, 4).toInt(nullptr, 16), 0x2500) << item.toStdString();
    dialog->cbShowBefore2500->setChecked(true);
    const QStringList early = DictionaryItems();
    EXPECT_GT(early.size(), all.size());
    // The typed object is chosen and named.
    const TOdElement* typed = CO_OD[kNode].ElementAt(Abs(0x2002, 2));
    ASSERT_TRUE(dialog->lbDictionary->currentItem());
    EXPECT_TRUE(dialog->lbDictionary->currentItem()->text().startsWith("[2002.02] "));
    EXPECT_EQ(dialog->lblSrcObjName->text().toStdString(), ElementDisplayName(typed, false));

    // The filter keeps the items holding it, whatever the case.
    dialog->editObjectFilter->setText("[2002.0");
    const QStringList filtered = DictionaryItems();
    ASSERT_FALSE(filtered.isEmpty());
    EXPECT_LT(filtered.size(), early.size());
    for (const QString& item : filtered) EXPECT_TRUE(item.startsWith("[2002.0")) << item.toStdString();

    // A double click writes the item's object into the hex fields, the list stays as it is.
    QListWidgetItem* last = dialog->lbDictionary->item(dialog->lbDictionary->count() - 1);
    dialog->lbDictionary->setCurrentItem(last);
    emit dialog->lbDictionary->itemDoubleClicked(last);
    EXPECT_EQ(dialog->editIndex->text() + "." + dialog->editSubIndex->text(), last->text().mid(1, 7));
    EXPECT_EQ(DictionaryItems(), filtered);

    // An object the node does not have is refused; one it has is taken over.
    dialog->editIndex->setText("7FFF");
    EXPECT_TRUE(dialog->lblSrcObjName->text().isEmpty());
    FormScopeTrigger->show();
    dialog->btnOk->click();
    EXPECT_EQ(dialogs->Messages().back(), "Выбранный источник недоступен. Выберите другой.");
    dialog->editIndex->setText("2002");
    dialog->editSubIndex->setText("3");
    dialog->btnOk->click();
    EXPECT_EQ(ScopeTrigger.sourceType, 1);
    EXPECT_EQ(ScopeTrigger.index, 0x2002);
    EXPECT_EQ(ScopeTrigger.subIndex, 3);
}

TEST_F(TriggerWindow, TheCaptionNamesTheSourceAndFitsTheButton)
{
    EXPECT_EQ(TScopeTriggerControls::FitCaption(QString(28, 'x')), QString(28, 'x'));
    EXPECT_EQ(TScopeTriggerControls::FitCaption(QString(29, 'x')), QString(27, 'x') + "...");

    controls->UpdateTriggerLabel();
    EXPECT_EQ(ui().btnEditTrigger->text(), "Триггер не задан");
    // The parameter grid's popup item makes an element the source, switched off.
    ASSERT_TRUE(program.ChooseObject(0x2002));
    controls->SetAsTrigger(kNode, Abs(0x2002, 1));
    EXPECT_EQ(ScopeTrigger.sourceType, 1);
    EXPECT_EQ(ui().btnEditTrigger->text(), "Триггер выключен");
    // A whole caption has no tooltip (checked first: a tooltip once shown fades out only after a while).
    EXPECT_EQ(ToolTipOf(ui().btnEditTrigger), QString());
    ScopeTrigger.mode = 1;
    controls->UpdateTriggerLabel();
    const std::string name = ElementDisplayName(CO_OD[kNode].ElementAt(Abs(0x2002, 1)), false);
    const QString whole = QString::fromStdString("Триггер: [2002.01] " + name);
    ASSERT_GT(whole.size(), 28);
    EXPECT_EQ(ui().btnEditTrigger->text(), TScopeTriggerControls::FitCaption(whole));
    EXPECT_FALSE(ui().cbActivateTrigger->isChecked());

    // The cut name is read whole in the button's tooltip, hints on or off, until the caption is whole.
    for (const bool hints : {false, true}) {
        SCOPED_TRACE(hints);
        form->ShowHints = hints;
        EXPECT_EQ(ToolTipOf(ui().btnEditTrigger), whole);
    }
    ScopeTrigger.mode = 0;
    controls->UpdateTriggerLabel();
    EXPECT_EQ(ui().btnEditTrigger->text(), "Триггер выключен");
    EXPECT_EQ(ui().btnEditTrigger->toolTip(), QString());
}

TEST_F(TriggerWindow, TheCheckBoxArmsTheDrivesTriggerUntilItFires)
{
    ASSERT_TRUE(!ui().cbActivateTrigger->isHidden());
    // Without a source the box does not stay checked.
    ui().cbActivateTrigger->click();
    EXPECT_FALSE(ui().cbActivateTrigger->isChecked());
    EXPECT_EQ(ScopeTrigger.state, TScopeTrigger::Idle);

    // The settings window, confirmed, gives the source and the mode.
    page->PutOnChannel(kNode, Abs(0x2002, 1), 0);
    OnModal<TFormScopeTrigger> confirm([](TFormScopeTrigger* w) {
        w->ui()->cbMode->setCurrentIndex(1);
        w->ui()->btnOk->click();
    });
    ui().btnEditTrigger->click();
    ASSERT_EQ(confirm.Runs(), 1);
    EXPECT_TRUE(ui().btnEditTrigger->text().startsWith("Триггер: [2002.01]"));

    ui().cbActivateTrigger->click();
    EXPECT_TRUE(ui().cbActivateTrigger->isChecked());
    ASSERT_TRUE(StepUntil(TScopeTrigger::Armed));
    EXPECT_EQ(DriveState(), 1u);
    EXPECT_EQ(std::stoul(SimDriver::Sim("node 3 get 0x5160 2"), nullptr, 0), 0x2002u);

    // The source changes while a programmer works: the drive fires without a recording, the page
    // takes no step until the programmer is done.
    form->ProgrammerBusy = true;
    const unsigned long source = std::stoul(SimDriver::Sim("node 3 get 0x2002 1"), nullptr, 0);
    SimDriver::Sim("node 3 set 0x2002 1 " + std::to_string(source ^ 1));
    for (int i = 0; i < 30; ++i) Step();
    EXPECT_EQ(DriveState(), 2u);
    EXPECT_EQ(ScopeTrigger.state, TScopeTrigger::Armed);
    form->ProgrammerBusy = false;
    ASSERT_TRUE(StepUntil(TScopeTrigger::FiredNoData, 20));

    // Disarmed and armed again by the box.
    ui().cbActivateTrigger->click();
    EXPECT_EQ(ScopeTrigger.state, TScopeTrigger::Disarm);
    ASSERT_TRUE(StepUntil(TScopeTrigger::Idle));
    EXPECT_EQ(DriveState(), 0u);
    ui().cbActivateTrigger->click();
    ASSERT_TRUE(StepUntil(TScopeTrigger::Armed));

    // The drive reports a firing with its recording: the button blinks, bold from the 20th step in
    // the fired state (the firing one counted), plain again at the 40th.
    SimDriver::Sim("node 3 set 0x5160 1 0");
    ASSERT_TRUE(StepUntil(TScopeTrigger::Fired, 20));
    EXPECT_GT(ScopeTrigger.firedAt.load(), 0.0);
    std::vector<bool> bold{false};  // the firing step
    for (int i = 1; i < 40; ++i) {
        Step();
        bold.push_back(ui().btnEditTrigger->font().bold());
    }
    EXPECT_FALSE(bold[18]);
    EXPECT_TRUE(bold[19]);
    EXPECT_TRUE(bold[38]);
    EXPECT_FALSE(bold[39]);

    // The settings button of a fired trigger disarms it instead of opening the window.
    OnModal<TFormScopeTrigger> none([](TFormScopeTrigger* w) { w->reject(); });
    ui().btnEditTrigger->click();
    EXPECT_EQ(none.Runs(), 0);
    EXPECT_EQ(ScopeTrigger.state, TScopeTrigger::Disarm);
    ASSERT_TRUE(StepUntil(TScopeTrigger::Idle));
    EXPECT_FALSE(ui().btnEditTrigger->font().bold());
}

TEST_F(TriggerWindow, OnTheBufferTabTheFiredTriggersButtonFetchesTheRecordingAnew)
{
    page->PutOnChannel(kNode, Abs(0x2002, 2), 0);
    ui().PageControlMainTabs->setCurrentIndex(2);
    ui().PageControlOS->setCurrentIndex(1);
    ASSERT_EQ(scope->Kind(), 'B');
    ASSERT_NE(page->BufDownloader(), nullptr);
    ASSERT_TRUE(RunDownloadToEnd());
    ASSERT_EQ(page->BufDownloader()->Status(), TBufDownloader::STATUS_FREE);

    // The trigger armed on the channel's element; the drive reports its firing.
    ScopeTrigger.sourceType = 0;
    ScopeTrigger.channel = 0;
    ScopeTrigger.mode = 1;
    controls->UpdateTriggerLabel();
    form->TimerMainTimer();  // the buffer tab enables the box for a trigger with a mode
    ASSERT_TRUE(ui().cbActivateTrigger->isEnabled());
    ui().cbActivateTrigger->click();
    ASSERT_TRUE(StepUntil(TScopeTrigger::Armed));
    SimDriver::Sim("node 3 set 0x5160 1 0");
    ASSERT_TRUE(StepUntil(TScopeTrigger::Fired, 20));
    form->TimerMainTimer();
    ASSERT_TRUE(ui().btnEditTrigger->isEnabled());

    // The button disarms the drive and starts the next download instead of opening the window.
    OnModal<TFormScopeTrigger> none([](TFormScopeTrigger* w) { w->reject(); });
    ui().btnEditTrigger->click();
    EXPECT_EQ(none.Runs(), 0);
    EXPECT_EQ(ScopeTrigger.state, TScopeTrigger::Disarm);
    EXPECT_EQ(page->BufDownloader()->Status(), TBufDownloader::STATUS_LOADING);
    ASSERT_TRUE(StepUntil(TScopeTrigger::Idle));
    EXPECT_EQ(DriveState(), 0u);
}

// A drive that restarts while its trigger is armed reads 0 as a fired one does, but nothing fired;
// one that restarts after its trigger fired has lost the recording of that firing. Either way the
// buffer tab says the trigger failed (never "Триггер сработал"), with the restart as its hint and
// once in the journal; "Обновить" disarms it and the capture that follows is stamped with its own
// moment, neither the restart's nor the lost firing's.
TEST_F(TriggerWindow, ARestartOfAnArmedOrFiredTriggersDriveIsNoFiringOnTheBufferTab)
{
    struct Case {
        const char* what;
        bool fired;               // the drive reports the firing before it restarts
        std::function<void()> restart;
    };
    const Case cases[] = {
        // The main loop is busy for a second meanwhile: the trigger's next read is answered by the
        // drive's new life.
        {"armed, reboot, the main loop busy", false,
         [] {
             SimDriver::Sim("node 3 reboot");
             SimDriver::Advance(1000);
         }},
        {"fired, loose cable", true, DriveFaults::LooseCable(kNode).fire},
    };
    page->PutOnChannel(kNode, Abs(0x2002, 2), 0);
    ui().PageControlMainTabs->setCurrentIndex(2);
    ui().PageControlOS->setCurrentIndex(1);
    ASSERT_TRUE(RunDownloadToEnd());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (DriveFaults::StartUnstartedNodes()) SimDriver::Advance(1500);
        ASSERT_TRUE(DriveFaults::WaitStarted(kNode));
        ScopeTrigger.sourceType = 0;
        ScopeTrigger.channel = 0;
        ScopeTrigger.mode = 1;
        controls->UpdateTriggerLabel();
        form->TimerMainTimer();
        ASSERT_TRUE(ui().cbActivateTrigger->isEnabled());
        ui().cbActivateTrigger->click();
        ASSERT_TRUE(StepUntil(TScopeTrigger::Armed));
        if (c.fired) {
            SimDriver::Sim("node 3 set 0x5160 1 0");
            ASSERT_TRUE(StepUntil(TScopeTrigger::Fired, 20));
            ASSERT_NE(ScopeTrigger.firedAt.load(), 0.0);
        }
        ErrorsJournal().Clear();

        c.restart();
        for (int i = 0; i < 150 && !ScopeTrigger.Restarted(); ++i) Step();
        for (int i = 0; i < 10; ++i) Step();
        EXPECT_EQ(ScopeTrigger.state, TScopeTrigger::Error);
        EXPECT_EQ(ScopeTrigger.firedAt.load(), 0.0);
        form->TimerMainTimer();
        QApplication::processEvents();
        EXPECT_EQ(ui().lblScopeStatus->text().toStdString(), "Ошибка триггера");
        EXPECT_TRUE(ui().lblScopeStatus->toolTip().contains("Триггер снят: устройство перезапущено"))
            << ui().lblScopeStatus->toolTip().toStdString();
        int said = 0;
        for (const auto& row : ErrorsJournal().Rows()) said += row.text == "Триггер снят: устройство перезапущено";
        EXPECT_EQ(said, 1);

        const double before = Now();
        ui().ButtonUpdateOs->click();
        EXPECT_EQ(ScopeTrigger.state, TScopeTrigger::Disarm);
        ASSERT_TRUE(RunDownloadToEnd());
        ASSERT_TRUE(page->BufDownloader()->Completed());
        EXPECT_GE(scope->captureTime, before) << "the capture's time is the restart's or the lost firing's";
        ASSERT_TRUE(StepUntil(TScopeTrigger::Idle));
    }
}

// The drive browns out on a loose cable in the trigger's arm countdown while the main loop is busy:
// back before its heartbeat shows the restart, it takes the arming in its new life, with nothing
// programmed. The trigger, stopped by the restart, disarms it once it is known again, so that a
// channel added then records and is fetched rather than waiting for a firing that cannot come.
TEST_F(TriggerWindow, ARestartInTheArmCountdownLeavesNoArmingToHoldTheNextRecordingBack)
{
    page->PutOnChannel(kNode, Abs(0x2002, 2), 0);
    ui().PageControlMainTabs->setCurrentIndex(2);
    ui().PageControlOS->setCurrentIndex(1);
    ASSERT_TRUE(RunDownloadToEnd());
    ASSERT_TRUE(DriveFaults::WaitStarted(kNode));
    ScopeTrigger.sourceType = 0;
    ScopeTrigger.channel = 0;
    ScopeTrigger.mode = 1;
    controls->UpdateTriggerLabel();
    form->TimerMainTimer();
    ui().cbActivateTrigger->click();
    ASSERT_TRUE(StepUntil(TScopeTrigger::Arm));
    Step();
    DriveFaults::LooseCable(kNode).fire();
    SimDriver::Advance(600);
    // The page's trigger every 20 ms, the main tick every 240 ms.
    for (int i = 0; i < 250 && (!ScopeTrigger.Restarted() || ScopeTrigger.Disarming()); ++i) {
        Step();
        if (i % 12 == 11) form->TimerMainTimer();
    }
    EXPECT_EQ(ScopeTrigger.state, TScopeTrigger::Error);
    EXPECT_FALSE(ScopeTrigger.Disarming());
    EXPECT_EQ(DriveState(), 0u) << "armed with nothing programmed";

    page->PutOnChannel(kNode, Abs(0x2002, 1), 1);
    ASSERT_TRUE(RunDownloadToEnd(10000)) << "the recording waits for a firing";
    EXPECT_TRUE(page->BufDownloader()->Completed());
    DriveFaults::StartUnstartedNodes();
}

TEST_F(TriggerWindow, TheControlsShowOnlyForADriveWithTheTriggerObject)
{
    EXPECT_TRUE(!ui().btnEditTrigger->isHidden());
    EXPECT_TRUE(ui().PopupSetAsTrigger->isVisible());
    // The FC-7 has no trigger object, though the profile is active for it too.
    ASSERT_TRUE(program.LoadTab(2));
    program.Tick();
    ASSERT_NE(ActiveDeviceProfile(), nullptr);
    EXPECT_FALSE(!ui().btnEditTrigger->isHidden());
    EXPECT_FALSE(!ui().cbActivateTrigger->isHidden());
    EXPECT_FALSE(ui().PopupSetAsTrigger->isVisible());
    ui().TabControl1->setCurrentIndex(0);
    program.Tick();
    EXPECT_TRUE(!ui().btnEditTrigger->isHidden());
}

TEST_F(TriggerWindow, EachNodeGetsItsOwnTriggerBackIdle)
{
    ASSERT_TRUE(program.LoadTab(1));
    ui().TabControl1->setCurrentIndex(0);
    ProgramSettings.RestoreOscOnNodeChange = true;
    ScopeTrigger.sourceType = 1;
    ScopeTrigger.index = 0x2002;
    ScopeTrigger.subIndex = 1;
    ScopeTrigger.mode = 2;
    ScopeTrigger.minimum = "5";
    ScopeTrigger.state = TScopeTrigger::Armed;

    ui().TabControl1->setCurrentIndex(1);
    EXPECT_EQ(ScopeTrigger.mode, 0) << "node 5 has no trigger of its own yet";
    EXPECT_EQ(ScopeTrigger.state, TScopeTrigger::Idle);
    ScopeTrigger.mode = 3;

    ui().TabControl1->setCurrentIndex(0);
    EXPECT_EQ(ScopeTrigger.mode, 2);
    EXPECT_EQ(ScopeTrigger.minimum, "5");
    EXPECT_EQ(ScopeTrigger.index, 0x2002);
    EXPECT_EQ(ScopeTrigger.state, TScopeTrigger::Idle);
    EXPECT_TRUE(ui().btnEditTrigger->text().startsWith("Триггер: [2002.01]"));
    ui().TabControl1->setCurrentIndex(1);
    EXPECT_EQ(ScopeTrigger.mode, 3);

    // Without the oscilloscope's restore the trigger stays reset.
    ProgramSettings.RestoreOscOnNodeChange = false;
    ui().TabControl1->setCurrentIndex(0);
    EXPECT_EQ(ScopeTrigger.mode, 0);
    EXPECT_EQ(ScopeTrigger.sourceType, 0);
    EXPECT_EQ(ui().btnEditTrigger->text(), "Триггер не задан");
    ProgramSettings.RestoreOscOnNodeChange = true;
}

}  // namespace
