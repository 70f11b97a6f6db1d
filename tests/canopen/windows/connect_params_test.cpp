// The adapter and driver parameters: "settings\coDrvParams.xml" read and written by
// TFormConnectParametrs, and the dialog's controls, against a fake adapter list.
#include "canopen/windows/ConnectParametrsUnit.h"
#include "canopen/DriverBinding.h"
#include "canopen/DriverParams.h"
#include "common/Language.h"
#include "support/NamedPipe.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDirs.h"
#include "common/Paths.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <cstring>
#include <memory>

namespace {

// Relative to the scratch folder behind exe, so a test's exe.Write(kFile, ...) puts the file where
// the form under test then looks for it. The dialog's own save message spells the same path with a
// backslash.
const char* kFile = "settings/coDrvParams.xml";

// Adapters 1 and 7 are listed; the file below also knows adapter 4.
uint8_t FakeAdapters(CO_DEVICE_LIST* list)
{
    *list = CO_DEVICE_LIST{};
    // The ids 1 and 7 sit at positions 0 and 1, so code that mistook a list position for an
    // adapter id would give a wrong answer: position 1 must come out as 7.
    list->count = 2;
    list->entry[0].id = 1;
    std::strcpy(list->entry[0].name, "Simulated CANopen network");
    list->entry[1].id = 7;
    std::strcpy(list->entry[1].name, "Adapter seven");
    return 1;
}
uint8_t NoAdapters(CO_DEVICE_LIST* list)
{
    *list = CO_DEVICE_LIST{};
    // Returns the same 1 as FakeAdapters, so the two fakes differ only in what they list: here the
    // count stays 0.
    return 1;
}

std::string Set(const std::string& name, const std::string& body) { return "\t\t<" + name + ">\n" + body + "\t\t</" + name + ">\n"; }
std::string Key(const std::string& name, const std::string& value) { return "\t\t\t<" + name + " value=\"" + value + "\"/>\n"; }

// SDO_time_out is the one value that varies, which makes it the fingerprint of a set: in File()
// 150 and 100 are the current and default sets of adapter 1, 120 the defaults of adapter 7 and 90
// those of adapter 4. Reading one of these numbers tells which set was used.
std::string FullSet(int sdoTimeOut)
{
    std::string body;
    for (const DriverParamKey& k : kDriverParamKeys)
        body += Key(k.name, std::string(k.name) == "SDO_time_out" ? std::to_string(sdoTimeOut) : std::to_string(k.defaultValue));
    return body;
}

// Adapter 1 with both sets, adapter 7 with a current set lacking ChComNum and SDO_time_out and
// with one value that is not a number, adapter 4 with defaults only.
std::string File(const std::string& current = "1")
{
    std::string seven;
    for (const DriverParamKey& k : kDriverParamKeys) {
        const std::string name = k.name;
        // Left out of the current set only; the default set of adapter 7 still has both keys. A
        // reader that wrongly borrowed from it would show 120 for SDO_time_out.
        if (name == "ChComNum" || name == "SDO_time_out") continue;
        seven += Key(name, name == "baudrate" ? "7" : name == "can_fifo_size" ? "abc" : "11");
    }
    // The argument goes into the attribute as it is, so a test can plant an id that is not listed,
    // text such as "abc", or nothing between the quotes.
    return "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<root>\n\t<current_device value=\"" + current + "\"/>\n" +
           "\t<device DeviceNum=\"1\">\n" + Set("default_settings", FullSet(100)) + Set("current_settings", FullSet(150)) +
           "\t</device>\n\t<device DeviceNum=\"7\">\n" + Set("default_settings", FullSet(120)) +
           Set("current_settings", seven) + "\t</device>\n\t<device DeviceNum=\"4\">\n" +
           Set("default_settings", FullSet(90)) + "\t</device>\n</root>\n";
}

class ConnectParams : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The table is cleared before the fake is installed; the other way round the clearing
        // could take the fake away again. co_drv_params is global, so it is zeroed to keep values
        // of an earlier test out of this one.
        ClearDriverTable();
        dll_CO_drv_get_available_devices = &FakeAdapters;
        co_drv_params = CO_DRV_PARAMS{};
    }
    void TearDown() override { ClearDriverTable(); }

    // Finds a child by both its widget type and its object name. EXPECT is used because the ASSERT
    // macros can't be used in a function that returns a value.
    template <typename W>
    static W* Control(QWidget& form, const char* name)
    {
        W* w = form.findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Stands in for a user picking a line. Setting the index from code does not make Qt emit
    // activated, which it keeps for user actions, so the signal is sent by hand after the index
    // has changed.
    static void Choose(QWidget& form, const QString& adapter)
    {
        auto* cb = Control<QComboBox>(form, "CB_device");
        const int i = cb->findText(adapter);
        ASSERT_GE(i, 0);
        cb->setCurrentIndex(i);
        emit cb->activated(i);
    }

    // The shipped-like file, and the dialog shown with the current values of the adapter.
    std::unique_ptr<TFormConnectParametrs> Shown(uint8_t device)
    {
        // The order matters: the constructor opens the file, so the file must exist by then, and
        // co_drv_params must hold the values of the chosen adapter before show(), because the
        // controls display that record.
        exe.Write(kFile, File());
        auto form = std::make_unique<TFormConnectParametrs>();
        co_drv_params.device = device;
        EXPECT_TRUE(form->ReadDeviceParams(co_drv_params, false));
        form->show();
        return form;
    }

    ScratchExeDir exe;
    ScopedDialogs dialogs;
};

}  // namespace

