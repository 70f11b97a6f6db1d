// The control panels of the active profile on the main window, on the simulated drives: built into
// the panel area and a page, bound by the access level, refreshed from the dictionary without
// writing, and writing to the drive when the user acts on them.
#include "ui_Unit1.h"  // before the fixture, which uses the form
#include "shell/windows/ProgramFixture.h"

#include "canopen/AccessLevels.h"
#include "canopen/ValueEntry.h"
#include "canopen/ValueTexts.h"
#include "common/GuiThread.h"
#include "common/windows/WidgetHelpers.h"
#include "panels/AutoProfile.h"
#include "panels/ProfileFile.h"
#include "panels/ProfileStore.h"
#include "panels/windows/ControlPanelButton.h"
#include "panels/windows/ControlPanelCheckBox.h"
#include "panels/windows/ControlPanelLabel.h"
#include "panels/windows/ControlPanelSlider.h"
#include "panels/windows/ControlPanelVariable.h"
#include "panels/windows/ControlPanelsHost.h"
#include "paramsets/OdDownloader.h"
#include "paramsets/ParamsFile.h"
#include "paramsets/OdUploader.h"
#include "paramsets/windows/UnitParamLoad.h"
#include "panels/windows/ControlPanelDialog.h"
#include "panels/windows/UnitControlPanelConfig.h"
#include "panels/windows/UnitProfiles.h"
#include "service/windows/UnitDataSet.h"
#include "shell/windows/ModalDriver.h"
#include "ui_UnitParamLoad.h"
#include "ui_UnitProfiles.h"
#include "support/FaultSweep.h"
#include "support/FileSizeLimit.h"
#include "support/ScriptedDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGroupBox>
#include <QTabBar>
#include <QLineEdit>
#include <QScrollArea>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QMenu>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <gmock/gmock.h>
#include <system_error>
#include <unistd.h>

namespace {

XMLNode ParsePanel(const std::string& text)
{
    XMLNode::setParserOptions(XMLEncodingSingleByte, 0, 1, 1);
    return XMLNode::parseFromString("<r>" + text + "</r>").childAt(0);
}

// The main panel: a field, a button, a slider and two check boxes on one object's bits, a label,
// and components bound to a Master-only, a read-only and a missing object. The page: one field.
const char* const kMainPanel =
    "<ControlPanel>"
    "<ViewVar ViewVarName='Скорость' pos_x='8' pos_y='8' VarWidth='100' index='8208' subindex='3' Editable='1'/>"
    "<Button ButtonName='Пуск' pos_x='8' pos_y='60' index='8208' subindex='3' ButtonValue='123' ButtonType='0'/>"
    "<Button ButtonName='Набор' pos_x='60' pos_y='60' ButtonType='1' ButtonSettingsFileName='sets\\drive.unpx'/>"
    "<Slider SliderName='Разгон' pos_x='120' pos_y='8' SliderWidth='120' SliderHeight='60' index='8208' subindex='6'"
    " SliderMin='0' SliderMax='6000'/>"
    "<CheckBox Name='Бит 3' pos_x='8' pos_y='100' Index='8208' SubIndex='7' BitNum='3'/>"
    "<CheckBox Name='Бит 4' pos_x='8' pos_y='120' Index='8208' SubIndex='7' BitNum='4'/>"
    "<Label x='8' y='140' Caption='x' Index='8208' SubIndex='3'/>"
    "<ViewVar ViewVarName='Мастер' pos_x='8' pos_y='160' VarWidth='100' index='8208' subindex='14' Editable='1'/>"
    "<ViewVar ViewVarName='Ток' pos_x='8' pos_y='200' VarWidth='100' index='9472' subindex='2' Editable='1'/>"
    "<ViewVar ViewVarName='Нет' pos_x='8' pos_y='240' VarWidth='130' index='10649' subindex='1' Editable='1'/>"
    "<ViewVar ViewVarName='Часы' pos_x='8' pos_y='280' VarWidth='130' index='9487' subindex='0' Editable='1'"
    " IsDateTime='1'/>"
    "<ViewVar ViewVarName='Режим' pos_x='150' pos_y='200' VarWidth='130' index='9217' subindex='3' Editable='1'/>"
    "<Slider SliderName='Выбор' pos_x='150' pos_y='250' SliderWidth='120' SliderHeight='60' index='8208' subindex='1'"
    " SliderMin='0' SliderMax='200'/>"
    "</ControlPanel>";
const char* const kPagePanel =
    "<ControlPanel name='Страница 2'>"
    "<ViewVar ViewVarName='Ток' pos_x='8' pos_y='8' VarWidth='100' index='9472' subindex='2'/>"
    "</ControlPanel>";

struct MainPanels : ::testing::Test {
    void SetUp() override
    {
        TProfileFull p;
        p.FileName = "panels.xml";
        p.VendorToken = 0x5A3C9E01;  // the drives' key: no question about it
        p.MainPanel = TControlPanel(ParsePanel(MainPanelXml()));
        p.Panels.emplace_back(ParsePanel(kPagePanel));
        std::string error;
        ASSERT_EQ(WriteProfileFile(program.dir / "settings/Profiles/panels.xml", p, true, &error), ProfileWriteResult::Saved)
            << error;
        previousLevel_ = CurrentAccess.Level;
        ASSERT_TRUE(program.Start());
        form = program.form;
        ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
        ASSERT_TRUE(program.LoadTab(0));
        CurrentAccess.Level = ACCESS_ADJUSTER;
        ErrorsJournal().Clear();
        form->ApplyDeviceProfile();
        program.Tick();
        QApplication::processEvents();
        ProcessPostedGuiWork();
        host = form->PanelsHost.get();
        ASSERT_TRUE(host);
        ASSERT_TRUE(host->MainPanel());
        sd4 = DeviceList[0].productCode;
    }
    void TearDown() override { CurrentAccess.Level = previousLevel_; }
    virtual const char* MainPanelXml() const { return kMainPanel; }

    template <class T>
    T* Find(const QString& caption) const
    {
        for (T* c : host->ComponentsArea()->findChildren<T*>())
            if (c->GetCaption() == caption) return c;
        return nullptr;
    }
    TControlPanelVariable* Field(const QString& caption) const { return Find<TControlPanelVariable>(caption); }
    std::string DriveValue(const char* object) const { return SimDriver::Sim(std::string("node 3 get ") + object); }
    // Ticks until the ring of writes is empty and the drive answered.
    void Settle(int ticks = 20)
    {
        for (int i = 0; i < ticks; ++i) program.Tick();
    }

    // Opens the parameter grid's menu on the value of 0x2010.06 (the grid shows that object).
    void OpenGridMenuOnObject2010Sub6()
    {
        QTableWidget* grid = form->ui()->StringGridParam;
        const int32_t abs = program.Abs(0x2010, 6);
        int row = -1;
        for (int i = 0; i < PageRequestList[3].count; ++i)
            if (PageRequestList[3].abs[size_t(i)] == abs) row = i;
        ASSERT_GE(row, 0);
        grid->scrollToItem(grid->item(row, 1));
        form->OpenGridPopup(grid, grid->visualRect(grid->model()->index(row, 1)).center());
        form->PopupMenuMonitor->hide();
    }

    // Node 3's SD-4 shown again, identified, after another model took its place or another tab was
    // chosen: its tab current, its dictionary and the panels shown.
    void ShowNode3Again()
    {
        if (DeviceList[0].productCode != sd4) SimDriver::Sim("network load " + SimDriver::NetworkFile().string());
        ASSERT_TRUE(program.TickUntil([&] {
            return program.Online() && DeviceList[0].node == 3 && DeviceList[0].productCode == sd4 &&
                   NodeInfoState[3] == NODE_INFO_IDENTIFIED && !RestartNotTakenIn(3);
        }, 120));
        if (CurrentNode.load() == 3 && CO_OD[3].ready == 1 && host->MainPanel()) return;
        ASSERT_TRUE(program.LoadTab(0));
        form->ApplyDeviceProfile();
        program.Tick();
        ProcessPostedGuiWork();
    }

