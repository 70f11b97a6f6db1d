// The device profiles window offscreen on a scratch profiles folder: what it shows of a profile and
// what OK writes back, the grid's drawing, the key check of OK and Apply, the enumeration ids with
// and without a device, a manufacturer's text base read from its file, the file commands and their
// names, the panel list, the last profile deleted, a failed save, and a profile changed on disk
// while the window shows it.
#include "canopen/DeviceList.h"
#include "canopen/TextBase.h"
#include "common/GuiThread.h"
#include "common/UnitSettings.h"
#include "common/windows/WidgetHelpers.h"
#include "panels/ProfileFile.h"
#include "panels/ProfileStore.h"
#include "panels/windows/UnitProfiles.h"
#include "panels/windows/UnitProfilesFileSave.h"
#include "shell/windows/ModalDriver.h"
#include "support/JournalTexts.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDirs.h"
#include "ui_UnitProfiles.h"
#include "ui_UnitProfilesFileSave.h"

#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QHeaderView>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <system_error>

namespace {

constexpr uint32_t kKey = 0x5A3C9E01;
constexpr uint32_t kOtherKey = 0x11111111;
const char* const kFolder = "settings/Profiles/";

// A text base with the device types and a few enumerations.
TTextSetDimContainer Base(const std::string& unitsName)
{
    TTextSetDimContainer base;
    base.sets[ENUM_DEVICE_TYPES] = {{"Неизвестное", "Unknown", "", ""}, {"СП-4", "SD-4", "", ""}, {"ПЧ-7", "FC-7", "", ""}};
    base.sets[2] = {{"Нет", "No", "", ""}};
    base.sets[7] = {{"В", "V", "", ""}, {"А", "A", "", ""}, {unitsName, "Hz", "", ""}};
    base.sets[102] = {{"Нет аварии", "No fault", "", ""}};
    base.texts[1] = {"Тип", "Тип", "Type", 0};
    return base;
}

// Pixels of a cell's area darker than mid-grey: the ink of its text.
int InkIn(const QImage& image, const QRect& cell)
{
    int ink = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x)
            if (qGray(image.pixel(x, y)) < 128) ++ink;
    return ink;
}

struct ProfilesWindow : ::testing::Test {
    void SetUp() override
    {
        ProgramSettings.ProfilesDir = ".\\Settings\\Profiles\\";
        ProgramSettings.ProfileFile.fill(std::string());
        previousStore = SetProfileStore(&store);
        ClearTextBases();
        ReplaceTextBase(kKey, Base("Гц"));
        // Another manufacturer's base numbers its enumerations otherwise.
        TTextSetDimContainer other;
        other.sets[1] = {{"x", "x", "", ""}};
        other.sets[7] = {{"y", "y", "", ""}};
        ReplaceTextBase(kOtherKey, other);
        savedTab = CurrentTab.load();
        savedEntry = DeviceList[0];
        window = std::make_unique<TFormProfiles>();
        window->onProfilesChanged = [this](bool keepPage) { changes.push_back(keepPage); };
    }
    void TearDown() override
    {
        window.reset();
        DeviceList[0] = savedEntry;
        CurrentTab = savedTab;
        ClearTextBases();
        SetProfileStore(previousStore);
        ProcessPostedGuiWork();
    }

    // A profile file in the folder.
    TProfileFull& Write(TProfileFull& p)
    {
        std::string error;
        EXPECT_EQ(WriteProfileFile(exe / (kFolder + p.FileName), p, true, &error), ProfileWriteResult::Saved) << error;
        return p;
    }
    TProfileFull Read(const std::string& name)
    {
        TProfileFull p;
        std::string error;
        EXPECT_TRUE(ReadProfileFile(exe / (kFolder + name), p, &error)) << name << ": " << error;
        return p;
    }
    TProfileFull Sd4(const std::string& name)
    {
        TProfileFull p;
        p.FileName = name;
        p.Product_Code_Low = 1;
        p.Product_Code_High = 0x2D1B;
        p.Revision_Number_Low = 0x0304;
        p.Revision_Number_High = 0x1E67;
        p.Product_Code_Low_Any = p.Product_Code_High_Any = p.Revision_Number_Low_Any = p.Revision_Number_High_Any = false;
        p.VendorToken = kKey;
        p.CB_FaultsLinkedEnum = 7;
        p.CB_EventsLinkedEnum = 102;
        p.CheckBoxFaultsEnumEnabled = true;
        p.Edit_OsIndex1 = 0x5150;
        p.Edit_OsSubindex1 = 3;
        p.CpuType = 2;
        p.FirmwareFileMask = "SD4_*.elf";
        return p;
    }
    void Show()
    {
        window->show();
        QApplication::processEvents();
    }
    Ui::TFormProfiles& U() { return *window->ui(); }
    QString Cell(int row, int column) { return U().SG_ProfilesFolder->item(row, column)->text(); }
    std::vector<std::string> Files()
    {
        store.ScanProfiles();
        std::vector<std::string> out;
        for (const TProfilePreview& p : store.Previews) out.push_back(p.FileName);
        return out;
    }
    // The device on the selected tab: none, or one of a manufacturer.
    void DeviceOnTab(std::optional<uint32_t> key)
    {
        if (!key) {
            CurrentTab = -1;
            return;
        }
        DeviceList[0].node = 3;
        DeviceList[0].manufacturerKey = *key;
        CurrentTab = 0;
    }
    // The name prompt answered with a text.
    void Type(const QString& text, int& runs)
    {
        prompt = std::make_unique<OnModal<TFormProfilesFileName>>([text, &runs](TFormProfilesFileName* f) {
            ++runs;
            f->ui()->Edit1->setText(text);
            f->accept();
        });
    }
    void TypeEnter(QWidget* target)
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
    }

    ScratchExeDir exe;
    ScopedDialogs dialogs;
    TProfileStore store;
    TProfileStore* previousStore = nullptr;
    int32_t savedTab = -1;
    TDeviceEntry savedEntry;
    std::unique_ptr<TFormProfiles> window;
    std::unique_ptr<OnModal<TFormProfilesFileName>> prompt;
    std::vector<bool> changes;
};

