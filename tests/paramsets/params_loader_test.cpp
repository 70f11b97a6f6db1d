// The parameter-set loader: its comparison with the device (the message lines, what it unselects,
// the access levels), and the conditions under which it starts an upload.
#include "canopen/DeviceHold.h"
#include "canopen/DeviceList.h"
#include "canopen/DeviceTabs.h"
#include "canopen/TextBase.h"
#include "common/GuiThread.h"
#include "paramsets/ParamsUploader.h"
#include "paramsets/ServiceObjects.h"
#include "canopen/AccessLevels.h"
#include "support/Guards.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDirs.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

// Elements of the small set (see tests/data/paramsets/good_small.unpx).
enum : int32_t { kHeader2601 = 5, kOffset = 6, kFactoryCode = 7, kGain = 8, kWordC000 = 9, kNodeNumber = 10 };

// Holds the two sides of a comparison: the loader in set and the dictionary in device, both read
// from the same small file. An unchanged pair therefore differs in nothing, and a test alters just
// the field it is about. The node number 0x2000.00 is the exception: it is refused even when both
// sides agree, so many tests unselect it first.
struct ParamsLoaderTest : ::testing::Test {
    void SetUp() override
    {
        ClearTextBases();
        std::filesystem::copy_file(TestData("paramsets/coTextBase.xml"), exe / "coTextBase.xml");
        CurrentAccess.Level = ACCESS_MASTER;
        ParamsReadOptions all;
        all.allowProtected = true;
        CheckedVector unused;
        ASSERT_EQ(ReadParamsImage(TestData("paramsets/good_small.unpx"), all, device, unused).status,
                  ParamsReadStatus::Ok);
    }
    void TearDown() override
    {
        // The loader goes first, while the node tables and the sink it writes to still exist.
        // Posted work is run next, and the global tables are emptied last so that nothing leaks
        // into the following test.
        set.reset();
        ProcessPostedGuiWork();
        CurrentAccess = AccessBlock();
        CurrentNode = -1;
        // Nodes 3 and 4 are the ones MakeNodeReady fills in these tests.
        for (int node : {3, 4}) FreeNodeOd(CO_OD[node]);
        for (TDeviceEntry& entry : DeviceList) ResetDeviceEntry(entry);
        ClearTextBases();
    }

    // The set read with every mark the file has, whatever the level.
    TParamsUploader& Load(const std::filesystem::path& file = TestData("paramsets/good_small.unpx"))
    {
        // Cleared before the loader is made, because its constructor already reads the file and
        // may report a failure to the sink.
        lines.clear();
        // The new loader is built before the old one is destroyed. A test that needs the old one
        // gone first resets set itself.
        set = std::make_unique<TParamsUploader>(file, [this](const std::string& l) { lines.push_back(l); }, true);
        // Upload steps are then taken by the test's own calls of TimerCalc, not by a running
        // timer.
        set->StepManually(true);
        return *set;
    }
    // Returns the lines of this comparison alone. The marks it removes stay removed in set, so a
    // second call starts from what the first one left. It expects the comparison to run; a refused
    // one has to be tested by calling set->Compare directly.
    Lines Compare(bool ignoreTexts = false, bool ignoreAccessBits = false, bool allowProtected = false, int node = 3)
    {
        lines.clear();
        EXPECT_TRUE(set->Compare(device, node, ignoreTexts, ignoreAccessBits, allowProtected));
        return lines;
    }
    // A ready node in the node table, as a loaded dictionary leaves it, with its tab.
    void MakeNodeReady(int node)
    {
        // The number of entries in use is also the position of the next free one, so calls for
        // nodes 3 and 4 fill two entries.
        TDeviceEntry& entry = DeviceList[static_cast<size_t>(DeviceEntryCount())];
        entry.node = static_cast<uint8_t>(node);
        entry.productCode = 0x30B10304;
        // Product code and this flag are part of what ties a comparison to a device: the upload
        // test changes each and expects the start to be refused.
        entry.identified = 1;
        ParamsReadOptions o;
        CheckedVector unused;
        ASSERT_EQ(ReadParamsImage(TestData("paramsets/good_small.unpx"), o, CO_OD[node], unused).status,
                  ParamsReadStatus::Ok);
    }