TEST_F(ConnectParams, CurrentDeviceFallsBackToTheFirstListedAdapter)
{
    // The file does have a section for adapter 4, but the fake list lacks it, so "4" falls back to
    // 1 just as "abc" and the empty text do. Being in the file is not enough.
    const struct {
        const char* current;
        uint8_t expected;
    } cases[] = {{"7", 7}, {"1", 1}, {"4", 1}, {"abc", 1}, {"", 1}};
    for (const auto& c : cases) {
        // A new form for each case, since the file is opened in the constructor; a form kept from
        // the previous case would have been built on the previous text.
        exe.Write(kFile, File(c.current));
        TFormConnectParametrs form;
        EXPECT_EQ(form.ReadCurrentDevice(), c.expected) << c.current;
    }
    // With nothing listed there is no first adapter to fall back on, and the answer is 0. None of
    // these fallbacks counts as an error, hence the check for no messages.
    dll_CO_drv_get_available_devices = &NoAdapters;
    TFormConnectParametrs form;
    EXPECT_EQ(form.ReadCurrentDevice(), 0);
    EXPECT_TRUE(dialogs->Messages().isEmpty());
}

TEST_F(ConnectParams, ReadingASetTakesTheTableDefaultsForWhatIsMissing)
{
    exe.Write(kFile, File());
    TFormConnectParametrs form;
    CO_DRV_PARAMS p{};
    p.device = 4;  // only default_settings
    ASSERT_TRUE(form.ReadDeviceParams(p, false));
    const CO_DRV_PARAMS table = DefaultDriverParams(4);
    // The comparison covers the whole record. A missing current set is filled from the built-in
    // table, not from the default_settings beside it, whose SDO_time_out is 90; the next read,
    // with true, does fetch that 90.
    EXPECT_EQ(std::memcmp(&p, &table, sizeof p), 0);
    ASSERT_TRUE(form.ReadDeviceParams(p, true));
    EXPECT_EQ(p.SDO_time_out, 90);

    // p still holds 90 in SDO_time_out from the read before. Getting 100 below shows that a
    // missing key is set to the table default: it neither keeps the old 90 nor takes the 120 from
    // the default set of adapter 7.
    p.device = 7;
    ASSERT_TRUE(form.ReadDeviceParams(p, false));
    EXPECT_EQ(p.baudrate, 7);
    EXPECT_EQ(p.can_fifo_size, 30);  // "abc": the default
    EXPECT_EQ(p.request_fifo_size, 11);
    EXPECT_EQ(p.SDO_time_out, 100);  // missing: the default
    EXPECT_TRUE(dialogs->Messages().isEmpty());
}