    ProgramOnSimNet program;
    ScopedDialogs dialogs;
    TForm1* form = nullptr;
    TControlPanelsHost* host = nullptr;
    uint32_t sd4 = 0;  // node 3's model
    int previousLevel_ = 0;
};

TEST_F(MainPanels, TheApplyBuildsBindsAndListsOnce)
{
    QWidget* area = host->ComponentsArea();
    EXPECT_EQ(ContainerComponents(area).size(), 13u);
    // The area is as wide as the widest component's right edge plus the margin (and the scroll
    // bar when the components are taller than the box).
    int widest = 0;
    for (IControlPanelComponent* c : ContainerComponents(area)) widest = std::max(widest, c->GetControl()->geometry().right() + 1);
    EXPECT_EQ(widest, 280) << "the mode field reaches farthest";
    const int bar = form->ui()->ControlPanelScrollBox->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    EXPECT_TRUE(host->MainAreaWidth() == widest + 10 || host->MainAreaWidth() == widest + 10 + bar) << host->MainAreaWidth();
    EXPECT_TRUE(form->ui()->PanelControl->isVisibleTo(form));

    // Bound by the adjuster's rights.
    EXPECT_FALSE(Field("Мастер")->isVisibleTo(area)) << "a Master-only object is hidden below the Master levels";
    EXPECT_FALSE(Field("Ток")->isEnabled()) << "a read-only object cannot be written";
    EXPECT_TRUE(Field("Скорость")->isEnabled());
    EXPECT_EQ(Field("Нет")->toolTip(), "Объект 2999.01 не найден");
    const std::vector<std::string> journal = JournalTexts();
    EXPECT_EQ(std::count(journal.begin(), journal.end(),
                         "Can't find object [2999.01] binded to control panel variable 'Нет'"),
              1);

    // The page of the further panel, after the fixed pages.
    QTabWidget* pages = form->ui()->PageControlMainTabs;
    ASSERT_EQ(pages->count(), 4);
    EXPECT_EQ(pages->tabText(3), "Страница 2");
    EXPECT_TRUE(host->PanelElements().empty()) << "the page's objects are read only while it is shown";
    pages->setCurrentIndex(3);
    EXPECT_EQ(host->PanelElements(), (std::vector<int32_t>{program.Abs(0x2500, 2)}));
    pages->setCurrentIndex(1);
    EXPECT_TRUE(host->PanelElements().empty());

    // The main panel's objects are read cyclically, each once, however often the profile applies.
    const int listed = ProgRequestList[3].count;
    EXPECT_EQ(listed, 7) << "field (the label's too), read-only field, clock, mode, two sliders, one object of both check boxes";
    for (int i = 0; i < 10; ++i) form->ApplyDeviceProfile();
    EXPECT_EQ(ProgRequestList[3].count, listed);
    EXPECT_EQ(pages->count(), 4) << "the old pages went";
    EXPECT_EQ(ContainerComponents(host->ComponentsArea()).size(), 13u);

    // A user sees the same components, but may not write.
    CurrentAccess.Level = ACCESS_USER;
    form->ApplyDeviceProfile();
    EXPECT_FALSE(Field("Скорость")->isEnabled());
    EXPECT_FALSE(Find<TControlPanelButton>("Пуск")->isEnabled());
    CurrentAccess.Level = ACCESS_MASTER;
    form->ApplyDeviceProfile();
    EXPECT_TRUE(Field("Мастер")->isVisibleTo(host->ComponentsArea()));
    EXPECT_TRUE(Field("Мастер")->isEnabled());
}

TEST_F(MainPanels, RefreshShowsTheDriveAndNeverWrites)
{
    SimDriver::Sim("node 3 set 0x2010 7 8");
    Settle(30);
    EXPECT_EQ(Req_buf.Count(), 0);
    EXPECT_EQ(Field("Скорость")->GetValueText(), "1500");
    EXPECT_TRUE(Find<TControlPanelCheckBox>("Бит 3")->isChecked());
    EXPECT_FALSE(Find<TControlPanelCheckBox>("Бит 4")->isChecked());
    EXPECT_EQ(DriveValue("0x2010 7"), "8");
    EXPECT_EQ(DriveValue("0x2010 3"), "1500");
    EXPECT_EQ(DriveValue("0x2010 6"), "6000");
}

TEST_F(MainPanels, AButtonWritesItsValue)
{
    Find<TControlPanelButton>("Пуск")->click();
    EXPECT_EQ(Req_buf.Count(), 1);
    Settle();
    EXPECT_EQ(DriveValue("0x2010 3"), "123");
}

TEST_F(MainPanels, ASliderWritesOnceWhenTheChangeEnds)
{
    TControlPanelSlider* slider = Find<TControlPanelSlider>("Разгон");
    Settle();
    PanelSlider* thumb = slider->Thumb();
    thumb->setFocus();
    // A key step is one finished change: one write of the new value.
    QTest::keyClick(thumb, Qt::Key_PageDown);
    EXPECT_EQ(Req_buf.Count(), 1);
    Settle();
    EXPECT_EQ(DriveValue("0x2010 6"), std::to_string(int(slider->GetValue())));
    // The refresh leaves a focused slider where the user put it.
    const int position = thumb->value();
    SimDriver::Sim("node 3 set 0x2010 6 100");
    Settle();
    EXPECT_EQ(thumb->value(), position);
}

TEST_F(MainPanels, ASliderValueTheDriveRefusesComesBackOnceLeft)
{
    TControlPanelSlider* slider = Find<TControlPanelSlider>("Выбор");
    Settle();
    ASSERT_EQ(DriveValue("0x2010 1"), "0");
    PanelSlider* thumb = slider->Thumb();
    thumb->setFocus();
    ASSERT_TRUE(slider->IsSliderFocused());
    ErrorsJournal().Clear();
    thumb->setValue(50);
    emit thumb->changeFinished();
    EXPECT_EQ(Req_buf.Count(), 1) << "sent all the same: the drive decides";
    const std::vector<std::string> journal = JournalTexts();
    ASSERT_FALSE(journal.empty());
    EXPECT_NE(journal[0].find("больше максимума"), std::string::npos) << journal[0];
    Settle();
    EXPECT_EQ(DriveValue("0x2010 1"), "0") << "the drive refuses a value above its maximum";
    EXPECT_EQ(thumb->value(), 50) << "kept while the user holds it";
    thumb->clearFocus();
    form->ui()->StringGridParam->setFocus();
    Settle();
    EXPECT_EQ(thumb->value(), 0) << "back to the drive's value";
}

// A press of the button, or the end of a change of the slider, in the ticks right after node 3
// restarted. The drive restarted as another model (an FC-7 in the SD-4's place) gets nothing of it,
// and the journal names the component and the cause, as it does a check box's click; the same model
// gets the user's value in its new life.
TEST_F(MainPanels, APressGoesToTheDevicePressedOnly)
{
    struct Row {
        bool slider;
        bool other;  // restarted as another model; else as the same one
        int ticks;   // the program's ticks between the restart and the press
    };
    std::vector<Row> rows;
    for (bool other : {true, false})
        for (bool slider : {false, true})
            for (int ticks : {0, 1, 2}) rows.push_back({slider, other, ticks});
    for (const Row& row : rows) {
        const char* const object = row.slider ? "0x2010 6" : "0x2010 3";
        const std::string caption = row.slider ? "Разгон" : "Пуск";
        SCOPED_TRACE(caption + (row.other ? ", restarted as another model, " : ", restarted as the same model, ") +
                     std::to_string(row.ticks) + " ticks after");
        ASSERT_NO_FATAL_FAILURE(ShowNode3Again());
        Settle();
        ErrorsJournal().Clear();

        if (row.other)
            DriveFaults::RebootAsOther(3, program.dir.path()).fire();
        else
            DriveFaults::Reboot(3).fire();
        // Virtual time stands still until the program's next tick; on a real bus the driver takes in
        // what the restarted drive sends (the other model's boot-up comes at once) within its
        // millisecond step, long before that tick.
        SimDriver::Advance(2);
        for (int t = 0; t < row.ticks; ++t) program.Tick();
        const std::string before = DriveValue(object);
        QWidget* component = row.slider ? static_cast<QWidget*>(Find<TControlPanelSlider>(QString::fromStdString(caption)))
                                        : Find<TControlPanelButton>(QString::fromStdString(caption));
        if (row.other && row.ticks >= 2) {
            // By then the node is identified as the other model: the panels built for the SD-4 went.
            EXPECT_FALSE(component) << "a panel of the device before is still shown";
            continue;
        }
        ASSERT_TRUE(component);
        if (row.slider) {
            auto* slider = static_cast<TControlPanelSlider*>(component);
            slider->Thumb()->setFocus();
            slider->Thumb()->setValue(66);  // 1980 of 0...6000
            emit slider->Thumb()->changeFinished();
        } else {
            static_cast<TControlPanelButton*>(component)->click();
        }
        const std::string said = "'" + caption + "': Устройство (узел 3) перезапустилось другим устройством.";
        auto saidOfPress = [&] {
            std::vector<std::string> lines;
            for (const std::string& line : JournalTextsBesidesRestarts())
                if (line.find(caption) != std::string::npos) lines.push_back(line);
            return lines;
        };
        if (row.other) {
            ASSERT_TRUE(program.TickUntil([&] { return !saidOfPress().empty(); }, 80)) << DriveValue(object);
            Settle();
            EXPECT_EQ(DriveValue(object), before) << "the press reached the device node 3 restarted as";
            EXPECT_EQ(saidOfPress(), std::vector<std::string>{said});
        } else {
            const char* const pressed = row.slider ? "1980" : "123";
            EXPECT_TRUE(program.TickUntil([&] { return DriveValue(object) == pressed; }, 80)) << DriveValue(object);
            Settle();
            EXPECT_EQ(DriveValue(object), pressed) << "the drive's new life has the user's value";
            EXPECT_EQ(saidOfPress(), std::vector<std::string>{});
        }
        program.form->ui()->StringGridParam->setFocus();  // the slider follows the drive again
    }
}

// A value typed into a field goes to the drive it was typed for; one the program cannot tell the
// end of is said, never as unsent once it went to the driver.
TEST_F(MainPanels, ATypedValueReachesItsDriveOrIsSaid)
{
    struct Row {
        const char* name;
        std::function<void()> after;  // what comes once the value is typed
        const char* said;             // the journal line after the element's name; none: the drive takes it
    };
    const Row rows[] = {
        {"the user chooses a tab whose dictionary is not loaded",
         [&] { form->ui()->TabControl1->setCurrentIndex(1); }, nullptr},
        {"the connection is made anew while the write is on its way",
         [&] {
             SimDriver::Sim("node 3 delay 400");
             program.Tick();
             form->ForceReconnect();
         },
         ": Устройство (узел 3) пропало из сети. Запись не подтверждена."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(ShowNode3Again());
        SimDriver::Sim("node 3 delay 0");
        SimDriver::Sim("node 3 set 0x2010 3 1500");
        Settle();
        ErrorsJournal().Clear();
        const std::string name = ElementDisplayName(CO_OD[3].ElementAt(program.Abs(0x2010, 3)), true);
        QTest::mouseClick(Field("Скорость")->ValueBox(), Qt::LeftButton);
        form->EditMainReplacer->setText("1400");
        QTest::keyClick(form->EditMainReplacer, Qt::Key_Return);
        ASSERT_EQ(Req_buf.Count(), 1);
        row.after();
        if (!row.said) {
            EXPECT_TRUE(program.TickUntil([&] { return DriveValue("0x2010 3") == "1400"; }, 40)) << "the value waits";
            EXPECT_EQ(JournalTextsBesidesRestarts(), std::vector<std::string>{});
            continue;
        }
        EXPECT_TRUE(program.TickUntil([&] { return !JournalTextsBesidesRestarts().empty(); }, 80));
        EXPECT_EQ(JournalTextsBesidesRestarts(), std::vector<std::string>{name + row.said});
    }
    SimDriver::Sim("node 3 delay 0");
}

// Components that write values of every kind of fit: within the type and the limits, within the
// type beyond the limits (the drive refuses), beyond the type (the program refuses), and no number.
const char* const kWritesPanel =
    "<ControlPanel>"
    "<Button ButtonName='B-I16-type' pos_x='8' pos_y='8' index='8208' subindex='3' ButtonValue='99999'/>"
    "<Button ButtonName='B-I16-max' pos_x='8' pos_y='40' index='8208' subindex='3' ButtonValue='6500'/>"
    "<Button ButtonName='B-I16-ok' pos_x='8' pos_y='72' index='8208' subindex='3' ButtonValue='2000'/>"
    "<Button ButtonName='B-text' pos_x='8' pos_y='104' index='8208' subindex='3' ButtonValue='abc'/>"
    "<Button ButtonName='B-IQ-type' pos_x='8' pos_y='136' index='8208' subindex='9' ButtonValue='150'/>"
    "<Button ButtonName='B-IQ-ok' pos_x='8' pos_y='168' index='8208' subindex='9' ButtonValue='50'/>"
    "<Button ButtonName='B-U32-sign' pos_x='8' pos_y='200' index='8194' subindex='14' ButtonValue='-1'/>"
    "<Button ButtonName='B-U32-max' pos_x='8' pos_y='232' index='8194' subindex='14' ButtonValue='2000000'/>"
    "<ViewVar ViewVarName='F-U16' pos_x='120' pos_y='8' VarWidth='100' index='8208' subindex='6' Editable='1'/>"
    "<Slider SliderName='S-wide' pos_x='120' pos_y='60' SliderWidth='120' SliderHeight='60' index='8208' subindex='3'"
    " SliderMin='0' SliderMax='100000'/>"
    "<Slider SliderName='S-low' pos_x='120' pos_y='130' SliderWidth='120' SliderHeight='60' index='8208' subindex='3'"
    " SliderMin='-7000' SliderMax='7000'/>"
    "<CheckBox Name='C-bit20' pos_x='120' pos_y='200' Index='8208' SubIndex='7' BitNum='20'/>"
    "<CheckBox Name='C-max' pos_x='120' pos_y='220' Index='8208' SubIndex='11' BitNum='1'/>"
    "<CheckBox Name='C-ok' pos_x='120' pos_y='240' Index='8208' SubIndex='7' BitNum='2'/>"
    "</ControlPanel>";

struct PanelWrites : MainPanels {
    const char* MainPanelXml() const override { return kWritesPanel; }
};

TEST_F(PanelWrites, NoValueReachesTheDriveNarrowed)
{
    enum class Outcome { Written, DriveRefused, ProgramRefused };
    struct Case {
        const char* component;
        const char* input;  // a field's typed text, a slider's position; a button and a check box act alone
        const char* object;
        Outcome outcome;
        const char* written;  // the drive's raw value after a written case
        const char* said;     // in the journal
    };
    const Case cases[] = {
        {"B-I16-type", "", "0x2010 3", Outcome::ProgramRefused, "", "99999 не помещается в тип параметра [-32768...32767]"},
        {"B-I16-max", "", "0x2010 3", Outcome::DriveRefused, "", "6500 больше максимума 6000"},
        {"B-I16-ok", "", "0x2010 3", Outcome::Written, "2000", ""},
        {"B-text", "", "0x2010 3", Outcome::ProgramRefused, "", "значение 'abc' не является числом"},
        {"B-IQ-type", "", "0x2010 9", Outcome::ProgramRefused, "", "150 не помещается в тип параметра"},
        {"B-IQ-ok", "", "0x2010 9", Outcome::Written, "16384", ""},
        {"B-U32-sign", "", "0x2002 14", Outcome::ProgramRefused, "", "-1 не помещается в тип параметра [0...4294967295]"},
        {"B-U32-max", "", "0x2002 14", Outcome::DriveRefused, "", "2000000 больше максимума 1048576"},
        {"F-U16", "70000", "0x2010 6", Outcome::ProgramRefused, "", "70000 не помещается в тип параметра [0...65535]"},
        {"F-U16", "6500", "0x2010 6", Outcome::DriveRefused, "", "6500 больше максимума 6000"},
        {"F-U16", "3000", "0x2010 6", Outcome::Written, "3000", ""},
        {"S-wide", "200", "0x2010 3", Outcome::ProgramRefused, "", "100000 не помещается в тип параметра"},
        {"S-wide", "10", "0x2010 3", Outcome::Written, "5000", ""},
        {"S-low", "0", "0x2010 3", Outcome::DriveRefused, "", "-7000 меньше минимума -6000"},
        {"C-bit20", "", "0x2010 7", Outcome::ProgramRefused, "", "бит 20 флажка 'C-bit20' не помещается в тип параметра"},
        {"C-max", "", "0x2010 11", Outcome::DriveRefused, "", "устройство отклонило запись"},
        {"C-ok", "", "0x2010 7", Outcome::Written, "4", ""},
    };
    // The user answers the grid editor's question about a value outside the limits with OK.
    dialogs->responder = [](const DialogRequest&) {
        DialogAnswer a;
        a.result = MsgResult::Ok;
        a.accepted = true;
        return a;
    };
    Settle();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.component) + " <- " + c.input);
        const std::string before = DriveValue(c.object);
        ErrorsJournal().Clear();
        const QString name = QString::fromUtf8(c.component);
        if (auto* b = Find<TControlPanelButton>(name)) {
            b->click();
        } else if (TControlPanelVariable* f = Field(name)) {
            QTest::mouseClick(f->ValueBox(), Qt::LeftButton);
            ASSERT_EQ(form->EditMainReplacer->parentWidget(), f);
            form->EditMainReplacer->setText(c.input);
            QTest::keyClick(form->EditMainReplacer, Qt::Key_Return);
        } else if (TControlPanelSlider* s = Find<TControlPanelSlider>(name)) {
            s->Thumb()->setValue(std::stoi(c.input));
            emit s->Thumb()->changeFinished();
        } else if (auto* box = Find<TControlPanelCheckBox>(name)) {
            box->click();
        } else {
            FAIL() << "no such component";
        }
        EXPECT_EQ(Req_buf.Count(), c.outcome == Outcome::ProgramRefused ? 0 : 1) << "the program sends what fits the type";
        Settle();
        const std::string after = DriveValue(c.object);
        if (c.outcome == Outcome::Written) {
            EXPECT_EQ(after, c.written);
            EXPECT_NE(after, before);
            EXPECT_TRUE(JournalTexts().empty()) << JournalTexts()[0];
            continue;
        }
        EXPECT_EQ(after, before) << "nothing reached the drive's value";
        const std::vector<std::string> journal = JournalTexts();
        const bool said = std::any_of(journal.begin(), journal.end(), [&](const std::string& t) { return t.find(c.said) != std::string::npos; });
        EXPECT_TRUE(said) << (journal.empty() ? std::string("no journal entry") : journal.back());
        if (c.outcome == Outcome::DriveRefused) {
            EXPECT_TRUE(std::any_of(journal.begin(), journal.end(),
                                    [](const std::string& t) { return t.find("устройство отклонило запись") != std::string::npos; }));
        }
    }
}

