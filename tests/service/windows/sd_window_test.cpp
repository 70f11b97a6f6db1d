// The SD card window on drive 3's simulated card: browsing, questions, copying trees with their
// failures, viewing, pause and stop, closing; the copy arithmetic.
#include "canopen/DeviceList.h"
#include "canopen/DriveLife.h"
#include "canopen/NodeOd.h"
#include "common/Cp1251.h"
#include "common/GuiThread.h"
#include "common/Paths.h"
#include "service/windows/UnitSDRead.h"
#include "service/windows/UnitSDViewer.h"
#include "support/FaultSweep.h"
#include "support/FileSizeLimit.h"
#include "support/ScriptedDialogs.h"
#include "support/SimDriver.h"
#include "ui_UnitSDRead.h"
#include "ui_UnitSDViewer.h"

#include <QApplication>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>


namespace fs = std::filesystem;

namespace {

constexpr int kNode = 3;

std::string Bytes(const fs::path& file)
{
    std::string out;
    ReadFileBytes(file, out);
    return out;
}

void WriteBytes(const fs::path& file, const std::string& bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Every file below the folder, as relative path -> bytes; catalogues as "<path>/".
std::map<std::string, std::string> Tree(const fs::path& root)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).generic_string();
        out[e.is_directory() ? rel + "/" : rel] = e.is_directory() ? std::string() : Bytes(e.path());
    }
    return out;
}

class SdWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SimDriver::Advance(1500);
        ASSERT_TRUE(SimDriver::LoadFromNode(kNode));
        BuildNodeOd(kNode);
        previousNode_ = CurrentNode.exchange(kNode);
        FormSDViewer = new TFormSDViewer();
        window = std::make_unique<TFormSDRead>();
        window->ManualSteps = true;
        LastCopyFolder.clear();
    }
    void TearDown() override
    {
        window.reset();
        delete FormSDViewer;
        CurrentNode = previousNode_;
        FreeNodeOd(CO_OD[kNode]);
    }

    static void Sd(const std::string& c) { SimDriver::Sim("node 3 sd " + c); }
    Ui::TFormSDRead& U() { return *window->ui(); }
    SdMachine& M() { return window->Machine(); }

    // The machine every bus millisecond, the window's timer every 10 steps (faster than it runs:
    // nothing depends on the ratio); while the machine only waits for the drive's heartbeat, a step
    // is kLifeWaitStepMs of bus time.
    template <class F>
    bool Run(F condition, int maxSteps = 600000)
    {
        for (int t = 0; t < maxSteps; ++t) {
            if (t % 10 == 0) {
                ProcessPostedGuiWork();
                window->Timer1Timer();
            }
            if (condition()) {
                ProcessPostedGuiWork();
                return true;
            }
            Step();
        }
        ProcessPostedGuiWork();
        return condition();
    }
    static constexpr int kLifeWaitStepMs = 50;
    // One step of the machine with its bus time.
    void Step()
    {
        M().CalcSM();
        SimDriver::Advance(M().AwaitingLife() ? kLifeWaitStepMs : 1);
    }
    bool Rest()
    {
        const bool rests = Run([&] {
            const int32_t s = M().State();
            return (s == SdMachine::FREE || s == SdMachine::DISCONNECTED) && !window->Copier().Busy() &&
                   M().Outcome() != SdMachine::kPending && !M().QuestionPending();
        });
        window->Timer1Timer();  // the controls as they stand now
        return rests;
    }
    QStringList Memo() const { return window->ui()->Memo1->toPlainText().split('\n'); }
    bool Said(const QString& line) const { return Memo().contains(line); }
    int Row(const std::string& name) const
    {
        for (size_t r = 0; r < window->Rows().size(); ++r)
            if (window->Rows()[r].Name == name) return static_cast<int>(r);
        return -1;
    }
    // Shown: connected, the root listed, the disk's space read (the first rest asks for it).
    void Show()
    {
        window->show();
        ASSERT_TRUE(Rest());
        ASSERT_TRUE(Rest());
        ASSERT_EQ(M().State(), SdMachine::FREE);
    }
    // Selects the rows of these names.
    void Select(const std::vector<std::string>& names)
    {
        U().StringGridCtlg->clearSelection();
        for (const std::string& n : names) {
            const int r = Row(n);
            ASSERT_GE(r, 0) << n;
            U().StringGridCtlg->selectionModel()->select(U().StringGridCtlg->model()->index(r, 1),
                                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    // A copy of the selection into the scratch folder, started.
    void StartCopy(const std::vector<std::string>& names)
    {
        dialogs->AnswerPath(QString::fromStdString((Scratch() / "dest").string()));
        Select(names);
        window->ItemCopyClick();
        ASSERT_TRUE(window->Copier().Busy());
    }
    // The status word of drive 3's SD interpreter (0x8000: a session is open).
    static uint32_t SessionWord() { return static_cast<uint32_t>(std::stoul(SimDriver::Sim("node 3 get 0x2710 0"))); }
    // A card made of a host folder.
    void LoadCard(const fs::path& folder)
    {
        Sd("clear");
        Sd("load " + folder.string());
    }

    SimDriver drv;
    ScopedDialogs dialogs;
    QTemporaryDir scratch;
    fs::path Scratch() const { return fs::path(scratch.path().toStdString()); }
    std::unique_ptr<TFormSDRead> window;

private:
    int previousNode_ = -1;
};

// A card of three levels: an empty catalogue followed by a sibling, a file without extension, a
// catalogue with one, a file of 0 bytes, Cyrillic text.
fs::path MakeCardFolder(const fs::path& root)
{
    WriteBytes(root / "README", "read me\r\n");
    WriteBytes(root / "ZERO.BIN", "");
    WriteBytes(root / "A" / "ONE.TXT", Utf8ToCp1251("Первый\r\n"));
    fs::create_directories(root / "A" / "EMPTY");
    std::string deep(3000, '\0');
    for (size_t i = 0; i < deep.size(); ++i) deep[i] = static_cast<char>(i * 7 + i / 256);
    WriteBytes(root / "A" / "FULL" / "B" / "DEEP.DAT", deep);
    WriteBytes(root / "DATA.OLD" / "X.TXT", "x");
    return root;
}

// What a copy leaves in its destination is sound: a file under its own name is whole (the card's
// bytes), a file cut short stands only as "<name>.part" (a beginning of the card's file) and beside
// no file of its own name, and every catalogue is one of the card at the same place.
::testing::AssertionResult CopyIsSound(const fs::path& dest, const fs::path& card)
{
    std::error_code ec;
    if (!fs::exists(dest, ec)) return ::testing::AssertionSuccess();
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
        const fs::path rel = fs::relative(e.path(), dest);
        if (e.is_directory()) {
            if (!fs::is_directory(card / rel)) return ::testing::AssertionFailure() << rel << " is no catalogue of the card";
            continue;
        }
        const std::string name = rel.filename().string();
        if (name.size() > 5 && name.ends_with(".part")) {
            const fs::path base = rel.parent_path() / name.substr(0, name.size() - 5);
            if (!fs::is_regular_file(card / base)) return ::testing::AssertionFailure() << rel << " is part of no file of the card";
            if (fs::exists(dest / base)) return ::testing::AssertionFailure() << base << " stands beside its part";
            const std::string part = Bytes(e.path());
            const std::string whole = Bytes(card / base);
            if (part.empty() || part.size() > whole.size() || whole.compare(0, part.size(), part) != 0)
                return ::testing::AssertionFailure() << rel << " is no beginning of the card's file (" << part.size()
                                                     << " of " << whole.size() << " bytes)";
            continue;
        }
        if (!fs::is_regular_file(card / rel)) return ::testing::AssertionFailure() << rel << " is no file of the card";
        const std::string got = Bytes(e.path());
        const std::string whole = Bytes(card / rel);
        if (got != whole)
            return ::testing::AssertionFailure() << rel << " stands under its own name with " << got.size() << " of "
                                                 << whole.size() << " bytes";
    }
    return ::testing::AssertionSuccess();
}

// The files of the card that stand whole under their own names in the destination.
int WholeFiles(const fs::path& dest, const fs::path& card)
{
    int n = 0;
    std::error_code ec;
    if (!fs::exists(dest, ec)) return 0;
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
        const fs::path rel = fs::relative(e.path(), dest);
        n += e.is_regular_file() && fs::is_regular_file(card / rel) && Bytes(e.path()) == Bytes(card / rel);
    }
    return n;
}