    ScratchExeDir exe;
    SeparatorGuard separator{','};
    TNodeRecord device;
    // Empty until Load is called; Compare uses it unchecked.
    std::unique_ptr<TParamsUploader> set;
    // Declared after set and so destroyed before it. The reset in TearDown keeps the loader from
    // outliving the vector its sink appends to.
    Lines lines;
};

// Elements 6 to 10 are marked in the file and only 6 survives. Element 7 fails on the access
// level, 8 on the text number, 9 is missing from the device and 10 is refused twice. The total is
// 4 because it counts parameters, not lines.
TEST_F(ParamsLoaderTest, ComparisonListsEveryRejectionThenTheMissingAndTheUnknown)
{
    // Below the Master level, so 0x2601.02 is refused. 0x2601.04 is Master-only too, but the
    // device lacks it and it is listed only as missing.
    CurrentAccess.Level = ACCESS_ADJUSTER;
    Load();
    ASSERT_TRUE(set->Result());
    device.ElementAt(kNodeNumber)->type = 0x4A00;  // another format, and never loaded anyway
    device.ElementAt(kWordC000)->index = 0x3000;   // the set's 0x2601.04 is missing, 0x3000.04 is new
    device.ElementAt(kGain)->textNumber = 18;
    EXPECT_EQ(Compare(), (Lines{
                             "Сравнение словарей...",
                             "!!! Недостаточный уровень доступа для изменения параметра [2601,02] Заводской код, гр. _",
                             "!!! Разный номер текста эл-в  [2601,03] Коэффициент, гр. _",
                             "!!! Разный формат эл-в  [2000,00] Номер узла, гр. Общие",
                             "!!! Нельзя загружать  [2000,00] Номер узла, гр. Общие, это номер узла в сети, при его "
                             "смене загрузка прервется.",
                             "В словаре устройства нет элемента(ов):",
                             " [2601,04] _, гр. _",
                             " ",
                             "В словаре устройства неизвестные (новые) параметр(ы) :",
                             " [3000,04] _, гр. _",
                             " ",
                             "Сравнение завершено.",
                             "Отменена загрузка 4 параметров.",
                         }));
    EXPECT_TRUE(set->Result());
    EXPECT_EQ(set->ComparedNode(), 3);
    // Only the mark of 0x2601.01 is left.
    EXPECT_EQ(set->Checked(), CheckedVector({false, false, false, false, false, false, true, false, false, false, false}));

    // Unselected elements are not compared again; what the device has beyond the set still is.
    EXPECT_EQ(Compare(), (Lines{"Сравнение словарей...", "В словаре устройства неизвестные (новые) параметр(ы) :",
                                " [3000,04] _, гр. _", " ", "Сравнение завершено.",
                                "Все выбранные параметры могут быть загружены."}));
}

// Moves one ordinary parameter to each forbidden address in turn, so that the address alone can be
// the reason for the refusal.
TEST_F(ParamsLoaderTest, ObjectsThatAreNeverLoaded)
{
    struct Case {
        int32_t index, subindex;
        const char* reason;
    };
    const Case cases[] = {
        {0x2000, 0, ", это номер узла в сети, при его смене загрузка прервется."},
        {0x2001, 0, ", это скорость сети, при её смене загрузка прервется."},
        {0x2080, 1, ", это команда драйверу CanOpen."},
        {0x250F, 0, ", это собьет часы контроллера"},
        {0x2534, 1, ", это может привести к неправильному отображению групп параметров."},
    };
    for (const Case& c : cases) {
        Load();
        // The node number would be refused as well, adding a line and raising the total to 2.
        set->Checked()[kNodeNumber] = false;
        // Both sides get the address, otherwise the element would be reported as missing. The set
        // is fresh in each round, while the device keeps its earlier changes.
        for (TNodeRecord* od : {&set->Image(), &device}) {
            od->ElementAt(kOffset)->index = c.index;
            od->ElementAt(kOffset)->subindex = c.subindex;
        }
        // The device's first element of that address is the one compared: make it match but for
        // the address.
        TOdElement* d = device.ElementAt(FindOdElement(c.index, c.subindex, device));
        // The address may already belong to another element, as 0x2534.01 does in the small set,
        // with a format and text number of its own. Without these two copies a difference line
        // could join the expected refusal.
        d->type = set->Image().ElementAt(kOffset)->type;
        d->textNumber = set->Image().ElementAt(kOffset)->textNumber;
        const Lines out = Compare();
        // Opening line, refusal, closing line and total.
        ASSERT_EQ(out.size(), 4u);
        EXPECT_EQ(out[1], FormatC("!!! Нельзя загружать  [%04X,%02X] Смещение, гр. _", c.index, c.subindex) + c.reason);
        EXPECT_EQ(out[3], "Отменена загрузка 1 параметров.");
        EXPECT_FALSE(set->Checked()[kOffset]);
    }
}

