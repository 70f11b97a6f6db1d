// The main window: node tabs, object tree, pages, status bar and the main timer that drives the
// connection, the network core and the display.
//
// The class is implemented by area, one file each, so that a new area adds a file rather than
// growing another's:
//   Unit1.cpp         construction, start-up (CoreStartUp, FormCreate, FormShow), close and end
//   Unit1Connect.cpp  the main timer tick, connection supervision, control states, Connect buttons
//   Unit1Display.cpp  the per-tick refresh of the status bar and the tab marks
//   Unit1Tabs.cpp     node tabs, the object tree and its buttons
//   Unit1Access.cpp   the access level: its window, the start-up restoring, the temporary countdown
//   Unit1Nv.cpp       the non-volatile-memory command buttons and their progress
//   CrashHandler.cpp  the handler of exceptions that escape event handlers
//   Unit1Menu.cpp     the main menu's commands and tool buttons, the programmer choice, About
//   Unit1Page.cpp     the tree's choice, the element grids, the main pages, the per-tick grid refresh
//   Unit1Edit.cpp     editing values in place in the element grids
//   Unit1Switch.cpp   the change of the current node, keeping and restoring what each node showed
//   Unit1ParamSets.cpp the parameter-set windows' menu commands
//   Unit1Errors.cpp   the error journal's blinking indicator
//   Unit1QuickParams.cpp the quick save and quick load of parameter sets
//   Unit1Monitor.cpp  the element grids' popup menus, the monitor list, its files, the CSV recording
//   Unit1Info.cpp     the element information window and the variable viewer opened from the grids
//   Unit1Copy.cpp     the grids' copy commands
//   Unit1Scope.cpp    the oscilloscope page's controls, the grids' channel commands, the wheel
//   Unit1Groups.cpp   what the group operations ask of the window and of the windows they drive
//   Unit1Profiles.cpp the device profiles that fit the current device, the choice and activation
//   Unit1Panels.cpp   the control panels of the active profile: the host's wiring
//   Unit1Firmware.cpp what the firmware windows ask of the main window (FirmwareWindow)
//   Unit1Service.cpp  the device services' part of the window: the TCP relay's status panel
// An area joins the window through its Init...Area() method, called by the constructor in the
// order of the list there; it wires its controls (and shows those the form keeps hidden until
// their behaviour exists), its menu items (hidden in the form until wired; a menu without a
// visible item is hidden) and its timers. Steps of the main tick are called from TimerMainTimer
// in the fixed order that method lists.
#pragma once

#include "canopen/AnswerWatch.h"
#include "canopen/CoreWindow.h"
#include "service/ServiceWindow.h"
#include "canopen/RequestLayer.h"
#include "canopen/windows/OdTreeView.h"
#include "firmware/FirmwareWindow.h"
#include "panels/PanelsWindow.h"
#include "paramsets/OdDownloader.h"
#include "shell/ConnectCalc.h"
#include "shell/MonitorList.h"
#include "firmware/ProgrammerChoice.h"
#include "scope/OscSettings.h"
#include "scope/ScopeWindow.h"

#include <QMainWindow>
#include <array>
#include <atomic>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

namespace Ui {
class TForm1;
}
class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QSystemTrayIcon;
class QTableWidget;
class QTimer;
class QTreeWidgetItem;
class QWheelEvent;
class TScopePage;
class TControlPanelsHost;
class TControlPanelVariable;
struct TControlPanel;