const char* const kPacketAskedAgain =
    "Не удалось принять пакет с данными из файла (видимо, потерялся по дороге), повторяем запрос...";
// What an open or a delete the card refused says of the name.
const char* const kWrongName = "проверьте правильность имени";

}  // namespace

TEST(SdCopyArithmetic, ProgressSpeedAndSummary)
{
    EXPECT_EQ(CopyProgress(50u * 1024 * 1024, 100u * 1024 * 1024), 50) << "no 32-bit wrap";
    EXPECT_EQ(CopyProgress(3221225472u, 4294967295u), 75);
    EXPECT_EQ(CopyProgress(10, 0), 0);
    EXPECT_EQ(CopySpeed(2500 + 1000, 1000), 1000u) << "2.5 s of bytes, per second";
    EXPECT_EQ(CopySpeed(5, 10), 0u);
    const QString summary = QString::fromStdString(CopySummary(PathFromText("/d/F.TXT"), 1000, 40));
    EXPECT_TRUE(summary.endsWith(" секунд. Средняя скорость 100 Б/с")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("Время копирования 10 секунд"));
    EXPECT_TRUE(QString::fromStdString(CopySummary(PathFromText("/d/F.TXT"), 1000, 0))
                    .endsWith("Время копирования 0 секунд. Средняя скорость 1000 Б/с"));
}

TEST(SdCopyNames, NamesFromTheCardNeverLeaveTheDestination)
{
    struct NullView : SdView, SdCopyView {
        void CopyMemo(const std::string& l) override { memo.push_back(l); }
        std::vector<std::string> memo;
    } view;
    SdMachine fast(view);
    SdCopyMachine copier(fast, view);
    QTemporaryDir dir;
    const fs::path dest = fs::path(dir.path().toStdString()) / "dest";
    std::vector<SD_CTLG_ELEM> hostile(5);
    hostile[0].Name = "../UP.TXT";
    hostile[1].Name = "A\\B.TXT";
    hostile[2].Name = "..";
    hostile[3].Name = std::string("A\x01.TXT");
    hostile[4].Name = ".";
    EXPECT_FALSE(copier.StartCopy(dest, hostile));
    EXPECT_FALSE(copier.Busy());
    EXPECT_EQ(view.memo.back(), "Не выбрано подходящих элементов для копирования.");
    EXPECT_FALSE(fs::exists(dir.path().toStdString() + "/UP.TXT"));
}