// The objects of a device's services (an SD card, a test mode...) are refused for the node they
// belong to, whatever the file marked.
TEST_F(ParamsLoaderTest, ObjectsOfTheDevicesServicesAreNeverLoaded)
{
    // Claims 0x2601.01 for node 3 only. The returned text ends up at the end of the refusal line;
    // null means no objection.
    struct OffsetIsAService : ServiceObjects {
        const char* ServiceObjectReason(int node, int32_t index, int32_t subindex) const override
        {
            return node == 3 && index == 0x2601 && subindex == 1 ? ", это объект режимов тестирования, а не параметр."
                                                                  : nullptr;
        }
    } services;
    // Puts the earlier service objects back on every way out, including an ASSERT that leaves the
    // test early. It is declared after services and so destroyed first, which means the global
    // pointer never refers to a dead object.
    struct Installed {
        const ServiceObjects* before;
        ~Installed() { SetServiceObjects(before); }
    } installed{SetServiceObjects(&services)};
    // The same file and device are compared under both numbers, so a refusal for node 3 alone
    // shows that the node is passed on to the service objects.
    for (const int node : {3, 4}) {
        Load();
        set->Checked()[kNodeNumber] = false;
        const Lines out = Compare(false, false, true, node);
        if (node == 3) {
            ASSERT_EQ(out.size(), 4u);
            EXPECT_EQ(out[1], "!!! Нельзя загружать  [2601,01] Смещение, гр. _, это объект режимов тестирования, а не параметр.");
            EXPECT_FALSE(set->Checked()[kOffset]);
        } else {
            EXPECT_EQ(out.back(), "Все выбранные параметры могут быть загружены.");
            EXPECT_TRUE(set->Checked()[kOffset]);
        }
    }
}

// What the device lists read-only (as a device lists its command words) is no parameter of the set,
// although the file had it writable (a set saved from a firmware that listed it so): refused with
// its line, whatever the access bits the comparison ignores. A file that has it read-only as well
// is compared as before.
TEST_F(ParamsLoaderTest, WhatTheDeviceListsReadOnlyIsRefusedWhenTheFileHadItWritable)
{
    // The classes are the top two bits of the type word, 0 being read-only. Only a file class
    // other than 0 against a device class of 0 is refused.
    const struct {
        uint16_t fileClass, deviceClass;
        bool refused;
    } cases[] = {{1, 0, true}, {2, 0, true}, {3, 0, true}, {0, 0, false}, {1, 1, false}, {0, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fileClass << " " << c.deviceClass);
        Load();
        set->Checked()[kNodeNumber] = false;
        TOdElement& e = *set->Image().ElementAt(kOffset);
        // Keeps the lower 14 bits and replaces the class: 0x4402 becomes 0x0402 with class 0,
        // 0x8402 with class 2 and 0xC402 with class 3.
        e.type = static_cast<uint16_t>((e.type & 0x3FFF) | c.fileClass << 14);
        TOdElement& d = *device.ElementAt(kOffset);
        d.type = static_cast<uint16_t>((d.type & 0x3FFF) | c.deviceClass << 14);
        // Access bits are ignored and protected elements allowed, so neither a differing class nor
        // the access level can account for a refusal.
        const Lines out = Compare(false, true, true);
        if (c.refused) {
            ASSERT_EQ(out.size(), 4u);
            EXPECT_EQ(out[1], "!!! Нельзя загружать  [2601,01] Смещение, гр. _, устройство не принимает его как "
                              "параметр (только для чтения).");
            EXPECT_FALSE(set->Checked()[kOffset]);
        } else {
            EXPECT_EQ(out.back(), "Все выбранные параметры могут быть загружены.");
            EXPECT_TRUE(set->Checked()[kOffset]);
        }
    }
}