TEST_F(ConnectParams, MissingAdapterIsReportedOncePerChange)
{
    exe.Write(kFile, File());
    TFormConnectParametrs form;
    CO_DRV_PARAMS p = DefaultDriverParams(9);
    // A value that no set in the file has, so that the comparison after the failed reads would
    // notice if the record had been refilled with defaults.
    p.SDO_time_out = 333;
    const CO_DRV_PARAMS before = p;
    // Three failures in a row for the same adapter give one message, so a caller that repeats the
    // read does not flood the user.
    for (int attempt = 0; attempt < 3; ++attempt) EXPECT_FALSE(form.ReadDeviceParams(p, false));  // every second
    EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);
    EXPECT_EQ(dialogs->Messages(), QStringList({"Невозможно прочитать параметры модуля связи номер 9"}));
    // A good read of adapter 1 in between ends the silence: when 9 fails again it is reported
    // again, which makes two messages.
    p.device = 1;
    EXPECT_TRUE(form.ReadDeviceParams(p, false));
    p.device = 9;
    EXPECT_FALSE(form.ReadDeviceParams(p, false));
    EXPECT_EQ(dialogs->Messages().size(), 2);

    p.device = 9;
    // Writing does not add an adapter the file lacks. It fails with a text of its own, separate
    // from the one for reading.
    EXPECT_FALSE(form.WriteDeviceParams(p));
    EXPECT_EQ(dialogs->Messages().last(), "Невозможно записать параметры модуля связи номер 9");
}

TEST_F(ConnectParams, OkStoresEveryValueCreatingMissingKeys)
{
    auto shown = Shown(7);
    TFormConnectParametrs& form = *shown;
    int applied = 0;
    form.onParamsApplied = [&] { ++applied; };
    EXPECT_EQ(Control<QComboBox>(form, "CB_device")->currentText(), "Adapter seven");
    auto* baud = Control<QComboBox>(form, "CB_baudrate");
    // The stored baudrate 7 is displayed as "500 kBit/s"; choosing "1 MBit/s" below must come back
    // as 9. The test selects by text, so it does not depend on the order of the lines.
    EXPECT_EQ(baud->currentText(), "500 kBit/s");
    baud->setCurrentIndex(baud->findText("1 MBit/s"));
    Control<QLineEdit>(form, "LE_SDO_time_out")->setText("250");
    // ChComNum and SDO_time_out are the two keys the current set of adapter 7 lacks, so storing
    // them means adding elements and not just changing attributes.
    Control<QLineEdit>(form, "leditChComNum")->setText("3");
    Control<QCheckBox>(form, "CheckBoxCANLogEnable")->setChecked(true);
    Control<QPushButton>(form, "ButtonOK")->click();

    EXPECT_EQ(applied, 1);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(co_drv_params.baudrate, 9);
    EXPECT_EQ(co_drv_params.SDO_time_out, 250);
    EXPECT_EQ(co_drv_params.ChComNum, 3);
    EXPECT_EQ(co_drv_params.CANLogEnable, 1);
    EXPECT_EQ(co_drv_params.can_fifo_size, 30);  // shown as read: the default of "abc"

    // A new form reads what was saved; the keys that were missing exist now.
    TFormConnectParametrs again;
    // File() named adapter 1 as current, so the 7 read here was stored by OK along with the
    // values.
    EXPECT_EQ(again.ReadCurrentDevice(), 7);
    CO_DRV_PARAMS p{};
    p.device = 7;
    ASSERT_TRUE(again.ReadDeviceParams(p, false));
    EXPECT_EQ(std::memcmp(&p, &co_drv_params, sizeof p), 0);
    const std::string text = exe.Read(kFile);
    EXPECT_NE(text.find("<SDO_time_out value=\"250\"/>"), std::string::npos);
    // Both rfind calls look backwards from the end of adapter 7's current set. Had ChComNum not
    // been created there, the search would run on to the one in default_settings, which stands
    // earlier than CANLogAutoDelete of the current set, and the comparison would fail.
    const size_t seven = text.find("DeviceNum=\"7\"");
    const size_t setEnd = text.find("</current_settings>", seven);
    EXPECT_GT(text.rfind("<ChComNum", setEnd), text.rfind("<CANLogAutoDelete", setEnd));  // appended at the end
    EXPECT_NE(text.find("encoding=\"windows-1251\""), std::string::npos);
    EXPECT_TRUE(dialogs->Messages().isEmpty());
}

