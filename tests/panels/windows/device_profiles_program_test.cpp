// The device profiles of the running program on the simulated network: the profiles that fit the
// device on the tab, the node's choice kept by file name across new files and restarts, and no
// profile left active (or written) for a device that has none; the profiles window opened from the
// menu, its automatic profile of the drive on the tab (and when every name for it is taken), and OK
// listing and applying again.
#include "ui_Unit1.h"  // before the fixture, which uses the form
#include "ui_UnitProfiles.h"
#include "shell/windows/ProgramFixture.h"

#include "common/GuiThread.h"
#include "common/windows/UnitSettings.h"
#include "panels/AutoProfile.h"
#include "panels/ProfileStore.h"
#include "panels/windows/UnitProfiles.h"
#include "panels/windows/UnitProfilesFileSave.h"
#include "shell/MenuCommands.h"
#include "shell/windows/ModalDriver.h"
#include "support/FileSizeLimit.h"
#include "support/ScriptedDialogs.h"
#include "support/Sd4ScopeProfile.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>
#include <optional>

namespace {

// The simulated drives: SD-4 on nodes 3 and 5 (tabs 0 and 1), FC-7 on node 9 (tab 2).
constexpr uint32_t kSd4Product = 0x2D1B0001;
constexpr uint32_t kSd4Revision = 0x30B10304;

struct DeviceProfiles : ::testing::Test {
    // A profile file in the program's profiles folder: every code a wildcard, or the SD-4 exactly.
    void WriteProfile(const std::string& name, bool sd4Only, uint32_t key, int cpuType = 1)
    {
        TProfileFull p;
        p.FileName = name;
        p.VendorToken = key;
        p.CpuType = cpuType;
        NameSd4ScopeObjects(p);
        if (sd4Only) {
            p.Product_Code_Low = kSd4Product & 0xFFFF;
            p.Product_Code_High = kSd4Product >> 16;
            p.Revision_Number_Low = kSd4Revision & 0xFFFF;
            p.Revision_Number_High = kSd4Revision >> 16;
            p.Product_Code_Low_Any = p.Product_Code_High_Any = p.Revision_Number_Low_Any = p.Revision_Number_High_Any = false;
        }
        std::string error;
        ASSERT_EQ(WriteProfileFile(program.dir / ("settings/Profiles/" + name), p, true, &error), ProfileWriteResult::Saved)
            << error;
    }
    void Start()
    {
        ASSERT_TRUE(program.Start());
        form = program.form;
        ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
    }
    void Load(int tab)
    {
        ASSERT_TRUE(program.LoadTab(tab));
        program.Tick();
        QApplication::processEvents();
        ProcessPostedGuiWork();
    }
    // Started with the first drive's dictionary loaded, and the questions its profile raises asked.
    void StartOnTheFirstDrive()
    {
        Start();
        Load(0);
        for (int i = 0; i < 5; ++i) program.Tick();
        QApplication::processEvents();
        ProcessPostedGuiWork();
    }
    QComboBox* Combo() const { return form->ui()->ComboBoxDeviceProfiles; }
    std::vector<std::string> Listed() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < Combo()->count(); ++i) out.push_back(Combo()->itemText(i).toStdString());
        return out;
    }
    std::string Active() const
    {
        const TProfileFull* p = ActiveDeviceProfile();
        return p ? p->FileName : "(none)";
    }
    // The user picks a profile from the list.
    void Choose(int index)
    {
        Combo()->setCurrentIndex(index);
        emit Combo()->activated(index);
    }
    // Questions about the manufacturer key asked so far.
    int KeyQuestions()
    {
        int n = 0;
        for (const DialogRequest& r : dialogs->asked)
            if (r.text.contains("ключ производителя")) ++n;
        return n;
    }

    ProgramOnSimNet program;
    ScopedDialogs dialogs;
    TForm1* form = nullptr;
};