TEST_F(ParamsLoaderTest, MasterOnlyPassesOnlyAtTheMasterLevelsOrWhenAllowed)
{
    // Load keeps the file's marks at any level, so a mark missing afterwards was removed by the
    // comparison.
    for (int level = 0; level <= 4; ++level)
        for (bool allow : {false, true}) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", allowed " << allow);
            CurrentAccess.Level = static_cast<uint8_t>(level);
            Load();
            const Lines out = Compare(false, false, allow);
            const bool master = allow || level == 2 || level == 4;
            EXPECT_EQ(set->Checked()[kFactoryCode], master);
            EXPECT_EQ(set->Checked()[kWordC000], master);
            EXPECT_TRUE(set->Checked()[kOffset]);
            const size_t refused = std::count_if(out.begin(), out.end(), [](const std::string& l) {
                return l.rfind("!!! Недостаточный уровень доступа", 0) == 0;
            });
            // The two are 0x2601.02 and 0x2601.04, the Master-only elements of the set.
            EXPECT_EQ(refused, master ? 0u : 2u);
        }
}

TEST_F(ParamsLoaderTest, AccessBitsAndTextNumbersMayBeIgnored)
{
    Load();
    set->Checked()[kNodeNumber] = false;
    // Master-only in the file, writable in the device (read-only there is refused whatever the bits).
    set->Image().ElementAt(kOffset)->type = 0xC402;
    // 0xC402 and 0x4402 differ in the top two bits only, class 3 against class 1.
    device.ElementAt(kOffset)->type = 0x4402;
    device.ElementAt(kOffset)->textNumber = 77;
    EXPECT_EQ(Compare(true, true).back(), "Все выбранные параметры могут быть загружены.");
    EXPECT_TRUE(set->Checked()[kOffset]);
    // The mark survived the first comparison, so the element is compared again, and this time its
    // access bits count.
    const Lines out = Compare(true, false);
    EXPECT_EQ(out[1], "!!! Разный формат эл-в  [2601,01] Смещение, гр. _");
    EXPECT_EQ(out.back(), "Отменена загрузка 1 параметров.");
    // The last comparison removed the mark, so the set is read anew. The device still has text
    // number 77, and once the types agree that is the only difference left.
    Load();
    set->Checked()[kNodeNumber] = false;
    device.ElementAt(kOffset)->type = set->Image().ElementAt(kOffset)->type;
    EXPECT_EQ(Compare(false, true)[1], "!!! Разный номер текста эл-в  [2601,01] Смещение, гр. _");
}

TEST_F(ParamsLoaderTest, HeaderMarkedInTheFileIsUnselectedSilently)
{
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(TestData("paramsets/good_small.unpx"), bytes));
    // The search starts at element 5, so the first match is the header's own mark. The replacement
    // has the same 11 characters.
    const size_t at = bytes.find("checked=\"0\"", bytes.find("abs_index=\"5\""));
    bytes.replace(at, 11, "checked=\"1\"");
    exe.Write("header.unpx", bytes);
    Load(exe / "header.unpx");
    // Reading lets the header's mark through; removing it is left to the comparison.
    ASSERT_TRUE(set->Checked()[kHeader2601]);
    // The header gets no line and is not counted: the total of 1 is the node number.
    EXPECT_EQ(Compare(), (Lines{"Сравнение словарей...", "!!! Нельзя загружать  [2000,00] Номер узла, гр. Общие, это номер "
                                "узла в сети, при его смене загрузка прервется.",
                                "Сравнение завершено.", "Отменена загрузка 1 параметров."}));
    EXPECT_FALSE(set->Checked()[kHeader2601]);
}