TEST_F(SdWindowTest, ShowingConnectsListsTheRootAndAsksForTheDiskOnce)
{
    Show();
    EXPECT_EQ(window->windowTitle(), "Работа с SD-картой - узел 3");
    std::vector<std::string> names;
    for (const auto& r : window->Rows()) names.push_back(r.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"DATA.OLD", "LOG.TXT", "LOGS", "PARAMS.BIN", "README", "ZERO.BIN"}));
    EXPECT_EQ(U().StringGridCtlg->rowCount(), 6);
    EXPECT_EQ(U().StringGridCtlg->item(Row("PARAMS.BIN"), 3)->text(), "4099");
    EXPECT_EQ(U().StringGridCtlg->item(Row("LOGS"), 3)->text(), "");
    EXPECT_TRUE(U().LabelSpaceFull->text().startsWith("из ")) << U().LabelSpaceFull->text().toStdString();
    EXPECT_EQ(Memo().count("Обновление информации о диске."), 1);
    ASSERT_TRUE(Rest());
    EXPECT_EQ(Memo().count("Обновление информации о диске."), 1) << "once per connection";
    EXPECT_FALSE(U().ButtonConnect->isEnabled());
    EXPECT_TRUE(U().ButtonDisconnect->isEnabled());
    EXPECT_EQ(U().LabelPath->text(), "Путь: root");

    // A picture of the window with the sample card, beside the program's others.
    const fs::path pictures = fs::path(MOVARA_BIN_DIR).parent_path() / "screenshots";
    fs::create_directories(pictures);
    QApplication::processEvents();
    window->grab().save(QString::fromStdString((pictures / "sd_window.png").string()));
}

TEST_F(SdWindowTest, ABusySessionIsTakenOverOnlyWhenTheAnswerIsYes)
{
    Sd("busy");
    dialogs->Answer(MsgResult::No);
    window->show();
    ASSERT_TRUE(Rest());
    EXPECT_EQ(M().State(), SdMachine::DISCONNECTED);
    ASSERT_EQ(dialogs->asked.size(), 1u);
    EXPECT_EQ(dialogs->asked[0].caption, "Интерфейс с SD-картой занят");
    EXPECT_EQ(dialogs->asked[0].icon, MsgIcon::Question);
    EXPECT_TRUE(U().ButtonConnect->isEnabled());

    dialogs->Answer(MsgResult::Yes);
    U().ButtonConnect->click();
    ASSERT_TRUE(Rest());
    ASSERT_TRUE(Rest());  // and the disk's space
    EXPECT_EQ(M().State(), SdMachine::FREE);
    EXPECT_EQ(dialogs->asked.size(), 2u);
    EXPECT_GE(Row("LOG.TXT"), 0) << "taken over, the root listed";
}

