// The C-source generator's window: opening an image through a stand-in converter, the processor
// types, the generated file, a folder that takes no file, and the close refused while it generates.
#include "common/Cp1251.h"
#include "common/Paths.h"
#include "common/UnitSettings.h"
#include "firmware/windows/UnitGenC.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDirs.h"
#include "tests/firmware/FakeFirmwareWindow.h"
#include "tests/firmware/SimBoot.h"
#include "ui_UnitGenC.h"

#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Drives a real TFormGenC in a scratch folder where a shell script takes the place of hex2000.
// Converter stores the hex text that the script will hand back, Open answers the file dialog and
// loads, and btnGenClick writes a C file beside the firmware, which the tests read back along with
// the memo and the buttons. SetUp leaves a good two-word image in place, so a test that wants
// other data has to call Converter again before Open.
std::string Rec(int type, uint32_t offset, const std::vector<uint8_t>& data) { return HexRecord(type, offset, data); }

struct GenCWindow : ::testing::Test {
    ScratchExeDir exe;
    ScopedDialogs dialogs;
    FakeFirmwareWindow main;
    // Declared after the folder, the dialogs and the main window, so it is built once they exist
    // and destroyed before them.
    TFormGenC form;
    fs::path firmware;

    void SetUp() override
    {
        // This list is global, so a folder remembered by an earlier test would otherwise leak into
        // the check of ProgrammerDirs[0].
        ProgrammerDirs.clear();
        firmware = exe / "fw/flasher.out";
        exe.Write("fw/flasher.out", "linker output");
        // A hex2000 that writes the image 0x3F8000 {0x1234, 0xABCD}, word-addressed.
        Converter(Rec(4, 0, {0x00, 0x3F}) + Rec(0, 0x8000, {0x12, 0x34, 0xAB, 0xCD}) + ":00000001FF\r\n");
        form.show();
    }
    void Converter(const std::string& hex)
    {
        exe.Write("prepared.hex", hex);
        // The script remembers the previous argument to find the one after "-o", then copies
        // prepared.hex there. It never reads its input, so the text in flasher.out does not
        // matter.
        exe.Write("TI_utils/hex2000", "#!/bin/sh\nout=\"\"; prev=\"\"\nfor a in \"$@\"; do [ \"$prev\" = \"-o\" ] && "
                                      "out=\"$a\"; prev=\"$a\"; done\ncp \"" + PathText(exe / "prepared.hex") +
                                          "\" \"$out\"\n");
        fs::permissions(exe / "TI_utils/hex2000", fs::perms::owner_all, fs::perm_options::add);
    }
    void Open()
    {
        // The answer is queued first because the click itself asks for the path.
        dialogs->AnswerPath(QString::fromStdString(PathText(firmware)));
        form.ButtonOpenClick();
    }
    // An empty memo still splits into one empty string, so first() and last() always have a line
    // to return.
    QStringList Memo() const { return form.ui()->Memo1->toPlainText().split('\n'); }
    fs::path Output(const std::string& name) const { return firmware.parent_path() / name; }
};

TEST_F(GenCWindow, OpensAnImageAndWritesItsSource)
{
    EXPECT_FALSE(form.ui()->btnGen->isEnabled());
    Open();
    const QStringList memo = Memo();
    EXPECT_EQ(memo.first(), "Открываю файл: " + QString::fromStdString(PathText(firmware)));
    EXPECT_TRUE(memo.contains("Всего для загрузки 1 части(-ей)"));
    // Record type 4 gives the upper half 003F and the data record the offset 8000, hence 3F8000.
    // Its four bytes are two 16-bit words.
    EXPECT_EQ(memo.last(), "Часть 1, адрес 3F8000, размер 000002");
    EXPECT_TRUE(form.ui()->btnGen->isEnabled());
    EXPECT_EQ(ProgrammerDirs[0], PathText(firmware.parent_path()) + "/");
    // The dialog offered the ".out" filter first.
    EXPECT_TRUE(dialogs->asked.back().filter.startsWith("Binary output files (*.out)"));

    form.btnGenClick();
    std::string written, golden;
    ASSERT_TRUE(ReadFileBytes(Output("X_CANFlashProgData28xxx.c"), written));
    ASSERT_TRUE(ReadFileBytes(TestData("firmware/X_CANFlashProgData28xxx.c"), golden));
    // The same file but for the time of its creation on the second line.
    const auto withoutTime = [](std::string s) {
        // Erases the second line's text but keeps its line end: "A\r\nB\r\nC" gives a = 3 and
        // becomes "A\r\n\r\nC".
        const size_t a = s.find("\r\n") + 2;
        return s.erase(a, s.find("\r\n", a) - a);
    };
    EXPECT_EQ(withoutTime(written), withoutTime(golden));
    EXPECT_EQ(Memo().mid(Memo().size() - 2),
              (QStringList{"Создан файл:", QString::fromStdString(PathText(Output("X_CANFlashProgData28xxx.c")))}));
    EXPECT_TRUE(form.ui()->ButtonOpen->isEnabled());
    EXPECT_EQ(form.ui()->ProgressBarProgramming->value(), 0);
}