TEST_F(DeviceProfiles, TheChosenProfileStaysChosenByItsName)
{
    WriteProfile("b_any.xml", false, 0x5A3C9E01, 0);
    WriteProfile("c_sd4.xml", true, 0x5A3C9E01, 3);
    WriteProfile("d_other.xml", true, 0x12345678);
    Start();
    EXPECT_TRUE(Combo()->isVisible() || !form->isVisible());

    Load(0);
    EXPECT_EQ(Listed(), (std::vector<std::string>{"b_any.xml", "c_sd4.xml"})) << "another manufacturer's profile does not fit";
    EXPECT_EQ(Combo()->currentIndex(), 0);
    EXPECT_EQ(Active(), "b_any.xml");
    ASSERT_TRUE(MenuWindows.activeProfileCpuType);
    EXPECT_EQ(MenuWindows.activeProfileCpuType(), std::optional<int32_t>(0));
    const std::optional<ProfileScopeObjects> scope = form->ActiveProfileScopeObjects();
    ASSERT_TRUE(scope);
    EXPECT_EQ(scope->firstChannel, std::make_pair(0x5150, 3));
    EXPECT_EQ(scope->nextValue, std::make_pair(0x5151, 0));
    EXPECT_EQ(scope->control, std::make_pair(0x5150, 2));
    EXPECT_EQ(scope->samplingRate, std::make_pair(0x5150, 0x0B));
    EXPECT_EQ(scope->triggerIndex, 0x5160);

    Choose(1);
    EXPECT_EQ(Active(), "c_sd4.xml");
    EXPECT_EQ(ProgramSettings.ProfileNum[3], 1);
    EXPECT_EQ(ProgramSettings.ProfileFile[3], "c_sd4.xml");
    EXPECT_EQ(MenuWindows.activeProfileCpuType(), std::optional<int32_t>(3));

    // A new file that sorts first: the list refilled keeps the chosen profile, now at 2.
    WriteProfile("a_new.xml", false, 0);
    ProfileStore()->ScanProfiles();
    form->FillDeviceProfileList();
    EXPECT_EQ(Listed(), (std::vector<std::string>{"a_new.xml", "b_any.xml", "c_sd4.xml"}));
    EXPECT_EQ(Combo()->currentIndex(), 2);
    form->ApplyDeviceProfile();
    EXPECT_EQ(Active(), "c_sd4.xml");

    // The other SD-4 has no choice of its own yet: the first item.
    Load(1);
    EXPECT_EQ(Combo()->currentIndex(), 0);
    EXPECT_EQ(Active(), "a_new.xml");

    // After a restart the first node still has its profile.
    ASSERT_TRUE(FormSettings->SaveSettings(ProgramSettings));
    program.Stop();
    WriteProfile("0_first.xml", false, 0);
    Start();
    Load(0);
    EXPECT_EQ(Listed().front(), "0_first.xml");
    EXPECT_EQ(Combo()->currentText().toStdString(), "c_sd4.xml");
    EXPECT_EQ(Active(), "c_sd4.xml");
}

TEST_F(DeviceProfiles, FillingTheListChoosesNothing)
{
    WriteProfile("a.xml", false, 0x5A3C9E01);
    WriteProfile("b.xml", false, 0x5A3C9E01);
    Start();
    ASSERT_TRUE(program.TickUntil([&] { return CurrentNode.load() == 3; }, 20));
    program.Tick();
    EXPECT_EQ(Listed().size(), 2u) << "listed as soon as the node is shown";
    EXPECT_EQ(Active(), "(none)") << "nothing applied before the dictionary is ready";

    // A choice without a ready dictionary is neither kept nor applied.
    Choose(1);
    EXPECT_EQ(ProgramSettings.ProfileNum[3], 0);
    EXPECT_EQ(Active(), "(none)");

    Load(0);
    EXPECT_EQ(Combo()->currentIndex(), 0);
    EXPECT_EQ(Active(), "a.xml");
}