TEST_F(SdWindowTest, DoubleClicksAndThePopupFollowTheirRules)
{
    Show();
    window->StringGridCtlgDblClick(-1, false);  // the header
    window->StringGridCtlgDblClick(Row("LOGS"), false);
    ASSERT_TRUE(Rest());
    EXPECT_EQ(U().LabelPath->text(), "Путь: root/LOGS");
    ASSERT_GE(Row(".."), 0);
    window->StringGridCtlgDblClick(Row(".."), false);
    ASSERT_TRUE(Rest());
    EXPECT_EQ(U().LabelPath->text(), "Путь: root");

    // The popup on a row outside the selection selects that row alone; on no row nothing shows.
    Select({"README", "ZERO.BIN"});
    EXPECT_TRUE(window->PopupMenuCtlgPopup(Row("README")));
    EXPECT_EQ(U().StringGridCtlg->selectionModel()->selectedRows().size(), 2);
    EXPECT_TRUE(window->PopupMenuCtlgPopup(Row("LOG.TXT")));
    ASSERT_EQ(U().StringGridCtlg->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(U().StringGridCtlg->selectionModel()->selectedRows()[0].row(), Row("LOG.TXT"));
    EXPECT_FALSE(window->PopupMenuCtlgPopup(-1));

    // Ctrl + double click copies the selection; while it runs, double clicks and the popup do nothing.
    const fs::path dest = Scratch() / "copy";
    dialogs->AnswerPath(QString::fromStdString(dest.string()));
    Select({"README"});
    window->StringGridCtlgDblClick(Row("README"), true);
    ASSERT_TRUE(window->Copier().Busy());
    EXPECT_FALSE(window->PopupMenuCtlgPopup(Row("LOGS")));
    window->StringGridCtlgDblClick(Row("LOGS"), false);
    ASSERT_TRUE(Rest());
    EXPECT_EQ(Bytes(dest / "README"), Bytes(fs::path(MOVARA_BIN_DIR) / "simnet/sdcard3/README"));
    EXPECT_EQ(U().LabelPath->text(), "Путь: root/README") << "the file copied is the one open";
    EXPECT_EQ(LastCopyFolder, dest.string());
}

TEST_F(SdWindowTest, ATreeIsCopiedWithItsEmptyCatalogueAndItsSibling)
{
    const fs::path card = MakeCardFolder(Scratch() / "card");
    LoadCard(card);
    Show();
    const fs::path dest = Scratch() / "dest";
    dialogs->AnswerPath(QString::fromStdString(dest.string()));
    Select({"A", "DATA.OLD", "README", "ZERO.BIN"});
    window->ItemCopyClick();
    ASSERT_TRUE(Rest());
    EXPECT_TRUE(Said("Копирование завершено.")) << Memo().join("\n").toStdString();
    EXPECT_EQ(Tree(dest), Tree(card));
    EXPECT_EQ(U().LabelPath->text(), "Путь: root/ZERO.BIN");
}

TEST_F(SdWindowTest, FailuresOfACopy)
{
    const fs::path card = MakeCardFolder(Scratch() / "card");
    LoadCard(card);
    Show();
    const fs::path dest = Scratch() / "dest";
    // A folder where the file should go: five tries, skipped, the copy goes on.
    fs::create_directories(dest / "README");
    dialogs->AnswerPath(QString::fromStdString(dest.string()));
    Select({"README", "ZERO.BIN"});
    window->ItemCopyClick();
    ASSERT_TRUE(Rest());
    EXPECT_EQ(Memo().count("Ошибка чтения README"), 1);
    EXPECT_TRUE(fs::is_regular_file(dest / "ZERO.BIN"));
    EXPECT_TRUE(Said("Копирование завершено."));

    // Files that end too early are no copies: each tried five times, what came kept as ".part".
    const int before = Memo().size();
    Sd("shorteof");
    dialogs->AnswerPath(QString::fromStdString(dest.string()));
    Select({"A"});
    window->ItemCopyClick();
    ASSERT_TRUE(Rest());
    EXPECT_TRUE(Said("Ошибка чтения ONE.TXT"));
    EXPECT_TRUE(Said("Ошибка чтения DEEP.DAT"));
    EXPECT_FALSE(fs::exists(dest / "A" / "ONE.TXT"));
    EXPECT_EQ(Bytes(dest / "A" / "ONE.TXT.part").size(), 4u);
    EXPECT_EQ(Bytes(dest / "A" / "FULL" / "B" / "DEEP.DAT.part").size(), 1500u);
    for (const QString& line : Memo().mid(before)) EXPECT_FALSE(line.startsWith("Файл ")) << "no summary for a failed file";
    EXPECT_TRUE(Said("Копирование завершено."));
}

TEST_F(SdWindowTest, AWayUpThatFailsEndsTheCopy)
{
    const fs::path card = MakeCardFolder(Scratch() / "card");
    LoadCard(card);
    Show();
    dialogs->AnswerPath(QString::fromStdString((Scratch() / "dest").string()));
    Select({"DATA.OLD", "README"});
    window->ItemCopyClick();
    ASSERT_TRUE(Run([&] { return window->Copier().State() == SdCopyMachine::RETURN_OUTSUDE; }));
    Sd("badname 25");  // five tries of five name checks each
    ASSERT_TRUE(Rest());
    EXPECT_TRUE(Said("Ошибка открытия перехода на каталог вверх. Копирование не может быть продолжено."));
    EXPECT_FALSE(fs::exists(Scratch() / "dest" / "README")) << "nothing after the failed way up";
}

TEST_F(SdWindowTest, TheSessionEndingMidCopyAbandonsIt)
{
    Show();
    dialogs->AnswerPath(QString::fromStdString((Scratch() / "dest").string()));
    Select({"PARAMS.BIN", "LOG.TXT"});
    window->ItemCopyClick();
    ASSERT_TRUE(Run([&] { return window->Copier().State() == SdCopyMachine::COPY_FILE_END; }));
    SimDriver::Sim("node 3 leave");
    ASSERT_TRUE(Rest());
    EXPECT_EQ(M().State(), SdMachine::DISCONNECTED);
    EXPECT_FALSE(window->Copier().Busy());
    EXPECT_TRUE(Said("Копирование прервано: сеанс работы с SD завершен."));
}

// A restart of the drive or the user's Stop in the middle of a copy: the copy ends there, and the
// file it was reading is no copy under its own name (kept as ".part", or removed when nothing came).
// A restart (its boot-up seen at once, late, or lost on the bus, or on a loose cable, where the drive
// answers in its new life, at its card's root, a second before its heartbeat shows the restart) ends
// the session as a lost one does; the catalogue being opened is never filled with the listing of the
// catalogue the restarted drive stands in (its root), and no name is blamed for the restart.
TEST_F(SdWindowTest, ARestartOrAStopMidCopyLeavesNoCutFileUnderItsName)
{
    enum Sign { kBootUpSeen, kBootUpLost, kLooseCable };
    struct Case {
        const char* name;
        const char* element;  // what the transfer machine works on when the fault comes
        int32_t fastState;
        uint32_t position;    // bytes of it read by then
        int startupMs;        // a restart: the drive's boot-up comes after this; 0: the user's Stop
        const char* left;     // what of DEEP.DAT is left: "part", or nothing
        Sign sign = kBootUpSeen;  // how the restart shows
    };
    const Case cases[] = {
        {"restart during a file read", "DEEP.DAT", SdMachine::WAIT_FILE_PACKET, 1024, 300, "part"},
        {"restart during a file read, boot-up late", "DEEP.DAT", SdMachine::WAIT_FILE_PACKET, 1024, 1500, "part"},
        {"restart during a file read, boot-up lost", "DEEP.DAT", SdMachine::WAIT_FILE_PACKET, 1024, 300, "part", kBootUpLost},
        {"restart during a file read, loose cable", "DEEP.DAT", SdMachine::WAIT_FILE_PACKET, 1024, 300, "part", kLooseCable},
        {"restart while a file opens", "DEEP.DAT", SdMachine::GET_CHECK_READY, 0, 300, nullptr},
        {"restart while a file opens, loose cable", "DEEP.DAT", SdMachine::GET_CHECK_READY, 0, 300, nullptr, kLooseCable},
        {"restart while a catalogue opens", "FULL", SdMachine::GET_CHECK_READY, 0, 300, nullptr},
        {"restart while a catalogue opens, boot-up late", "FULL", SdMachine::GET_CHECK_READY, 0, 1500, nullptr},
        {"restart while a catalogue opens, boot-up lost", "FULL", SdMachine::GET_CHECK_READY, 0, 300, nullptr, kBootUpLost},
        {"restart while a catalogue opens, loose cable", "FULL", SdMachine::GET_CHECK_READY, 0, 300, nullptr, kLooseCable},
        {"Stop during a file read", "DEEP.DAT", SdMachine::WAIT_FILE_PACKET, 1024, 0, "part"},
        {"Stop while a file opens", "DEEP.DAT", SdMachine::SET_OPEN_CMD + 1, 0, 0, nullptr},
    };
    const fs::path card = MakeCardFolder(Scratch() / "card");
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        SimDriver::Advance(2000);  // the drive up again after the case before
        if (DriveFaults::StartUnstartedNodes()) SimDriver::Advance(2000);
        ASSERT_TRUE(DriveFaults::WaitStarted(kNode));
        SimDriver::Sim("node 3 boot startup " + std::to_string(c.startupMs ? c.startupMs : 300));
        Sd("idle");
        Sd("source " + card.string());  // what the drive's card holds after a restart too
        LoadCard(card);
        window = std::make_unique<TFormSDRead>();
        window->ManualSteps = true;
        Show();
        const fs::path dest = Scratch() / ("dest" + std::to_string(++k));
        dialogs->AnswerPath(QString::fromStdString(dest.string()));
        Select({"A"});
        window->ItemCopyClick();
        ASSERT_TRUE(Run([&] {
            return M().ElementName() == c.element && M().State() == c.fastState && M().DevicePosition() >= c.position;
        }));
        if (c.sign == kBootUpLost) {
            DriveFaults::RebootBootUpLost(kNode).fire();
        } else if (c.sign == kLooseCable) {
            DriveFaults::LooseCable(kNode).fire();
        } else if (c.startupMs) {
            SimDriver::Sim("node 3 reboot");
        } else {
            ProcessPostedGuiWork();
            window->ButtonStopOperationClick();
        }
        ASSERT_TRUE(Rest());
        EXPECT_FALSE(window->Copier().Busy());
        EXPECT_TRUE(CopyIsSound(dest / "A", card / "A"));
        EXPECT_FALSE(fs::exists(dest / "A" / "FULL" / "B" / "DEEP.DAT")) << "cut short under its own name";
        const fs::path part = dest / "A" / "FULL" / "B" / "DEEP.DAT.part";
        if (c.left) {
            EXPECT_GE(Bytes(part).size(), 512u) << "what came is kept";
        } else {
            EXPECT_FALSE(fs::exists(part)) << "nothing came: nothing kept";
        }
        EXPECT_FALSE(fs::exists(dest / "A" / "ONE.TXT")) << "the copy went on";
        EXPECT_FALSE(fs::exists(dest / "A" / "FULL" / "README")) << "the root's listing taken for FULL's";
        EXPECT_FALSE(Said("Копирование завершено."));
        EXPECT_EQ(Memo().count(kPacketAskedAgain), 0) << Memo().join("\n").toStdString();
        EXPECT_FALSE(Memo().join("\n").contains(kWrongName)) << Memo().join("\n").toStdString();
        if (c.startupMs) {
            EXPECT_TRUE(Said("Устройство перезапущено. Сеанс работы с SD завершен.")) << Memo().join("\n").toStdString();
            EXPECT_TRUE(Said("Копирование прервано: сеанс работы с SD завершен.")) << Memo().join("\n").toStdString();
            EXPECT_EQ(M().State(), SdMachine::DISCONNECTED);
        } else {
            EXPECT_TRUE(Said("Операция остановлена пользователем."));
            EXPECT_FALSE(U().ButtonContinueOperation->isEnabled());
            EXPECT_EQ(M().State(), SdMachine::FREE);
        }
    }
}