TEST_F(ProfilesWindow, OpensOnTheActiveProfileAndOkWritesBackWhatItShows)
{
    TProfileFull any;
    any.FileName = "a_any.xml";
    Write(any);
    TProfileFull sd4 = Sd4("b_sd4.xml");
    Write(sd4);
    ASSERT_TRUE(store.ActivateProfile("b_sd4.xml"));
    // An earlier showing's unsaved edit is not what the window opens on.
    store.EditedProfile.FileName = "a_any.xml";
    Show();

    EXPECT_EQ(window->windowTitle(), "Профили устройств");
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "a fixed size";
    ASSERT_EQ(U().SG_ProfilesFolder->rowCount(), 2);
    EXPECT_EQ(U().SG_ProfilesFolder->horizontalHeaderItem(0)->text(), "Имя файла");
    EXPECT_EQ((QStringList{Cell(0, 0), Cell(0, 1), Cell(0, 2), Cell(0, 3), Cell(0, 4), Cell(0, 5)}),
              (QStringList{"a_any.xml", "Любой", "Любая", "Любой", "Любая", "Любая"}));
    EXPECT_EQ((QStringList{Cell(1, 1), Cell(1, 2), Cell(1, 3), Cell(1, 4), Cell(1, 5)}),
              (QStringList{"СП-4", "2.1 ", "5A3C9E01", "v.03.04", "2015-03-07"}));
    EXPECT_EQ(window->SelectedPreview, 1);
    EXPECT_EQ(store.EditedProfile.FileName, "b_sd4.xml");

    EXPECT_EQ(U().eVendorToken->text(), "5A3C9E01");
    EXPECT_EQ(U().CB_DeviceType->currentText(), "СП-4");
    EXPECT_EQ(U().EditDeviceTypeCode->text(), "0001");
    EXPECT_EQ(U().EditDeviceAbout->text(), "2.1 ");
    EXPECT_EQ(U().EditDeviceAboutCode->text(), "2D1B");
    EXPECT_EQ(U().EditDeviceSoftVersion1->text(), "03");
    EXPECT_EQ(U().EditDeviceSoftVersion2->text(), "04");
    EXPECT_EQ(U().EditDeviceSoftDataYear->text(), "2015");
    EXPECT_EQ(U().EditDeviceSoftDataMonth->text(), "03");
    EXPECT_EQ(U().EditDeviceSoftDay->text(), "07");
    EXPECT_EQ(U().EditDeviceSoftDataCode->text(), "1E67");
    EXPECT_EQ(U().Edit_OsIndex1->text(), "5150");
    EXPECT_EQ(U().Edit_OsSubindex1->text(), "03");
    EXPECT_EQ(U().Edit_SamplingRateIndex->text(), "5150") << "a recorder without its rate object gets 0x5150.0B";
    EXPECT_EQ(U().Edit_SamplingRateSubindex->text(), "0B");
    EXPECT_EQ(U().CB_FaultsLinkedEnum->currentText(), "7 :В/А/Гц/");
    EXPECT_EQ(U().CB_EventsLinkedEnum->currentText(), "102 :Нет аварии/");
    EXPECT_EQ(U().cbCpuType->currentIndex(), 2);
    EXPECT_EQ(U().editFirmwareFileMask->text(), "SD4_*.elf");
    EXPECT_EQ(U().cbPanelsList->count(), 1);
    EXPECT_EQ(U().cbPanelsList->itemText(0), "Основная панель управления");

    // Editors in step: a hardware text gives its code, a month past 12 and a day past 31 the
    // largest the code holds, a type from the list its number.
    U().EditDeviceAbout->setText("1.2-");
    EXPECT_EQ(U().EditDeviceAboutCode->text(), "1D2E");
    U().EditDeviceSoftDataMonth->setText("13");
    U().EditDeviceSoftDay->setText("40");
    emit U().EditDeviceSoftDay->editingFinished();
    EXPECT_EQ(U().EditDeviceSoftDataCode->text(), QString::number((15 << 9) | (12 << 5) | 31, 16).toUpper());
    U().EditDeviceSoftVersionCode->setText("0A0B");
    EXPECT_EQ(U().EditDeviceSoftVersion1->text() + "." + U().EditDeviceSoftVersion2->text(), "0A.0B");
    U().CB_DeviceType->setCurrentIndex(2);
    EXPECT_EQ(U().EditDeviceTypeCode->text(), "0002");
    window->Timer1Timer();
    EXPECT_TRUE(U().EditDeviceTypeCode->isEnabled());
    U().CB_DeviceSoftData->setChecked(true);
    window->Timer1Timer();
    EXPECT_FALSE(U().EditDeviceSoftDataYear->isEnabled());

    window->ButtonOKClick();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(changes, std::vector<bool>{true}) << "the main window lists and applies again, keeping its page";
    const TProfileFull saved = Read("b_sd4.xml");
    EXPECT_EQ(saved.Product_Code_Low, 2);
    EXPECT_EQ(saved.Product_Code_High, 0x1D2E);
    EXPECT_EQ(saved.Revision_Number_Low, 0x0A0B);
    EXPECT_EQ(saved.Revision_Number_High, (15 << 9) | (12 << 5) | 31);
    EXPECT_TRUE(saved.Revision_Number_High_Any);
    EXPECT_EQ(saved.VendorToken, kKey);
    EXPECT_EQ(saved.CB_FaultsLinkedEnum, 7);
    EXPECT_EQ(saved.CB_EventsLinkedEnum, 102);
    EXPECT_EQ(saved.Edit_SamplingRateSubindex, 0x0B);
    EXPECT_EQ(saved.CpuType, 2);
    EXPECT_EQ(saved.FirmwareFileMask, "SD4_*.elf");
    EXPECT_TRUE(dialogs->asked.empty());

    // Shown again: the file as saved, the bold row on it.
    Show();
    EXPECT_EQ(U().EditDeviceTypeCode->text(), "0002");
    const QModelIndex boldCell = U().SG_ProfilesFolder->model()->index(1, 0);
    EXPECT_EQ(window->SelectedPreview, boldCell.row());

    // The column widths go to the settings when the window goes, and come back when it is shown.
    U().SG_ProfilesFolder->setColumnWidth(0, 201);
    window->reject();
    EXPECT_EQ(ProgramSettings.ProfilesGridColumnWidth[0], 201);
    Show();
    EXPECT_EQ(U().SG_ProfilesFolder->columnWidth(0), 201);

    // Where the picture of the window goes.
    const fs::path pictures = fs::path(MOVARA_BIN_DIR).parent_path() / "screenshots";
    fs::create_directories(pictures);
    window->grab().save(QString::fromStdString((pictures / "profiles_window.png").string()));
}

