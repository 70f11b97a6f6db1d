// The programmers' smart runs in the whole program on the simulated drives: a value changed in the
// drive survives the firmware change in the drive and in its non-volatile memory, also into a new
// dictionary that drops one parameter and adds another; every failure after programming ends with
// its advice and keeps the file; a download that misses one value programs nothing; Stop during the
// download lets no late callback start programming; the second programmer's manual reboot after a
// smart run uploads nothing.
#include "ui_Unit1.h"  // before the program fixture
#include "ui_UnitProgrammer.h"
#include "ui_UnitProgrammerV2.h"
#include "canopen/DeviceList.h"
#include "canopen/OdTree.h"
#include "common/GuiThread.h"
#include "common/UnitSettings.h"
#include "firmware/Crc32.h"
#include "firmware/SmartSequence.h"
#include "paramsets/ServiceObjects.h"
#include "firmware/windows/UnitProgrammer.h"
#include "firmware/windows/UnitProgrammerV2.h"
#include "shell/windows/ProgramFixture.h"
#include "support/JournalTexts.h"
#include "support/ScriptedDialogs.h"
#include "tests/firmware/EfwBuilder.h"
#include "tests/firmware/SimBoot.h"

#include <gtest/gtest.h>
#include <regex>

namespace {

using P = ProgrammerV1;
using Lines = std::vector<std::string>;

constexpr int kNode = 3;

// The recorder's point request (0x5151.00) a service's object, as a profile with the drive's
// recorder makes it: a request and its answer, no parameter. No parameter set writes it, and the
// smart run's read-back after the save does not ask it to keep a value.
struct RecorderIsAService : ServiceObjects {
    const ServiceObjects* before = nullptr;
    const char* ServiceObjectReason(int node, int32_t index, int32_t subindex) const override
    {
        if (index == 0x5151 && subindex == 0) return " (регистратор)";
        return before ? before->ServiceObjectReason(node, index, subindex) : nullptr;
    }
    void Install() { before = SetServiceObjects(this); }
    void Remove()
    {
        if (InstalledServiceObjects() == this) SetServiceObjects(before);
    }
};

// A kept file goes with its test: the file, or the private temporary folder that still holds it.
void RemoveKept(const std::string& file)
{
    if (file.empty()) return;
    const fs::path path(file);
    if (PathText(path.parent_path().filename()).rfind("movara-smart-", 0) == 0) fs::remove_all(path.parent_path());
    else fs::remove(path);
}

// One machine step of 2 ms of a run in the program: the transfers step every bus millisecond, the
// main loop and the non-volatile poll run every 24 ms; the states stepped are noted in `visited`.
template <class Machine>
void SmartStep(Machine& machine, TForm1& main, int i, std::set<int32_t>& visited)
{
    visited.insert(machine.State());
    machine.Step();
    for (int ms = 0; ms < 2; ++ms) {
        SimDriver::Advance(1);
        ProcessPostedGuiWork();
        machine.Smart().StepTransfers();
    }
    if (i % 12 == 0) {
        main.TimerMainTimer();
        main.Timer2Timer();
    }
}

// The network powered anew for the next run of a loop: the node's dictionary loaded again (asked
// for when the reset left it unready) and its dynamics off, after its clock has run.
void PowerAnew(ProgramOnSimNet& program, int node)
{
    uint32_t bootUps = 0;
    ASSERT_TRUE(dll_CO_get_node_boot_count(static_cast<uint8_t>(node), &bootUps));
    SimDriver::Sim("network reset");
    // The core sees the power-up before it loads again: a dictionary load across a restart is dropped.
    ASSERT_TRUE(program.TickUntil([&] {
        uint32_t now = 0;
        return dll_CO_get_node_boot_count(static_cast<uint8_t>(node), &now) && now != bootUps;
    }, 100));
    program.Tick();
    if (CO_OD[node].ready != 1) {
        ASSERT_TRUE(RequestCoreState(STATE_RELOAD_OD));
    }
    ASSERT_TRUE(program.TickUntil([&] { return program.Loaded(node); }, 400));
    SimDriver::Advance(100);  // the drive's clock runs before it stops with the dynamics
    SimDriver::Sim("node " + std::to_string(node) + " dynamics off");
}

struct SmartRun : ::testing::Test {
    ScopedDialogs dialogs;
    ProgramOnSimNet program;
    SectionList expected;
    std::set<int32_t> visited;

    void SetUp() override
    {
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
        program.form->ButtonConnectClick();
        ASSERT_TRUE(program.TickUntil([&] { return program.Loaded(kNode); }, 200));
        SimDriver::Sim("node 3 dynamics off");
        recorder.Install();
        WriteConverterStandIn(program.dir.path(), expected);
        program.dir.Write("fw/servo.out", "linker output");
        Form().show();
        Form().AutoOpen = 1;
        Form().AutoFilePath = PathText(program.dir / "fw/servo.out");
        Form().ButtonOpenClick();
        Form().ui()->cbSmartMode->setChecked(true);
        Machine().Smart().StepManually(true);
    }
    void TearDown() override
    {
        // A failed run keeps its file for the user; the test's own goes.
        RemoveKept(keptFile);
        recorder.Remove();
        ProcessPostedGuiWork();
    }
    TFormProgrammer& Form() { return *FormProgrammer; }
    P& Machine() { return Form().Machine(); }

    void Go()
    {
        Form().ButtonGoClick();
        Machine().StopTimer();
        ASSERT_FALSE(Machine().Idle());
    }
    void Step(int i) { SmartStep(Machine(), *program.form, i, visited); }
    // Steps until `done` holds (before the step) or the run is over.
    void Steps(const std::function<bool()>& done = nullptr, int maxSteps = 300000)
    {
        for (int i = 0; i < maxSteps && !Machine().Idle() && !(done && done()); ++i) Step(i);
        if (!Machine().Idle()) return;
        Machine().Step();
        ProcessPostedGuiWork();
        Form().Timer1Timer();
        if (!Machine().TempParamsFile().empty()) keptFile = Machine().TempParamsFile();
    }
    void StepsTo(int32_t state)
    {
        Steps([&] { return Machine().State() == state; });
        ASSERT_EQ(Machine().State(), state);
    }
    Lines Memo()
    {
        Lines out;
        for (const QString& l : Form().ui()->Memo1->toPlainText().split('\n')) out.push_back(l.toStdString());
        return out;
    }
    // The memo from the line `first` on (empty when it is not there).
    Lines MemoFrom(const std::string& first)
    {
        const Lines m = Memo();
        const auto at = std::find(m.begin(), m.end(), first);
        return at == m.end() ? Lines{} : Lines(at, m.end());
    }
    // The file named after "Сохранение параметров во временный файл:".
    std::string PrintedFile()
    {
        const Lines m = MemoFrom("Сохранение параметров во временный файл:");
        return m.size() > 1 ? m[1] : std::string();
    }
    static uint32_t Get(int index, int sub) { return DriveValue(3, index, sub); }
    std::string Mode() { return SimDriver::Sim("node 3 boot mode"); }
    // The steps of a power-cycle sweep (SweepPowerCyclesThroughUploadAndSave).
    void StartToSaved()
    {
        ASSERT_NO_FATAL_FAILURE(Go());
        ASSERT_NO_FATAL_FAILURE(StepsTo(P::GET_ERASE_MASK));
    }
    void StepsToUpload() { ASSERT_NO_FATAL_FAILURE(StepsTo(P::LOAD_PARAMS_FROM_FILE)); }
    int StepsInUploadOrSave(int at)
    {
        const auto inWindow = [&] {
            const int32_t s = Machine().State();
            return s == P::LOAD_PARAMS_FROM_FILE || s == P::SAVE_PARAMS_TO_EEPROM;
        };
        int i = 0;
        for (; inWindow() && (at < 0 || i < at); ++i) Step(i);
        return i;
    }
    void StepsToEnd() { Steps(); }
    // A fresh drive and dictionary for the next run of a loop, the smart box checked.
    void FreshDrive()
    {
        ASSERT_NO_FATAL_FAILURE(PowerAnew(program, kNode));
        Form().ui()->cbSmartMode->setChecked(true);
        Form().ui()->Memo1->clear();
        visited.clear();
    }