// Before every step of a short copy (a catalogue with a file of three packets, then a file beside
// it): a restart with its boot-up seen at once, late or lost on the bus (then only the drive's
// heartbeat shows it), a loose cable (the drive back in its new life, at the root of its card, a
// second before its heartbeat shows the restart), a silence, a lost frame and the user's Stop.
// Whatever comes, the copy ends, no file stands under its own name unless it is whole and at its
// place on the card, no catalogue is made that the card does not have there, no name is blamed for
// a restart, a restart ends the session with at most the file then on its way finished, and a lost
// frame is asked again until the copy is whole.
TEST_F(SdWindowTest, ASweepOfRestartsAndStopsOverACopy)
{
    const fs::path card = Scratch() / "sweepcard";
    std::string x(1200, '\0');
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<char>(i * 13 + 5);
    WriteBytes(card / "S" / "X.DAT", x);
    WriteBytes(card / "Y.TXT", "short\r\n");
    fs::path dest;
    int runs = 0;
    int tick = 0;
    bool restarted = false, lost = false;
    int wholeAtRestart = 0;
    SweepRun run;
    run.start = [&] {
        window.reset();
        // The shipped drives, whatever model a fault left on node 3, up again after the run before.
        DriveLife::Restarts before;
        ASSERT_TRUE(DriveLife::DriverRestarts(kNode, before));
        SimDriver::Sim("network load " + SimDriver::NetworkFile().string());
        DriveFaults::UnstartedNodes().clear();  // every drive powered up afresh, its boot-up seen
        // A heartbeat every 100 ms until the drive restarts (its memory keeps the shipped 1 s): each
        // confirmation of its life takes a tenth of the time. The new life beats once a second, so a
        // loose cable still leaves the drive answering for most of a second before anything shows
        // it (the machine then ends as with a drive that does not answer, or with the restart).
        SimDriver::Sim("node 3 set 0x1017 0 100");
        // Up again once the driver has seen its boot-up, and then its heartbeat show it started.
        ASSERT_TRUE(SimDriver::RunUntil([&] {
            DriveLife::Restarts now;
            return DriveLife::DriverRestarts(kNode, now) && now.bootUps != before.bootUps;
        }, 3000));
        ASSERT_TRUE(DriveFaults::WaitStarted(kNode));
        SimDriver::Sim("node 3 boot startup 300");
        SimDriver::Sim("node 3 lose off");  // a loss the run before did not meet
        Sd("idle");
        Sd("source " + card.string());
        LoadCard(card);
        window = std::make_unique<TFormSDRead>();
        window->ManualSteps = true;
        Show();
        restarted = lost = false;
        tick = 0;
        dest = Scratch() / ("sweep" + std::to_string(++runs));
        dialogs->AnswerPath(QString::fromStdString(dest.string()));
        Select({"S", "Y.TXT"});
        window->ItemCopyClick();
        ASSERT_TRUE(window->Copier().Busy());
        ProcessPostedGuiWork();
    };
    run.step = [&] {
        if (tick++ % 10 == 0) {
            ProcessPostedGuiWork();
            window->Timer1Timer();
        }
        Step();
        const int32_t s = M().State();
        return !((s == SdMachine::FREE || s == SdMachine::DISCONNECTED) && !window->Copier().Busy() &&
                 M().Outcome() != SdMachine::kPending);
    };
    run.progress = [&] {
        return uint64_t(uint32_t(M().State())) | uint64_t(uint32_t(window->Copier().State())) << 8 |
               uint64_t(M().DevicePosition()) << 16;
    };
    run.check = [&](const std::string& where) {
        ProcessPostedGuiWork();
        EXPECT_TRUE(CopyIsSound(dest, card));
        EXPECT_FALSE(window->Copier().Busy());
        if (!lost) {
            EXPECT_EQ(Memo().count(kPacketAskedAgain), 0);
        }
        // Every name of the card is right: a name blamed is a restart taken for a wrong name.
        EXPECT_FALSE(Memo().join("\n").contains(kWrongName)) << Memo().join("\n").toStdString();
        if (where == "undisturbed" || lost) {
            EXPECT_EQ(Tree(dest), Tree(card));
            EXPECT_TRUE(Said("Копирование завершено."));
        }
        if (restarted) {
            const bool ended = Said("Копирование прервано: сеанс работы с SD завершен.");
            EXPECT_TRUE(ended || Said("Копирование завершено.")) << Memo().join("\n").toStdString();
            if (ended) {
                EXPECT_EQ(M().State(), SdMachine::DISCONNECTED);
            }
            EXPECT_LE(WholeFiles(dest, card), wholeAtRestart + 1) << "the copy went on after the restart";
        }
    };
    const auto restart = [&](DriveFault f) {
        f.fire = [&, fire = f.fire] {
            restarted = true;
            wholeAtRestart = WholeFiles(dest, card);
            fire();
        };
        return f;
    };
    // The next frame the drive sends is lost.
    const DriveFault lostFrame{"lost frame", [&] {
                                   lost = true;
                                   SimDriver::Sim("node 3 lose 1");
                               }, {}, 0};
    SweepFaults(run, {restart(DriveFaults::Reboot(kNode)), restart(DriveFaults::RebootHeld(kNode)),
                      restart(DriveFaults::RebootBootUpLost(kNode)),
                      DriveFaults::Stop([&] { window->ButtonStopOperationClick(); })});
    // The loose cable leaves the drive away for 400 ms and its restart unseen for most of a second
    // after, whatever the step it comes before: every fourth step meets each open and listing end.
    SweepFaults(run, {restart(DriveFaults::LooseCable(kNode))}, 4);
    // A silence runs long: every third step is enough for it and the lost frame.
    SweepFaults(run, {DriveFaults::Silence(kNode, 600), lostFrame}, 3);
    // The drive off the bus past the heartbeat time-out and back, or restarted as another model
    // (without a card) that is not identified, before every sixth step: the session ends there.
    SweepFaults(run, {restart(DriveFaults::LeaveAndReturn(kNode, 6000)),
                      restart(DriveFaults::RebootAsOtherUnidentified(kNode, Scratch()))},
                6);
}