TEST_F(ProfilesWindow, TheGridDrawsItsRowColoursAndTheChosenRowInBold)
{
    // Names of one width: only the weight of the font tells the rows' ink apart.
    for (const char* name : {"a.xml", "b.xml", "c.xml"}) {
        TProfileFull p;
        p.FileName = name;
        Write(p);
    }
    store.EditedProfile.FileName = "a.xml";
    Show();
    ASSERT_EQ(window->SelectedPreview, 0);
    QTableWidget* grid = U().SG_ProfilesFolder;
    const auto cell = [grid](int row, int column) { return grid->visualRect(grid->model()->index(row, column)); };
    const auto background = [&](const QImage& image, int row) {
        const QRect date = cell(row, 5);  // "Любая": the cell's right part is free of text
        return QColor(image.pixel(date.right() - 3, date.center().y()));
    };
    QImage shown = grid->viewport()->grab().toImage();
    // The first profile's row is odd (0xFAF0E6 as BBGGRR), the second even (0xFFFAFA).
    EXPECT_EQ(background(shown, 0), QColor(0xE6, 0xF0, 0xFA));
    EXPECT_EQ(background(shown, 1), QColor(0xFA, 0xFA, 0xFF));
    EXPECT_EQ(background(shown, 2), QColor(0xE6, 0xF0, 0xFA));
    const int boldA = InkIn(shown, cell(0, 0)), plainB = InkIn(shown, cell(1, 0));
    ASSERT_GT(plainB, 0) << "the names are drawn";

    // A click on the second row: it is loaded and drawn in bold, the first no longer; the view's
    // own selection paints no other colour over the row.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell(1, 0).center());
    EXPECT_EQ(window->SelectedPreview, 1);
    EXPECT_EQ(store.EditedProfile.FileName, "b.xml");
    shown = grid->viewport()->grab().toImage();
    EXPECT_LT(InkIn(shown, cell(0, 0)), boldA);
    EXPECT_GT(InkIn(shown, cell(1, 0)), plainB);
    EXPECT_EQ(background(shown, 1), QColor(0xFA, 0xFA, 0xFF));
}

