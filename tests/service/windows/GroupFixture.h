// The whole program on a simulated network of eight drives (nodes 1-4 SD-4 servo drives, 5-8 FC-7
// frequency converters) with the group operations window shown, for the tests of group runs. Every
// timer of the windows a run drives is stepped by the test on the network's virtual time: one
// period of 250 ms runs the transfers of the parameter windows each millisecond, then the main
// window's tick, its non-volatile-command poll, the parameter windows' timers and the group's tick.
// Include "ui_Unit1.h" and "ui_UnitGroupOperations.h" before it.
#pragma once

#include "canopen/AccessLevels.h"
#include "common/GuiThread.h"
#include "paramsets/OdDownloader.h"
#include "paramsets/OdUploader.h"
#include "paramsets/windows/UnitParamLoad.h"
#include "paramsets/windows/UnitParamSave.h"
#include "panels/ProfileFile.h"
#include "panels/ProfileStore.h"
#include "service/windows/UnitGroupOperations.h"
#include "shell/NvCommands.h"
#include "shell/windows/ProgramFixture.h"
#include "support/ScriptedDialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <map>
#include <set>

struct GroupTest : ::testing::Test {
    static constexpr int kDrives = 8;

    void SetUp() override
    {
        ASSERT_TRUE(program.Start());
        program.dir.Write("simnet/network8.xml",
                          "<network name=\"Eight drives\" baudrate=\"1000\" frame29=\"1\">\n"
                          "  <drive node=\"1\" model=\"sd4.xml\" serial=\"100301\"/>\n"
                          "  <drive node=\"2\" model=\"sd4.xml\" serial=\"100302\"/>\n"
                          "  <drive node=\"3\" model=\"sd4.xml\" serial=\"100303\"/>\n"
                          "  <drive node=\"4\" model=\"sd4.xml\" serial=\"100304\"/>\n"
                          "  <drive node=\"5\" model=\"fc7.xml\" serial=\"200305\"/>\n"
                          "  <drive node=\"6\" model=\"fc7.xml\" serial=\"200306\"/>\n"
                          "  <drive node=\"7\" model=\"fc7.xml\" serial=\"200307\"/>\n"
                          "  <drive node=\"8\" model=\"fc7.xml\" serial=\"200308\"/>\n"
                          "</network>\n");
        SimDriver::Sim("network load " + (program.dir / "simnet" / "network8.xml").string());
        ASSERT_TRUE(program.TickUntil([&] { return program.Connected() && program.TabCount() == kDrives; }, 200));
        for (int n = 1; n <= kDrives; ++n) {
            SimDriver::Sim("node " + std::to_string(n) + " dynamics off");
            types[n] = DeviceList[static_cast<size_t>(DeviceTabOfNode(n))].typeName.str();
        }
        CurrentAccess.Level = ACCESS_MASTER;
        FormParamSave->StepManually(true);
        FormParamLoad->StepManually(true);
        win = FormGroupOperations;
        win->ApplicationActive = [] { return true; };
        win->show();
        win->Timer1->stop();  // the test ticks it
        ASSERT_EQ(Tree()->topLevelItemCount(), kDrives);
    }
    void TearDown() override
    {
        CurrentAccess = AccessBlock();
        ProcessPostedGuiWork();
    }

    Ui::TFormGroupOperations& U() { return *win->ui(); }
    QTreeWidget* Tree() { return U().TreeViewDevices; }

    // Only these nodes checked.
    void Check(const std::set<int>& nodes)
    {
        for (GroupNode& n : win->Run().Nodes) n.checked = nodes.count(n.data.NodeId) > 0;
    }