// Where a widget's text is drawn, and whether the whole text fits there.
bool TextFits(QWidget* w)
{
    const QFontMetrics metrics(w->font());
    if (auto* label = qobject_cast<QLabel*>(w)) return metrics.horizontalAdvance(label->text()) <= label->contentsRect().width();
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        QStyleOptionFrame option;
        option.initFrom(edit);
        const QRect inside = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
        return metrics.horizontalAdvance(edit->text()) <= inside.width() - 4;  // the edit's own text margins
    }
    if (auto* box = qobject_cast<QCheckBox*>(w)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        return metrics.horizontalAdvance(box->text()) <= box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).width();
    }
    if (auto* button = qobject_cast<QPushButton*>(w)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        return metrics.horizontalAdvance(button->text()) <=
               button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
    }
    return true;
}

// The controls of a page (outside its grids) that lie beyond the page's edges or are narrower than
// their own minimum: each by name, where and how wide.
std::vector<std::string> ControlsOutside(QWidget* page)
{
    std::vector<std::string> out;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->isWindow()) continue;
        bool inGrid = false;
        for (QWidget* p = w->parentWidget(); p && p != page; p = p->parentWidget())
            if (qobject_cast<QAbstractItemView*>(p) || qobject_cast<QTabBar*>(p)) inGrid = true;
        if (inGrid) continue;
        if (!qobject_cast<QGroupBox*>(w) && !qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLabel*>(w) &&
            !qobject_cast<QLineEdit*>(w) && !qobject_cast<QAbstractSpinBox*>(w) && !qobject_cast<QComboBox*>(w))
            continue;
        const QRect where(w->mapTo(page, QPoint(0, 0)), w->size());
        const int least = w->minimumSizeHint().isValid() ? std::max(w->minimumWidth(), w->minimumSizeHint().width()) : w->minimumWidth();
        if (!page->rect().contains(where) || w->width() < least)
            out.push_back(w->objectName().toStdString() + " at " + std::to_string(where.x()) + "," + std::to_string(where.y()) +
                          " " + std::to_string(where.width()) + "x" + std::to_string(where.height()) + " (least " +
                          std::to_string(least) + ") in " + std::to_string(page->width()) + "x" + std::to_string(page->height()));
    }
    return out;
}

