// The whole program in a scratch folder that stands in for the executable's folder: the shipped
// data, the driver library and its simulated network, the windows created as the program creates
// them (include "ui_Unit1.h" before this header). The main timer (and the timer that follows
// non-volatile-memory commands) is stopped; the test runs its ticks, each followed by the tick's
// interval of the network's virtual time, so nothing depends on the speed of the machine.
#pragma once

#include "canopen/DeviceList.h"
#include "canopen/DriveRestarts.h"
#include "canopen/DriverBinding.h"
#include "canopen/ErrorReporter.h"
#include "canopen/NetworkCore.h"
#include "canopen/NodeOd.h"
#include "canopen/windows/OdTreeView.h"
#include "canopen/RequestLayer.h"
#include "canopen/TextBase.h"
#include "common/UnitSettings.h"
#include "shell/windows/Movara.h"
#include "shell/windows/StartLogo.h"
#include "shell/windows/Unit1.h"
#include "support/JournalTexts.h"
#include "support/SimDriver.h"
#include "support/TestDirs.h"

#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <gtest/gtest.h>
#include <set>

class ProgramOnSimNet {
public:
    // language: the interface language written into the settings file; -1 writes no settings file.
    explicit ProgramOnSimNet(int language = 0) : previousCwd_(fs::current_path())
    {
        const fs::path bin = MOVARA_BIN_DIR;
        for (const char* file : {"lang_dict.xml", "coTextBase_5A3C9E01.xml"}) fs::copy_file(bin / file, dir / file);
        fs::create_directories(dir / "settings");
        fs::copy_file(bin / "settings" / "coDrvParams.xml", dir / "settings" / "coDrvParams.xml");
        fs::copy(bin / "simnet", dir / "simnet", fs::copy_options::recursive);
        fs::create_symlink(SimDriver::LibraryFile(), dir / kDriverLibraryName);
        if (language >= 0)
            dir.Write("settings/Settings.xml",
                      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<root>\n\t<current_settings>\n"
                      "\t\t<ProgLanguage value=\"" + std::to_string(language) + "\"/>\n"
                      // No relay port opens while the program's tests run.
                      "\t\t<TCPTransferEnable value=\"0\"/>\n"
                      "\t</current_settings>\n</root>\n");
        previousTerminate_ = TerminateProgram;
        TerminateProgram = [this] { ++terminations; };
        ErrorsJournal().Clear();
        ResetRequestLayer();
        ClearTextBases();
    }
    ~ProgramOnSimNet()
    {
        Stop();
        TerminateProgram = previousTerminate_;
        for (TNodeRecord& r : CO_OD) FreeNodeOd(r);
        ResetRequestLayer();
        ClearTextBases();
        ErrorsJournal().Clear();
        std::error_code ec;
        fs::current_path(previousCwd_, ec);
    }

    // Creates the windows; the network is fresh and on virtual time.
    bool Start()
    {
        ProgramSettings = TSettings();
        // A program begins with no restart and no unsaved value of any drive put down.
        DriveRestarts::Reset();
        LoadBrandAttributes();
        if (!CreateProgramWindows()) return false;
        form = Form1;
        form->TimerMain->stop();
        form->Timer2->stop();  // tests follow non-volatile commands tick by tick
        SimDriver::Prepare();
        return true;
    }
    // Ends without the close path (the driver is closed, the windows deleted).
    void Stop()
    {
        if (dll_CO_drv_close) dll_CO_drv_close();
        DestroyProgramWindows();
        form = nullptr;
    }

    void Tick()
    {
        form->TimerMainTimer();
        states.insert(MUF_CO_State.load());
        SimDriver::Advance(form->TimerMain->interval());
    }
    bool TickUntil(const std::function<bool()>& done, int maxTicks)
    {
        for (int t = 0; t < maxTicks; ++t) {
            if (done()) return true;
            Tick();
        }
        return done();
    }
    // A click on a tree item as the user makes it.
    void ClickTreeItem(QTreeWidgetItem* item)
    {
        QTreeWidget* tree = form->ui()->TreeView1;
        tree->scrollToItem(item);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
    }
    // Loads the dictionary of the drive on the tab (from the drive the first time) and waits until
    // the node's model is ready and cached.
    bool LoadTab(int tab, int maxTicks = 200)
    {
        form->ui()->TabControl1->setCurrentIndex(tab);
        form->ButtonConnectClick();
        const int node = DeviceList[static_cast<size_t>(tab)].node;
        return TickUntil([&] { return Loaded(node) && CO_OD[node].cached == 1; }, maxTicks);
    }
    // The current node's element; -1 when its dictionary has none.
    int32_t Abs(int index, int sub) const { return FindOdElement(index, sub, CO_OD[CurrentNode.load()]); }
    // Lists an object on the parameter page as the user does: the tree of objects without groups, a
    // click on the object's item, one tick. False when the tree has no item for it.
    bool ChooseObject(int index)
    {
        form->ui()->TBTreeInd->click();
        const int32_t first = Abs(index, 0) >= 0 ? Abs(index, 0) : Abs(index, 1);
        QTreeWidget* tree = form->ui()->TreeView1;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (ItemRecord(tree->topLevelItem(i)).number == first) {
                ClickTreeItem(tree->topLevelItem(i));
                Tick();
                return true;
            }
        return false;
    }
    int TabCount() const { return form->ui()->TabControl1->count(); }
    QString TabText(int i) const { return form->ui()->TabControl1->tabText(i); }
    bool Connected() const { return form->CANConnect.NextState == CONN_CONNECTED; }
    // Connected with the three drives listed.
    bool Online() const { return Connected() && TabCount() == 3; }
    bool Loaded(int node) const { return CO_OD[node].ready == 1 && MUF_CO_State.load() == STATE_NORMAL; }

    ScratchExeDir dir;
    TForm1* form = nullptr;
    int terminations = 0;
    std::set<int32_t> states;

private:
    fs::path previousCwd_;
    std::function<void()> previousTerminate_;
};