TEST_F(GenCWindow, ProcessorTypes)
{
    // "24x" is refused and the list falls back to the 28xx entry.
    form.ui()->CB_CPUType->setCurrentIndex(0);
    ASSERT_FALSE(dialogs->asked.empty());
    EXPECT_EQ(dialogs->asked.back().text, "Данный тип процессора не поддерживается: 24x");
    EXPECT_EQ(dialogs->asked.back().caption, "");
    EXPECT_EQ(form.ui()->CB_CPUType->currentIndex(), 1);

    // Opening with "24x" selected converts as the 28xx entry without a box.
    {
        // With signals blocked the refusal does not run and index 0 stays selected. The block ends
        // before Open, so the window reacts normally again.
        const QSignalBlocker quiet(form.ui()->CB_CPUType);
        form.ui()->CB_CPUType->setCurrentIndex(0);
    }
    const size_t asked = dialogs->asked.size();
    Open();
    EXPECT_EQ(dialogs->asked.size(), asked + 1) << "only the file dialog";
    EXPECT_EQ(form.ui()->CB_CPUType->currentIndex(), 1);
    EXPECT_TRUE(form.ui()->btnGen->isEnabled());

    // The same image for another type changes only the name and the first line.
    form.ui()->CB_CPUType->setCurrentIndex(3);
    form.btnGenClick();
    std::string text;
    ASSERT_TRUE(ReadFileBytes(Output("X_CANFlashProgData28xxx.c"), text));
    // rfind with position 0 is a "starts with" test. The file is in code page 1251, so it is
    // converted before comparing with the UTF-8 literal.
    EXPECT_EQ(Cp1251ToUtf8(text).rfind("//Файл: X_CANFlashProgData28xxx.c\r\n", 0), 0u);
    form.ui()->CB_CPUType->setCurrentIndex(4);
    form.btnGenClick();
    ASSERT_TRUE(ReadFileBytes(Output("X_CANFlashProgDataR4F.c"), text));
    EXPECT_EQ(Cp1251ToUtf8(text).rfind("//Файл: X_CANFlashProgDataR4F.c\r\n", 0), 0u);
    form.ui()->CB_CPUType->setCurrentIndex(2);
    EXPECT_TRUE(dialogs->asked.back().text != "Данный тип процессора не поддерживается: M4F");
}

TEST_F(GenCWindow, NothingLoadedAndAFolderThatTakesNoFile)
{
    form.btnGenClick();
    EXPECT_EQ(Memo().last(), "Ошибка: файл не загружен");
    Open();
    // A non-empty folder under the output's name blocks the file even for a root user, whom
    // permission bits would not stop.
    fs::create_directories(Output("X_CANFlashProgData28xxx.c") / "inside");
    form.btnGenClick();
    const QStringList memo = Memo();
    EXPECT_TRUE(memo.contains("Ошибка: не удалось создать файл " +
                              QString::fromStdString(PathText(Output("X_CANFlashProgData28xxx.c")))));
    EXPECT_FALSE(memo.contains("Создан файл:"));
    EXPECT_TRUE(form.ui()->btnGen->isEnabled());
}

TEST_F(GenCWindow, AFailedConversionKeepsTheButtonOff)
{
    Converter(Rec(0, 0, {1, 2}) + "garbage\r\n");
    Open();
    EXPECT_EQ(Memo().last(), "Нет двоеточия где-то около строки номер 2");
    EXPECT_FALSE(form.ui()->btnGen->isEnabled());
    EXPECT_EQ(form.Sections.Count(), 0);
}

TEST_F(GenCWindow, TheWindowStaysOpenWhileItGenerates)
{
    std::string hex = Rec(4, 0, {0x00, 0x3F});
    std::vector<uint8_t> data(32, 0x5A);
    // Each record holds 32 bytes, or 16 words, so the offset advances by 16: 0x8000 / 16 = 2048
    // records, 32768 words in all.
    for (uint32_t off = 0; off < 0x8000; off += 16) hex += Rec(0, off, data);
    Converter(hex + ":00000001FF\r\n");
    Open();
    ASSERT_GT(form.Sections.TotalWords(), 20000);
    // The close button and Escape alike, while the generation lets the window's events through.
    const struct {
        const char* name;
        std::function<void(TFormGenC&)> leave;
    } ways[] = {
        {"close", [](TFormGenC& w) { w.close(); }},
        {"Escape", [](TFormGenC& w) { w.reject(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // Removes the previous pass's output, so the file found below was written by this one.
        fs::remove(Output("X_CANFlashProgData28xxx.c"));
        // These values fail the checks below if the timer never fires during the generation.
        bool visible = false, generating = false;
        int progressSeen = -1;
        // Queued before the click, it runs only when btnGenClick processes events, which puts the
        // attempt to leave in the middle of the generation.
        QTimer::singleShot(0, &form, [&] {
            generating = form.Generating();
            way.leave(form);
            visible = form.isVisible();
            progressSeen = form.ui()->ProgressBarProgramming->value();
        });
        form.btnGenClick();
        EXPECT_TRUE(generating);
        EXPECT_TRUE(visible);
        // A refused close must not be carried out later, once the generation is over.
        EXPECT_TRUE(form.isVisible());
        EXPECT_GE(progressSeen, 0);
        EXPECT_TRUE(fs::exists(Output("X_CANFlashProgData28xxx.c")));
    }
    EXPECT_TRUE(form.close());
}

}  // namespace