TEST_F(MainPanels, TheAutomaticProfileIsShownWholeAtUsualWindowSizes)
{
    // The automatic profile of the drive on the tab, in the file the main window has chosen.
    TProfileFull automatic = MakeAutomaticProfile(CO_OD[3], DeviceList[0].productCode, DeviceList[0].revision);
    automatic.FileName = "panels.xml";
    automatic.VendorToken = 0x5A3C9E01;
    std::string error;
    ASSERT_EQ(WriteProfileFile(program.dir / "settings/Profiles/panels.xml", automatic, true, &error), ProfileWriteResult::Saved);
    form->ProfilesChanged(false);
    form->show();
    // The window as large as a laptop's screen leaves it beside its frame, and a large window.
    const QMargins frame = WindowFrameAllowance();
    const QSize frameSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    const std::pair<const char*, QSize> sizes[] = {{"1280x800 screen", QSize(1280, 800) - frameSize},
                                                   {"1366x768 screen", QSize(1366, 768) - frameSize},
                                                   {"1600x1000 window", QSize(1600, 1000)}};
    QTabWidget* pages = form->ui()->PageControlMainTabs;
    for (const auto& [sizeName, size] : sizes) {
        for (QWidget* page : {form->ui()->TabSheetMonitor, form->ui()->TabSheetParams, form->ui()->TabSheet4}) {
            SCOPED_TRACE(std::string(sizeName) + ", page " + pages->tabText(pages->indexOf(page)).toStdString());
            form->resize(size);
            pages->setCurrentWidget(page);
            QApplication::processEvents();
            Settle(3);
            QApplication::processEvents();
            QScrollArea* box = form->ui()->ControlPanelScrollBox;
            QWidget* area = host->ComponentsArea();
            const std::vector<IControlPanelComponent*> components = ContainerComponents(area);
            ASSERT_GE(components.size(), 6u);
            ASSERT_TRUE(form->ui()->PanelControl->isVisible());
            // Every component lies in the area the scroll box shows or scrolls to; what does not fit
            // the box's view has its scroll bar.
            for (IControlPanelComponent* c : components)
                EXPECT_TRUE(area->rect().contains(c->GetControl()->geometry())) << c->GetControl()->objectName().toStdString();
            const QSize view = box->viewport()->size();
            if (area->width() > view.width()) {
                EXPECT_TRUE(box->horizontalScrollBar()->isVisible());
            }
            if (area->height() > view.height()) {
                EXPECT_TRUE(box->verticalScrollBar()->isVisible());
            }
            // The pages give way to the area first, down to their own minimum.
            QSplitter* splitter = form->ui()->SplitterRight;
            const int pagesLeave = splitter->width() - splitter->handleWidth() - pages->minimumSizeHint().width();
            EXPECT_GE(form->ui()->PanelControl->width(), std::min(host->MainAreaWidth(), pagesLeave));
            // The pages leave it all it needs: the box shows the widest component whole, without
            // scrolling sideways.
            EXPECT_GE(view.width(), area->width()) << "the panel area is " << form->ui()->PanelControl->width() << " px wide";
            EXPECT_FALSE(box->horizontalScrollBar()->isVisible());
            // The page keeps its controls whole and inside it.
            EXPECT_GE(pages->width(), pages->minimumSizeHint().width());
            EXPECT_EQ(ControlsOutside(page), std::vector<std::string>());
            // No component's text is cut.
            for (IControlPanelComponent* c : components) {
                QWidget* w = c->GetControl();
                std::vector<QWidget*> parts = {w};
                for (QWidget* child : w->findChildren<QWidget*>()) parts.push_back(child);
                for (QWidget* part : parts) {
                    if (!part->isVisibleTo(area)) continue;
                    EXPECT_TRUE(TextFits(part)) << part->metaObject()->className() << " '" << [&] {
                        if (auto* l = qobject_cast<QLabel*>(part)) return l->text().toStdString();
                        if (auto* e = qobject_cast<QLineEdit*>(part)) return e->text().toStdString();
                        if (auto* b = qobject_cast<QAbstractButton*>(part)) return b->text().toStdString();
                        return std::string();
                    }() << "' in " << part->width() << " px";
                    // Nor is it cut by its component's own edge.
                    const QRect inComponent(part->mapTo(w, QPoint(0, 0)), part->size());
                    EXPECT_TRUE(part == w || w->rect().contains(inComponent))
                        << part->metaObject()->className() << " of " << w->objectName().toStdString() << " at "
                        << inComponent.x() << "," << inComponent.y() << " " << inComponent.width() << "x"
                        << inComponent.height() << " in " << w->width() << "x" << w->height();
                }
            }
        }
    }
    pages->setCurrentWidget(form->ui()->TabSheetParams);
    QApplication::processEvents();
    const fs::path pictures = fs::path(MOVARA_BIN_DIR).parent_path() / "screenshots";
    fs::create_directories(pictures);
    form->grab().save(QString::fromStdString((pictures / "main_window_automatic_profile.png").string()));
}

TEST_F(MainPanels, FastClicksOnTwoBitsOfOneObjectKeepBoth)
{
    Settle();
    ASSERT_EQ(DriveValue("0x2010 7"), "0");
    SimDriver::Sim("node 3 delay 200");
    Find<TControlPanelCheckBox>("Бит 3")->click();
    program.Tick();
    Find<TControlPanelCheckBox>("Бит 4")->click();
    EXPECT_EQ(host->CheckBoxHoldOff, TControlPanelsHost::kCheckBoxHoldOff);
    Settle(40);
    EXPECT_EQ(DriveValue("0x2010 7"), "24");
    SimDriver::Sim("node 3 delay 0");
    Settle();
    EXPECT_TRUE(Find<TControlPanelCheckBox>("Бит 3")->isChecked());
    EXPECT_TRUE(Find<TControlPanelCheckBox>("Бит 4")->isChecked());
}

TEST_F(MainPanels, TheHoldOffCountsSkippedCheckBoxes)
{
    Settle();
    Find<TControlPanelCheckBox>("Бит 3")->click();
    ASSERT_EQ(host->CheckBoxHoldOff, 10);
    // Two bound check boxes: each refresh skips both.
    for (int expected : {8, 6, 4, 2, 0}) {
        host->RefreshShownPanels();
        EXPECT_EQ(host->CheckBoxHoldOff, expected);
    }
    host->RefreshShownPanels();
    EXPECT_EQ(host->CheckBoxHoldOff, 0);
}

// Check boxes on the digital outputs 0x2310.01 (the drive's memory holds 3 there): a restart puts
// the word back to 3, and a bit set on the word of the life before would set its bit 2 again.
const char* const kOutputsPanel =
    "<ControlPanel>"
    "<CheckBox Name='Выход 3' pos_x='8' pos_y='8' Index='8976' SubIndex='1' BitNum='2'/>"
    "<CheckBox Name='Выход 5' pos_x='8' pos_y='28' Index='8976' SubIndex='1' BitNum='4'/>"
    "</ControlPanel>";

struct RestartedOutputs : MainPanels {
    const char* MainPanelXml() const override { return kOutputsPanel; }

    TControlPanelCheckBox* Box(int bit) const { return Find<TControlPanelCheckBox>(bit == 2 ? "Выход 3" : "Выход 5"); }
    uint32_t Outputs() const { return static_cast<uint32_t>(std::stoul(DriveValue("0x2310 1"))); }
    const TOdElement& Element() const { return *CO_OD[3].ElementAt(program.Abs(0x2310, 1)); }
    // The boxes show the drive's word, read since its last restart, and nothing is left to write.
    bool Shown() const
    {
        const uint32_t word = Outputs();
        return Req_buf.Count() == 0 && !(Element().flags & OD_FLAG_WRITE_PENDING) &&
               Element().valueLife == OD_VALUE_OF_THIS_LIFE && static_cast<uint32_t>(Element().value) == word &&
               Box(2)->isChecked() == bool(word & 4) && Box(4)->isChecked() == bool(word & 16);
    }
    // A drive started afresh (a restart whose boot-up the driver saw leaves it operational, where
    // its next restart shows), the word at 7 (bits 0-2, of this life only), read and shown.
    void Prepare()
    {
        SimDriver::Sim("node 3 boot startup 300");
        SimDriver::Sim("node 3 silent off");
        SimDriver::Sim("node 3 lose off");
        SimDriver::Sim("node 3 reboot");
        // Its heartbeat shows it started (one period) before it may restart unseen but for that.
        for (int t = 0; t < 5; ++t) program.Tick();
        ASSERT_TRUE(program.TickUntil([&] { return Shown() && !RestartNotTakenIn(3); }, 40));
        SimDriver::Sim("node 3 set 0x2310 1 7");
        ASSERT_TRUE(program.TickUntil([&] { return Shown() && Box(2)->isChecked(); }, 40));
        ErrorsJournal().Clear();
    }
};

TEST_F(RestartedOutputs, ATickDuringTheStartUpNeverSetsABitOfTheLifeBefore)
{
    ASSERT_NO_FATAL_FAILURE(Prepare());
    SimDriver::Sim("node 3 reboot");
    Box(4)->click();
    ASSERT_TRUE(program.TickUntil([&] { return Shown(); }, 40)) << Outputs();
    EXPECT_EQ(Outputs(), 3u) << "the word built on the life before is not written into the new one";
    // It went to the driver, and may have left on the wire before the drive was silent: not said unsent.
    EXPECT_THAT(JournalTexts(),
                ::testing::Contains("Состояние выходов [2310.01]: устройство перезапустилось до подтверждения записи"));
}

TEST_F(RestartedOutputs, ATickAfterARestartBuildsOnTheWordReadAnew)
{
    ASSERT_NO_FATAL_FAILURE(Prepare());
    SimDriver::Sim("node 3 reboot");
    SimDriver::Advance(400);  // the start-up is over, the program has not looked yet
    Box(4)->click();
    ASSERT_TRUE(program.TickUntil([&] { return Shown() && Outputs() != 3; }, 40)) << Outputs();
    EXPECT_EQ(Outputs(), 19u) << "the tick is set on the word the drive holds now";
}