class TForm1 : public QMainWindow, public CoreWindow, public ScopeWindow, public FirmwareWindow, public ServiceWindow,
               public PanelsWindow {
    Q_OBJECT
public:
    // Builds the window and runs its creation handler (language, dictionary, translation).
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    Ui::TForm1* ui() const { return ui_.get(); }

    // ---- start-up and shutdown (Unit1.cpp) ----
    // The close question; true when the program may close (the layout and settings are saved).
    bool FormCloseQuery();
    // The orderly end: timers, driver, log, process.
    void FormClose();
    void OnMinimize();
    void RxTrayIcon1DblClick();
    // The desktop session ends, or the system asks the program to end (SIGTERM): the window closes
    // without the close question, saving what its close button saves.
    void WMEndSession();
    // Start-up: whether the program's folder takes files. When it does not, the journal says so
    // once, and the saves at close fail in the log and journal only, never in a box.
    void CheckProgramFolder();
    void N13Click();  // "Выход"
    void N8Click();   // "Параметры модуля связи"
    void N11Click();  // "Настройки"

    // ---- main timer and connection (Unit1Connect.cpp) ----
    void TimerMainTimer();
    void MUF_ConnectCalc();
    void UpdateControlStates();
    void ButtonConnectClick();
    void ButtonReconnectClick();
    void alarmTimerTimer();
    // The connection parameters changed: drop the connection and open it again.
    void ForceReconnect();
    // The interval of the next tick: 25 ms with "Турбо", else the settings' (at least 25 ms).
    int NextTickInterval() const;

    // ---- display (Unit1Display.cpp) ----
    void MUF_Display_Update();

    // ---- node tabs and tree (Unit1Tabs.cpp) ----
    void UpdateOdCounters();
    void TBTreeGroupClick();
    void TBTreeGroupIndClick();
    void TBTreeIndClick();
    void RadioButtonFullTextClick();
    void RadioButtonEngTextClick();
    void RadioButtonShortTextClick();

    // ---- access levels (Unit1Access.cpp) ----
    // "Уровень доступа": the level window, modally.
    void ItemAccessLevelClick();
    // The level is too low for what was asked: the text, and whether to change the level.
    void AskForAccessLevelChange(const QString& text);
    // The commands that need "Наладчик или Мастер": true when the level allows them; otherwise
    // false after AskForAccessLevelChange with the (Russian) text.
    bool RequireServiceLevel(const char* russianText);
    // The countdown of a temporary level (every second while it runs).
    void TempAccessLevelTimerTimer();
    // The level window closed: the tree and the monitor show what the level now allows.
    void AccessLevelWindowClosed();

    // ---- non-volatile-memory commands (Unit1Nv.cpp) ----
    // "Сохранить", "Загрузить", "По умолчанию" of "Объекты словаря", told apart by the button's name.
    void ButtonSysCmdClick(const QObject* sender);
    // Follows a running command (250 ms).
    void Timer2Timer();
    // A command failed: the device's text (Russian, as the driver words it) in the journal and a box.
    void ShowExpositorError(const std::string& errorText);

    // ---- main menu commands (Unit1Menu.cpp) ----
    // Shows the commands whose windows exist (MenuWindows); run once the program's windows are
    // created.
    void ShowMenuCommands();
    void N7Click();                      // "Банки аварий и событий"
    void sbFaultsLogClick();             // "Журнал аварий"
    void N23Click();                     // "Тестирование"
    void ProgrammerClick();              // "Программатор v1"
    void menuProgV2Click();              // "Программатор v2"
    void menuGenCClick();                // "Сгенерировать C-файл"
    void menuActivateBootloaderClick();  // "Активировать CAN-загрузчик"
    // "Прошить устройство": starts the programmer choice; the chosen programmer opens when it ends.
    void sbProgramClick();
    // One step of a running programmer choice.
    void ProgrammerChoiceTimerTimer();
    void UpdateTextsClick();             // "Обновить файл текстов"
    void N26Click();                     // "Групповые операции"
    void N6Click();                      // "Профили устройств"
    void TCP1Click();                    // "TCP сервер"
    void PanelTCPStatusDblClick();
    void ItemSDReadClick();              // "Работа с SD-картой"
    void miTarnixViewerClick();
    void miDravikClick();
    void N21Click();                     // "Вызов справки"
    void N19Click();                     // "О программе"
    // "Обновить информацию об устройстве": the current node is identified again.
    void SpeedButtonUpdateInfoClick();

    // ---- crash handler (CrashHandler.cpp) ----
    // An exception escaped an event handler: fatal. Stops the timers, closes the driver and the
    // log, offers the debug logs as an archive and closes the window without its question.
    void AppExceptionHandler(QObject* sender, const std::string& message);

    // ---- parameter sets (Unit1ParamSets.cpp) ----
    void N9Click();               // "Сохранить в файл": the save window, modally
    void N18Click();              // "Загрузить из файла": the load window
    void miCompareParamsClick();  // "Сравнение параметров": the comparison, modally
    // The main tick: the tree-mode buttons of the save and load windows.
    void UpdateParamSetTreeButtons();

    // ---- error journal indicator (Unit1Errors.cpp) ----
    void lbErrorsClick();        // the journal, modally
    void NewErrorsTimerTimer();  // one blink of lbErrors
    // A report asks the indicator to blink (true) or to be quiet (false).
    void SetErrorsBlinking(bool blink);
    // The errors were seen, or a box tells of them: the journal and the indicator stop blinking.
    void StopErrorsBlinking();
    // ---- quick parameter sets (Unit1QuickParams.cpp) ----
    // Reads every value of the current node and saves them as a parameter-set file in which the
    // writable user parameters are marked.
    void sbSaveParamsToFileClick();
    // The quick save's download ended: the file is written, or the journal says why not.
    void SaveQuickParamsFile(TodDownloader& downloader);
    void QuickSaveProgress(int percent);
    // Opens a parameter-set file in the quick load window.
    void sbLoadParamsFromFileClick();
    bool QuickSaveRunning() const { return QuickSaveDownloader != nullptr; }
    // Escape in the window: a running quick save ends at its next step as failed and writes no file.
    void StopQuickSave()
    {
        if (QuickSaveDownloader) QuickSaveDownloader->Stop();
    }
    // Tests step the quick save's download themselves (TodDownloader::TimerCalc).
    void StepQuickSaveManually(bool manual) { quickSaveManual_ = manual; }

    // ---- device profiles (Unit1Profiles.cpp) ----
    // Lists the profiles that fit the current device and selects the node's remembered one.
    void FillDeviceProfileList();
    // The user chose a profile: remembered for the node and applied (only with a ready dictionary).
    void ComboBoxDeviceProfilesChange(int index);
    // The profiles window saved, renamed or deleted a profile: the list refilled and the chosen
    // profile applied again; with keepPage the shown page stays (the last one when it is gone).
    void ProfilesChanged(bool keepPage);
    // Makes the chosen profile the active one (none when nothing is chosen) and builds its control
    // panels: the main one beside the pages, each further one on a page of its own.
    void ApplyDeviceProfile();
    // Before an edit of the named profile whose save failed would go by the user's choice
    // (another profile chosen, the program closed): its save is tried once more, and while it
    // still fails the user is asked whether to drop it. True when nothing is lost or the user let
    // it go; with `ask` false (nobody to answer) the edit goes with a line in the log.
    bool KeptProfileEditMayGo(const std::string& name, bool ask = true);

    // ---- control panels (Unit1Panels.cpp) ----
    void DeletePanelComponents();
    // The tick's refresh of every shown panel (the current node's dictionary ready).
    void RefreshShownPanels();
    // The grid's editor moved into a value field of a panel, for its element.
    void ShowPanelValueEditor(TControlPanelVariable& field, int32_t absIndex);
    bool ControlPanelScrollBoxMouseWheel(QWheelEvent* event);
    std::vector<int32_t> PanelElements() const override;
    std::vector<PanelValueText> PanelSnapshot() const override;
    std::unique_ptr<TControlPanelsHost> PanelsHost;
    // Editing the active profile's panels: the designer on a shown panel (its popup item), on the
    // main panel (sbEditProfilePanel), and one element of the parameter grid added to the main
    // panel (tag: the component kind). Each saves the profile and applies it again.
    void OnEditPanelClick(TControlPanel& panel);
    void sbEditProfilePanelClick();
    void AddControlPanelElement(int32_t tag);
    // What the designer asks of the window.
    QSize PanelAreaSize() const override;
    QSize PagesSize() const override;
    QRect MainWindowFrame() const override;

    // What the network core asks of the window.
    void InsertDeviceTab(int position, const QString& title) override;
    void RemoveDeviceTab(int position) override;
    int DeviceTabCount() const override;
    int SelectedDeviceTab() const override;
    void CurrentDeviceRemoved() override;
    void SetDeviceLabel(const QString& text) override;
    void SetAlarmTimerRunning(bool running) override;
    void ClearNodeViews() override;
    void SetLoadProgress(int percent, bool visible) override;
    int LoadProgress() const override;
    void SetMainTimerEnabled(bool enabled) override;
    void CheckTextsUpdateAtStartUp() override;
    int ElementNameMode() const override;
    bool ParamPageShown() const override;
    void ShowNodeTree(int node, int treeMode) override;
    void ClearActiveProfileName() override;
    std::optional<uint32_t> ActiveProfileVendorKey() const override;
    void SaveActiveProfileVendorKey(uint32_t key) override;
    std::optional<ProfileScopeObjects> ActiveProfileScopeObjects() const override;
    bool StopMonitorRecording() override;

    // The width of the main window's pages (the error journal takes it when first shown).
    int PagesWidth() const;

    // ---- group operations (Unit1Groups.cpp) ----
    // The window is activated: the group operations and the parameter save window, when shown, come
    // to the front with it.
    void FormActivate();
    void SelectDeviceTab(int tab) override;
    void ConnectCurrentDevice() override;
    void ReloadCurrentDictionary() override;
    void IdentifyCurrentDeviceAgain() override;
    void MinimizeProgram() override;
    bool StartNvSave(int node) override;
    int NvSaveResult() const override;
    void ShowParamSave(const std::string& deviceName, int node) override;
    void ReadParamsUnattended() override;
    void SaveParamsUnattended(const std::string& folder) override;
    GroupSaveState ParamSaveState() const override;
    void CloseParamSave() override;
    void ShowParamLoad(int node) override;
    void LoadAndCompareUnattended(const std::string& file) override;
    void UploadUnattended() override;
    GroupLoadState ParamLoadState() const override;
    void CloseParamLoad() override;
    bool ProgrammerAvailable() const override;
    void OpenProgrammer() override;
    void StartProgrammerUnattended(const GroupProgramming& programming) override;
    GroupProgrammerState ProgrammerState() const override;
    void CloseProgrammer() override;
    bool ScopeChannelSetsAvailable() const override;
    bool LoadScopeChannelSet(int set, std::string& error) override;
    bool SelectScopeBufferMode() override;
    GroupScopeBuffer ScopeBufferState() const override;
    void PressScopeUpdate() override;
    void ReleaseScopeForcedStart() override;
    bool FaultBanksAvailable() const override;
    void ShowFaultBanks(const std::string& deviceName, int node) override;
    void ReadFaultBank() override;
    void SaveFaultBank(const std::string& folder) override;
    void ClearFaultBank() override;
    GroupBankState FaultBankState() const override;
    void CloseFaultBanks() override;

    // What the firmware windows ask of the window (Unit1Firmware.cpp).
    std::string ProductName() const override;
    void SetProgrammerBusy(int programmer, bool busy) override;
    bool ProgrammerRunning(int programmer) const override;
    bool StartParamsNvSave(int node) override;
    int ParamsNvSaveResult() const override;

    // ---- object tree and element grids (Unit1Page.cpp) ----
    // Lists the chosen group or object on the parameter page and shows the page.
    void SelectTreeNode(QTreeWidgetItem* item);
    void TreeView1MouseDown(QTreeWidgetItem* item);
    void TreeView1KeyUp(int key);
    // Shows the current node's list of the table (PageRequestList, MonitorRequestList) in the grid.
    void FillElementGrid(std::array<MUF_REQUEST_LIST, 128>& table, QTableWidget* grid);
    void FillElementGridRow(QTableWidget* grid, int node, int slot, int position, int listPosition);
    void PageControlMainTabsChange();
    // Hides the in-place editors and empties them.
    void HideInplaceEditors();

    // ---- editing in the grids (Unit1Edit.cpp) ----
    // A cell of an element grid was chosen (row counts the header row: the first element is row 1).
    void StringGridSelectCell(QTableWidget* grid, int column, int row);
    void ShowValueEditor(QTableWidget* grid, int column, const QString& text, int32_t absIndex, int row);
    // 0 when the combo box is shown, -1 when the element has no usable enumeration.
    int ShowEnumEditor(QTableWidget* grid, int column, int row, int32_t absIndex, int textNumber);
    // Fills ComboBoxMainReplacer with the enumeration of a text number, selecting the last item
    // that reads `current`; -1 when the text base has no such enumeration (reported unless quiet).
    int FillEnumEditor(int textNumber, const QString& current, bool quiet);
    // The value editor's key filter; true when the key was taken (dropped or handled).
    bool EditMainReplacerKeyPress(QKeyEvent* key);
    void ComboBoxMainReplacerChange();
    void EditMainReplacerExit();
    void ComboBoxMainReplacerExit();

    // ---- the current node (Unit1Switch.cpp) ----
    void TabControl1Change();

    // ---- grid popups, monitor list and CSV recording (Unit1Monitor.cpp) ----
    // Opens the grid's popup menu (PopupMenuMonitor for the parameter grid, PopupMenu4 for the
    // monitor grid) at a point of the grid's viewport, which the menu's commands take as theirs.
    void OpenGridPopup(QTableWidget* grid, const QPoint& point);
    // The absolute index of the element under the popup point of the grid's menu; -1 when there is
    // none (no current node, a point outside the listed rows).
    int32_t ElementUnderPopup(QTableWidget* grid);
    // The current node's element of an absolute index; nullptr when it holds none.
    const TOdElement* CurrentElement(int32_t absIndex) const;
    void PopupMenuMonitorPopup();
    void PopupAddMonitorClick();  // "Добавить в монитор"
    void N14Click();              // "Удалить из монитора"
    void NClearMonitiorClick();   // "Очистить список"
    void N24Click();              // "Отсортировать по индексам"
    void N16Click();              // "Сохранить список"
    void N17Click();              // "Загрузить список"
    void sbLoadMonVarsClick();    // quick load of the last list file
    // Replaces the current node's monitor list by the file's elements that its dictionary holds.
    // False when the file does not exist (nothing changes); a file that cannot be read is
    // reported and the list kept.
    bool LoadMonitorList(const QString& file);
    void SpeedButtonFileLogsClick();
    void ButtonLogStartClick();
    void ButtonLogStopClick();
    // The main tick while connected: a CSV line when one is due.
    void WriteLogLine();

    // ---- element information and viewer (Unit1Info.cpp) ----
    void PopupInfoClick();          // "Инфо" of the parameter grid
    void miInfo2Click();            // "Инфо" of the monitor grid
    void N12Click();                // "В других форматах" of the parameter grid
    void miInOtherFormats2Click();  // "В других форматах" of the monitor grid

    // ---- oscilloscope page (Unit1Scope.cpp) ----
    void miAddToScopeClick(int slot);  // "Канал k" of "Добавить в канал осциллографа"
    void miAddToScopeAutoClick();      // "Добавить в осциллограф (CTRL + ЛКМ)"
    void SpeedButtonOsSaveClick();     // the save window of oscillograms, modally
    void PopupSetAsTriggerClick();     // "Установить в качестве триггера даталоггера"
    // The trigger's controls only for a node whose dictionary has the profile's trigger object.
    void ShowTriggerControls();
    bool IsProgrammerBusy() const override { return ProgrammerBusy.load(); }
    std::string DeviceName() const override;
    void ShowScopeChannelItems(int count) override;
    // The channel items' captions, with the names of the channels in use.
    void UpdateScopeChannelCaptions();
    void RemoveScopeChannel(int node, int32_t absIndex) override;
    int TextMode() const override;
    void MonitorListChanged() override;
    void HoldTurbo() override;
    void GiveTurboBack() override;
    // The first channel below `count` whose key is held, -1 when none.
    int HeldChannelKey(int count) const;
    // The wheel anywhere over the window; true when it was taken.
    bool FormMouseWheel(QWheelEvent* event);
    void ScrollParamGrid(float step, const QPoint& globalPoint);
    TScopePage* ScopePage = nullptr;

    // ---- device services (Unit1Service.cpp) ----
    void ShowTcpStatus(bool listening, bool transmit, bool receive, const std::string& hint) override;
    // The colour of an indicator that is not lit.
    QColor ShadowColour() const;

    // ---- copy commands (Unit1Copy.cpp) ----
    void MenuItemCopyGroupAndNameClick();  // parameter grid: name with group
    void miCopyGroupNameValueClick();      // parameter grid: name with group and value
    void miCopyGroupNameClick();           // monitor grid: name with group
    void miCopyGroupNameValue2Click();     // monitor grid: name with group and value
    void N20Click();                       // parameter grid: "Копировать всё"
    void N27Click();                       // monitor grid: "Копировать всё"
    // Puts the whole grid on the clipboard under the title.
    void FormatNodeInfoText(QTableWidget* grid, const QString& title);

    QTimer* TimerMain = nullptr;   // the main loop; started when the window is first shown
    QTimer* alarmTimer = nullptr;  // blinks the device label while no device is shown
    QTimer* TempAccessLevelTimer = nullptr;  // counts a temporary access level down
    QTimer* Timer2 = nullptr;                // follows a non-volatile-memory command
    QTimer* ProgrammerChoiceTimer = nullptr;  // steps the programmer choice
    QTimer* NewErrorsTimer = nullptr;         // blinks lbErrors while errors wait unseen
    TProgrammerChoice ProgrammerChoice;
    TCANConnect CANConnect;
    int32_t SavedTurboState = -1;  // "Турбо" while the device-buffer oscilloscope is shown
    std::atomic<bool> ProgrammerBusy{false};  // either programmer runs (SetProgrammerBusy)
    std::array<bool, 3> programmerRunning{};  // per programmer (1 and 2)
    OdTreeMap MainTreeMap;         // records of TreeView1's items
    std::array<QLabel*, 3> StatusPanels{};  // StatusBar1: driver status, heartbeat, statistics
    QSystemTrayIcon* RxTrayIcon1 = nullptr;
    std::string LastStatusText;
    bool ShowHints = true;         // tooltips of the window's controls
    QLineEdit* EditMainReplacer = nullptr;      // in-place editors of the element grids; their
    QComboBox* ComboBoxMainReplacer = nullptr;  // property "Tag" is the element's absolute index
    float ParamGridScrollPos = 0.0f;
    float ScopeVarsScrollPos = 0.0f;
    // What each node showed when it was left, by node number.
    std::map<int, int32_t> NodePages;
    std::map<int, std::vector<int32_t>> NodeMonitorLists;
    std::map<int, TOscSettings> NodeOscSettings;
    std::map<int, std::array<int, 2>> NodeGridScroll;  // top rows of the parameter and monitor grids
    // The quick save: its copy of the node's dictionary and its download, running exactly while
    // set (declared in this order: the download reads the copy until it is gone).
    TNodeRecord QuickSaveCopy;
    std::unique_ptr<TodDownloader> QuickSaveDownloader;
    std::string QuickParamsFileName;  // the file of the last quick save or quick load
    QMenu* PopupMenuMonitor = nullptr;  // popup of StringGridParam
    QMenu* PopupMenu4 = nullptr;        // popup of StringGridMonitor
    bool CsvRecording = false;
    TCsvFile CsvFile;
    int32_t CsvTickCount = 0;           // main-timer ticks since the last CSV line
    int ProfileListNode = -1;           // the node whose profiles the profile list shows

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();

    void InitShutdownArea();
    void InitConnectArea();
    void InitDisplayArea();
    void InitTabsArea();
    void InitAccessArea();
    void InitNvArea();
    void InitMenuArea();
    void InitParamSetsArea();
    void InitErrorsArea();
    void InitQuickParamsArea();
    // The programmer choice ended: the chosen programmer, or the user's choice when none was made.
    void ProgrammerChosen();
    // The access level of the last run, as the window is first shown.
    void RestoreAccessLevel();
    // The tree again (the level decides which elements it lists), when the core is idle.
    void RefreshAccessViews();
    void InitPageArea();
    void InitEditArea();
    void InitMonitorArea();
    void InitInfoArea();
    void InitCopyArea();
    void InitScopeArea();
    void TrackHeldKey(QEvent* event);
    // F5 anywhere in the program refreshes the oscilloscope's buffer tab (press and release alike).
    void ScopeRefreshKey(QEvent* event);
    void InitProfilesArea();
    void InitPanelsArea();
    void EditActivePanel(int number);
    // After an edit of the active profile that began on the file `file`: saved, scanned and
    // applied again with the shown page kept; nothing saved (and said so) when the profile is no
    // longer that file.
    void SaveEditedActiveProfile(const std::string& file);
    void InitServiceArea();
    // The popup point of the grid's menu, in the grid's viewport.
    QPoint& PopupPoint(QTableWidget* grid);
    // Stops a recording whose file refused a line, and says so.
    void CsvWriteFailed(const std::string& error);
    // Hides every menu (and submenu) without a visible item.
    void HideEmptyMenus();
    // An item of a menu built in code before the dictionary is loaded: it keeps its Russian text and
    // shows it in the interface language from TranslateCodeMenus on (with the window's own texts).
    static void SetCodeMenuText(QAction* item, const char* russian);
    void TranslateCodeMenus();
    void SetNameMode(int textMode, int nameMode);
    void SetTreeMode(int mode);
    void BlinkDictionaryMismatch();
    void BlinkIdentityChange();
    void WireElementGrid(QTableWidget* grid);
    // The grid of the page shown, and the requisites panel beside the parameter grid.
    void RefreshElementGrids();
    // Widens the parameter grid's name column to its longest name, as far as the grid has room.
    void FitNameColumn(QTableWidget* grid, int& fittedRows);
    void EditMainReplacerEnter();
    // The element a shown editor stands for, in the current node; nullptr when there is none.
    TOdElement* EditedElement(const QWidget* editor, int32_t& slot, int32_t& position) const;
    void KeepNodeState(int node);
    void RestoreNodeState(int node);

    std::unique_ptr<Ui::TForm1> ui_;
    bool shownOnce_ = false;
    int nameColumnFittedRows_ = -1;     // the parameter grid's rows when its name column was fitted
    int monitorNameFittedRows_ = -1;  // the same of the monitor grid
    bool inTick_ = false;          // a tick is running (a message box inside it runs the event loop)
    bool timerWasActive_ = false;  // TimerMain's state before a message stopped it
    bool trayShown_ = false;
    bool accessViewsStale_ = false;  // the level changed while the core was busy
    bool crashed_ = false;           // the crash handler runs or ran
    bool systemClose_ = false;       // the system ends the program: nobody is there to answer
    bool folderTakesFiles_ = true;   // the program's folder took a file at start-up
    // A group run's Go started the first programmer's machine (its result is that run's, not an
    // earlier one's).
    bool groupProgrammerStarted_ = false;
    bool choosingProgrammer_ = false;  // from "Прошить устройство" until its programmer opens
    bool hidingEditors_ = false;   // the editors lose the focus because they are being hidden
    bool cellChosen_ = false;      // a mouse press already chose its cell through the selection
    bool fillingGrid_ = false;     // the selection moves because a grid is being filled
    bool quickSaveManual_ = false;
    std::set<int> heldKeys_;        // keys held down now (channel keys while clicking)
    QPoint paramPopupPoint_;
    QPoint monitorPopupPoint_;
    fs::path csvPath_;             // the file of the running (or last) CSV recording
    // Per column of the running recording: whether the element's reads still count as answered
    // (a failed one leaves its field empty).
    std::vector<ElementAnswerWatch> csvAnswers_;
};

// The one main window, created first at start-up.
extern TForm1* Form1;

// The core start-up run by the start logo: the connection record, the node table and the driver
// binding, then the window's caption, grids and status bar. False when the driver cannot be bound.
bool CoreStartUp(TForm1& form);

// Ticks until the next write of the debug log.
extern int32_t LogFlushCountdown;