    std::string keptFile;
    RecorderIsAService recorder;
};

// The file's `checked` of an element.
std::string CheckedOf(const std::string& xml, int index, int sub)
{
    const std::regex record("co_index=\"" + std::to_string(index) + "\" co_subindex=\"" + std::to_string(sub) +
                            "\"[^\\n]* checked=\"([01])\"");
    std::smatch m;
    return std::regex_search(xml, m, record) ? m[1].str() : "missing";
}

// The values a parameter-set file marks for loading.
struct SavedValue {
    int index, sub;
    int64_t value;
};
std::vector<SavedValue> MarkedValues(const std::string& xml)
{
    std::vector<SavedValue> out;
    const std::regex record("co_index=\"(\\d+)\" co_subindex=\"(\\d+)\"[^\\n]* value=\"(-?\\d+)\"[^\\n]* checked=\"1\"");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), record); it != std::sregex_iterator(); ++it)
        out.push_back({std::stoi((*it)[1].str()), std::stoi((*it)[2].str()), std::stoll((*it)[3].str())});
    return out;
}

std::vector<SavedValue> MarkedValuesOf(const std::string& file)
{
    std::string xml;
    EXPECT_TRUE(ReadFileBytes(fs::path(file), xml)) << file;
    return MarkedValues(xml);
}

// The file the end of a smart run names in the window: the line after the advice's load step or
// after the line that says where the values are.
std::string NamedFile(const Lines& memo)
{
    std::string named;
    for (size_t i = 0; i + 1 < memo.size(); ++i)
        if (memo[i] == "* Загрузите параметры в устройство из файла:" ||
            memo[i] == "Значения параметров устройства сохранены в файле:")
            named = memo[i + 1];
    return named;
}