TEST_F(RestartedOutputs, ATickWhoseWordCannotBeReadAfterTheRestartIsSaidAndNotWritten)
{
    ASSERT_NO_FATAL_FAILURE(Prepare());
    SimDriver::Sim("node 3 reboot");
    SimDriver::Advance(400);
    SimDriver::Sim("node 3 abort 0x2310 1 0x08000000 3");  // the word's next reads are refused
    Box(4)->click();
    const std::string said = "Состояние выходов [2310.01]: флажок 'Выход 5' не записан: значение не прочитано после "
                             "перезапуска устройства";
    ASSERT_TRUE(program.TickUntil([&] { return !JournalTextsBesidesRestarts().empty(); }, 80));
    EXPECT_EQ(JournalTextsBesidesRestarts(), std::vector<std::string>{said});
    ASSERT_TRUE(program.TickUntil([&] { return Shown(); }, 40));
    EXPECT_EQ(Outputs(), 3u) << "nothing was written";
    EXPECT_FALSE(Box(4)->isChecked());
}

// A tick held back until the word is read in the drive's new life, dropped before that read: said
// with the check box's caption and the cause, and nothing of it written.
TEST_F(RestartedOutputs, AHeldTickThatCannotBeWrittenIsSaid)
{
    struct Row {
        const char* name;
        std::function<void()> drop;
        const char* said;
    };
    const Row rows[] = {
        {"another node's tab chosen", [&] { form->ui()->TabControl1->setCurrentIndex(1); },
         "'Выход 5': Выбрана вкладка другого узла."},
        {"node 3 restarted as another model", [&] { DriveFaults::RebootAsOther(3, program.dir.path()).fire(); },
         "'Выход 5': Устройство (узел 3) перезапустилось другим устройством."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(ShowNode3Again());
        ASSERT_NO_FATAL_FAILURE(Prepare());
        SimDriver::Sim("node 3 reboot");
        SimDriver::Advance(400);  // the start-up is over, the program has not looked yet
        Box(4)->click();
        ASSERT_EQ(Req_buf.Count(), 0) << "the tick waits for the word read anew";
        row.drop();
        EXPECT_TRUE(program.TickUntil([&] { return !JournalTextsBesidesRestarts().empty(); }, 80));
        Settle();
        EXPECT_EQ(JournalTextsBesidesRestarts(), std::vector<std::string>{row.said});
        EXPECT_EQ(Outputs(), 3u) << "nothing of the tick was written";
    }
}

// One row per fault of the sweep: whatever step between the tick on bit 4 and the end of its write a
// fault falls before, a write built on the word of the life before never reaches the drive's new
// life, and the boxes end showing the drive's word.
//
// A drive restarted as another model (its word afresh 3) before the tick gets nothing of it: the
// tick comes some steps after the sweep's first ones, so that the restart holds it back until the
// word is read again, which the new device may answer before it is identified. (A swap right after
// the tick, with the write of the life before on its way, is the driver's to catch.)
struct CheckBoxFaultCase {
    const char* name;
    std::function<DriveFault(const fs::path& scratch)> fault;
    bool restarts;  // the drive's word goes back to 3
    bool other = false;  // node 3 restarts as another device
};

void PrintTo(const CheckBoxFaultCase& c, std::ostream* os) { *os << c.name; }

struct CheckBoxFaults : RestartedOutputs, ::testing::WithParamInterface<CheckBoxFaultCase> {};

TEST_P(CheckBoxFaults, AWriteBuiltOnTheWordNeverOutlivesItsLife)
{
    constexpr int kSubSteps = 10;  // a tick's bus time in ten steps
    const bool other = GetParam().other;
    // The tick on bit 4; after a restart as another device, once the boot-up came and was taken in.
    const int clickStep = other ? 24 : 0;
    const int steps = clickStep + 1 + 6 * kSubSteps;
    const DriveFault fault = GetParam().fault(program.dir.path());
    const uint32_t sd4 = DeviceList[0].productCode;
    int step = 0, firedAt = -1;
    bool swapped = false;
    SweepRun run;
    run.start = [&] {
        if (swapped) {
            // The SD-4 back on node 3, identified, its dictionary and the panel shown again.
            SimDriver::Sim("network load " + SimDriver::NetworkFile().string());
            ASSERT_TRUE(program.TickUntil([&] {
                return program.Online() && DeviceList[0].node == 3 && DeviceList[0].productCode == sd4 &&
                       NodeInfoState[3] == NODE_INFO_IDENTIFIED;
            }, 120));
            ASSERT_TRUE(program.LoadTab(0));
            form->ApplyDeviceProfile();
            program.Tick();
            ProcessPostedGuiWork();
            swapped = false;
        }
        ASSERT_NO_FATAL_FAILURE(Prepare());
        step = 0;
        firedAt = -1;
    };
    run.step = [&] {
        if (step == clickStep) {
            if (Box(4)) Box(4)->click();
        } else {
            if (step % kSubSteps == 1) form->TimerMainTimer();
            SimDriver::Advance(form->TimerMain->interval() / kSubSteps);
        }
        return ++step < steps;
    };
    run.progress = [&] {
        CO_OD_ELEM copy{};
        dll_CO_get_OD_elem(3, program.Abs(0x2310, 1), &copy);
        const TOdElement* e = CO_OD[3].ElementAt(program.Abs(0x2310, 1));
        return uint64_t(Outputs()) << 32 | uint64_t(copy.updating) << 8 | uint64_t(Req_buf.Count()) << 4 |
               (e ? e->valueLife : 0xF);
    };
    run.check = [&](const std::string& where) {
        SCOPED_TRACE(where);
        if (other && where != "undisturbed") {
            swapped = true;
            for (int t = 0; t < 40; ++t) program.Tick();
            if (firedAt <= clickStep) {
                EXPECT_EQ(Outputs(), 3u) << "the tick reached the device node 3 restarted as";
            }
            return;
        }
        ASSERT_TRUE(program.TickUntil([&] { return Shown(); }, 60)) << Outputs();
        if (where == "undisturbed" || !GetParam().restarts)
            EXPECT_EQ(Outputs(), 23u);
        else
            EXPECT_EQ(Outputs() & 4, 0u) << Outputs() << ": bit 2 of the life before the restart is set again";
    };
    SweepFaults(run, DriveFaults::NotingStep({fault}, firedAt, step), other ? 2 : 1);
}

const CheckBoxFaultCase kCheckBoxFaults[] = {
    {"Reboot", [](const fs::path&) { return DriveFaults::Reboot(3); }, true},
    {"RebootHeld", [](const fs::path&) { return DriveFaults::RebootHeld(3); }, true},
    {"RebootBootUpLost", [](const fs::path&) { return DriveFaults::RebootBootUpLost(3); }, true},
    {"LooseCable", [](const fs::path&) { return DriveFaults::LooseCable(3); }, true},
    {"Silence", [](const fs::path&) { return DriveFaults::Silence(3, 20); }, false},
    {"LostInitiate", [](const fs::path&) { return DriveFaults::LostFrame(3, "initiate"); }, false},
    {"LeaveAndReturn", [](const fs::path&) { return DriveFaults::LeaveAndReturn(3, 20); }, false},
    {"RebootAsOther", [](const fs::path& scratch) { return DriveFaults::RebootAsOther(3, scratch); }, true, true},
    {"RebootAsOtherUnidentified",
     [](const fs::path& scratch) { return DriveFaults::RebootAsOtherUnidentified(3, scratch); }, true, true},
    // The new device answers late: its word's read anew may come before its identification ends.
    {"RebootAsOtherAnsweringLate",
     [](const fs::path& scratch) {
         DriveFault f = DriveFaults::RebootAsOther(3, scratch);
         f.fire = [fire = f.fire] {
             fire();
             SimDriver::Sim("node 3 delay 150");
         };
         return f;
     },
     true, true},
};
INSTANTIATE_TEST_SUITE_P(Sweep, CheckBoxFaults, ::testing::ValuesIn(kCheckBoxFaults),
                         [](const ::testing::TestParamInfo<CheckBoxFaultCase>& info) { return std::string(info.param.name); });

TEST_F(MainPanels, AValueFieldTakesTheGridEditor)
{
    Settle();
    TControlPanelVariable* field = Field("Скорость");
    QTest::mouseClick(field->ValueBox(), Qt::LeftButton);
    ASSERT_EQ(form->EditMainReplacer->parentWidget(), field);
    EXPECT_TRUE(form->EditMainReplacer->isVisibleTo(field));
    EXPECT_EQ(form->EditMainReplacer->text(), "1500");
    form->EditMainReplacer->setText("1400");
    QTest::keyClick(form->EditMainReplacer, Qt::Key_Return);
    EXPECT_EQ(Req_buf.Count(), 1);
    Settle();
    EXPECT_EQ(DriveValue("0x2010 3"), "1400");

    // An editor still open in a field when the panels go is given back to the window first.
    QTest::mouseClick(Field("Скорость")->ValueBox(), Qt::LeftButton);
    ASSERT_NE(form->EditMainReplacer->parentWidget(), form);
    form->ui()->TabControl1->setCurrentIndex(1);
    form->TabControl1Change();
    EXPECT_EQ(form->EditMainReplacer->parentWidget(), form);
    EXPECT_FALSE(form->EditMainReplacer->isVisible());
}

TEST_F(MainPanels, AnEnumerationFieldTakesTheGridList)
{
    Settle();
    TControlPanelVariable* field = Field("Режим");
    ASSERT_EQ(CO_OD[3].ElementAt(program.Abs(0x2401, 3))->displayKind, DISPLAY_ENUM);
    ASSERT_EQ(DriveValue("0x2401 1"), "31");
    QTest::mouseClick(field->ValueBox(), Qt::LeftButton);
    QComboBox* list = form->ComboBoxMainReplacer;
    ASSERT_EQ(list->parentWidget(), field);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->currentIndex(), 1) << "the item the field shows is chosen";
    EXPECT_EQ(list->currentText(), field->GetValueText());
    list->setCurrentIndex(0);
    emit list->activated(0);
    EXPECT_EQ(list->parentWidget(), form) << "given back after the choice";
    Settle();
    EXPECT_EQ(DriveValue("0x2401 1"), "29") << "the field's bit cleared in the drive's word";
}