// A row whose profile no longer loads (its file damaged since the scan) says so in a message that
// belongs to this window (which stays on top: a message under it would be hidden), and the bold row
// stays the one the editors show.
TEST_F(ProfilesWindow, ARefusedRowKeepsTheBoldRowWithTheEditors)
{
    TProfileFull a = Sd4("a.xml");
    Write(a);
    TProfileFull b = Sd4("b.xml");
    b.CpuType = 3;
    Write(b);
    store.EditedProfile.FileName = "a.xml";
    Show();
    ASSERT_EQ(window->SelectedPreview, 0);
    exe.Write(std::string(kFolder) + "b.xml", std::string("\0\x01not a profile", 15));
    QWidget* owner = nullptr;
    dialogs->responder = [&owner](const DialogRequest&) {
        owner = DialogOwner(nullptr);
        DialogAnswer answer;
        answer.result = MsgResult::Ok;
        return answer;
    };
    QTableWidget* grid = U().SG_ProfilesFolder;
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(1, 0)).center());
    ASSERT_EQ(dialogs->Messages().size(), 1);
    EXPECT_TRUE(dialogs->Messages()[0].startsWith("Ошибка открытия файла настроек")) << dialogs->Messages()[0].toStdString();
    EXPECT_EQ(owner, window.get()) << "the message comes above the profiles window";
    EXPECT_EQ(window->SelectedPreview, 0) << "the bold row is the profile the editors show";
    EXPECT_EQ(store.EditedProfile.FileName, "a.xml");
    EXPECT_EQ(U().cbCpuType->currentIndex(), 2);
    EXPECT_EQ(grid->currentRow(), 0);
}

TEST_F(ProfilesWindow, TheGridsCaptionsAreNeverCut)
{
    // The shipped widths, and remembered widths narrower than any caption.
    for (const std::array<int32_t, 6>& widths : {std::array<int32_t, 6>{180, 169, 73, 67, 64, 48}, std::array<int32_t, 6>{5, 5, 5, 5, 5, 5}}) {
        ProgramSettings.ProfilesGridColumnWidth = widths;
        Show();
        QTableWidget* grid = U().SG_ProfilesFolder;
        for (int c = 0; c < grid->columnCount(); ++c) {
            const QString caption = grid->horizontalHeaderItem(c)->text();
            EXPECT_GE(grid->columnWidth(c), grid->fontMetrics().horizontalAdvance(caption)) << caption.toStdString();
            EXPECT_GE(grid->columnWidth(c), grid->horizontalHeader()->sectionSizeHint(c)) << caption.toStdString();
            EXPECT_GE(grid->columnWidth(c), widths[size_t(c)]) << "a wider remembered width stays";
        }
        window->reject();
    }
}

TEST_F(ProfilesWindow, EnumerationIdsStayWhateverDeviceIsOnTheTab)
{
    TProfileFull sd4 = Sd4("sd4.xml");
    Write(sd4);
    for (const std::optional<uint32_t> device : {std::optional<uint32_t>(kKey), std::optional<uint32_t>(kOtherKey),
                                                 std::optional<uint32_t>()}) {
        SCOPED_TRACE(device ? std::to_string(*device) : "no device");
        DeviceOnTab(device);
        store.EditedProfile.FileName = "sd4.xml";
        Show();
        EXPECT_EQ(U().CB_FaultsLinkedEnum->currentText(), "7 :В/А/Гц/");
        EXPECT_EQ(U().CB_EventsLinkedEnum->currentText(), "102 :Нет аварии/");
        window->ButtonOKClick();
        const TProfileFull saved = Read("sd4.xml");
        EXPECT_EQ(saved.CB_FaultsLinkedEnum, 7);
        EXPECT_EQ(saved.CB_EventsLinkedEnum, 102);
    }

    // An id the profile's base lacks stays unless the user picks another item; a pick is taken
    // back through the base that filled the list.
    sd4.CB_FaultsLinkedEnum = 55;
    Write(sd4);
    DeviceOnTab(kOtherKey);
    Show();
    EXPECT_EQ(U().CB_FaultsLinkedEnum->currentIndex(), -1);
    U().CB_EventsLinkedEnum->setCurrentIndex(0);
    emit U().CB_EventsLinkedEnum->activated(0);
    window->ButtonApplyClick();
    EXPECT_TRUE(window->isVisible()) << "Apply keeps the window open";
    EXPECT_EQ(Read("sd4.xml").CB_FaultsLinkedEnum, 55);
    EXPECT_EQ(Read("sd4.xml").CB_EventsLinkedEnum, 2);
}

TEST_F(ProfilesWindow, WithoutATextBaseOnlyTheListsEmpty)
{
    TProfileFull p = Sd4("unknown.xml");
    p.VendorToken = 0x0BADBEEF;  // no base, no file
    p.Product_Code_Low = 0;
    Write(p);
    TProfileFull before = Sd4("before.xml");
    before.Product_Code_Low = 2;
    Write(before);
    store.EditedProfile.FileName = "before.xml";
    Show();
    EXPECT_EQ(U().EditDeviceTypeCode->text(), "0002");
    EXPECT_EQ(Cell(1, 1), "Неизв. устройство (0000)");
    EXPECT_EQ(FindTextBase(0x0BADBEEF), nullptr) << "the grid makes up no base for a key without one";
    window->SelectGridRow(2);
    EXPECT_EQ(store.EditedProfile.FileName, "unknown.xml");
    EXPECT_EQ(U().CB_DeviceType->count(), 0);
    EXPECT_EQ(U().CB_FaultsLinkedEnum->count(), 0);
    EXPECT_EQ(U().EditDeviceTypeCode->text(), "0000") << "code 0 shows itself, not the previous profile's";
    EXPECT_FALSE(U().CB_EditDeviceType->isChecked());
    EXPECT_TRUE(U().CheckBoxFaultsEnumEnabled->isChecked());
    window->ButtonOKClick();
    const TProfileFull saved = Read("unknown.xml");
    EXPECT_FALSE(saved.Product_Code_Low_Any) << "a key without a base does not make the profile fit every device";
    EXPECT_EQ(saved.Product_Code_Low, 0);
    EXPECT_EQ(saved.VendorToken, 0x0BADBEEFu);
    EXPECT_EQ(saved.CB_FaultsLinkedEnum, 7);
}