bool Has(const Lines& lines, const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

// What a smart run may end with, whatever befell it: the success line only with every saved value
// in the drive after a further power cycle (the run's file gone); otherwise the file kept where the
// window names it, in the parameter-set folder, whole.
void ExpectSmartEnd(const Lines& memo, const std::string& kept, int node, const std::vector<SavedValue>& saved,
                    const fs::path& folder)
{
    ASSERT_FALSE(saved.empty());
    if (Has(memo, "\"Умная\" прошивка успешно завершена")) {
        EXPECT_EQ(memo.back(), "Можно закрыть окно прошивки");
        EXPECT_TRUE(kept.empty());
        SimDriver::Sim("node " + std::to_string(node) + " reboot");
        SimDriver::Advance(1500);
        for (const SavedValue& v : saved) {
            // The recorder's point request: a reading of it is the recorder's answer, no value kept.
            if (v.index == 0x5151) continue;
            const uint32_t got = DriveValue(node, v.index, v.sub);
            const auto want = static_cast<uint32_t>(v.value);
            EXPECT_TRUE(got == want || (v.value < 0 && (got == (want & 0xFFFF) || got == (want & 0xFF))))
                << std::hex << v.index << "." << v.sub << std::dec << ": " << got << " instead of " << v.value;
        }
        return;
    }
    const std::string named = NamedFile(memo);
    ASSERT_FALSE(named.empty()) << "the end names the file";
    EXPECT_EQ(named, kept);
    EXPECT_EQ(fs::path(named).parent_path(), folder) << "kept where a reboot of the computer leaves it";
    std::string xml;
    ASSERT_TRUE(ReadFileBytes(fs::path(named), xml));
    EXPECT_EQ(MarkedValues(xml).size(), saved.size());
    EXPECT_NE(xml.find("value=\"1234\""), std::string::npos);
}

// A model file as new firmware has it: the first `was` of the model replaced by `now`.
fs::path WriteChangedModel(const fs::path& from, const fs::path& to, const std::string& was, const std::string& now)
{
    std::string model;
    EXPECT_TRUE(ReadFileBytes(from, model));
    const size_t at = model.find(was);
    EXPECT_NE(at, std::string::npos) << was;
    if (at != std::string::npos) model.replace(at, was.size(), now);
    EXPECT_TRUE(WriteFileAtomic(to, model));
    return to;
}

// A model file as new firmware has it whose 0x2801.01 stops at 1100: a saved 1234 is refused.
fs::path WriteRefusingModel(const fs::path& from, const fs::path& to)
{
    return WriteChangedModel(from, to, "value=\"1000\" min=\"50\" max=\"60000\" def=\"1000\"",
                             "value=\"1000\" min=\"50\" max=\"1100\" def=\"1000\"");
}

// A model file as new firmware has it that lists 0x2801.01 read-only: the comparison leaves a saved
// value of it out.
fs::path WriteReadOnlyModel(const fs::path& from, const fs::path& to)
{
    return WriteChangedModel(from, to, "text=\"276\" type=\"U16\" access=\"rw\"", "text=\"276\" type=\"U16\" access=\"ro\"");
}

// The caption the end of a smart run names a parameter of the node's dictionary by.
std::string CaptionOf(int node, int index, int sub)
{
    const TOdElement* e = CO_OD[node].ElementAt(FindOdElement(index, sub, CO_OD[node]));
    return e ? ElementCaption(*e) : std::string("missing");
}

// The error journal's rows from `start` on that hold `part`.
bool Journaled(int64_t start, const std::string& part)
{
    for (const ErrorJournalRow& row : ErrorsJournal().Rows())
        if (row.number >= start && row.text.find(part) != std::string::npos) return true;
    return false;
}

// The power-cycle sweep of both programmers' smart runs: the run undisturbed counts the steps from
// the start of the upload to the end of the save, then the drive is power-cycled at each eighth of
// them; whatever the run ends with must hold (ExpectSmartEnd), and a cycle before the save ended
// leaves no success line. `Run` is a programmer's smart-run fixture: FreshDrive(), StartToSaved()
// (started, stepped until its file is written), StepsToUpload(), StepsInUploadOrSave(at) (the steps
// taken, at most `at` unless it is negative), StepsToEnd(), Memo(), Machine(), keptFile, program.
template <class Run>
void SweepPowerCyclesThroughUploadAndSave(Run& run, int node)
{
    const fs::path sets = run.program.dir / "sets";
    ProgramSettings.OD_ParamsDir = PathText(sets);
    const std::string drive = "node " + std::to_string(node);
    int window = -1;  // the steps from the upload to the end of the save, counted by the run undisturbed
    for (int j = -1; j <= 8; ++j) {
        const int at = j < 0 ? -1 : window * j / 8;
        SCOPED_TRACE("power cycle at step " + std::to_string(at) + " of " + std::to_string(window));
        if (j >= 0) {
            ASSERT_NO_FATAL_FAILURE(run.FreshDrive());
        }
        SimDriver::Sim(drive + " set 0x2801 1 1234");
        SimDriver::Sim(drive + " set 0x2801 2 300");
        ASSERT_NO_FATAL_FAILURE(run.StartToSaved());
        const std::vector<SavedValue> saved = MarkedValuesOf(run.Machine().TempParamsFile());
        ASSERT_NO_FATAL_FAILURE(run.StepsToUpload());
        const int i = run.StepsInUploadOrSave(at);
        if (at < 0) window = i;
        else SimDriver::Sim(drive + " reboot");
        run.StepsToEnd();
        ASSERT_TRUE(run.Machine().Idle());
        EXPECT_EQ(run.Machine().ProgrammingDone(), 1);
        const Lines memo = run.Memo();
        if (at < 0) {
            ASSERT_TRUE(Has(memo, "\"Умная\" прошивка успешно завершена"));
            ASSERT_GT(window, 8);
        }
        // A power cycle before the save ended leaves the values in no memory of the drive.
        if (j >= 0 && j < 8) {
            EXPECT_FALSE(Has(memo, "\"Умная\" прошивка успешно завершена"));
        }
        ExpectSmartEnd(memo, run.Machine().TempParamsFile(), node, saved, sets);
        RemoveKept(run.keptFile);
        run.keptFile.clear();
    }
}

TEST(SmartAdvice, RecoveryStepsFromEachStep)
{
    const struct {
        int step;
        std::string file;
        Lines lines;
    } cases[] = {
        {0, "",
         {"Рекомендуется следующий порядок действий:", "* Закройте окно программатора",
          "* Сохраните параметры устройства в файл",
          "* Повторите операцию программирования в обычном (не \"умном\") режиме", "* Закройте окно программатора",
          "* Обновите словарь объектов", "* Загрузите параметры в устройство из файла",
          "* Сохраните параметры в ЭнОЗУ устройства", "* Перезапустите устройство", "* Обновите словарь объектов"}},
        // Programming failed after the values were saved: they are in the file already.
        {0, "/tmp/x/tmp.unpx",
         {"Рекомендуется следующий порядок действий:", "* Закройте окно программатора",
          "* Повторите операцию программирования в обычном (не \"умном\") режиме", "* Закройте окно программатора",
          "* Обновите словарь объектов", "* Загрузите параметры в устройство из файла:", "/tmp/x/tmp.unpx",
          "* Сохраните параметры в ЭнОЗУ устройства", "* Перезапустите устройство", "* Обновите словарь объектов"}},
        {2, "/tmp/x/tmp.unpx",
         {"Рекомендуется следующий порядок действий:", "* Закройте окно программатора",
          "* Загрузите параметры в устройство из файла:", "/tmp/x/tmp.unpx", "* Сохраните параметры в ЭнОЗУ устройства",
          "* Перезапустите устройство", "* Обновите словарь объектов"}},
        {5, "/tmp/x/tmp.unpx",
         {"Рекомендуется следующий порядок действий:", "* Закройте окно программатора", "* Обновите словарь объектов"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        Lines lines{"before"};
        PrintSmartRecoverySteps(lines, c.step, c.file);
        Lines want{"before"};
        want.insert(want.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(lines, want);
    }
    EXPECT_EQ(SmartProgressText(true, 35), "Загрузка значений параметров из устройства: 35%");
    EXPECT_EQ(SmartProgressText(false, 100), "Загрузка значений параметров в устройство: 100%");
}

TEST_F(SmartRun, AChangedValueSurvivesTheFirmwareChange)
{
    SimDriver::Sim("node 3 set 0x2801 1 1234");
    ErrorsJournal().Clear();
    ASSERT_NO_FATAL_FAILURE(Go());
    EXPECT_EQ(Machine().State(), P::SAVE_PARAMS_TO_FILE);

    // The file holds the values read, the user parameters marked.
    StepsTo(P::GET_ERASE_MASK);
    const std::string file = Machine().TempParamsFile();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(fs::path(file).filename(), "tmp.unpx");
    EXPECT_EQ(fs::status(fs::path(file).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    std::string xml;
    ASSERT_TRUE(ReadFileBytes(fs::path(file), xml));
    const struct {
        int index, sub;
        const char* checked;
    } marks[] = {
        {0x2801, 1, "1"},  // a user parameter
        {0x2801, 0, "0"},  // the header of an object of more than one element
        {0x250F, 0, "0"},  // the device clock
        {0x2500, 3, "0"},  // index 0x2500 and below
        {0x2534, 1, "0"},  // read-only
    };
    for (const auto& m : marks) EXPECT_EQ(CheckedOf(xml, m.index, m.sub), m.checked) << std::hex << m.index << "." << m.sub;
    EXPECT_NE(xml.find("value=\"1234\""), std::string::npos);

    Steps();
    EXPECT_EQ(Machine().ProgrammingDone(), 1);
    EXPECT_EQ(Machine().ErrorFlag(), 0);
    for (int32_t s = P::SAVE_PARAMS_TO_FILE; s <= P::UPDATE_DICTIONARY2; ++s) EXPECT_TRUE(visited.count(s)) << s;
    EXPECT_EQ(BootDump(program.dir.path(), kNode, 1), DumpOf(expected));
    const Lines m = Memo();
    ASSERT_GE(m.size(), 2u);
    EXPECT_EQ(m[m.size() - 2], "\"Умная\" прошивка успешно завершена");
    EXPECT_EQ(m.back(), "Можно закрыть окно прошивки");
    EXPECT_EQ(PrintedFile(), file);
    EXPECT_TRUE(std::find(m.begin(), m.end(), "Загрузка значений параметров из устройства: 100%") != m.end());
    EXPECT_TRUE(std::find(m.begin(), m.end(), "Устройство перезагружено") != m.end());
    EXPECT_TRUE(Form().ui()->cbSmartMode->isChecked());
    // Both reloads cached the dictionary under the identity the drive showed after its restart.
    EXPECT_EQ(JournalTexts(), Lines{});
    ProcessPostedGuiWork();
    EXPECT_FALSE(fs::exists(fs::path(file).parent_path())) << "the temporary folder goes after success";
    keptFile.clear();

    // In the device and in its non-volatile memory.
    EXPECT_EQ(Get(0x2801, 1), 1234u);
    EXPECT_EQ(Mode(), "application");
    SimDriver::Sim("node 3 reboot");
    SimDriver::Advance(1500);
    EXPECT_EQ(Get(0x2801, 1), 1234u);
    EXPECT_EQ(CO_OD[kNode].ready, 1);
}

TEST_F(SmartRun, TheNewDictionaryGetsTheValuesItStillHas)
{
    // The new firmware: 0x2800.08 is gone, 0x2802.00 is new, 0x2801.01 stays.
    ASSERT_NO_FATAL_FAILURE(WriteVariantModel(
        program.dir / "simnet/sd4.xml", "<e sub=\"8\" text=\"274\" type=\"U32\" access=\"rw\"/>",
        "<e index=\"0x2802\" group=\"12\" text=\"277\" type=\"U16\" access=\"rw\" value=\"77\" min=\"16\" max=\"4096\" def=\"77\"/>",
        program.dir / "sd4-new.xml"));
    SimDriver::Sim("node 3 boot variant " + std::to_string(expected.ImageChecksum()) + " " +
                   PathText(program.dir / "sd4-new.xml"));
    SimDriver::Sim("node 3 set 0x2801 1 1234");
    SimDriver::Sim("node 3 set 0x2800 8 999");

    ErrorsJournal().Clear();
    ASSERT_NO_FATAL_FAILURE(Go());
    Steps();
    EXPECT_EQ(Machine().ProgrammingDone(), 1);
    EXPECT_EQ(Machine().ErrorFlag(), 0);
    EXPECT_EQ(Memo().back(), "Можно закрыть окно прошивки");
    EXPECT_EQ(JournalTexts(), Lines{});
    // The program holds the new dictionary.
    EXPECT_GE(FindOdElement(0x2802, 0, CO_OD[kNode]), 0);
    EXPECT_LT(FindOdElement(0x2800, 8, CO_OD[kNode]), 0);
    ExpectVariantValues(3, 0x2800, 8);
}

// Every end of a smart run after its values were saved, by a failure or by "СТОП", names the file
// and what is left to do by hand, in the window and in the error journal.
TEST_F(SmartRun, FailuresAfterProgrammingEndWithTheirAdvice)
{
    const char* const programAgain = "* Повторите операцию программирования в обычном (не \"умном\") режиме";
    const std::string userParameter = CaptionOf(kNode, 0x2801, 1);
    const struct {
        const char* name;
        int32_t at;                       // the fault is made when the run is about to enter this state
        std::function<void(SmartRun&)> fault;
        Lines lines;                      // the failure's lines, before the advice
        const char* firstAdvice;          // the advice's first step
        bool programmed = true;
    } cases[] = {
        {"the first reload fails", P::UPDATE_DICTIONARY1, [](SmartRun&) { SimDriver::Sim("node 3 silent on"); },
         {"При обновлении словаря возникли ошибки:"}, "* Обновите словарь объектов"},
        {"the file cannot be read back", P::LOAD_PARAMS_FROM_FILE,
         [](SmartRun& t) { std::ofstream(t.Machine().TempParamsFile(), std::ios::trunc) << "not xml"; },
         {"\"Умная\" прошивка прервана"}, "* Загрузите параметры в устройство из файла:"},
        {"the save fails", P::SAVE_PARAMS_TO_EEPROM, [](SmartRun&) { SimDriver::Sim("node 3 nvfail 5"); },
         {"Неизвестная ошибка", "\"Умная\" прошивка прервана"}, "* Сохраните параметры в ЭнОЗУ устройства"},
        {"the restart write is aborted", P::RESET_DEVICE_STEP_1_1,
         [](SmartRun&) { SimDriver::Sim("node 3 abort 0x2700 0 0x08000020"); },
         {"Не удалось произвести перезагрузку устройства", "\"Умная\" прошивка прервана"}, "* Перезапустите устройство"},
        {"the second reload fails", P::UPDATE_DICTIONARY2, [](SmartRun&) { SimDriver::Sim("node 3 silent on"); },
         {"При обновлении словаря возникли ошибки:"}, "* Обновите словарь объектов"},
        // New firmware that lists a saved parameter read-only: its value cannot go back.
        {"the new firmware makes a saved parameter read-only", P::GET_ERASE_MASK,
         [](SmartRun& t) {
             SimDriver::Sim("node 3 boot variant " + std::to_string(t.expected.ImageChecksum()) + " " +
                            PathText(WriteReadOnlyModel(t.program.dir / "simnet/sd4.xml", t.program.dir / "sd4-ro.xml")));
         },
         {"\"Умная\" прошивка прервана", "Значения этих параметров не вернулись в устройство:", userParameter},
         "* Загрузите параметры в устройство из файла:"},
        {"stopped during the upload", P::LOAD_PARAMS_FROM_FILE,
         [](SmartRun& t) {
             for (int i = 0; i < 1000 && !t.Machine().Smart().TransferRunning(); ++i) t.Step(i);
             ASSERT_TRUE(t.Machine().Smart().TransferRunning());
             t.Form().ButtonStopClick();
         },
         {"Процесс прерван пользователем!", "\"Умная\" прошивка прервана"}, "* Загрузите параметры в устройство из файла:"},
        // Last: the drive is left in its bootloader.
        {"a block refused eleven times", P::GET_ERASE_MASK, [](SmartRun&) { SimDriver::Sim("node 3 boot fail 2 11 0x8000"); },
         {"Слишком много попыток программирования", "\"Умная\" прошивка прервана"}, programAgain, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != &cases[0]) {
            // A fresh drive and dictionary for each case.
            ASSERT_NO_FATAL_FAILURE(FreshDrive());
        }
        Form().ui()->Memo1->clear();
        ASSERT_NO_FATAL_FAILURE(Go());
        ASSERT_NO_FATAL_FAILURE(StepsTo(c.at));
        const int64_t journalStart = ErrorsJournal().NextNumber();
        c.fault(*this);
        Steps();
        SimDriver::Sim("node 3 silent off");
        SimDriver::Sim("node 3 abort clear");
        const std::string file = keptFile;
        EXPECT_EQ(Machine().ProgrammingDone(), c.programmed ? 1 : 0);
        EXPECT_EQ(Machine().ErrorFlag(), c.programmed ? 0 : 1);
        EXPECT_FALSE(Form().ui()->cbSmartMode->isChecked());
        ASSERT_FALSE(file.empty());
        EXPECT_TRUE(fs::exists(file)) << "the only copy of the parameters stays";
        const Lines tail = MemoFrom(c.lines.front());
        ASSERT_FALSE(tail.empty()) << c.lines.front();
        Lines failure(c.lines);
        // One row of the journal says where the values are and what is left.
        const std::string leftover = "\"Умная\" прошивка прервана. Параметры устройства сохранены в файле " + file + ".";
        Lines rows, leftovers;
        for (const ErrorJournalRow& row : ErrorsJournal().Rows())
            if (row.number >= journalStart) (row.text.rfind(leftover, 0) == 0 ? leftovers : rows).push_back(row.text);
        ASSERT_EQ(leftovers.size(), 1u);
        EXPECT_NE(leftovers[0].find(std::string(" Рекомендуется следующий порядок действий: ") +
                                    "* Закройте окно программатора " + c.firstAdvice),
                  std::string::npos)
            << leftovers[0];
        if (c.lines.front() == "При обновлении словаря возникли ошибки:") {
            // The journal's rows of the reload, all and nothing older.
            EXPECT_FALSE(rows.empty());
            failure.insert(failure.end(), rows.begin(), rows.end());
            failure.push_back("\"Умная\" прошивка прервана");
        }
        if (c.at >= P::SAVE_PARAMS_TO_EEPROM) {
            // The advice from the save on does not name the file: the lines before it do.
            failure.push_back("Значения параметров устройства сохранены в файле:");
            failure.push_back(file);
        }
        ASSERT_GE(tail.size(), failure.size() + 3);
        EXPECT_EQ(Lines(tail.begin(), tail.begin() + static_cast<long>(failure.size())), failure);
        EXPECT_EQ(tail[failure.size()], "Рекомендуется следующий порядок действий:");
        EXPECT_EQ(tail[failure.size() + 1], "* Закройте окно программатора");
        EXPECT_EQ(tail[failure.size() + 2], c.firstAdvice);
        if (std::string(c.firstAdvice).back() == ':') {
            ASSERT_GT(tail.size(), failure.size() + 3);
            EXPECT_EQ(tail[failure.size() + 3], file);
        }
        EXPECT_EQ(tail.back(), "* Обновите словарь объектов");
        if (!c.programmed) {
            // Program again, then load this file: the steps name it.
            const Lines steps = MemoFrom(programAgain);
            const auto load = std::find(steps.begin(), steps.end(), "* Загрузите параметры в устройство из файла:");
            ASSERT_NE(load, steps.end());
            ASSERT_NE(load + 1, steps.end());
            EXPECT_EQ(*(load + 1), file);
            EXPECT_EQ(Mode(), "bootloader");
        }
        RemoveKept(file);
        keptFile.clear();
    }
}

// A smart run that failed while programming leaves the drive answering only as a bootloader; the
// next smart attempt cannot read it and names the first run's file, which it leaves as it was.
TEST_F(SmartRun, ASecondAttemptOnABootloaderNamesTheFirstFile)
{
    SimDriver::Sim("node 3 set 0x2801 1 1234");
    ASSERT_NO_FATAL_FAILURE(Go());
    ASSERT_NO_FATAL_FAILURE(StepsTo(P::GET_ERASE_MASK));
    SimDriver::Sim("node 3 boot fail 2 11 0x8000");
    Steps();
    ASSERT_EQ(Machine().ProgrammingDone(), 0);
    const std::string first = keptFile;
    ASSERT_FALSE(first.empty());
    std::string saved;
    ASSERT_TRUE(ReadFileBytes(fs::path(first), saved));
    EXPECT_NE(saved.find("value=\"1234\""), std::string::npos);
    ASSERT_EQ(Mode(), "bootloader");

    Form().ui()->cbSmartMode->setChecked(true);
    Form().ui()->Memo1->clear();
    visited.clear();
    const int64_t journalStart = ErrorsJournal().NextNumber();
    ASSERT_NO_FATAL_FAILURE(Go());
    Steps();
    EXPECT_EQ(Machine().ErrorFlag(), 1);
    EXPECT_EQ(Machine().ProgrammingDone(), 0);
    EXPECT_FALSE(visited.count(P::GET_ERASE_MASK)) << "nothing went to the bootloader";
    const Lines tail = MemoFrom("\"Умная\" прошивка невозможна");
    ASSERT_GE(tail.size(), 3u);
    EXPECT_EQ(tail[tail.size() - 2], "Значения параметров, сохранённые до прошлой неудачной прошивки, находятся в файле:");
    EXPECT_EQ(tail.back(), first);
    std::string now;
    ASSERT_TRUE(ReadFileBytes(fs::path(first), now));
    EXPECT_EQ(now, saved) << "never written over";
    bool journaled = false;
    for (const ErrorJournalRow& row : ErrorsJournal().Rows())
        journaled = journaled || (row.number >= journalStart && row.text.find(first) != std::string::npos);
    EXPECT_TRUE(journaled);
}

TEST_F(SmartRun, TheReloadRefusedWhileTheCoreIsBusy)
{
    ASSERT_NO_FATAL_FAILURE(Go());
    ASSERT_NO_FATAL_FAILURE(StepsTo(P::UPDATE_DICTIONARY1));
    MUF_CO_State = STATE_NV_LOAD;
    for (int i = 0; i < 5 && !Machine().Idle(); ++i) {
        Machine().Step();
        ProcessPostedGuiWork();
    }
    MUF_CO_State = STATE_NORMAL;
    Steps();
    EXPECT_EQ(Machine().ProgrammingDone(), 1);
    const Lines tail = MemoFrom("В текущем состоянии обновление словаря невозможно");
    ASSERT_GE(tail.size(), 5u);
    EXPECT_EQ(tail[1], "\"Умная\" прошивка прервана");
    EXPECT_EQ(tail[4], "* Обновите словарь объектов");
    EXPECT_EQ(tail[5], "* Загрузите параметры в устройство из файла:");
    EXPECT_EQ(tail[6], keptFile);
}

TEST_F(SmartRun, AValueNotReadMakesTheSmartRunImpossible)
{
    SimDriver::Sim("node 3 abort 0x2801 2 0x06020000");
    ASSERT_NO_FATAL_FAILURE(Go());
    Steps();
    SimDriver::Sim("node 3 abort clear");
    EXPECT_EQ(Machine().ErrorFlag(), 1);
    EXPECT_EQ(Machine().ProgrammingDone(), 0);
    EXPECT_FALSE(visited.count(P::GET_ERASE_MASK)) << "nothing went to the bootloader";
    EXPECT_TRUE(Machine().TempParamsFile().empty());
    EXPECT_EQ(Mode(), "application");
    EXPECT_FALSE(Form().ui()->cbSmartMode->isChecked());
    const Lines tail = MemoFrom("\"Умная\" прошивка невозможна");
    ASSERT_GE(tail.size(), 5u);
    EXPECT_EQ(tail[3], "* Сохраните параметры устройства в файл");
    EXPECT_TRUE(MemoFrom("Сохранение параметров во временный файл:").empty());
}

TEST_F(SmartRun, StopDuringTheDownloadLetsNoCallbackStartProgramming)
{
    for (const bool endedFirst : {false, true}) {
        SCOPED_TRACE(endedFirst ? "the download has ended, its report not yet delivered" : "the download runs");
        Form().ui()->cbSmartMode->setChecked(true);
        Form().ui()->Memo1->clear();
        visited.clear();
        ASSERT_NO_FATAL_FAILURE(Go());
        Machine().Step();  // the download is asked for
        ProcessPostedGuiWork();
        ASSERT_TRUE(Machine().Smart().TransferRunning());
        if (endedFirst) {
            // The download's steps without the GUI work that would deliver its end.
            for (int i = 0; i < 100000 && Machine().Smart().TransferRunning(); ++i) {
                SimDriver::Advance(1);
                Machine().Smart().StepTransfers();
            }
        } else {
            for (int i = 0; i < 20; ++i) Step(i);
        }
        Form().ButtonStopClick();
        for (int i = 0; i < 3000; ++i) Step(i);
        EXPECT_TRUE(Machine().Idle());
        EXPECT_FALSE(visited.count(P::GET_ERASE_MASK));
        EXPECT_FALSE(Machine().Smart().TransferRunning());
        EXPECT_EQ(Mode(), "application");
        EXPECT_TRUE(MemoFrom("Сохранение параметров во временный файл:").empty());
        EXPECT_EQ(MemoFrom("Процесс прерван пользователем!").size(), 1u);
    }
}

// A drive that restarts while the run reads its values (early, midway, late in the read) leaves no
// file of two lives of it: the run ends before anything goes to the bootloader, saying why in the
// window and the journal.
TEST_F(SmartRun, ARestartDuringTheDownloadProgramsNothing)
{
    const std::string restarted = "Устройство перезапустилось во время чтения параметров";
    for (const int at : {5, 400, 900}) {
        SCOPED_TRACE(at);
        ASSERT_NO_FATAL_FAILURE(FreshDrive());
        ErrorsJournal().Clear();
        ASSERT_NO_FATAL_FAILURE(Go());
        Machine().Step();  // the download is asked for
        ProcessPostedGuiWork();
        ASSERT_TRUE(Machine().Smart().TransferRunning());
        for (int i = 0; i < at && Machine().Smart().TransferRunning(); ++i) {
            SimDriver::Advance(1);
            Machine().Smart().StepTransfers();
        }
        ASSERT_TRUE(Machine().Smart().TransferRunning());
        SimDriver::Sim("node 3 reboot");
        Steps();
        EXPECT_TRUE(Machine().Idle());
        EXPECT_FALSE(visited.count(P::GET_ERASE_MASK)) << "nothing went to the bootloader";
        EXPECT_TRUE(Machine().TempParamsFile().empty());
        EXPECT_TRUE(MemoFrom("Сохранение параметров во временный файл:").empty());
        EXPECT_FALSE(MemoFrom(restarted).empty());
        const Lines journal = JournalTexts();
        EXPECT_NE(std::find(journal.begin(), journal.end(), restarted), journal.end());
        EXPECT_EQ(Mode(), "application");
    }
}

// A power cycle of the drive at any moment from the start of the upload to the end of the save
// never lets the run end with its success line unless every saved value is in the drive after a
// further power cycle; a run that ends without it keeps its file where it names it.
TEST_F(SmartRun, APowerCycleDuringTheUploadOrTheSaveNeverEndsInAFalseSuccess)
{
    SweepPowerCyclesThroughUploadAndSave(*this, kNode);
}

// New firmware whose limits refuse a saved value: the run names the parameter and the file, in the
// window and in the error journal, keeps the file in the parameter-set folder and never says
// "успешно".
TEST_F(SmartRun, AValueTheNewFirmwareRefusesEndsTheRunNamingItAndTheFile)
{
    const fs::path sets = program.dir / "sets";
    ProgramSettings.OD_ParamsDir = PathText(sets);
    SimDriver::Sim("node 3 boot variant " + std::to_string(expected.ImageChecksum()) + " " +
                   PathText(WriteRefusingModel(program.dir / "simnet/sd4.xml", program.dir / "sd4-new.xml")));
    SimDriver::Sim("node 3 set 0x2801 1 1234");
    ASSERT_NO_FATAL_FAILURE(Go());
    ASSERT_NO_FATAL_FAILURE(StepsTo(P::GET_ERASE_MASK));
    const std::vector<SavedValue> saved = MarkedValuesOf(Machine().TempParamsFile());
    const int64_t journalStart = ErrorsJournal().NextNumber();
    Steps();
    EXPECT_EQ(Machine().ProgrammingDone(), 1);
    EXPECT_EQ(Machine().ErrorFlag(), 0);
    const Lines memo = Memo();
    EXPECT_FALSE(Has(memo, "\"Умная\" прошивка успешно завершена"));
    EXPECT_FALSE(visited.count(P::SAVE_PARAMS_TO_EEPROM)) << "nothing saved over the drive's memory";
    ExpectSmartEnd(memo, keptFile, kNode, saved, sets);
    const std::string file = keptFile;
    EXPECT_EQ(PathText(fs::path(file).filename()).rfind("smart_", 0), 0u) << file;
    EXPECT_NE(PathText(fs::path(file).filename()).find("_3___"), std::string::npos) << file;
    const Lines named = MemoFrom("Значения этих параметров не вернулись в устройство:");
    ASSERT_GE(named.size(), 2u);
    EXPECT_NE(named[1].find("2801"), std::string::npos) << named[1];
    EXPECT_EQ(named[2], "Рекомендуется следующий порядок действий:");
    EXPECT_TRUE(Journaled(journalStart, "Параметры устройства сохранены в файле " + file + "."));
    EXPECT_TRUE(Journaled(journalStart, "Значения этих параметров не вернулись в устройство: " + named[1]));
}

// A parameter-set folder that takes no file: the file stays in its temporary folder, the window says
// why and names it there.
TEST_F(SmartRun, AFileThatCannotBeMovedStaysWhereItIsAndIsNamed)
{
    program.dir.Write("blocked", "a file where the folder would be");
    ProgramSettings.OD_ParamsDir = PathText(program.dir / "blocked/sets");
    SimDriver::Sim("node 3 set 0x2801 1 1234");
    ASSERT_NO_FATAL_FAILURE(Go());
    ASSERT_NO_FATAL_FAILURE(StepsTo(P::SAVE_PARAMS_TO_EEPROM));
    const std::string temporary = Machine().TempParamsFile();
    SimDriver::Sim("node 3 nvfail 5");
    Steps();
    EXPECT_EQ(keptFile, temporary);
    EXPECT_TRUE(fs::exists(temporary));
    const Lines memo = Memo();
    EXPECT_EQ(NamedFile(memo), temporary);
    EXPECT_TRUE(std::any_of(memo.begin(), memo.end(), [](const std::string& l) {
        return l.rfind("Не удалось перенести файл параметров в папку ", 0) == 0;
    }));
}

// ---- the second programmer ----


// The second programmer's window on the dual-core drive (node 9) in the whole program, core 1's file
// loaded and the smart box checked.
struct SmartRunV2 : ::testing::Test {
    static constexpr int kDual = 9;
    ScopedDialogs dialogs;
    ProgramOnSimNet program;
    std::set<int32_t> visited;
    SectionList image;
    std::string keptFile;
    RecorderIsAService recorder;

    void SetUp() override
    {
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
        int tab = -1;
        for (int t = 0; t < program.TabCount(); ++t)
            if (DeviceList[static_cast<size_t>(t)].node == kDual) tab = t;
        ASSERT_GE(tab, 0);
        ASSERT_TRUE(program.LoadTab(tab, 400));
        SimDriver::Sim("node 9 dynamics off");
        recorder.Install();
        Form().show();
        program.dir.Write("fw/core1.efw", DualCoreFile(1, {{0x080000, Pattern(600, 7)}}).Bytes());
        ASSERT_TRUE(Form().LoadEfwFile(PathText(program.dir / "fw/core1.efw"), 1));
        image = Form().CoreImage(1);
        Form().ui()->cbSmartMode->setChecked(true);
        Machine().Smart().StepManually(true);
    }
    void TearDown() override
    {
        RemoveKept(keptFile);
        recorder.Remove();
        Form().close();
        ProcessPostedGuiWork();
    }
    TFormProgrammerV2& Form() { return *FormProgrammerV2; }
    ProgrammerV2& Machine() { return Form().Machine(); }
    // Core 1's check value as the bootloader computes it: the CRC-32 of its words, low byte first.
    uint32_t ImageCheck() const
    {
        std::string bytes;
        for (const auto& s : image.Sections)
            for (uint16_t w : s.words) {
                bytes.push_back(static_cast<char>(w & 0xFF));
                bytes.push_back(static_cast<char>(w >> 8));
            }
        return Crc32(bytes.data(), bytes.size());
    }
    void Steps(const std::function<void()>& start, const std::function<bool()>& done = nullptr)
    {
        start();
        Machine().StopTimer();
        for (int i = 0; i < 400000 && !Machine().Idle() && !(done && done()); ++i) {
            SmartStep(Machine(), *program.form, i, visited);
            if (i % 125 == 0) Form().Timer1Timer();
        }
        if (!Machine().Idle()) return;
        Machine().Step();
        ProcessPostedGuiWork();
        Form().Timer1Timer();
        if (!Machine().TempParamsFile().empty()) keptFile = Machine().TempParamsFile();
    }
    Lines Memo()
    {
        Lines out;
        for (const QString& l : Form().ui()->memoLog1->toPlainText().split('\n')) out.push_back(l.toStdString());
        return out;
    }
    static uint32_t Get(int index, int sub) { return DriveValue(9, index, sub); }
    // After a run that kept its file: the file there and the smart box cleared; the log from the
    // line `first` on into `tail`.
    void ExpectKeptFile(const std::string& first, Lines& tail)
    {
        ASSERT_FALSE(keptFile.empty());
        EXPECT_TRUE(fs::exists(keptFile));
        EXPECT_FALSE(Form().ui()->cbSmartMode->isChecked());
        const Lines m = Memo();
        const auto at = std::find(m.begin(), m.end(), first);
        ASSERT_NE(at, m.end()) << first;
        tail.assign(at, m.end());
    }

    // The steps of a power-cycle sweep (SweepPowerCyclesThroughUploadAndSave).
    void StartToSaved()
    {
        Steps([&] { Form().btnStartClick(); }, [&] { return Machine().State() == ProgrammerV2::GET_INTERP; });
    }
    void StepsToUpload()
    {
        Steps([] {}, [&] { return Machine().State() == ProgrammerV2::SMART_UPLOAD; });
    }
    int StepsInUploadOrSave(int at)
    {
        const auto inWindow = [&] {
            const int32_t s = Machine().State();
            return s == ProgrammerV2::SMART_UPLOAD || s == ProgrammerV2::SMART_NV_SAVE;
        };
        int i = 0;
        Steps([] {}, [&] { return !inWindow() || (at >= 0 && i >= at) || (++i, false); });
        return i;
    }
    void StepsToEnd() { Steps([] {}); }
    // A fresh drive and dictionary for the next run of a loop, the smart box checked.
    void FreshDrive()
    {
        ASSERT_NO_FATAL_FAILURE(PowerAnew(program, kDual));
        Form().ui()->cbSmartMode->setChecked(true);
        visited.clear();
    }
};

TEST_F(SmartRunV2, TheNewDictionaryGetsTheValuesItStillHas)
{
    // The new firmware: 0x2800.04 is gone, 0x2802.00 is new, 0x2801.01 stays.
    ASSERT_NO_FATAL_FAILURE(WriteVariantModel(
        program.dir / "simnet/fc7.xml", "<e sub=\"4\" text=\"270\" type=\"U32\" access=\"rw\"/>",
        "<e index=\"0x2802\" group=\"11\" text=\"277\" type=\"U16\" access=\"rw\" value=\"77\" min=\"16\" max=\"4096\" def=\"77\"/>",
        program.dir / "fc7-new.xml"));
    SimDriver::Sim("node 9 boot variant " + std::to_string(ImageCheck()) + " " + PathText(program.dir / "fc7-new.xml"));
    SimDriver::Sim("node 9 set 0x2801 1 1234");
    SimDriver::Sim("node 9 set 0x2800 4 999");

    ErrorsJournal().Clear();
    Steps([&] { Form().btnStartClick(); });
    EXPECT_EQ(Machine().ProgrammingDone(), 1);
    EXPECT_EQ(JournalTexts(), Lines{});
    for (int32_t s = ProgrammerV2::SMART_SAVE_PARAMS; s <= ProgrammerV2::SMART_RELOAD2; ++s)
        EXPECT_TRUE(visited.count(s)) << s;
    const Lines m = Memo();
    ASSERT_GE(m.size(), 2u);
    EXPECT_EQ(m[m.size() - 2], "\"Умная\" прошивка успешно завершена");
    EXPECT_EQ(m.back(), "Можно закрыть окно прошивки");
    EXPECT_GE(FindOdElement(0x2802, 0, CO_OD[kDual]), 0);
    EXPECT_LT(FindOdElement(0x2800, 4, CO_OD[kDual]), 0);
    const auto printed = std::find(m.begin(), m.end(), "Сохранение параметров во временный файл:");
    ASSERT_NE(printed, m.end());
    ASSERT_NE(printed + 1, m.end());
    EXPECT_FALSE(fs::exists(fs::path(*(printed + 1)).parent_path()));
    ExpectVariantValues(9, 0x2800, 4);
}

TEST_F(SmartRunV2, AFailedSaveKeepsTheFileAndTheManualRebootUploadsNothing)
{
    SimDriver::Sim("node 9 set 0x2801 1 1234");
    // The save fails once the run gets there.
    Steps([&] { Form().btnStartClick(); }, [&] { return Machine().State() == ProgrammerV2::SMART_NV_SAVE; });
    SimDriver::Sim("node 9 nvfail 5");
    Steps([] {});
    EXPECT_EQ(Machine().ProgrammingDone(), 1);
    Lines tail;
    ASSERT_NO_FATAL_FAILURE(ExpectKeptFile("Неизвестная ошибка", tail));
    EXPECT_EQ(tail, (Lines{"Неизвестная ошибка", "\"Умная\" прошивка прервана",
                           "Значения параметров устройства сохранены в файле:", keptFile,
                           "Рекомендуется следующий порядок действий:",
                           "* Закройте окно программатора", "* Сохраните параметры в ЭнОЗУ устройства",
                           "* Перезапустите устройство", "* Обновите словарь объектов"}));

    // The drive in its bootloader, as after a broken run; the manual reboot brings it back and ends
    // there: no reload, no upload of the kept file.
    const int32_t interp = FindOdElement(0x2700, 0, CO_OD[kDual]);
    ASSERT_TRUE(LibraryProgrammerLink()->Offer(kDual, interp, CO_OPERATION_WRITE, 1));
    SimDriver::Advance(1000);
    ASSERT_EQ(SimDriver::Sim("node 9 boot mode"), "bootloader");
    visited.clear();
    Steps([&] { Form().btnRebootClick(); });
    EXPECT_FALSE(visited.count(ProgrammerV2::SMART_RELOAD1));
    EXPECT_FALSE(visited.count(ProgrammerV2::SMART_UPLOAD));
    EXPECT_EQ(Memo().back(), "Можно закрыть окно прошивки");
    EXPECT_TRUE(Machine().TempParamsFile().empty());
    SimDriver::Advance(1000);
    EXPECT_EQ(SimDriver::Sim("node 9 boot mode"), "application");
    EXPECT_EQ(Get(0x2801, 1), 1000u) << "the value the memory held: nothing was written";
}

// A programming failure after the values were saved ends with the file and the steps left; the
// error journal keeps them when "СТАРТ" clears the window's log for the next attempt, which names
// the file again, the drive answering only as a bootloader.
TEST_F(SmartRunV2, AProgrammingFailureNamesTheFileBeyondTheNextStart)
{
    SimDriver::Sim("node 9 set 0x2801 1 1234");
    Steps([&] { Form().btnStartClick(); }, [&] { return Machine().State() == ProgrammerV2::GET_INTERP; });
    ASSERT_FALSE(Machine().TempParamsFile().empty());
    const int64_t journalStart = ErrorsJournal().NextNumber();
    SimDriver::Sim("node 9 boot fail 2 6 0x8000");
    Steps([] {});
    EXPECT_EQ(Machine().ProgrammingDone(), 0);
    Lines tail;
    ASSERT_NO_FATAL_FAILURE(ExpectKeptFile("Слишком много ошибок Flash API", tail));
    EXPECT_EQ(tail,
              (Lines{"Слишком много ошибок Flash API", "Ядро 1 могло быть стёрто: запустите программирование заново",
                     "\"Умная\" прошивка прервана",
                     "Рекомендуется следующий порядок действий:", "* Закройте окно программатора",
                     "* Повторите операцию программирования в обычном (не \"умном\") режиме",
                     "* Закройте окно программатора", "* Обновите словарь объектов",
                     "* Загрузите параметры в устройство из файла:", keptFile, "* Сохраните параметры в ЭнОЗУ устройства",
                     "* Перезапустите устройство", "* Обновите словарь объектов"}));
    EXPECT_TRUE(Journaled(journalStart, "Параметры устройства сохранены в файле " + keptFile + "."));

    ASSERT_EQ(SimDriver::Sim("node 9 boot mode"), "bootloader");
    Form().ui()->cbSmartMode->setChecked(true);
    const std::string first = keptFile;
    Steps([&] { Form().btnStartClick(); });
    EXPECT_EQ(Memo().front(), std::string(67, '-')) << "the log was cleared";
    EXPECT_EQ(Memo().back(), first);
    EXPECT_TRUE(Journaled(journalStart, "Параметры устройства сохранены в файле " + first + "."));
    EXPECT_TRUE(fs::exists(first));
    keptFile = first;
}

TEST_F(SmartRunV2, StopDuringTheDownloadProgramsNothing)
{
    Steps([&] { Form().btnStartClick(); }, [&] { return Machine().Smart().TransferRunning(); });
    ASSERT_EQ(Machine().State(), ProgrammerV2::SMART_SAVE_PARAMS);
    Form().btnStopClick();
    Steps([] {});
    EXPECT_TRUE(Machine().Idle());
    EXPECT_FALSE(visited.count(ProgrammerV2::GET_INTERP));
    EXPECT_FALSE(Machine().Smart().TransferRunning());
    EXPECT_EQ(SimDriver::Sim("node 9 boot mode"), "application");
}

TEST_F(SmartRunV2, APowerCycleDuringTheUploadOrTheSaveNeverEndsInAFalseSuccess)
{
    SweepPowerCyclesThroughUploadAndSave(*this, kDual);
}

// New firmware that refuses a saved value, by its limits or by listing the parameter read-only: the
// run names the parameter and the file, keeps the file in the parameter-set folder and never says
// "успешно".
TEST_F(SmartRunV2, AValueTheNewFirmwareRefusesEndsTheRunNamingItAndTheFile)
{
    const fs::path sets = program.dir / "sets";
    ProgramSettings.OD_ParamsDir = PathText(sets);
    const std::string userParameter = CaptionOf(kDual, 0x2801, 1);
    const struct {
        const char* name;
        fs::path (*model)(const fs::path&, const fs::path&);
    } cases[] = {
        {"its limits refuse the value", WriteRefusingModel},
        {"it lists the parameter read-only", WriteReadOnlyModel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != &cases[0]) {
            ASSERT_NO_FATAL_FAILURE(FreshDrive());
        }
        // A model of its own for each case: the drive takes a model file at the image's first start.
        const fs::path model = program.dir / ("fc7-new-" + std::to_string(&c - cases) + ".xml");
        SimDriver::Sim("node 9 boot variant " + std::to_string(ImageCheck()) + " " +
                       PathText(c.model(program.dir / "simnet/fc7.xml", model)));
        SimDriver::Sim("node 9 set 0x2801 1 1234");
        Steps([&] { Form().btnStartClick(); }, [&] { return Machine().State() == ProgrammerV2::GET_INTERP; });
        const std::vector<SavedValue> saved = MarkedValuesOf(Machine().TempParamsFile());
        const int64_t journalStart = ErrorsJournal().NextNumber();
        Steps([] {});
        EXPECT_EQ(Machine().ProgrammingDone(), 1);
        const Lines memo = Memo();
        EXPECT_FALSE(visited.count(ProgrammerV2::SMART_NV_SAVE)) << "nothing saved over the drive's memory";
        ExpectSmartEnd(memo, keptFile, kDual, saved, sets);
        const auto named = std::find(memo.begin(), memo.end(), "Значения этих параметров не вернулись в устройство:");
        ASSERT_NE(named, memo.end());
        ASSERT_NE(named + 1, memo.end());
        EXPECT_EQ(*(named + 1), userParameter);
        EXPECT_TRUE(Journaled(journalStart, "Параметры устройства сохранены в файле " + keptFile + "."));
        EXPECT_TRUE(Journaled(journalStart, "Значения этих параметров не вернулись в устройство: " + *(named + 1)));
        RemoveKept(keptFile);
        keptFile.clear();
    }
}

}  // namespace