TEST_F(MainPanels, ADateTimeFieldOpensTheClock)
{
    Settle();
    ASSERT_TRUE(FormDataTime);
    QTest::mouseClick(Field("Часы")->ValueBox(), Qt::LeftButton);
    EXPECT_TRUE(FormDataTime->isVisible());
    EXPECT_EQ(FormDataTime->ClockElement, program.Abs(0x250F, 0));
    EXPECT_GT(FormDataTime->ClockValue, 40000.0) << "the drive's clock, decoded";
    FormDataTime->close();
}

// One step per bus millisecond until the run ends; false when it has not in maxSteps.
template <typename Op>
bool Drive(Op* op, int maxSteps = 60000)
{
    if (!op) return false;
    for (int n = 0; n < maxSteps; ++n) {
        op->TimerCalc();
        SimDriver::Advance(1);
        ProcessPostedGuiWork();
        if (op->Ended()) {
            ProcessPostedGuiWork();
            return true;
        }
    }
    return false;
}

TEST_F(MainPanels, AParameterSetButtonUploadsAfterTheReloadedComparison)
{
    // The drive's values as a set in the program's folder, named relative to it by the button.
    TNodeRecord copy;
    CopyNodeOd(CO_OD[3], copy);
    TodDownloader download(copy, 3, nullptr, nullptr);
    ASSERT_TRUE(Drive(&download));
    fs::create_directories(program.dir / "sets");
    std::string error;
    ASSERT_TRUE(WriteParamsFile(program.dir / "sets/drive.unpx", copy, QuickSaveMarks(copy), InfoValueFrom::ValueAndUnits,
                                &error))
        << error;
    SimDriver::Sim("node 3 set 0x2520 2 7");

    // Another working folder; the comparison reloads the drive's dictionary first.
    fs::current_path(fs::temp_directory_path());
    TFormParamLoad& load = *FormParamLoad;
    load.StepManually(true);
    load.ui()->CheckBoxReloadOD->setChecked(true);
    TControlPanelButton* button = Find<TControlPanelButton>("Набор");
    ASSERT_TRUE(button && button->isEnabled());
    button->click();
    EXPECT_TRUE(dialogs->Messages().isEmpty()) << dialogs->Messages().join("|").toStdString();
    EXPECT_TRUE(load.ReloadRequested);
    EXPECT_FALSE(load.IsBusy()) << "nothing is written before the comparison";
    ASSERT_TRUE(program.TickUntil([&] {
        load.Timer1Timer();
        return load.IsBusy();
    }, 400));
    EXPECT_TRUE(load.Compared);
    ASSERT_TRUE(Drive(load.ParamsUploader->Uploader(), 120000));
    EXPECT_EQ(load.UploadSuccess, 1);
    EXPECT_EQ(DriveValue("0x2520 2"), "3");
    load.close();

    // A file that is not there is named.
    fs::remove(program.dir / "sets/drive.unpx");
    program.Tick();
    Find<TControlPanelButton>("Набор")->click();
    ASSERT_FALSE(dialogs->Messages().isEmpty());
    EXPECT_EQ(dialogs->Messages().last(), "Не могу найти файл sets\\drive.unpx");
}

TEST_F(MainPanels, QuickAddASliderFromTheParameterGrid)
{
    ASSERT_TRUE(program.ChooseObject(0x2010));
    ASSERT_NO_FATAL_FAILURE(OpenGridMenuOnObject2010Sub6());
    int lowest = 0;
    for (IControlPanelComponent* c : ContainerComponents(host->ComponentsArea()))
        lowest = std::max(lowest, c->GetControl()->y() + c->GetControl()->height());

    // The dialog opens; whatever the user does there, the slider is added.
    OnModal<TControlPanelConfigDialog> dialog([](TControlPanelConfigDialog* d) { d->close(); });
    QAction* item = form->PopupMenuMonitor->findChild<QAction*>("miAddControlPanelSlider");
    ASSERT_TRUE(item);
    item->trigger();
    EXPECT_EQ(dialog.Runs(), 1);

    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(program.dir / "settings/Profiles/panels.xml", bytes));
    EXPECT_NE(bytes.find("SliderMax=\"1000\""), std::string::npos) << "the profile file is saved";
    const XMLNode main = ActiveDeviceProfile()->MainPanel.Xml;
    const XMLNode added = main.childAt(main.childCount() - 1);
    EXPECT_STREQ(added.nodeName(), "Slider");
    EXPECT_EQ(added.attributeText("SliderMax"), "1000");
    EXPECT_EQ(added.attributeText("pos_x"), "8");
    EXPECT_EQ(added.attributeText("pos_y"), std::to_string(lowest + 8));
    EXPECT_EQ(added.attributeText("index"), "8208");
    EXPECT_EQ(added.attributeText("subindex"), "6");

    // Built again and live.
    Settle();
    TControlPanelSlider* slider = nullptr;
    for (TControlPanelSlider* s : host->ComponentsArea()->findChildren<TControlPanelSlider*>())
        if (s->y() == lowest + 8) slider = s;
    ASSERT_TRUE(slider);
    EXPECT_TRUE(slider->ValueLabel()->text().startsWith("6000")) << slider->ValueLabel()->text().toStdString();
}

TEST_F(MainPanels, TheDesignerOnTheMainPanelSavesWhatWasDoneThoughTheLevelEnds)
{
    CurrentAccess.Level = ACCESS_TEMP_ADJUSTER;
    CurrentAccess.SecondsLeft = 0;
    ASSERT_TRUE(form->ui()->sbEditProfilePanel->isVisibleTo(form));
    OnModal<TFormControlPanelConfig> designer([&](TFormControlPanelConfig* d) {
        auto* button = d->Canvas()->findChild<TControlPanelButton*>();
        ASSERT_TRUE(button);
        button->move(30, 70);
        // The temporary level ends while the designer is open: the apply waits for it.
        form->TempAccessLevelTimerTimer();
        for (int i = 0; i < 3; ++i) program.Tick();
        EXPECT_EQ(CurrentAccess.Level, ACCESS_USER);
        d->close();
    });
    form->ui()->sbEditProfilePanel->click();
    ASSERT_EQ(designer.Runs(), 1);
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(program.dir / "settings/Profiles/panels.xml", bytes));
    EXPECT_NE(bytes.find("pos_x=\"30\" pos_y=\"70\""), std::string::npos);
    QApplication::processEvents();
    Settle(3);
    EXPECT_EQ(ContainerComponents(host->ComponentsArea()).size(), 13u);
    EXPECT_FALSE(Find<TControlPanelButton>("Пуск")->isEnabled()) << "the user's level now";
}

TEST_F(MainPanels, TheDesignerOnAPageAndAProfileThatStopsBeingActive)
{
    QTabWidget* pages = form->ui()->PageControlMainTabs;
    pages->setCurrentIndex(3);
    TPanel2* page = host->ProfilePages().at(0);
    QAction* edit = page->findChild<QAction*>("miEditPanel");
    ASSERT_TRUE(edit);
    OnModal<TFormControlPanelConfig> designer([&](TFormControlPanelConfig* d) {
        EXPECT_TRUE(d->IsFurtherPanel());
        d->CreateComponent(TAG_LABEL, d->Canvas(), QPoint(40, 60));
        d->close();
    });
    edit->trigger();
    QApplication::processEvents();
    ASSERT_EQ(designer.Runs(), 1);
    EXPECT_EQ(pages->currentIndex(), 3) << "the shown page stays";
    ASSERT_EQ(host->ProfilePages().size(), 1u);
    EXPECT_EQ(ContainerComponents(host->ProfilePages()[0]).size(), 2u);

    // The connection is made again while the designer is open: the profile is no longer active,
    // but its file is there: the edit goes into it, nothing is said, and the profile applied again
    // shows it.
    const qsizetype boxes = dialogs->Messages().size();
    OnModal<TFormControlPanelConfig> again([&](TFormControlPanelConfig* d) {
        d->CreateComponent(TAG_LABEL, d->Canvas(), QPoint(40, 90));
        form->ClearActiveProfileName();
        d->close();
    });
    host->ProfilePages()[0]->findChild<QAction*>("miEditPanel")->trigger();
    QApplication::processEvents();
    ASSERT_EQ(again.Runs(), 1);
    TProfileFull saved;
    std::string error;
    ASSERT_TRUE(ReadProfileFile(program.dir / "settings/Profiles/panels.xml", saved, &error)) << error;
    ASSERT_EQ(saved.Panels.size(), 1u);
    EXPECT_EQ(saved.Panels[0].Xml.childCount(), 3);
    EXPECT_EQ(dialogs->Messages().size(), boxes);
    EXPECT_FALSE(ActiveDeviceProfile());
    form->ApplyDeviceProfile();
    ProcessPostedGuiWork();
    ASSERT_EQ(host->ProfilePages().size(), 1u);
    EXPECT_EQ(ContainerComponents(host->ProfilePages()[0]).size(), 3u);
}

