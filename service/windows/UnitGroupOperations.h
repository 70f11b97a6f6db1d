// The group operations window: a tree of the nodes on the network with a check per node, one page
// of options per operation, Start and Stop, and the log of the run. The run itself (service/GroupRun)
// is stepped by the window's 250 ms timer from the moment the window is shown until it is closed.
// Shown without waiting from the main menu.
#pragma once

#include "service/GroupRun.h"

#include <QDialog>
#include <functional>
#include <memory>

namespace Ui {
class TFormGroupOperations;
}
class QTimer;
class QTreeWidgetItem;

class TFormGroupOperations : public QDialog, private GroupView {
    Q_OBJECT
public:
    explicit TFormGroupOperations(QWidget* parent = nullptr);
    ~TFormGroupOperations() override;

    Ui::TFormGroupOperations* ui() const { return ui_.get(); }
    GroupRun& Run() { return run_; }

    // ---- handlers ----
    // A press of any mouse button on the tree: the item under it changes its check.
    void TreeViewDevicesMouseDown(QTreeWidgetItem* item);
    void TBSelectAllClick();
    void TBSelectNoneClick();
    // Every node of the first checked node's type checked, every other unchecked.
    void ToolButton1Click();
    void SpeedButtonSaveToFileClick();
    void SpeedButtonFaultlogsDirClick();
    // The firmware file of the programming page; a name outside the active profile's file mask is
    // asked about.
    void SpeedButtonProgClick();
    void SpeedButtonLoadFromOneFileClick();
    void SpeedButtonLoadFromFilesClick();
    void SpeedButtonReworkDirClick();
    void cbSetErasableSectorsMaskClick();
    void ButtonStartClick();
    void ButtonStopClick();
    void Timer1Timer();

    QTimer* Timer1 = nullptr;
    // Whether the program is the active application (tests replace it).
    std::function<bool()> ApplicationActive;

public slots:
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormClose();
    void AddLogLine(const std::string& line) override;
    void ShowState(int state) override;
    void ShowNodeChecks() override;
    // The tree from the run's nodes, and the nodes' checks from the tree.
    void FillTree();
    void SetAllChecks(bool checked);
    GroupOptions OptionsFromPages() const;
    // The files of the folder edit matched to the nodes; the folder's radio chosen.
    void MatchFiles();
    void ShowAvailablePages();
    // The pages that need a higher level say so, or show their options, as the level stands now.
    void ShowAccessLevel();

    std::unique_ptr<Ui::TFormGroupOperations> ui_;
    GroupRun run_;
};

// The one window, created at start-up.
extern TFormGroupOperations* FormGroupOperations;