TEST_F(SdWindowTest, PauseAndContinueAndStop)
{
    Sd("mkdir BIG");
    for (int k = 0; k < 46; ++k) Sd("put BIG/F" + std::to_string(100 + k) + ".BIN 3");
    Show();
    window->StringGridCtlgDblClick(Row("BIG"), false);
    ASSERT_TRUE(Run([&] { return M().State() == SdMachine::GET_CURR_CTLG_ELEM; }));
    U().ButtonPauseOperation->click();
    ASSERT_TRUE(Rest());
    EXPECT_EQ(window->Rows().size(), 22u) << "the entries that came";
    ASSERT_TRUE(U().ButtonContinueOperation->isEnabled());
    U().ButtonContinueOperation->click();
    ASSERT_TRUE(Rest());
    EXPECT_EQ(window->Rows().size(), 47u);
    EXPECT_FALSE(U().ButtonContinueOperation->isEnabled());

    // A pause while a file opens: continued, the file is read whole (never an empty copy).
    const fs::path dest = Scratch() / "dest";
    dialogs->AnswerPath(QString::fromStdString(dest.string()));
    Select({"F100.BIN"});
    window->ItemCopyClick();
    ASSERT_TRUE(Run([&] { return window->Copier().State() == SdCopyMachine::COPY_FILE; }));
    window->ButtonPauseOperationClick();  // the click that comes just as the file opens
    ASSERT_TRUE(Run([&] { return M().State() == SdMachine::FREE; }));
    U().ButtonContinueOperation->click();
    ASSERT_TRUE(Rest());
    EXPECT_EQ(Bytes(dest / "F100.BIN").size(), 3u);

    // Stop during a copy: no going on.
    dialogs->AnswerPath(QString::fromStdString(dest.string()));
    Select({"F101.BIN", "F102.BIN"});
    window->ItemCopyClick();
    ASSERT_TRUE(Run([&] { return U().ButtonStopOperation->isEnabled(); }));
    U().ButtonStopOperation->click();
    EXPECT_FALSE(U().ButtonContinueOperation->isEnabled());
    EXPECT_TRUE(Said("Операция остановлена пользователем."));
    ASSERT_TRUE(Rest());
    EXPECT_FALSE(fs::exists(dest / "F102.BIN"));
}

