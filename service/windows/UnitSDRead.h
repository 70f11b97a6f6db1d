// The SD card window: connecting to the card's interpreter, browsing its catalogues, copying files
// and catalogue trees to a local folder, viewing text files, deleting, formatting and the disk
// space. The transfer machine (SdMachine) runs on its own 2 ms timer; the window's 250 ms timer
// shows its state, enables the controls, asks its questions and steps the copy machine.
//
// The session is bound to the node of the tab chosen when the window connects (the caption names
// it); another tab chosen meanwhile does not redirect it.
#pragma once

#include "service/SdCopy.h"
#include "service/SdMachine.h"

#include <QDialog>
#include <QIcon>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ui {
class TFormSDRead;
}
class QMenu;
class QTemporaryDir;
class QTimer;

// The folder chosen last for a copy, offered again by the next one (one for the whole run).
extern std::string LastCopyFolder;

class TFormSDRead : public QDialog, public SdView, public SdCopyView {
    Q_OBJECT
public:
    static constexpr int kTimerMs = 250;
    static constexpr int kMemoLines = 2000;

    // The grid's column widths at the designed font (the window's font scales them up).
    static constexpr int kColumnWidths[4] = {15, 125, 226, 126};
    // The longest the program's end waits for the release of an open session, in ms.
    static constexpr int kExitBudgetMs = 3000;

    explicit TFormSDRead(QWidget* parent = nullptr);
    // A session still open is released (the request goes out; its answer is not waited for).
    ~TFormSDRead() override;

    Ui::TFormSDRead* ui() const { return ui_.get(); }
    SdMachine& Machine() { return machine_; }
    SdCopyMachine& Copier() { return copier_; }
    // The listing shown: row r of the grid is entry r.
    const std::vector<SD_CTLG_ELEM>& Rows() const { return rows_; }

    // ---- handlers ----
    void ButtonConnectClick();
    void ButtonDisconnectClick();
    void ButtonReadFileClick();
    void ButtonPauseOperationClick();
    void ButtonContinueOperationClick();
    void ButtonStopOperationClick();
    // A double click on a grid row (-1: outside the rows), with Ctrl held or not.
    void StringGridCtlgDblClick(int row, bool ctrl);
    // The popup menu at a grid row: false (no menu) when it offers nothing there.
    bool PopupMenuCtlgPopup(int row);
    void ItemCopyClick();
    void miViewSDFileClick();
    void ItemDeleteClick();
    void ItemDeleteAllClick();
    void ItemToRootClick();
    void ButtonToRootClick();
    void ButtonReturnUpClick();
    void ButtonSpaceCheckClick();
    void ButtonFormatDiskClick();
    void Timer1Timer();

    // Tests step the transfer machine themselves: connecting does not start its timer.
    bool ManualSteps = false;

    // The program ends: a copy in progress stops and an open session is released, whether the
    // window is shown or not, before the driver closes.
    void EndBeforeExit();
    // Between two steps of EndBeforeExit; tests advance their bus clock here.
    std::function<void()> ExitPause;

    QTimer* Timer1 = nullptr;
    QMenu* PopupMenuCtlg = nullptr;
    QAction* ItemCopy = nullptr;
    QAction* miViewSDFile = nullptr;
    QAction* ItemDelete = nullptr;
    QAction* ItemToRoot = nullptr;
    QAction* ItemDeleteAll = nullptr;

    // ---- what the machines show ----
    void SdMemo(const std::string& line) override;
    void SdCatalogue(const std::vector<SD_CTLG_ELEM>& rows) override;
    void SdCatalogueMore(const std::vector<SD_CTLG_ELEM>& rows) override;
    void SdFreeSpace(uint32_t mb) override;
    void SdTotalSpace(uint32_t mb) override;
    void SdPauseStopEnabled(bool on) override;
    void SdSessionEnded() override;
    void SdCatalogueAbandoned(const std::string& name) override;
    void CopyMemo(const std::string& line) override { SdMemo(line); }
    void DisableContinue() override;
    void ShowViewer(const std::filesystem::path& file, const std::string& cardPath) override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Escape: the window closes as by its close button (refused while a copy runs).
    void reject() override;

private:
    void FormCreate();
    void FormShow();
    void Memo(const QString& line);
    void AskQuestion();
    void UpdateControls();
    void OpenByName(const std::string& name, sd::Kind kind);
    void SetRow(int row, const SD_CTLG_ELEM& e);
    // The window made wide enough for the grid's columns.
    void FitGridColumns();
    std::vector<SD_CTLG_ELEM> SelectedEntries() const;
    int TopSelectedRow() const;

    std::unique_ptr<Ui::TFormSDRead> ui_;
    SdMachine machine_;
    SdCopyMachine copier_;
    std::vector<SD_CTLG_ELEM> rows_;
    QIcon fileIcon_, catalogueIcon_;
    bool asking_ = false;
    bool diskInfoAsked_ = false;
    bool closing_ = false;
    int speedTicks_ = 0;
    uint32_t speedBase_ = 0;
    int readsSeen_ = 0;
    std::unique_ptr<QTemporaryDir> viewDir_;
};

// The one window, created at start-up.
extern TFormSDRead* FormSDRead;