TEST_F(ProfilesWindow, AManufacturersTextBaseIsReadFromItsFile)
{
    // The program holds no base for the key; its file lies beside the program.
    constexpr uint32_t kFileKey = 0xABCD;
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(TestData("textbases/maker_0000ABCD.xml"), bytes));
    exe.Write(TextBaseFileName(kFileKey), bytes);
    TProfileFull fc = Sd4("fc.xml");
    fc.VendorToken = kFileKey;
    fc.CB_FaultsLinkedEnum = 7;
    Write(fc);
    TProfileFull anyKey = Sd4("any.xml");
    anyKey.VendorToken = 0;
    Write(anyKey);
    ASSERT_EQ(FindTextBase(kFileKey), nullptr);

    store.EditedProfile.FileName = "fc.xml";
    Show();
    EXPECT_NE(FindTextBase(kFileKey), nullptr);
    EXPECT_EQ(U().CB_DeviceType->count(), 2);
    EXPECT_EQ(U().CB_DeviceType->currentIndex(), 1);
    EXPECT_EQ(U().CB_FaultsLinkedEnum->currentText(), "7 :В/А/об/мин//Гц/");
    EXPECT_EQ(U().CB_EventsLinkedEnum->findText("20 :Стоп/Пуск/"), 3) << "6, 7, 13, 20, 56: by id";

    // A key typed into a profile without one fills the lists once it is a whole key.
    window->SelectGridRow(1);
    ASSERT_EQ(store.EditedProfile.FileName, "any.xml");
    EXPECT_EQ(U().CB_FaultsLinkedEnum->count(), 0) << "no base for key 0 here";
    U().eVendorToken->setText("0000ABC");
    EXPECT_EQ(U().CB_FaultsLinkedEnum->count(), 0);
    U().eVendorToken->setText("0000ABCD");
    EXPECT_GE(U().CB_FaultsLinkedEnum->findText("7 :В/А/об/мин//Гц/"), 0);
    EXPECT_EQ(U().CB_DeviceType->count(), 2);
    U().eVendorToken->setText("");
    EXPECT_EQ(U().CB_DeviceType->count(), 0);
}

TEST_F(ProfilesWindow, OkAndApplyRefuseAKeyThatIsNoKey)
{
    TProfileFull sd4 = Sd4("sd4.xml");
    Write(sd4);
    store.EditedProfile.FileName = "sd4.xml";
    Show();
    const std::string bytes = exe.Read(std::string(kFolder) + "sd4.xml");
    for (const char* typed : {"1234", "1234567G"}) {
        for (const bool ok : {true, false}) {
            SCOPED_TRACE(std::string(typed) + (ok ? " OK" : " Apply"));
            dialogs->asked.clear();
            U().eVendorToken->setText(typed);
            ok ? window->ButtonOKClick() : window->ButtonApplyClick();
            ASSERT_EQ(dialogs->asked.size(), 1u);
            EXPECT_TRUE(dialogs->asked[0].text.startsWith("Ключ производителя должен быть либо пустым"));
            EXPECT_EQ(dialogs->asked[0].caption, "Ошибка!");
            EXPECT_EQ(dialogs->asked[0].icon, MsgIcon::Error);
            EXPECT_EQ(exe.Read(std::string(kFolder) + "sd4.xml"), bytes) << "nothing saved";
            EXPECT_TRUE(window->isVisible());
            EXPECT_TRUE(changes.empty());
        }
    }
    U().eVendorToken->setText("");
    window->ButtonApplyClick();
    EXPECT_EQ(Read("sd4.xml").VendorToken, 0u) << "an empty key is any key";
}

TEST_F(ProfilesWindow, AFailedSaveKeepsTheWindowOpenAndSaysWhy)
{
    TProfileFull sd4 = Sd4("sd4.xml");
    Write(sd4);
    store.EditedProfile.FileName = "sd4.xml";
    Show();
    U().eVendorToken->setText("");
    // The profiles folder now names a regular file (a permission would not stop a test run as root).
    exe.Write("blocked", "a file, not a folder");
    ProgramSettings.ProfilesDir = ".\\blocked\\";
    // OK and Apply save the profile shown; the blank profile is a new file.
    const struct {
        const char* command;
        void (TFormProfiles::*click)();
        const char* file;
    } commands[] = {
        {"OK", &TFormProfiles::ButtonOKClick, "sd4.xml"},
        {"Apply", &TFormProfiles::ButtonApplyClick, "sd4.xml"},
        {"Пустой профиль", &TFormProfiles::ButtonProfileCreateClick, "Новый профиль.xml"},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.command);
        ErrorsJournal().Clear();
        const qsizetype boxes = dialogs->Messages().size();
        (window.get()->*c.click)();
        ProcessPostedGuiWork();
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(changes.empty()) << "nothing new to list or apply";
        EXPECT_EQ(store.EditedProfile.FileName, "sd4.xml") << "the window stays on the profile it shows";
        const std::vector<std::string> journal = JournalTexts();
        ASSERT_EQ(journal.size(), 1u);
        // The file once, then the system's reason.
        EXPECT_EQ(journal[0], "Не удалось сохранить профиль устройства " + PathText(exe / "blocked" / c.file) + ": " +
                                  std::make_error_code(std::errc::not_a_directory).message());
        // Said on the screen too, over this window: the file and the cause.
        ASSERT_EQ(dialogs->Messages().size(), boxes + 1);
        EXPECT_EQ(dialogs->Messages().last().toStdString(), journal[0]);
        EXPECT_EQ(dialogs->asked.back().icon, MsgIcon::Error);
        EXPECT_EQ(dialogs->askedBy.back(), window.get());
    }
    // With the folder back, the same edit is saved.
    ProgramSettings.ProfilesDir = ".\\Settings\\Profiles\\";
    window->ButtonOKClick();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(Read("sd4.xml").VendorToken, 0u);
    EXPECT_EQ(changes, std::vector<bool>{true});
}