TEST_F(SdWindowTest, TextFilesAreViewedFromAFolderOfTheirOwn)
{
    // A file of the same name in the system's temporary folder stays as it is.
    const fs::path same = fs::temp_directory_path() / "LOG.TXT";
    const bool existed = fs::exists(same);
    if (!existed) WriteBytes(same, "not the card's");
    const std::string before = Bytes(same);
    Sd("put NOTES.log 10");
    Show();
    Select({"LOG.TXT"});
    window->miViewSDFileClick();
    ASSERT_TRUE(Rest());
    ASSERT_TRUE(FormSDViewer->isVisible());
    EXPECT_EQ(FormSDViewer->windowTitle(), "/LOG.TXT");
    const QString text = FormSDViewer->ui()->memoLogFile->toPlainText();
    EXPECT_TRUE(text.startsWith("2024-03-01 08:02:00 Пуск привода, скорость 600 об/мин")) << text.toStdString();
    EXPECT_TRUE(Said("Загрузка завершена."));
    EXPECT_EQ(Bytes(same), before);
    if (!existed) fs::remove(same);

    Select({"NOTES.log"});
    window->miViewSDFileClick();
    EXPECT_TRUE(Said("Просмотр файла 'NOTES.log' невозможен."));
    EXPECT_FALSE(window->Copier().Busy());
}

TEST_F(SdWindowTest, ClosingIsRefusedDuringACopyAndOtherwiseEndsTheSession)
{
    Show();
    dialogs->AnswerPath(QString::fromStdString((Scratch() / "dest").string()));
    Select({"PARAMS.BIN"});
    window->ItemCopyClick();
    ASSERT_TRUE(window->Copier().Busy());
    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(Said("Не могу закрыться. Выполняется операция..."));
    ASSERT_TRUE(Rest());
    window->close();
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(Run([&] { return !window->Timer1->isActive(); }));
    EXPECT_EQ(M().State(), SdMachine::DISCONNECTED);
    EXPECT_FALSE(M().TimerRunning());
    EXPECT_EQ(std::stoul(SimDriver::Sim("node 3 get 0x2710 0")) & 0x8000u, 0u) << "the session was released";
}