// Goes through the conditions of a start one by one, each refusal with its own message, and ends
// with a device that changed between comparison and upload.
TEST_F(ParamsLoaderTest, UploadGoesOnlyToTheReadyNodeThatWasCompared)
{
    Load();
    int ends = 0;
    auto start = [&] {
        lines.clear();
        // Looks set up through the fixture at each call, so it keeps working after the loader is
        // replaced further down.
        return set->StartUpload(nullptr, [&](int, int) { ++ends; });
    };
    CurrentNode = -1;
    EXPECT_FALSE(start());
    EXPECT_EQ(lines, Lines{"Подключитесь к устройству!"});
    CurrentNode = 3;
    EXPECT_FALSE(start());  // node 3 has no dictionary
    EXPECT_EQ(lines, Lines{"Подключитесь к устройству!"});
    MakeNodeReady(3);
    // Node 4 is made ready too, so that the later switch to it is refused because of the
    // comparison and not for want of a dictionary.
    MakeNodeReady(4);
    EXPECT_FALSE(start());
    EXPECT_EQ(lines, Lines{"Перед переносом выполните сравнение словарей параметров - словаря из файла и словаря "
                           "текущего устройства!"});
    // A refused start turns the result false although the file was read well.
    EXPECT_FALSE(set->Result());
    EXPECT_EQ(set->UploaderMessages(), nullptr);

    Compare(false, false, false, 3);
    CurrentNode = 4;  // the user switched tabs after comparing
    EXPECT_FALSE(start());
    EXPECT_EQ(lines, Lines{"Параметры сравнивались с другим устройством (узел 3). Выполните сравнение с текущим "
                           "устройством."});
    EXPECT_FALSE(set->IsBusy());

    // Going back to the compared node is enough: the refusal for node 4 did not discard the
    // comparison with node 3.
    CurrentNode = 3;
    ASSERT_TRUE(start());
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(set->Result());
    EXPECT_TRUE(set->IsBusy());  // started, even before its first step
    TodUploader* first = set->Uploader();
    EXPECT_EQ(first->Node(), 3);
    EXPECT_EQ(first->Count(), 4u);  // 0x2601.01 to .04: the node number was unselected
    // Called directly, since the fixture's Compare expects success.
    EXPECT_FALSE(set->Compare(device, 3, false, false, false));  // not while busy

    // From here on first must not be used: its upload has been replaced.
    ASSERT_TRUE(start());  // a running upload is replaced
    EXPECT_NE(set->Uploader(), nullptr);
    set->Uploader()->TimerCalc();
    EXPECT_NE(set->UploaderMessages(), nullptr);
    EXPECT_EQ(*set->DifferingValues(), 0);
    ProcessPostedGuiWork();
    // Neither replacing the first upload nor the first step of the second one reports an end, even
    // after the posted work has run.
    EXPECT_EQ(ends, 0);

    // The node compared is no longer the device compared: nothing is written, whatever its number.
    struct Case {
        const char* what;
        std::function<void(TDeviceEntry&)> change;
    };
    const Case cases[] = {
        {"restarted as another device", [](TDeviceEntry& e) { e.productCode = 0x30B10305; }},
        {"left the network and came back", [](TDeviceEntry& e) { NodeTabChanged(e.node); }},
        {"not identified after a restart", [](TDeviceEntry& e) { e.identified = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Ends the upload left running by the previous round before Load builds the next loader.
        set.reset();
        Load();
        Compare(false, false, false, 3);
        TDeviceEntry& entry = DeviceList[static_cast<size_t>(DeviceTabOfNode(3))];
        // A copy of the whole entry, so that whatever a case changes in it can be undone below.
        const TDeviceEntry before = entry;
        c.change(entry);
        EXPECT_FALSE(start());
        EXPECT_EQ(lines, Lines{"Устройство (узел 3) больше не доступно: выполните сравнение заново"});
        EXPECT_EQ(set->Uploader(), nullptr);
        entry = before;
        // The entry is whole again, but the loader is still expected to start only after a new
        // comparison.
        Compare(false, false, false, 3);
        EXPECT_TRUE(start()) << "compared again with the device now";
    }
}

TEST_F(ParamsLoaderTest, FailedReadLeavesItsReasonAndNoSet)
{
    // The constructor reads the file, so the reason is already in lines when Load returns. The
    // loader object exists all the same, with a false result and an image that is not ready.
    Load(TestData("paramsets/bad_absIndexSkips.unpx"));
    EXPECT_FALSE(set->Result());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Ошибка чтения файла настроек. Битая запись: ", 0), 0u);
    EXPECT_EQ(set->Image().ready, 0);
}

}  // namespace