TEST_F(ConnectParams, MissingSetAndCurrentDeviceAreCreated)
{
    // The adapter's section exists, but current_device and current_settings do not. The write has
    // to create both; the 2500 read back by a second form shows that the new set reached the disk.
    exe.Write(kFile, "<root>\n<device DeviceNum=\"1\"><default_settings/></device>\n</root>\n");
    TFormConnectParametrs form;
    CO_DRV_PARAMS p = DefaultDriverParams(1);
    p.consumer_heartbeat_time = 2500;
    ASSERT_TRUE(form.WriteDeviceParams(p));
    TFormConnectParametrs again;
    EXPECT_EQ(again.ReadCurrentDevice(), 1);
    CO_DRV_PARAMS back{};
    back.device = 1;
    ASSERT_TRUE(again.ReadDeviceParams(back, false));
    EXPECT_EQ(back.consumer_heartbeat_time, 2500);
}

TEST_F(ConnectParams, RestoreDefaultsThenCancelChangesNothing)
{
    auto shown = Shown(1);
    TFormConnectParametrs& form = *shown;
    // Both snapshots are taken after the dialog is shown and before the first click, so they
    // isolate what the two buttons do. Restoring moves the display from 150 to 100 only; file and
    // record must stay identical byte for byte.
    const std::string before = exe.Read(kFile);
    const CO_DRV_PARAMS record = co_drv_params;
    EXPECT_EQ(Control<QLineEdit>(form, "LE_SDO_time_out")->text(), "150");
    Control<QPushButton>(form, "Button_Restore_defs")->click();
    EXPECT_EQ(Control<QLineEdit>(form, "LE_SDO_time_out")->text(), "100");
    Control<QPushButton>(form, "ButtonCancel")->click();
    EXPECT_EQ(exe.Read(kFile), before);
    EXPECT_EQ(std::memcmp(&co_drv_params, &record, sizeof record), 0);
}

TEST_F(ConnectParams, TextThatIsNoNumberKeepsThePreviousValue)
{
    auto shown = Shown(1);
    TFormConnectParametrs& form = *shown;
    Control<QLineEdit>(form, "LE_SDO_time_out")->setText("abc");
    Control<QPushButton>(form, "ButtonApply")->click();
    // Apply leaves the dialog open, where OK hides it. The unreadable text is dropped in favour of
    // the 150 that Shown(1) had loaded.
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(co_drv_params.SDO_time_out, 150);
}

TEST_F(ConnectParams, ChoosingAnAdapterShowsItsValues)
{
    auto shown = Shown(1);
    TFormConnectParametrs& form = *shown;
    Choose(form, "Adapter seven");
    EXPECT_EQ(Control<QComboBox>(form, "CB_baudrate")->currentText(), "500 kBit/s");
    EXPECT_EQ(Control<QLineEdit>(form, "LE_request_fifo_size")->text(), "11");
    // The id of the chosen adapter, not its position in the list, which is 1.
    EXPECT_EQ(form.SelectedAdapterId(), 7);
    EXPECT_TRUE(dialogs->Messages().isEmpty());

    // An adapter the file lacks: one message, the values on display stay.
    exe.Write(kFile, "<root><device DeviceNum=\"1\"/></root>");
    TFormConnectParametrs lacking;
    lacking.show();
    Control<QLineEdit>(lacking, "LE_SDO_time_out")->setText("444");
    Choose(lacking, "Adapter seven");
    EXPECT_EQ(dialogs->Messages(), QStringList({"Невозможно прочитать параметры модуля связи номер 7"}));
    EXPECT_EQ(Control<QLineEdit>(lacking, "LE_SDO_time_out")->text(), "444");
}

TEST_F(ConnectParams, MissingFileServesTheDefaultsAndApplyCreatesIt)
{
    TFormConnectParametrs form;
    EXPECT_EQ(dialogs->Messages(), QStringList({QString::fromStdString(
                                       "Ошибка открытия файла параметров модулей связи " +
                                       PathText(exe.path() / "settings" / "coDrvParams.xml"))}));
    EXPECT_EQ(form.ReadCurrentDevice(), 1);
    CO_DRV_PARAMS p{};
    p.device = 1;
    // Without a file the read returns false but still fills the record with the table defaults.
    // This differs from an adapter missing in a readable file, where the record is left as it was.
    EXPECT_FALSE(form.ReadDeviceParams(p, false));
    EXPECT_EQ(p.SDO_time_out, 100);
    p.SDO_time_out = 175;
    ASSERT_TRUE(form.WriteDeviceParams(p));

    TFormConnectParametrs again;
    CO_DRV_PARAMS back{};
    back.device = again.ReadCurrentDevice();
    ASSERT_TRUE(again.ReadDeviceParams(back, false));
    EXPECT_EQ(back.SDO_time_out, 175);
    // The new file serves both kinds of read: 175 as the current value and still 100 as the
    // default. The last check shows that the constructor's message about the missing file remained
    // the only one.
    ASSERT_TRUE(again.ReadDeviceParams(back, true));
    EXPECT_EQ(back.SDO_time_out, 100);
    EXPECT_EQ(dialogs->Messages().size(), 1);
}