// An edit of the active profile whose save fails (the designer's, the quick-add's; a full disk, a
// folder closed for writing where permissions bind: not for root) is said once, over the main
// window, naming the file once and the cause; the file stays as it was, and the panel still shows
// the edit (an apply of the same profile keeps it). So it is when every drive left the bus while
// the designer was open: the edit is the file's all the same. What comes next never drops it
// unasked: a later save with the disk taking the file again writes it; the profiles window shows it
// rather than the old file (and saves it on opening once the disk takes it again), and OK writes
// it; a profiles window that shows the profile as it was before the edit (opened before the failed
// save, or before a second one) asks before OK or Apply write over the edit, and "No" shows the
// edit there; another profile or the close first try the save once more and, while it still fails,
// ask whether to drop the edit (No keeps it and the profile, or the program).
TEST_F(MainPanels, AnEditWhoseSaveFailsIsSaidAndKept)
{
    const fs::path folder = program.dir / "settings/Profiles";
    const fs::path file = folder / "panels.xml";
    const auto fullDisk = []() -> std::shared_ptr<void> { return std::make_shared<FileSizeLimit>(0); };
    const auto closedFolder = [folder]() -> std::shared_ptr<void> {
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        return std::shared_ptr<void>(nullptr, [folder](void*) { fs::permissions(folder, fs::perms::owner_all); });
    };
    // Another profile for the drive, to choose instead.
    {
        TProfileFull other;
        other.FileName = "other.xml";
        other.VendorToken = 0x5A3C9E01;
        std::string error;
        ASSERT_EQ(WriteProfileFile(folder / "other.xml", other, true, &error), ProfileWriteResult::Saved) << error;
        ProfileStore()->ScanProfiles();
        form->FillDeviceProfileList();
    }
    QComboBox* profiles = form->ui()->ComboBoxDeviceProfiles;
    const auto choose = [&](const char* name) {
        const int index = profiles->findText(name);
        ASSERT_GE(index, 0) << name;
        profiles->setCurrentIndex(index);
        emit profiles->activated(index);
        QApplication::processEvents();
        Settle(3);
    };
    const auto active = [] { return ActiveDeviceProfile() ? ActiveDeviceProfile()->FileName : std::string("(none)"); };
    const auto sliders = [this] { return host->ComponentsArea()->findChildren<TControlPanelSlider*>().size(); };
    QPoint moved;
    // The designer moves the button "Пуск"; the quick-add puts a slider on 2010h.06 below the rest.
    const auto designer = [&] {
        moved += QPoint(10, 0);
        OnModal<TFormControlPanelConfig> edit([&](TFormControlPanelConfig* d) {
            for (TControlPanelButton* b : d->Canvas()->findChildren<TControlPanelButton*>())
                if (b->GetCaption() == "Пуск") b->move(moved);
            d->close();
        });
        form->ui()->sbEditProfilePanel->click();
        EXPECT_EQ(edit.Runs(), 1);
    };
    const auto quickAdd = [&] {
        ASSERT_NO_FATAL_FAILURE(OpenGridMenuOnObject2010Sub6());
        OnModal<TControlPanelConfigDialog> dialog([](TControlPanelConfigDialog* d) { d->close(); });
        form->PopupMenuMonitor->findChild<QAction*>("miAddControlPanelSlider")->trigger();
        EXPECT_EQ(dialog.Runs(), 1);
    };
    // The designer's edit, and every drive leaves the bus before the designer closes (the profile
    // is no longer active then); the drives come back after it.
    const auto designerWhileTheDrivesLeave = [&] {
        moved += QPoint(10, 0);
        OnModal<TFormControlPanelConfig> edit([&](TFormControlPanelConfig* d) {
            for (TControlPanelButton* b : d->Canvas()->findChildren<TControlPanelButton*>())
                if (b->GetCaption() == "Пуск") b->move(moved);
            for (const char* node : {"3", "5", "9"}) SimDriver::Sim(std::string("node ") + node + " leave");
            EXPECT_TRUE(program.TickUntil([&] { return program.TabCount() == 0; }, 120));
            EXPECT_FALSE(ActiveDeviceProfile()) << "no device, no active profile";
            d->close();
        });
        form->ui()->sbEditProfilePanel->click();
        EXPECT_EQ(edit.Runs(), 1);
        QApplication::processEvents();
        for (const char* node : {"3", "5", "9"}) SimDriver::Sim(std::string("node ") + node + " return");
        ASSERT_NO_FATAL_FAILURE(ShowNode3Again());
        ASSERT_TRUE(program.ChooseObject(0x2010));
    };
    // What a profile holds of the edits: its main panel's components, and the button's place.
    const auto holdsEdit = [&](const TProfileFull& p, size_t components) {
        return p.MainPanel.Xml.childCount() == int(components) &&
               p.MainPanel.Xml.renderText(0).find("pos_x=\"" + std::to_string(moved.x()) + "\" pos_y=\"" +
                                                  std::to_string(moved.y()) + "\"") != std::string::npos;
    };
    const auto fileHoldsEdit = [&](size_t components) {
        TProfileFull saved;
        std::string error;
        EXPECT_TRUE(ReadProfileFile(file, saved, &error)) << error;
        return holdsEdit(saved, components);
    };
    const auto asked = [&](qsizetype from) {
        int questions = 0;
        for (size_t i = size_t(from); i < dialogs->asked.size(); ++i) {
            const DialogRequest& r = dialogs->asked[i];
            if (r.buttons != MsgButtons::YesNo) continue;
            ++questions;
            EXPECT_EQ(r.text.toStdString().rfind("Не удалось сохранить профиль устройства " + PathText(file) + ": ", 0), 0u)
                << r.text.toStdString();
            EXPECT_TRUE(r.text.endsWith("Изменения профиля не сохранены. Отказаться от них?")) << r.text.toStdString();
            EXPECT_EQ(r.icon, MsgIcon::Warning);
            EXPECT_EQ(dialogs->askedBy[i], form) << "over the main window";
        }
        return questions;
    };
    // The profiles window's question before it writes over an edit it does not show, asked since
    // `from`.
    const auto keptQuestions = [&](size_t from) {
        int questions = 0;
        for (size_t i = from; i < dialogs->asked.size(); ++i) {
            const DialogRequest& r = dialogs->asked[i];
            if (!r.text.startsWith("Профиль изменён после того, как был открыт в этом окне")) continue;
            ++questions;
            EXPECT_TRUE(r.text.contains("\r\npanels.xml\r\n")) << r.text.toStdString();
            EXPECT_EQ(r.buttons, MsgButtons::YesNoCancel);
            EXPECT_EQ(dialogs->askedBy[i], FormProfiles) << "over the profiles window";
        }
        return questions;
    };
    const auto openProfilesWindow = [&] {
        form->ui()->N6->trigger();
        QApplication::processEvents();
        ASSERT_TRUE(FormProfiles->isVisible());
        ASSERT_EQ(ProfileStore()->EditedProfile.FileName, "panels.xml");
    };
    // OK in a profiles window that does not show the edit, the disk taking files again: asked, "No"
    // shows the edit there and writes nothing; OK then writes it.
    const auto okShowsTheEditFirst = [&](size_t components) {
        const size_t from = dialogs->asked.size();
        dialogs->Answer(MsgResult::No);
        FormProfiles->ButtonOKClick();
        EXPECT_EQ(keptQuestions(from), 1);
        EXPECT_TRUE(FormProfiles->isVisible());
        EXPECT_FALSE(fileHoldsEdit(components)) << "nothing written";
        EXPECT_TRUE(holdsEdit(ProfileStore()->EditedProfile, components)) << "the window shows the edit";
        FormProfiles->ButtonOKClick();
        QApplication::processEvents();
        Settle(3);
        EXPECT_EQ(keptQuestions(from), 1) << "the edit shown is written without a question";
        EXPECT_FALSE(FormProfiles->isVisible());
        EXPECT_TRUE(fileHoldsEdit(components));
    };
    // What follows the failed save, the fault still on; `free` ends the fault. The edit shows in
    // profiles with `components` components.
    using Then = std::function<void(const std::function<void()>& free, size_t components)>;
    const Then designerAgain = [&](const std::function<void()>& free, size_t components) {
        free();
        const qsizetype boxes = dialogs->Messages().size();
        designer();
        QApplication::processEvents();
        EXPECT_EQ(dialogs->Messages().size(), boxes) << "saved: nothing more to say";
        EXPECT_TRUE(fileHoldsEdit(components));
    };
    const Then okInTheProfilesWindow = [&](const std::function<void()>& free, size_t components) {
        // Opened while the disk still refuses the file: the window shows the edit, not the file.
        form->ui()->N6->trigger();
        QApplication::processEvents();
        ASSERT_TRUE(FormProfiles->isVisible());
        EXPECT_EQ(ProfileStore()->EditedProfile.FileName, "panels.xml");
        EXPECT_TRUE(holdsEdit(ProfileStore()->EditedProfile, components));
        free();
        FormProfiles->ButtonOKClick();
        QApplication::processEvents();
        Settle(3);
        EXPECT_FALSE(FormProfiles->isVisible());
        EXPECT_TRUE(fileHoldsEdit(components));
    };
    const Then theProfilesWindowOnceTheDiskTakesIt = [&](const std::function<void()>& free, size_t components) {
        free();
        form->ui()->N6->trigger();
        QApplication::processEvents();
        EXPECT_TRUE(fileHoldsEdit(components)) << "saved as the window opens";
        EXPECT_TRUE(holdsEdit(ProfileStore()->EditedProfile, components));
        FormProfiles->ButtonCancelClick();
    };
    const Then okInTheWindowOpenBefore = [&](const std::function<void()>& free, size_t components) {
        ASSERT_TRUE(FormProfiles->isVisible());
        EXPECT_FALSE(holdsEdit(ProfileStore()->EditedProfile, components)) << "the window shows the file as it was";
        free();
        okShowsTheEditFirst(components);
    };
    const Then applyInTheWindowOpenBefore = [&](const std::function<void()>& free, size_t components) {
        ASSERT_TRUE(FormProfiles->isVisible());
        FormProfiles->ui()->editFirmwareFileMask->setText("typed_*.elf");
        free();
        const std::string before = program.dir.Read("settings/Profiles/panels.xml");
        const size_t from = dialogs->asked.size();
        // Cancel: nothing written, the window as it was.
        FormProfiles->ButtonApplyClick();
        EXPECT_EQ(keptQuestions(from), 1);
        EXPECT_EQ(program.dir.Read("settings/Profiles/panels.xml"), before);
        EXPECT_EQ(FormProfiles->ui()->editFirmwareFileMask->text(), "typed_*.elf");
        ASSERT_TRUE(ProfileStore()->KeptEdit("panels.xml"));
        // Yes: what the window shows is written, the edit goes as the user chose, the panel shows
        // the file and nothing is asked of the edit later.
        dialogs->Answer(MsgResult::Yes);
        FormProfiles->ButtonApplyClick();
        QApplication::processEvents();
        Settle(3);
        EXPECT_EQ(keptQuestions(from), 2);
        TProfileFull saved;
        std::string error;
        ASSERT_TRUE(ReadProfileFile(file, saved, &error)) << error;
        EXPECT_EQ(saved.FirmwareFileMask, "typed_*.elf");
        EXPECT_FALSE(holdsEdit(saved, components));
        EXPECT_FALSE(ProfileStore()->KeptEdit("panels.xml"));
        EXPECT_NE(ContainerComponents(host->ComponentsArea()).size(), components) << "the slider added is gone";
        FormProfiles->ButtonCancelClick();
        moved = Find<TControlPanelButton>("Пуск")->pos();  // the file's place
    };
    const Then twoFailedEdits = [&](const std::function<void()>& free, size_t components) {
        // Opened while the disk still refuses the file, the window shows the first edit; a second
        // one fails while it is open.
        ASSERT_NO_FATAL_FAILURE(openProfilesWindow());
        EXPECT_TRUE(holdsEdit(ProfileStore()->EditedProfile, components));
        const qsizetype boxes = dialogs->Messages().size();
        designer();
        QApplication::processEvents();
        Settle(3);
        EXPECT_EQ(dialogs->Messages().size(), boxes + 1) << "the second failed save is said";
        EXPECT_FALSE(holdsEdit(ProfileStore()->EditedProfile, components)) << "the window shows the first edit";
        free();
        okShowsTheEditFirst(components);
    };
    const Then anotherProfile = [&](const std::function<void()>& free, size_t components) {
        const qsizetype questions = qsizetype(dialogs->asked.size());
        dialogs->Answer(MsgResult::No);
        choose("other.xml");
        EXPECT_EQ(asked(questions), 1);
        EXPECT_EQ(active(), "panels.xml") << "No keeps the edited profile";
        EXPECT_EQ(profiles->currentText().toStdString(), "panels.xml");
        EXPECT_EQ(ContainerComponents(host->ComponentsArea()).size(), components);
        ASSERT_TRUE(Find<TControlPanelButton>("Пуск"));
        EXPECT_EQ(Find<TControlPanelButton>("Пуск")->pos(), moved);
        // Yes lets the edit go: the other profile is applied, the file stays as it was.
        const std::string before = program.dir.Read("settings/Profiles/panels.xml");
        dialogs->Answer(MsgResult::Yes);
        choose("other.xml");
        EXPECT_EQ(asked(questions), 2);
        EXPECT_EQ(active(), "other.xml");
        free();
        choose("panels.xml");
        EXPECT_EQ(asked(questions), 2) << "nothing kept to ask about";
        EXPECT_EQ(program.dir.Read("settings/Profiles/panels.xml"), before);
        EXPECT_FALSE(fileHoldsEdit(components));
        moved = Find<TControlPanelButton>("Пуск")->pos();  // the file's place again
    };
    const Then close = [&](const std::function<void()>& free, size_t components) {
        const qsizetype questions = qsizetype(dialogs->asked.size());
        dialogs->Answer(MsgResult::No);
        form->close();
        EXPECT_EQ(asked(questions), 1);
        EXPECT_EQ(program.terminations, 0) << "No keeps the program";
        EXPECT_EQ(active(), "panels.xml");
        EXPECT_EQ(ContainerComponents(host->ComponentsArea()).size(), components);
        // With the disk taking the file again, the close saves it and asks nothing.
        free();
        form->close();
        EXPECT_EQ(asked(questions), 1);
        EXPECT_EQ(program.terminations, 1);
        EXPECT_TRUE(fileHoldsEdit(components));
    };
    ASSERT_TRUE(program.ChooseObject(0x2010));
    moved = Find<TControlPanelButton>("Пуск")->pos();
    const auto windowOpenBefore = [&] { ASSERT_NO_FATAL_FAILURE(openProfilesWindow()); };
    const char* const fullDiskCause = "нет места на диске";
    const std::string closedFolderCause = std::make_error_code(std::errc::permission_denied).message();
    const struct {
        const char* edit;
        std::function<void()> make;
        bool designed;  // the designer's edit (else a slider added)
        const char* fault;
        std::function<std::shared_ptr<void>()> begin;  // the fault lasts while the result lives
        bool bindsRoot;
        std::string cause;  // said after the file's name
        const char* then;
        Then next;
        std::function<void()> first = {};  // before the fault and the edit
    } rows[] = {
        {"the designer", designer, true, "a full disk", fullDisk, true, fullDiskCause, "the designer again", designerAgain},
        {"the designer", designer, true, "a folder closed for writing", closedFolder, false, closedFolderCause,
         "the designer again", designerAgain},
        {"the quick-add", quickAdd, false, "a full disk", fullDisk, true, fullDiskCause, "the designer again",
         designerAgain},
        {"the quick-add", quickAdd, false, "a folder closed for writing", closedFolder, false, closedFolderCause,
         "the designer again", designerAgain},
        {"the designer", designer, true, "a full disk", fullDisk, true, fullDiskCause, "OK in the profiles window",
         okInTheProfilesWindow},
        {"the quick-add", quickAdd, false, "a full disk", fullDisk, true, fullDiskCause,
         "the profiles window once the disk takes it", theProfilesWindowOnceTheDiskTakesIt},
        {"the designer", designer, true, "a full disk", fullDisk, true, fullDiskCause,
         "OK in the profiles window open before the failed save", okInTheWindowOpenBefore, windowOpenBefore},
        {"the quick-add", quickAdd, false, "a full disk", fullDisk, true, fullDiskCause,
         "Apply in the profiles window open before the failed save", applyInTheWindowOpenBefore, windowOpenBefore},
        {"the designer", designer, true, "a full disk", fullDisk, true, fullDiskCause,
         "a second failed edit while the profiles window shows the first", twoFailedEdits},
        {"the designer while every drive leaves", designerWhileTheDrivesLeave, true, "a full disk", fullDisk, true,
         fullDiskCause, "the designer again", designerAgain},
        {"the designer", designer, true, "a full disk", fullDisk, true, fullDiskCause, "another profile", anotherProfile},
        // Last: the program ends.
        {"the quick-add", quickAdd, false, "a full disk", fullDisk, true, fullDiskCause, "close", close},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.edit) + ", " + row.fault + ", then " + row.then);
        if (!row.bindsRoot && ::geteuid() == 0) {
            std::printf("%s, %s: not tried as root (permissions do not bind)\n", row.edit, row.fault);
            continue;
        }
        if (row.first) row.first();
        if (HasFatalFailure()) return;
        std::string before;
        ASSERT_TRUE(ReadFileBytes(file, before));
        const qsizetype boxes = dialogs->Messages().size();
        const size_t components = ContainerComponents(host->ComponentsArea()).size();
        const qsizetype slidersBefore = sliders();
        std::shared_ptr<void> on = row.begin();
        row.make();
        QApplication::processEvents();
        Settle(3);
        if (HasFatalFailure()) return;
        ASSERT_EQ(dialogs->Messages().size(), boxes + 1) << "one box";
        // The file once, then the cause.
        EXPECT_EQ(dialogs->Messages().last().toStdString(),
                  "Не удалось сохранить профиль устройства " + PathText(file) + ": " + row.cause);
        EXPECT_EQ(dialogs->asked.back().icon, MsgIcon::Error);
        EXPECT_EQ(dialogs->askedBy.back(), form) << "over the window that asked";
        std::string after;
        ASSERT_TRUE(ReadFileBytes(file, after));
        EXPECT_EQ(after, before) << "the file stays as it was";

        // The panel shows the edit, and so it does after the profile is applied again.
        const size_t edited = components + (row.designed ? 0 : 1);
        for (const bool applied : {false, true}) {
            if (applied) {
                form->ApplyDeviceProfile();
                Settle(3);
            }
            TControlPanelButton* shown = Find<TControlPanelButton>("Пуск");
            ASSERT_TRUE(shown) << applied;
            EXPECT_EQ(shown->pos(), moved) << applied;
            EXPECT_EQ(ContainerComponents(host->ComponentsArea()).size(), edited) << applied;
            EXPECT_EQ(sliders(), slidersBefore + (row.designed ? 0 : 1)) << applied;
        }

        row.next([&] { on.reset(); }, edited);
        on.reset();
        if (HasFatalFailure()) return;
        if (program.terminations) break;
        Settle(3);
        ASSERT_TRUE(Find<TControlPanelButton>("Пуск"));
        EXPECT_EQ(Find<TControlPanelButton>("Пуск")->pos(), moved);
    }
}