// A profile that cannot be deleted (here a folder full of files where its file was: a permission
// would not stop a test run as root) is said over the window, and nothing else changes: the node
// keeps its profile and the main window is asked for nothing.
TEST_F(ProfilesWindow, AFailedDeleteIsSaidAndChangesNothing)
{
    TProfileFull a = Sd4("a.xml"), b = Sd4("b.xml");
    Write(a);
    Write(b);
    ASSERT_TRUE(store.ActivateProfile("b.xml"));
    ProgramSettings.ProfileFile[3] = "b.xml";
    Show();
    window->SelectGridRow(2);
    ASSERT_EQ(store.EditedProfile.FileName, "b.xml");
    fs::remove(exe / kFolder / "b.xml");
    exe.Write(std::string(kFolder) + "b.xml/inside", "x");
    dialogs->Answer(MsgResult::Yes);
    window->NDeleteClick();
    ASSERT_EQ(dialogs->Messages().size(), 2);
    const std::string said = dialogs->Messages().last().toStdString();
    EXPECT_EQ(said.rfind("Не удалось удалить профиль устройства ", 0), 0u) << said;
    EXPECT_NE(said.find("b.xml: "), std::string::npos) << said;
    EXPECT_EQ(dialogs->asked.back().icon, MsgIcon::Error);
    EXPECT_EQ(dialogs->askedBy.back(), window.get());
    EXPECT_TRUE(fs::exists(exe / kFolder / "b.xml/inside"));
    EXPECT_EQ(store.EditedProfile.FileName, "b.xml");
    EXPECT_EQ(window->SelectedPreview, 1);
    EXPECT_EQ(ProgramSettings.ProfileFile[3], "b.xml");
    EXPECT_TRUE(changes.empty());
}

TEST_F(ProfilesWindow, TheAutomaticProfileNeedsADeviceWithItsDictionary)
{
    for (const std::optional<uint32_t> device : {std::optional<uint32_t>(), std::optional<uint32_t>(kKey)}) {
        DeviceOnTab(device);  // a device on the tab, but no dictionary read from it
        dialogs->asked.clear();
        window->ButtonAutoProfileCreateClick();
        ASSERT_EQ(dialogs->asked.size(), 1u);
        EXPECT_EQ(dialogs->asked[0].text, "Автоматический профиль создается на основе текущего устройства. Подключитесь!");
        EXPECT_TRUE(Files().empty());
    }
}

TEST_F(ProfilesWindow, CancelKeepsEditsOutOfTheFileAndTheProcessorProposesItsMask)
{
    TProfileFull sd4 = Sd4("sd4.xml");
    Write(sd4);
    store.EditedProfile.FileName = "sd4.xml";
    Show();
    const std::string bytes = exe.Read(std::string(kFolder) + "sd4.xml");

    // An empty mask takes the chosen processor's; a mask the user wrote stays.
    U().editFirmwareFileMask->clear();
    U().cbCpuType->setCurrentIndex(3);
    EXPECT_EQ(U().editFirmwareFileMask->text(), "*.efw");
    U().editFirmwareFileMask->setText("mine_*.efw");
    U().cbCpuType->setCurrentIndex(2);
    EXPECT_EQ(U().editFirmwareFileMask->text(), "mine_*.efw");
    // Typed keys are upper case.
    U().eVendorToken->clear();
    QTest::keyClicks(U().eVendorToken, "abcdef01");
    EXPECT_EQ(U().eVendorToken->text(), "ABCDEF01");

    // Cancel: nothing written; shown again, the window shows the file, not the edits.
    window->ButtonCancelClick();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(exe.Read(std::string(kFolder) + "sd4.xml"), bytes);
    EXPECT_TRUE(changes.empty());
    Show();
    EXPECT_EQ(U().editFirmwareFileMask->text(), "SD4_*.elf");
    EXPECT_EQ(U().cbCpuType->currentIndex(), 2);
    EXPECT_EQ(U().eVendorToken->text(), "5A3C9E01");
}