TEST_F(DeviceProfiles, ADeviceWithoutAProfileHasNoActiveProfile)
{
    // The SD-4's profile names no manufacturer key: the program asks once whether to take the
    // drive's (the answer is no; later questions would be answered yes).
    WriteProfile("sd4.xml", true, 0);
    const std::string before = program.dir.Read("settings/Profiles/sd4.xml");
    int asked = 0;
    dialogs->responder = [&](const DialogRequest& r) {
        DialogAnswer a;
        a.result = r.text.contains("ключ производителя") && ++asked > 1 ? MsgResult::Yes : MsgResult::No;
        return a;
    };
    Start();
    Load(0);
    EXPECT_EQ(Active(), "sd4.xml");
    EXPECT_EQ(KeyQuestions(), 1);

    // The FC-7 has no profile: none is active, nothing asks, the SD-4's file stays as it was.
    Load(2);
    EXPECT_TRUE(Listed().empty());
    EXPECT_EQ(Active(), "(none)");
    EXPECT_EQ(form->ActiveProfileVendorKey(), std::nullopt);
    EXPECT_FALSE(MenuWindows.activeProfileCpuType().has_value());
    for (int i = 0; i < 10; ++i) program.Tick();
    QApplication::processEvents();
    EXPECT_EQ(KeyQuestions(), 1);
    EXPECT_EQ(program.dir.Read("settings/Profiles/sd4.xml"), before);

    // Back on the SD-4 its profile is active again; a reconnection leaves none.
    Load(0);
    EXPECT_EQ(Active(), "sd4.xml");
    form->ClearActiveProfileName();
    EXPECT_EQ(Active(), "(none)");
}

TEST_F(DeviceProfiles, TheDevicesKeyTakenIntoItsProfile)
{
    WriteProfile("sd4.xml", true, 0);
    dialogs->responder = [](const DialogRequest& r) {
        DialogAnswer a;
        a.result = r.text.contains("ключ производителя") ? MsgResult::Yes : MsgResult::No;
        return a;
    };
    StartOnTheFirstDrive();
    EXPECT_EQ(KeyQuestions(), 1);
    EXPECT_NE(program.dir.Read("settings/Profiles/sd4.xml").find("<VendorToken value=\"5A3C9E01\"/>"), std::string::npos);
    EXPECT_EQ(ProfileStore()->Previews[0].VendorToken, 0x5A3C9E01u) << "scanned again";
    EXPECT_EQ(form->ActiveProfileVendorKey(), std::optional<uint32_t>(0x5A3C9E01u));
}