// A picture of the main window with its main panel and a profile page beside it, kept in the build
// folder's screenshots for a look.
TEST_F(MainPanels, Screenshot)
{
    form->resize(1440, 760);
    form->show();
    Settle(5);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const fs::path folder = fs::path(MOVARA_BIN_DIR).parent_path() / "screenshots";
    fs::create_directories(folder);
    EXPECT_TRUE(form->grab().save(QString::fromStdString(PathText(folder / "control_panels_main.png")), "PNG"));
    form->ui()->PageControlMainTabs->setCurrentIndex(3);
    Settle(3);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_TRUE(form->grab().save(QString::fromStdString(PathText(folder / "control_panels_page.png")), "PNG"));
}

TEST_F(MainPanels, AnUnreadableProfileWhileTicksRun)
{
    // The profile's file is damaged; its message box runs ticks (the refresh among them) while the
    // old panels are already gone.
    program.dir.Write("settings/Profiles/panels.xml", "<root><Device");
    int ticks = 0;
    dialogs->responder = [&](const DialogRequest&) {
        for (int i = 0; i < 3; ++i, ++ticks) program.Tick();
        DialogAnswer a;
        a.result = MsgResult::Ok;
        return a;
    };
    form->ApplyDeviceProfile();
    EXPECT_GT(ticks, 0);
    EXPECT_TRUE(ContainerComponents(host->ComponentsArea()).empty());
    EXPECT_EQ(form->ui()->PageControlMainTabs->count(), 3);
    EXPECT_EQ(host->MainAreaWidth(), 0);
    dialogs->responder = nullptr;
    program.Tick();
}


}  // namespace
