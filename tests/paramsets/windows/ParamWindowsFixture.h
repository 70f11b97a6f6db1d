// The whole program on the simulated network with drive 3's dictionary loaded, for the tests of the
// parameter-set windows: the windows step their transfers on the test's command (one step per bus
// millisecond), and every question goes to a scripted dialog service. Include "ui_Unit1.h" before it.
#pragma once

#include "canopen/ValueTexts.h"
#include "common/GuiThread.h"
#include "common/Numbers.h"
#include "paramsets/OdDownloader.h"
#include "paramsets/ParamsFile.h"
#include "shell/windows/ProgramFixture.h"
#include "canopen/AccessLevels.h"
#include "support/Guards.h"
#include "support/ScriptedDialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeWidget>
#include <regex>

struct ParamWindowsTest : ::testing::Test {
    static constexpr int kNode = 3;

    void SetUp() override
    {
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
        program.form->ButtonConnectClick();
        ASSERT_TRUE(program.TickUntil([&] { return program.Loaded(kNode); }, 400));
        SimDriver::Sim("node 3 dynamics off");
        CurrentAccess.Level = ACCESS_MASTER;
    }
    void TearDown() override
    {
        CurrentAccess = AccessBlock();
        ProcessPostedGuiWork();
    }

    // The drive's values read into `copy` and saved as a parameter-set file, marked as the quick
    // save marks them.
    fs::path SaveDriveSet(const std::string& name, TNodeRecord& copy)
    {
        CopyNodeOd(CO_OD[kNode], copy);
        TodDownloader d(copy, kNode, nullptr, nullptr);
        EXPECT_TRUE(Drive(&d));
        const fs::path file = program.dir / name;
        std::string error;
        EXPECT_TRUE(WriteParamsFile(file, copy, QuickSaveMarks(copy), InfoValueFrom::ValueAndUnits, &error)) << error;
        return file;
    }

    // Changes the attributes of one element's record in a saved file.
    static void EditRecord(const fs::path& file, int index, int subindex, const std::string& attribute,
                           const std::string& value)
    {
        std::string bytes;
        ASSERT_TRUE(ReadFileBytes(file, bytes));
        const std::string key = "co_index=\"" + std::to_string(index) + "\" co_subindex=\"" + std::to_string(subindex) + "\"";
        const size_t found = bytes.find(key);
        ASSERT_NE(found, std::string::npos) << key;
        const size_t at = bytes.rfind('\n', found) + 1;
        const size_t end = bytes.find('\n', found);
        std::string line = bytes.substr(at, end - at);
        line = std::regex_replace(line, std::regex(" " + attribute + "=\"[^\"]*\""), " " + attribute + "=\"" + value + "\"");
        bytes.replace(at, end - at, line);
        ASSERT_TRUE(WriteFileAtomic(file, bytes));
    }

    // Loads another drive's dictionary and makes the first tab current again.
    void LoadSecondDrive()
    {
        Ui::TForm1& ui = *program.form->ui();
        ui.TabControl1->setCurrentIndex(1);
        ASSERT_EQ(CurrentNode.load(), 5);
        program.form->ButtonConnectClick();
        ASSERT_TRUE(program.TickUntil([&] { return program.Loaded(5); }, 400));
        ui.TabControl1->setCurrentIndex(0);
        ASSERT_EQ(CurrentNode.load(), kNode);
    }

    // One step per bus millisecond until the run ends; false when it has not in maxSteps.
    template <typename Op>
    static bool Drive(Op* op, int maxSteps = 60000, const std::function<void(int step)>& each = nullptr)
    {
        if (!op) return false;
        for (int n = 0; n < maxSteps; ++n) {
            op->TimerCalc();
            SimDriver::Advance(1);
            ProcessPostedGuiWork();
            if (each) each(n);
            if (op->Ended()) {
                ProcessPostedGuiWork();
                return true;
            }
        }
        return false;
    }

    // Runs the event loop until the condition holds (at most `ms` of wall time).
    static bool Pump(const std::function<bool()>& done, int ms = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }

    // The drive's raw value of an element.
    static uint32_t DeviceValue(int32_t index, int32_t subindex)
    {
        return static_cast<uint32_t>(
            std::stoul(SimDriver::Sim(FormatC("node 3 get 0x%X %d", unsigned(index), subindex))));
    }

    // A picture of the window in the build folder, to look at.
    static void Picture(QWidget* window, const std::string& name)
    {
        const fs::path folder = fs::path(MOVARA_BIN_DIR).parent_path() / "screenshots";
        fs::create_directories(folder);
        QApplication::processEvents();  // the layout settles
        window->grab().save(QString::fromStdString((folder / name).string()));
    }

    ScopedDialogs dialogs;  // before the program: its windows may ask at start-up
    ProgramOnSimNet program;
    SeparatorGuard separator{','};
};

// The marks of a check tree by absolute index (true: image "checked").
inline CheckedVector TreeMarks(const TNodeRecord& od, const QTreeWidget* tree, const OdTreeMap& map)
{
    CheckedVector marks;
    TreeChecksToVector(od, tree, map, marks);
    return marks;
}