TEST_F(ProfilesWindow, NewProfilesAndTheNamesTheUserTypes)
{
    Show();
    EXPECT_EQ(window->SelectedPreview, -1);
    window->Timer1Timer();
    EXPECT_FALSE(U().ButtonOK->isEnabled()) << "no profile, nothing to save";
    EXPECT_FALSE(U().GroupBox1->isEnabled());

    for (int i = 0; i < 3; ++i) window->ButtonProfileCreateClick();
    EXPECT_EQ(Files(), (std::vector<std::string>{"Новый профиль.xml", "Новый профиль1.xml", "Новый профиль2.xml"}));
    EXPECT_EQ(store.EditedProfile.FileName, "Новый профиль2.xml");
    EXPECT_EQ(window->SelectedPreview, 2);
    window->Timer1Timer();
    EXPECT_TRUE(U().ButtonOK->isEnabled());
    EXPECT_TRUE(U().CB_EditDeviceType->isChecked());

    // Copy: names that leave the folder, or are empty, are refused and nothing is written.
    int runs = 0;
    for (const char* bad : {"../x", "a/b", ""}) {
        SCOPED_TRACE(bad);
        dialogs->asked.clear();
        Type(bad, runs);
        window->NCopyClick();
        EXPECT_EQ(dialogs->asked.size(), 1u);
        EXPECT_EQ(Files().size(), 3u);
    }
    EXPECT_EQ(runs, 3);
    EXPECT_FALSE(fs::exists(exe / "settings/x.xml"));
    EXPECT_FALSE(fs::exists(exe / "settings/Profiles/a"));
    EXPECT_FALSE(fs::exists(exe / "settings/Profiles/.xml"));

    // The prompt proposes "Копия1 " and the base; a good name is copied and selected.
    QString proposed;
    prompt = std::make_unique<OnModal<TFormProfilesFileName>>([&](TFormProfilesFileName* f) {
        EXPECT_EQ(f->windowTitle(), "Введите имя файла");
        EXPECT_EQ(f->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
        proposed = f->ui()->Edit1->text();
        f->ui()->Edit1->setText("copy");
        f->accept();
    });
    window->NCopyClick();
    EXPECT_EQ(proposed, "Копия1 Новый профиль2");
    EXPECT_EQ(store.EditedProfile.FileName, "copy.xml");
    EXPECT_EQ(U().SG_ProfilesFolder->item(window->SelectedPreview, 0)->text(), "copy.xml");
    // A copy onto an existing file is refused with its message.
    dialogs->asked.clear();
    Type("Новый профиль", runs);
    window->NCopyClick();
    ASSERT_EQ(dialogs->asked.size(), 1u);
    EXPECT_TRUE(dialogs->asked[0].text.startsWith("Не получилось скопировать профиль"));

    // Cancelled: nothing.
    prompt = std::make_unique<OnModal<TFormProfilesFileName>>([](TFormProfilesFileName* f) { f->reject(); });
    window->NRenameClick();
    EXPECT_EQ(Files().size(), 4u);
}

TEST_F(ProfilesWindow, RenamingAndDeletingTheActiveProfileApplyAgain)
{
    TProfileFull a = Sd4("a.xml"), b = Sd4("b.xml");
    Write(a);
    Write(b);
    ASSERT_TRUE(store.ActivateProfile("b.xml"));
    ProgramSettings.ProfileFile[3] = "b.xml";
    Show();
    int runs = 0;
    Type("c", runs);
    window->NRenameClick();
    EXPECT_EQ(Files(), (std::vector<std::string>{"a.xml", "c.xml"}));
    EXPECT_EQ(store.EditedProfile.FileName, "c.xml");
    EXPECT_EQ(ProgramSettings.ProfileFile[3], "c.xml") << "the node keeps its profile under the new name";
    EXPECT_EQ(changes, std::vector<bool>{true});

    // Renaming a profile that is not active asks nothing of the main window.
    changes.clear();
    window->SelectGridRow(1);
    Type("d", runs);
    window->NRenameClick();
    EXPECT_TRUE(changes.empty());

    // Deleting: "No" keeps it; then the last two go, and the window shows no profile.
    store.ActiveProfile.FileName = "c.xml";
    window->SelectGridRow(1);
    ASSERT_EQ(store.EditedProfile.FileName, "c.xml");
    window->NDeleteClick();
    EXPECT_EQ(Files().size(), 2u);
    EXPECT_EQ(dialogs->asked.back().text, "Действительно удалить профиль c.xml?");
    EXPECT_EQ(dialogs->asked.back().caption, "Удаление");
    dialogs->Answer(MsgResult::Yes);
    window->NDeleteClick();
    EXPECT_EQ(Files(), std::vector<std::string>{"d.xml"});
    EXPECT_EQ(changes, std::vector<bool>{true});
    EXPECT_EQ(ProgramSettings.ProfileFile[3], "");
    EXPECT_EQ(window->SelectedPreview, 0);
    dialogs->Answer(MsgResult::Yes);
    window->NDeleteClick();
    EXPECT_TRUE(Files().empty());
    EXPECT_EQ(window->SelectedPreview, -1);
    EXPECT_EQ(store.EditedProfile.FileName, "");
    EXPECT_EQ(U().eVendorToken->text(), "");
    window->Timer1Timer();
    EXPECT_FALSE(U().GroupBox1->isEnabled());
    EXPECT_FALSE(U().PanelsManagerPanel->isEnabled());
    window->ButtonOKClick();
    window->ButtonApplyClick();
    EXPECT_TRUE(Files().empty()) << "OK without a profile writes nothing";
    // A right click off the rows selects nothing.
    emit U().SG_ProfilesFolder->customContextMenuRequested(QPoint(5, 200));
    EXPECT_EQ(window->SelectedPreview, -1);
}

TEST_F(ProfilesWindow, ThePanelList)
{
    TProfileFull p = Sd4("p.xml");
    for (const char* name : {"Первая", "Вторая"}) {
        TControlPanel panel(XMLNode::makeTopNode(kControlPanelElement));
        panel.Xml.newAttribute("color", "255");  // the name is not the first attribute
        panel.Xml.newAttribute("name", name);
        p.Panels.push_back(std::move(panel));
    }
    Write(p);
    store.EditedProfile.FileName = "p.xml";
    Show();
    QComboBox* list = U().cbPanelsList;
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->itemText(2), "Вторая");
    EXPECT_FALSE(U().sbDeletePanel->isEnabled());
    list->setCurrentIndex(1);
    EXPECT_TRUE(U().sbDeletePanel->isEnabled());
    EXPECT_TRUE(U().sbRenamePanel->isEnabled());

    // Rename item 1: the attribute `name` changes, the other stays; Enter names it and presses no
    // button.
    window->sbRenamePanelClick();
    ASSERT_TRUE(list->isEditable());
    list->lineEdit()->setText("Главная");
    TypeEnter(list->lineEdit());
    QApplication::processEvents();
    EXPECT_FALSE(list->isEditable());
    EXPECT_EQ(list->itemText(1), "Главная");
    EXPECT_EQ(list->count(), 3);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(store.EditedProfile.Panels[0].Xml.attributeText("name"), "Главная");
    EXPECT_EQ(store.EditedProfile.Panels[0].Xml.attributeText("color"), "255");

    // The designer is asked for the selected panel; without one its button is not offered.
    EXPECT_FALSE(U().sbPanelConfig->isEnabled());
    std::vector<int> configured;
    window->onConfigurePanel = [&](TProfileFull& profile, int panel) {
        EXPECT_EQ(&profile, &store.EditedProfile);
        configured.push_back(panel);
    };
    window->Timer1Timer();
    EXPECT_TRUE(U().sbPanelConfig->isEnabled());
    list->setCurrentIndex(1);
    window->sbPanelConfigClick();
    list->setCurrentIndex(0);
    window->sbPanelConfigClick();
    EXPECT_EQ(configured, (std::vector<int>{0, -1}));

    // Add: a new panel named as typed, taken when the list loses the focus.
    window->sbAddPanelClick();
    ASSERT_TRUE(list->isEditable());
    EXPECT_EQ(list->currentText(), "Новая панель");
    list->lineEdit()->setText("Третья");
    window->FinishPanelName();
    ASSERT_EQ(store.EditedProfile.Panels.size(), 3u);
    EXPECT_EQ(store.EditedProfile.Panels[2].Name(), "Третья");
    EXPECT_EQ(list->currentIndex(), 3);

    // Delete item 1 of the further panels: "No" keeps it, "Yes" removes it and selects the former
    // second, now item 1.
    list->setCurrentIndex(1);
    window->sbDeletePanelClick();
    EXPECT_EQ(dialogs->asked.back().text, "Удалить панель управления 'Главная'?");
    EXPECT_EQ(store.EditedProfile.Panels.size(), 3u);
    dialogs->Answer(MsgResult::Yes);
    window->sbDeletePanelClick();
    ASSERT_EQ(store.EditedProfile.Panels.size(), 2u);
    EXPECT_EQ(store.EditedProfile.Panels[0].Name(), "Вторая");
    EXPECT_EQ(list->currentIndex(), 1);
    EXPECT_EQ(list->currentText(), "Вторая");
    // The last item deleted: the one before is selected.
    list->setCurrentIndex(2);
    dialogs->Answer(MsgResult::Yes);
    window->sbDeletePanelClick();
    EXPECT_EQ(list->currentIndex(), 1);

    window->ButtonApplyClick();
    const TProfileFull saved = Read("p.xml");
    ASSERT_EQ(saved.Panels.size(), 1u);
    EXPECT_EQ(saved.Panels[0].Name(), "Вторая");
}

TEST_F(ProfilesWindow, AProfileSavedMeanwhileIsNotOverwrittenUnasked)
{
    TProfileFull sd4 = Sd4("sd4.xml");
    Write(sd4);
    ASSERT_TRUE(store.ActivateProfile("sd4.xml"));
    Show();
    ASSERT_EQ(U().eVendorToken->text(), "5A3C9E01");

    // The device's key taken into the active profile while the window shows it.
    ASSERT_TRUE(store.SaveActiveVendorKey(0x12345678));
    window->ButtonOKClick();
    ASSERT_EQ(dialogs->asked.size(), 1u);
    EXPECT_EQ(dialogs->asked[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(Read("sd4.xml").VendorToken, 0x12345678u) << "\"No\" keeps the key saved meanwhile";
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(changes.empty());

    // "Yes" writes what the window shows, and the next save asks nothing.
    dialogs->Answer(MsgResult::Yes);
    window->ButtonApplyClick();
    EXPECT_EQ(Read("sd4.xml").VendorToken, kKey);
    window->ButtonApplyClick();
    EXPECT_EQ(dialogs->asked.size(), 2u);
}

}  // namespace