// Whatever damage a power loss or a full disk leaves (or a named pipe in the file's place, which a
// reader would wait on for ever), the file is named with the reason it could not be read, and the
// next save keeps it aside: the first as ".damaged", each later one beside the copies kept before
// ("x.damaged1", ...), never over one of them.
TEST_F(ConnectParams, EveryDamagedFileIsKeptWhenANewOneIsWritten)
{
    // Overwrites 64 bytes in the middle without changing the length, so the beginning and end of
    // the file still look right.
    std::string nulPage = File();
    std::fill_n(nulPage.begin() + static_cast<std::ptrdiff_t>(nulPage.size() / 2), 64, '\0');
    // Where the bytes contain NULs, the string is built with an explicit length; built from a
    // plain literal it would end at the first NUL and the case would test less than it says.
    const struct {
        const char* name;
        std::string bytes;
        bool pipe = false;  // a named pipe instead of a file
    } cases[] = {
        {"cut short", "<root><device DeviceNum=\"1\">"},
        {"a block of NUL bytes", std::string(4096, '\0')},
        {"NUL bytes in the middle", nulPage},
        {"empty", ""},
        {"foreign bytes", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
        {"cut after the declaration", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"},
        {"a named pipe", "", true},
    };
    // kept(0) ends in ".damaged" and kept(1) in ".damaged1", so the number of a case is also the
    // number of its copy.
    const auto kept = [](size_t n) {
        return std::string(kFile) + ".damaged" + (n == 0 ? std::string() : std::to_string(n));
    };
    // A pipe is only checked for being one, because reading it could block; the other copies must
    // match their case byte for byte.
    const auto keeps = [&](size_t k) {
        return cases[k].pipe ? NamedPipe::IsPipe(exe / kept(k)) : exe.Read(kept(k)) == cases[k].bytes;
    };
    // Held outside the loop, because a pipe object declared inside the if below would be destroyed
    // before the form gets to open it.
    std::vector<std::unique_ptr<NamedPipe>> pipes;
    for (size_t n = 0; n < std::size(cases); ++n) {
        SCOPED_TRACE(cases[n].name);
        if (cases[n].pipe) pipes.push_back(std::make_unique<NamedPipe>(exe / kFile));
        else exe.Write(kFile, cases[n].bytes);
        // Messages pile up over the cases, so each one counts from its own start: one message from
        // the constructor, and none from the save or from the second form.
        const qsizetype before = dialogs->Messages().size();
        TFormConnectParametrs form;
        ASSERT_EQ(dialogs->Messages().size(), before + 1);
        // The message names the file where it is and why it could not be read.
        const QStringList lines = dialogs->Messages().back().split('\n');
        ASSERT_GE(lines.size(), 2) << dialogs->Messages().back().toStdString();
        EXPECT_EQ(lines[0].toStdString(), "Ошибка открытия файла параметров модулей связи " +
                                              PathText(exe.path() / "settings" / "coDrvParams.xml"));
        EXPECT_FALSE(lines[1].isEmpty());
        ASSERT_TRUE(form.WriteDeviceParams(DefaultDriverParams(1)));
        if (cases[n].pipe) {
            EXPECT_TRUE(dialogs->Messages().back().contains("not a regular file"));
        }
        // Goes back over all copies made so far, not just the newest, since a later save could
        // have written over an earlier copy.
        for (size_t k = 0; k <= n; ++k) EXPECT_TRUE(keeps(k)) << kept(k);
        TFormConnectParametrs again;
        EXPECT_EQ(dialogs->Messages().size(), before + 1) << "the new file reads";
        CO_DRV_PARAMS back{};
        back.device = 1;
        EXPECT_TRUE(again.ReadDeviceParams(back, false));
    }

    // No name left to keep one more under: it is not written over, and the user is told.
    exe.Write(kFile, "<root><last");
    // Cases 0 to 6 have used ".damaged" to ".damaged6"; directories now take ".damaged7" to
    // ".damaged999". With no name free, the save must give up and leave the damaged original in
    // place.
    for (size_t n = std::size(cases); n < 1000; ++n) std::filesystem::create_directory(exe / kept(n));
    TFormConnectParametrs last;
    EXPECT_FALSE(last.WriteDeviceParams(DefaultDriverParams(1)));
    EXPECT_EQ(exe.Read(kFile), "<root><last");
    EXPECT_TRUE(keeps(0));
    ASSERT_FALSE(dialogs->asked.empty());
    EXPECT_EQ(dialogs->asked.back().icon, MsgIcon::Error);
    EXPECT_TRUE(dialogs->asked.back().text.startsWith("Не удалось сохранить файл параметров модулей связи"));
}

TEST_F(ConnectParams, FailedSaveIsReported)
{
    exe.Write(kFile, File());
    TFormConnectParametrs form;
    // The form has already read a good file, so only the save can fail. A plain file called
    // "settings" also prevents the folder from simply being created again.
    std::filesystem::remove_all(exe / "settings");
    exe.Write("settings", "a file where the folder was");
    EXPECT_FALSE(form.WriteDeviceParams(DefaultDriverParams(1)));
    ASSERT_EQ(dialogs->asked.size(), 1u);
    EXPECT_TRUE(dialogs->asked[0].text.startsWith("Не удалось сохранить файл параметров модулей связи settings\\coDrvParams.xml"));
    EXPECT_EQ(dialogs->asked[0].icon, MsgIcon::Error);
}

TEST_F(ConnectParams, ShippedFileCoversEveryAdapterTheLibraryLists)
{
    // Replaces the fake from SetUp with the real driver library, so the list below is the
    // library's own. TearDown clears the table again.
    ASSERT_TRUE(BindDriverLibraryFile(std::filesystem::path(MOVARA_BIN_DIR) / kDriverLibraryName));
    std::string shipped;
    ASSERT_TRUE(ReadFileBytes(std::filesystem::path(MOVARA_SOURCE_DIR) / "resources/data/settings/coDrvParams.xml", shipped));
    exe.Write(kFile, shipped);
    TFormConnectParametrs form;
    EXPECT_EQ(form.ReadCurrentDevice(), CO_ADAPTER_SIMULATED);
    // An empty list would let the loop below pass without comparing anything.
    ASSERT_GT(form.AdapterList.count, 0);
    for (int k = 0; k < form.AdapterList.count; ++k) {
        const uint8_t id = form.AdapterList.entry[k].id;
        const CO_DRV_PARAMS table = DefaultDriverParams(id);
        // In the shipped file both sets of an adapter must equal the built-in table. Whoever
        // changes a default in one place has to change it in the other, or this comparison fails.
        for (bool defaults : {true, false}) {
            CO_DRV_PARAMS p{};
            p.device = id;
            ASSERT_TRUE(form.ReadDeviceParams(p, defaults)) << int(id);
            EXPECT_EQ(std::memcmp(&p, &table, sizeof p), 0) << int(id) << (defaults ? " defaults" : " current");
        }
    }
    EXPECT_TRUE(dialogs->Messages().isEmpty());
}

// The simulated network is listed by a name in the interface language, and chosen by that name;
// the adapters of the driver keep their own names.
TEST_F(ConnectParams, TheSimulatedNetworkIsNamedInTheInterfaceLanguage)
{
    const struct {
        int language;
        const char* name;
    } cases[] = {{0, "Симулированная сеть CANopen"}, {1, "Simulated CANopen network"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Loaded before the form is built, so the list is filled in the chosen language.
        // FakeAdapters supplies the English name in both cases; for language 0 the list must show
        // the Russian one instead.
        LoadDictionary(std::string(MOVARA_BIN_DIR) + "/lang_dict.xml", c.language);
        auto form = Shown(7);
        auto* list = Control<QComboBox>(*form, "CB_device");
        EXPECT_EQ(list->itemText(0), c.name);
        EXPECT_EQ(list->itemText(1), "Adapter seven");
        // Shown(7) starts on the other adapter, so getting id 1 proves that the translated name
        // leads back to the right entry.
        Choose(*form, c.name);
        EXPECT_EQ(form->SelectedAdapterId(), 1);
    }
    // The dictionary outlives the test, so language 0 is put back for the tests that run after
    // this one.
    LoadDictionary(std::string(MOVARA_BIN_DIR) + "/lang_dict.xml", 0);
}