// Saves of a profile the disk refuses are said in a box over the window that made them: the
// device's key taken into the profile (kept there as an unsaved edit, so that the next apply does
// not ask for it again, and saved as the profiles window opens), and an automatic profile (no file
// made).
TEST_F(DeviceProfiles, SavesTheDiskRefusesAreSaid)
{
    WriteProfile("sd4.xml", true, 0);
    std::optional<FileSizeLimit> full;
    dialogs->responder = [&](const DialogRequest& r) {
        DialogAnswer a;
        a.result = MsgResult::Ok;
        if (r.text.contains("ключ производителя")) {
            full.emplace(0);  // the disk is full when the key is to be written
            a.result = MsgResult::Yes;
        }
        return a;
    };
    StartOnTheFirstDrive();
    full.reset();
    EXPECT_EQ(KeyQuestions(), 1);
    const auto refusals = [&] {
        std::vector<size_t> out;
        for (size_t i = 0; i < dialogs->asked.size(); ++i)
            if (dialogs->asked[i].text.startsWith("Не удалось сохранить профиль устройства ")) out.push_back(i);
        return out;
    };
    ASSERT_EQ(refusals().size(), 1u);
    EXPECT_TRUE(dialogs->asked[refusals()[0]].text.contains("sd4.xml: "));
    EXPECT_EQ(dialogs->asked[refusals()[0]].icon, MsgIcon::Error);
    EXPECT_EQ(dialogs->askedBy[refusals()[0]], form);
    const std::string keyInFile = "<VendorToken value=\"5A3C9E01\"/>";
    EXPECT_EQ(program.dir.Read("settings/Profiles/sd4.xml").find(keyInFile), std::string::npos);
    form->ApplyDeviceProfile();
    for (int i = 0; i < 5; ++i) program.Tick();
    ProcessPostedGuiWork();
    EXPECT_EQ(KeyQuestions(), 1) << "the key taken is kept";
    EXPECT_EQ(form->ActiveProfileVendorKey(), std::optional<uint32_t>(0x5A3C9E01u));

    // The profiles window saves the kept key as it opens; then an automatic profile the disk refuses.
    form->ui()->N6->trigger();
    QApplication::processEvents();
    EXPECT_NE(program.dir.Read("settings/Profiles/sd4.xml").find(keyInFile), std::string::npos);
    {
        const FileSizeLimit fullAgain(0);
        FormProfiles->ButtonAutoProfileCreateClick();
    }
    ASSERT_EQ(refusals().size(), 2u);
    const DialogRequest& said = dialogs->asked[refusals()[1]];
    EXPECT_TRUE(said.text.contains(QString::fromStdString(AutomaticProfileBase(DeviceList[0].typeName.str()) + ".xml: ")))
        << said.text.toStdString();
    EXPECT_EQ(said.icon, MsgIcon::Error);
    EXPECT_EQ(dialogs->askedBy[refusals()[1]], FormProfiles);
    ProfileStore()->ScanProfiles();
    EXPECT_EQ(ProfileStore()->Previews.size(), 1u) << "no file made";
    FormProfiles->close();
}

