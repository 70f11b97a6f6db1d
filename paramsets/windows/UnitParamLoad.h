// The parameter load window: a parameter set read from a file, shown as a check tree beside the
// current device's dictionary, compared with that dictionary and written into the device with
// read-back. It can also save the set again and hand it to the export window.
//
// The window works on one device at a time: the one current when it is shown, or the one it is
// set to. A comparison with the current tab's device (when the user chose another tab) makes that
// one the window's; an upload goes only into the device compared, while it is still the device it
// was then. One that left the network or restarted as another device is refused with a line.
//
// The main window's menu shows it; control-panel buttons run LoadCompareUpload; the group
// operations drive it unattended:
//   FormParamLoad->show(); FormParamLoad->WorkOn(node);
//   FormParamLoad->Unattended = true; FormParamLoad->PresetFile(path);
//   FormParamLoad->ButtonLoadFromFileClick(); FormParamLoad->ButtonCompareClick();
//   wait for Compared (a comparison after a dictionary reload ends on a later tick), then
//   FormParamLoad->UploadSuccess = 0; FormParamLoad->ButtonUploadingClick();
//   wait for MUF_CO_State == 0 and UploadsEnded to grow, then read UploadSuccess, UploadProblem and
//   DifferingCount. RefusalText, when not empty, tells why a command refused (no box is shown).
// Showing the window (FormShow) ends an unattended run: set the flag after an explicit show().
#pragma once

#include "canopen/DeviceHold.h"
#include "canopen/NodeOd.h"
#include "canopen/windows/OdTreeView.h"
#include "paramsets/ParamsUploader.h"
#include "paramsets/windows/CheckTreeCommands.h"

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ui {
class TFormParamLoad;
}
class QTimer;
class QTreeWidgetItem;

// What the export window receives: a copy of the set's dictionary of its own (the set may be
// closed or replaced while the export window is open), the records of the set's tree items and
// the tree mode.
struct ParamSetExport {
    TNodeRecord record;
    std::vector<OdTreeRecord> treeRecords;
    int treeMode = OD_TREE_MODE_GROUPS;
};

class TFormParamLoad : public QDialog {
    Q_OBJECT
public:
    explicit TFormParamLoad(QWidget* parent = nullptr);
    ~TFormParamLoad() override;

    Ui::TFormParamLoad* ui() const { return ui_.get(); }

    // ---- commands (the buttons' handlers) ----
    void ButtonLoadFromFileClick();
    void ButtonCompareClick();
    void ButtonUploadingClick();
    void ButtonExportClick();
    void ToolButtonSaveClick();
    void Timer1Timer();
    void RadioButtonFullTextClick();
    void RadioButtonEngTextClick();
    void RadioButtonShortTextClick();
    void TBTreeGroupClick();
    void TBTreeGroupIndClick();
    void TBTreeIndClick();
    void TBSelectAllClick();
    void TBSelectNoneClick();
    void TBSelectStdClick();
    void TBSelectNotStdClick();
    void menuItemCopyValueClick();
    // A right click on an item of the set's tree, `x` pixels from the tree's left edge: near the
    // edge it marks or unmarks the item, further right it offers to copy the element's value.
    void TreeItemRightClicked(QTreeWidgetItem* item, int x, const QPoint& globalPos);
    // The main tick: the tree-mode buttons show the window's tree mode.
    void UpdateTreeModeButtons();

    // The file of the next ButtonLoadFromFileClick, without the open dialog.
    void PresetFile(const std::string& path);
    // The window works on the node: its dictionary becomes the device copy (when ready). Nothing
    // while an upload runs.
    void WorkOn(int node);
    // The node the window compares with and writes into; 0 when it has none.
    int WorkNode() const { return hold_.Node(); }
    // A control-panel button: the window shown, the file loaded, compared and written into the
    // device; the window closes itself after a successful upload.
    void LoadCompareUpload(const std::string& path);

    // ---- state ----
    int TextMode = 0;
    int32_t ContextElement = -1;  // absolute index in the set of "Копировать значение"
    TNodeRecord LocalCO_OD;       // the device's dictionary, for reference and comparison
    int DeviceCopyNode = -1;      // the node LocalCO_OD was taken from
    int TreeMode = OD_TREE_MODE_GROUPS;
    OdTreeMap TreeMap1;  // TreeView1: the set
    OdTreeMap TreeMap2;  // TreeView2: the device
    bool Automatic = false;  // the path is preset: no open dialog
    bool Compared = false;   // compared since the set or its marks last changed
    bool ReloadRequested = false;
    bool UploadAfterCompare = false;  // LoadCompareUpload waits for a comparison after a reload
    bool DeviceCopyReady = false;
    bool CloseWhenDone = false;
    std::string FilePath;
    int UploadSuccess = 0;
    int UploadProblem = 0;
    int32_t DifferingCount = 0;
    int UploadsEnded = 0;     // counts the ends of uploads, well or not
    bool Unattended = false;  // no box: the reason of a refusal goes to RefusalText
    std::string RefusalText;
    std::unique_ptr<TParamsUploader> ParamsUploader;  // the set; null when none is loaded

    bool IsBusy() const { return ParamsUploader && ParamsUploader->IsBusy(); }
    // The export window installs itself here; the export button is shown once it has.
    void SetExportHandler(std::function<void(ParamSetExport)> handler);
    // Tests step the uploads themselves (TodUploader::TimerCalc) instead of their timer.
    void StepManually(bool manual) { manualSteps_ = manual; }

public slots:
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormClose();
    void AddLine(const std::string& text);
    // A command refuses: a box, or for an unattended run the text in RefusalText.
    void Refuse(const QString& text);
    void UploadEnded(int success, int problem);
    void RunComparison();
    // Takes the current node's dictionary as the device copy and shows it.
    void TakeDeviceCopy(int node);
    void ReleaseDeviceCopy();
    void BuildDeviceTree();
    void ShowEmptySetHint();
    bool SetCommandsAllowed() const { return ParamsUploader && !ParamsUploader->IsBusy(); }
    void SetNames(NameButton button);
    void SetTreeMode(int mode);
    void Select(SelectionRule rule);

    std::unique_ptr<Ui::TFormParamLoad> ui_;
    QTimer* Timer1 = nullptr;
    QString designedCaption_;
    std::function<void(ParamSetExport)> exportHandler_;
    bool manualSteps_ = false;
    bool reading_ = false;      // a set is being read from its file
    std::string readingLines_;  // what its reading said
    DeviceHold hold_;           // the device the window works on, as it was when chosen
};

// The one window, created at start-up.
extern TFormParamLoad* FormParamLoad;