// A copy onto a file system that takes 64 KiB a file: the file that does not fit is reported with
// the system's reason and removed (it would only take the room of the files after it), the next
// file is copied, and the copy ends with the count of what it did not copy.
TEST_F(SdWindowTest, ACopyOntoAFullDiskSaysWhyAndCountsWhatItDidNotCopy)
{
    Sd("clear");
    Sd("put BIG.BIN 200000 5");
    Sd("put SMALL.TXT 100 6");
    Show();
    const fs::path dest = Scratch() / "dest";
    dialogs->AnswerPath(QString::fromStdString(dest.string()));
    Select({"BIG.BIN", "SMALL.TXT"});
    {
        FileSizeLimit small(64 * 1024);
        window->ItemCopyClick();
        ASSERT_TRUE(Rest());
    }
    const QString reason = QString::fromStdString(std::strerror(EFBIG));
    EXPECT_TRUE(Said("Ошибка записи в файл " + QString::fromStdString(PathText(dest / "BIG.BIN")) + ": " + reason))
        << Memo().join("\n").toStdString();
    EXPECT_FALSE(Memo().join("\n").contains("не получается открыть файл")) << "the file opened; the write failed";
    EXPECT_TRUE(Said("Ошибка чтения BIG.BIN"));
    EXPECT_FALSE(fs::exists(dest / "BIG.BIN"));
    EXPECT_FALSE(fs::exists(dest / "BIG.BIN.part")) << "no partial copy takes the room of the next files";
    EXPECT_EQ(Bytes(dest / "SMALL.TXT").size(), 100u) << "the next file has its room";
    QStringList memo = Memo();
    while (!memo.isEmpty() && memo.back().isEmpty()) memo.removeLast();
    ASSERT_GE(memo.size(), 2);
    EXPECT_EQ(memo[memo.size() - 2], "Копирование завершено.");
    EXPECT_EQ(memo.back(), "Не скопировано элементов: 1");
}

// Every way the window goes with a session open releases the drive's interpreter: Escape (as
// closing, refused while a copy runs), the program's end with the window hidden mid-copy, and the
// window's end.
TEST_F(SdWindowTest, EveryWayTheWindowGoesReleasesTheSession)
{
    struct Case {
        const char* name;
        std::function<void()> go;
    };
    const Case cases[] = {
        {"Escape",
         [this] {
             StartCopy({"PARAMS.BIN"});
             QTest::keyClick(window.get(), Qt::Key_Escape);
             EXPECT_TRUE(window->isVisible()) << "not while a copy runs";
             EXPECT_TRUE(Said("Не могу закрыться. Выполняется операция..."));
             ASSERT_TRUE(Rest());
             QTest::keyClick(window.get(), Qt::Key_Escape);
             EXPECT_FALSE(window->isVisible());
             ASSERT_TRUE(Run([&] { return !window->Timer1->isActive(); }));
         }},
        {"the program's end, the window hidden mid-copy",
         [this] {
             StartCopy({"PARAMS.BIN"});
             ASSERT_TRUE(Run([&] { return window->Copier().State() == SdCopyMachine::COPY_FILE_END; }));
             window->hide();
             window->ExitPause = [] { SimDriver::Advance(1); };
             window->EndBeforeExit();
             EXPECT_FALSE(window->Copier().Busy());
         }},
        {"the window's end",
         [this] {
             window.reset();
             SimDriver::Advance(50);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!window) {
            window = std::make_unique<TFormSDRead>();
            window->ManualSteps = true;
        }
        Show();
        ASSERT_NE(SessionWord() & 0x8000u, 0u);
        c.go();
        EXPECT_EQ(SessionWord() & 0x8000u, 0u) << "the interpreter is free for the next user";
        if (window) {
            EXPECT_EQ(M().State(), SdMachine::DISCONNECTED);
        }
    }
}

// At the window's size the grid shows its columns whole, the sizes included: each column as wide as
// designed (wider for a larger font), the window wide enough for them.
TEST_F(SdWindowTest, TheListShowsItsSizesAtTheWindowsSize)
{
    Sd("put WIDE.BIN 4096000 1");
    Show();
    QApplication::processEvents();
    QTableWidget* grid = U().StringGridCtlg;
    const double scale = std::max(1.0, grid->fontMetrics().height() / 13.0);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(grid->columnWidth(c), static_cast<int>(std::lround(TFormSDRead::kColumnWidths[c] * scale))) << c;
    // As wide as the screen allows (the test's screen may be narrower than the window needs).
    const int screen = window->screen()->availableGeometry().width();
    if (window->width() < screen) {
        EXPECT_LE(grid->columnViewportPosition(3) + grid->columnWidth(3), grid->viewport()->width())
            << "the size column ends inside the grid";
    } else {
        EXPECT_EQ(window->width(), screen);
    }
    const QString size = grid->item(Row("WIDE.BIN"), 3)->text();
    EXPECT_EQ(size, "4096000");
    EXPECT_LT(grid->fontMetrics().horizontalAdvance(size), grid->columnWidth(3));
}