TEST_F(DeviceProfiles, TheProfilesWindowFromTheMenu)
{
    Start();
    Load(0);
    ASSERT_TRUE(FormProfiles);
    EXPECT_TRUE(form->ui()->N6->isVisible());
    form->ui()->N6->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(FormProfiles->isVisible());
    const QPoint offCentre = FormProfiles->geometry().center() - form->geometry().center();
    EXPECT_LE(offCentre.manhattanLength(), 1) << "centred on the main window";
    EXPECT_EQ(FormProfiles->SelectedPreview, -1) << "an empty folder";

    // The automatic profile of the SD-4 on the tab: it fits the drive and names its objects.
    FormProfiles->ButtonAutoProfileCreateClick();
    const std::string name = DeviceList[0].typeName.str() + " авто профиль.xml";
    ASSERT_EQ(ProfileStore()->EditedProfile.FileName, name);
    FormProfiles->Timer1Timer();
    EXPECT_TRUE(FormProfiles->ui()->sbAddPanel->isEnabled());
    EXPECT_TRUE(FormProfiles->ui()->sbPanelConfig->isEnabled()) << "the panel designer configures the panels";
    const TProfileFull& made = ProfileStore()->EditedProfile;
    EXPECT_EQ(made.Product_Code_Low, static_cast<int32_t>(kSd4Product & 0xFFFF));
    EXPECT_EQ(made.LE_ReqDat1Index, 0x2506);
    EXPECT_EQ(made.Edit_OsIndex1, 0x5150);
    std::vector<std::string> fields;
    for (int i = 0; i < made.MainPanel.Xml.childCount(); ++i)
        if (std::string(made.MainPanel.Xml.childAt(i).nodeName()) == "ViewVar")
            fields.push_back(made.MainPanel.Xml.childAt(i).attributeText("ViewVarName"));
    ASSERT_EQ(fields.size(), 3u) << "the setpoint, the fault word and the clock";
    EXPECT_EQ(fields[1], "Авария");
    EXPECT_EQ(fields[2], "Часы");
    EXPECT_EQ(made.MainPanel.Xml.countChildrenNamed("Button"), 4) << "the drive's four commands";
    FormProfiles->ButtonAutoProfileCreateClick();
    EXPECT_EQ(ProfileStore()->EditedProfile.FileName, DeviceList[0].typeName.str() + " авто профиль1.xml");

    // OK: the main window lists the new profiles for the drive, applies the chosen one and keeps
    // the page it shows.
    QTabWidget* pages = form->ui()->PageControlMainTabs;
    pages->setCurrentIndex(0);
    FormProfiles->ButtonOKClick();
    EXPECT_FALSE(FormProfiles->isVisible());
    EXPECT_EQ(Listed(), (std::vector<std::string>{name, DeviceList[0].typeName.str() + " авто профиль1.xml"}));
    EXPECT_EQ(Active(), Combo()->currentText().toStdString());
    EXPECT_EQ(pages->currentIndex(), 0);

    // Shown again, the window opens on the active profile.
    form->ui()->N6->trigger();
    QApplication::processEvents();
    EXPECT_EQ(ProfileStore()->EditedProfile.FileName, Active());

    // The name prompt of a copy, centred on the main window too.
    {
        std::optional<QPoint> promptOffCentre;
        OnModal<TFormProfilesFileName> cancel([&](TFormProfilesFileName* prompt) {
            promptOffCentre = prompt->geometry().center() - form->geometry().center();
            prompt->reject();
        });
        FormProfiles->NCopyClick();
        ASSERT_TRUE(promptOffCentre);
        EXPECT_LE(promptOffCentre->manhattanLength(), 1);
    }

    // A further panel added there and applied: the main window builds its page after its own.
    const int fixedPages = pages->count();
    FormProfiles->sbAddPanelClick();
    FormProfiles->ui()->cbPanelsList->lineEdit()->setText("Вторая");
    FormProfiles->FinishPanelName();
    FormProfiles->ButtonApplyClick();
    EXPECT_TRUE(FormProfiles->isVisible());
    ASSERT_EQ(pages->count(), fixedPages + 1);
    EXPECT_EQ(pages->tabText(fixedPages), "Вторая");
    FormProfiles->close();
}

TEST_F(DeviceProfiles, AnAutomaticProfileWithEveryNameTakenIsNotMadeAndSaysSo)
{
    Start();
    Load(0);
    const std::string base = AutomaticProfileBase(DeviceList[0].typeName.str());
    for (int n = 0; n <= kAutoProfileNameTries; ++n) WriteProfile(base + (n ? std::to_string(n) : "") + ".xml", false, 0);
    form->ui()->N6->trigger();
    QApplication::processEvents();
    const std::string shown = ProfileStore()->EditedProfile.FileName;
    const std::string before = program.dir.Read("settings/Profiles/" + base + ".xml");
    dialogs->asked.clear();
    FormProfiles->ButtonAutoProfileCreateClick();
    ASSERT_EQ(dialogs->asked.size(), 1u);
    EXPECT_EQ(dialogs->asked[0].text.toStdString(), "Автоматический профиль не сохранён: заняты все имена до " + base + "50.xml");
    ProfileStore()->ScanProfiles();
    EXPECT_EQ(ProfileStore()->Previews.size(), static_cast<size_t>(kAutoProfileNameTries + 1));
    EXPECT_EQ(program.dir.Read("settings/Profiles/" + base + ".xml"), before);
    EXPECT_EQ(ProfileStore()->EditedProfile.FileName, shown) << "the window stays on what it showed";

    // One name freed: the profile takes it.
    fs::remove(program.dir / ("settings/Profiles/" + base + "50.xml"));
    FormProfiles->ButtonAutoProfileCreateClick();
    EXPECT_EQ(ProfileStore()->EditedProfile.FileName, base + "50.xml");
    FormProfiles->close();
}

}  // namespace