    // A profile of the SD-4 drives (with their manufacturer key: no question about it) naming their
    // fault-bank objects.
    static TProfileFull Sd4BanksProfile(const std::string& fileName)
    {
        TProfileFull p;
        p.FileName = fileName;
        p.VendorToken = 0x5A3C9E01;
        p.LE_ReqDat1Index = p.LE_AnsDat1Index = p.LE_DataL1Index = p.LE_DataH1Index = 0x2506;
        p.LE_ReqDat1Subindex = 1;
        p.LE_AnsDat1Subindex = 2;
        p.LE_DataL1Subindex = 3;
        p.LE_DataH1Subindex = 4;
        return p;
    }
    // The profile written into the profiles folder and chosen for each of the nodes, as a user
    // chooses it on the node's tab.
    void ChooseProfile(const TProfileFull& profile, const std::vector<int>& nodes)
    {
        std::string error;
        ASSERT_EQ(WriteProfileFile(program.dir / ("settings/Profiles/" + profile.FileName), profile, true, &error),
                  ProfileWriteResult::Saved)
            << error;
        ProfileStore()->ScanProfiles();
        program.form->ProfilesChanged(false);
        for (const int node : nodes) {
            program.form->SelectDeviceTab(DeviceTabOfNode(node));
            QComboBox* combo = program.form->ui()->ComboBoxDeviceProfiles;
            ASSERT_GT(combo->count(), 0);
            combo->setCurrentIndex(0);
            emit combo->activated(0);
        }
    }
    // After the drives were loaded anew: every one seen by the program again, each of `nodes` with
    // the model it had at the start, the live values standing still, their start-up over.
    void WaitForTheDrives(const std::set<int>& nodes)
    {
        for (int n = 1; n <= kDrives; ++n) SimDriver::Sim("node " + std::to_string(n) + " dynamics off");
        ASSERT_TRUE(program.TickUntil([&] {
            if (program.TabCount() != kDrives) return false;
            for (const int node : nodes) {
                const int tab = DeviceTabOfNode(node);
                if (tab < 0 || DeviceList[static_cast<size_t>(tab)].typeName.str() != types[node]) return false;
            }
            return true;
        }, 200));
        for (int t = 0; t < 8; ++t) program.Tick();
    }
    // One step of a period: a bus millisecond while a transfer of a parameter window runs, else the
    // rest of the period; after the period's last one its ticks (see above). True when the period
    // has ended.
    bool PeriodStep()
    {
        TodDownloader* down = FormParamSave->Downloader();
        TodUploader* up = FormParamLoad->ParamsUploader ? FormParamLoad->ParamsUploader->Uploader() : nullptr;
        const bool stepping = (down && !down->Ended()) || (up && !up->Ended());
        if (stepping) {
            if (down && !down->Ended()) down->TimerCalc();
            if (up && !up->Ended()) up->TimerCalc();
            SimDriver::Advance(1);
            ++periodMs_;
        } else {
            SimDriver::Advance(GroupRun::kTickMs - periodMs_);
            periodMs_ = GroupRun::kTickMs;
        }
        ProcessPostedGuiWork();
        if (periodMs_ < GroupRun::kTickMs) return false;
        periodMs_ = 0;
        program.form->TimerMainTimer();
        program.form->Timer2Timer();
        FormParamSave->Timer1Timer();
        FormParamLoad->Timer1Timer();
        win->Timer1Timer();
        states.insert(win->Run().OpState);
        if (IsNodeNumber(CurrentNode.load())) currentNodes.insert(CurrentNode.load());
        return true;
    }
    // One period of every timer (see above).
    void Period()
    {
        while (!PeriodStep()) {
        }
    }
    // Periods until the run has ended (or the limit).
    bool RunToEnd(int maxPeriods = 2000)
    {
        for (int p = 0; p < maxPeriods; ++p) {
            Period();
            if (win->Run().Idle()) return true;
        }
        return false;
    }
    // Starts the operation of the page with the window's button.
    void Start(int page)
    {
        U().PageControlOperations->setCurrentIndex(page);
        ASSERT_TRUE(U().ButtonStart->isEnabled());
        U().ButtonStart->click();
    }

    std::vector<std::string> Log() const
    {
        std::vector<std::string> out;
        for (const QString& line : win->ui()->RichEditLog->toPlainText().split('\n')) out.push_back(line.toStdString());
        return out;
    }
    bool Logged(const std::string& line) const
    {
        const std::vector<std::string> log = Log();
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    // "Узел <n>  <type>".
    std::string NodeLine(int node) { return "Узел " + std::to_string(node) + "  " + types[node]; }

    static std::string Get(int node, int index, int sub)
    {
        return SimDriver::Sim("node " + std::to_string(node) + " get " + std::to_string(index) + " " + std::to_string(sub));
    }
    static void Set(int node, int index, int sub, int64_t value)
    {
        SimDriver::Sim("node " + std::to_string(node) + " set " + std::to_string(index) + " " + std::to_string(sub) + " " +
                       std::to_string(value));
    }

    // A picture of the window in the build folder, to look at.
    void Picture(const std::string& name)
    {
        const fs::path folder = fs::path(MOVARA_BIN_DIR).parent_path() / "screenshots";
        fs::create_directories(folder);
        QApplication::processEvents();  // the layout settles
        win->grab().save(QString::fromStdString((folder / name).string()));
    }

    ScopedDialogs dialogs;
    ProgramOnSimNet program;
    TFormGroupOperations* win = nullptr;
    std::map<int, std::string> types;
    std::set<int> states;        // every state the run was in after a period
    std::set<int> currentNodes;  // every node that was current after a period
    int periodMs_ = 0;           // of the period going on
};
