// The parameter save window: reads every value of the device it was opened for into a local copy of
// its dictionary, shows the copy as a check tree in which the user marks what is to be transferred,
// and saves the whole dictionary with values and marks as a parameter-set file. While it is open it
// works on that device only: once the node has left the network or restarted as another device,
// reading refuses with a line that says so, whatever tab is current then.
//
// The main window's menu opens it modally; the group operations drive it unattended:
//   FormParamSave->DeviceName = ...; FormParamSave->NodeNumber = n;
//   FormParamSave->Unattended = true; FormParamSave->UnattendedFolder = folder;
//   FormParamSave->ButtonLoadFromDeviceClick();      // shows the window; wait for ValuesReady()
//   MessageText empty: FormParamSave->ButtonSaveToFileClick();  // SavedFile() names the file,
//                                                    // empty with MessageText set after a failure
// Showing the window (FormShow) ends an unattended run: set the flag after an explicit show().
#pragma once

#include "canopen/DeviceHold.h"
#include "canopen/NodeOd.h"
#include "canopen/windows/OdTreeView.h"
#include "paramsets/OdDownloader.h"
#include "paramsets/windows/CheckTreeCommands.h"

#include <QDialog>
#include <memory>
#include <string>

namespace Ui {
class TFormParamSave;
}
class QTimer;
class QTreeWidget;

class TFormParamSave : public QDialog {
    Q_OBJECT
public:
    explicit TFormParamSave(QWidget* parent = nullptr);
    ~TFormParamSave() override;

    Ui::TFormParamSave* ui() const { return ui_.get(); }

    // ---- commands (the buttons' handlers) ----
    void ButtonLoadFromDeviceClick();
    void ButtonSaveToFileClick();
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
    // A right click on the item marks or unmarks it (the tree's mouse handler).
    void TreeItemRightClicked(QTreeWidgetItem* item);
    // The main tick: the tree-mode buttons show the window's tree mode.
    void UpdateTreeModeButtons();

    // ---- state ----
    int TextMode = 0;
    TNodeRecord LocalCO_OD;  // the values of the device, once read
    int TreeMode = OD_TREE_MODE_GROUPS;
    OdTreeMap TreeMap;
    CheckedVector Checked;
    bool FullUpdate = false;        // a whole dictionary reload was asked of the core
    bool DownloadFinished = false;  // set by the downloader's end, taken by Timer1Timer
    std::string DeviceName;         // set by the opener, used in the file name
    int NodeNumber = 0;             // set by the opener: the node read, and named in the file name
    // The first lines of the last download's messages: empty when every value was read. A download
    // the drive restarted during shows no values: none of them is the drive's.
    std::string MessageText;
    bool Unattended = false;  // no dialog, no message box: the group operations read the results
    std::string UnattendedFolder;

    bool ValuesReady() const { return valuesReady_; }
    // The file written by the last save; empty before and after a failed one.
    const std::string& SavedFile() const { return savedFile_; }
    // The node whose values the copy holds (-1 none).
    int ValuesNode() const { return valuesNode_; }
    TodDownloader* Downloader() const { return downloader_.get(); }
    // Tests step the download themselves (TodDownloader::TimerCalc) instead of its timer.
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
    void DownloadEnded(TodDownloader& downloader);
    // The copy becomes the shown values: names by the main window's choice, the tree built; false
    // (reported) when the copy is too large for a check tree.
    bool ShowValues(bool applyDefaultSelection);
    void SetNames(NameButton button);
    void SetTreeMode(int mode);
    void Select(SelectionRule rule);
    void ReleaseValues();
    void Refuse(const QString& text);
    // A full reload that did not give the node's dictionary: its reason instead of values.
    void FullUpdateFailed(const std::string& reason);

    std::unique_ptr<Ui::TFormParamSave> ui_;
    QTimer* Timer1 = nullptr;
    std::unique_ptr<TodDownloader> downloader_;
    bool valuesReady_ = false;
    int valuesNode_ = -1;
    std::string savedFile_;
    bool manualSteps_ = false;
    bool readRestarted_ = false;  // the last download ended because the drive restarted
    DeviceHold hold_;             // the device of NodeNumber as the window was shown
    int64_t reloadJournalMark_ = 0;  // the first journal row of a full reload's time
};

// The one window, created at start-up.
extern TFormParamSave* FormParamSave;
