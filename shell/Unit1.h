// The main window: node tabs, object tree, pages, status bar and the main timer that drives the
// connection, the network core and the display.
//
// The class is implemented by area, one file each, so that a new area adds a file rather than
// growing another's:
//   Unit1.cpp         construction, start-up (CoreStartUp, FormCreate, FormShow), close and end
//   Unit1Connect.cpp  the main timer tick, connection supervision, control states, Connect buttons
//   Unit1Display.cpp  the per-tick refresh of the status bar and the tab marks
//   Unit1Tabs.cpp     node tabs, the tab change, the object tree and its buttons
//   Unit1Access.cpp   the access level: its window, the start-up restoring, the temporary countdown
//   Unit1Nv.cpp       the non-volatile-memory command buttons and their progress
//   CrashHandler.cpp  the handler of exceptions that escape event handlers
//   Unit1Menu.cpp     the main menu's commands and tool buttons, the programmer choice, About
// An area joins the window through its Init...Area() method, called by the constructor in the
// order of the list there; it wires its controls (and shows those the form keeps hidden until
// their behaviour exists), its menu items (hidden in the form until wired; a menu without a
// visible item is hidden) and its timers. Steps of the main tick are called from TimerMainTimer
// in the fixed order that method lists.
#pragma once

#include "canopen/CoreWindow.h"
#include "canopen/OdTree.h"
#include "shell/ConnectCalc.h"
#include "shell/ProgrammerChoice.h"

#include <QMainWindow>
#include <array>
#include <atomic>
#include <memory>
#include <string>

namespace Ui {
class TForm1;
}
class QLabel;
class QSystemTrayIcon;
class QTimer;

class TForm1 : public QMainWindow, public CoreWindow {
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
    // The desktop session ends: the window closes as by its close button.
    void WMEndSession();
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
    void TabControl1Change();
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
    void SetMainTimerEnabled(bool enabled) override;
    int ElementNameMode() const override;
    bool ParamPageShown() const override;
    void ShowNodeTree(int node, int treeMode) override;

    QTimer* TimerMain = nullptr;   // the main loop; started when the window is first shown
    QTimer* alarmTimer = nullptr;  // blinks the device label while no device is shown
    QTimer* TempAccessLevelTimer = nullptr;  // counts a temporary access level down
    QTimer* Timer2 = nullptr;                // follows a non-volatile-memory command
    QTimer* ProgrammerChoiceTimer = nullptr;  // steps the programmer choice
    TProgrammerChoice ProgrammerChoice;
    TCANConnect CANConnect;
    int32_t SavedTurboState = -1;  // "Турбо" while the device-buffer oscilloscope is shown
    std::atomic<bool> ProgrammerBusy{false};
    OdTreeMap MainTreeMap;         // records of TreeView1's items
    std::array<QLabel*, 3> StatusPanels{};  // StatusBar1: driver status, heartbeat, statistics
    QSystemTrayIcon* RxTrayIcon1 = nullptr;
    std::string LastStatusText;
    bool ShowHints = true;         // tooltips of the window's controls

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
    // The programmer choice ended: the chosen programmer, or the user's choice when none was made.
    void ProgrammerChosen();
    // The access level of the last run, as the window is first shown.
    void RestoreAccessLevel();
    // The tree again (the level decides which elements it lists), when the core is idle.
    void RefreshAccessViews();
    // Hides every menu (and submenu) without a visible item.
    void HideEmptyMenus();
    void SetNameMode(int textMode, int nameMode);
    void SetTreeMode(int mode);
    void BlinkDictionaryMismatch();
    void BlinkIdentityChange();

    std::unique_ptr<Ui::TForm1> ui_;
    bool shownOnce_ = false;
    bool inTick_ = false;          // a tick is running (a message box inside it runs the event loop)
    bool timerWasActive_ = false;  // TimerMain's state before a message stopped it
    bool trayShown_ = false;
    bool accessViewsStale_ = false;  // the level changed while the core was busy
    bool crashed_ = false;           // the crash handler runs or ran
    bool choosingProgrammer_ = false;  // from "Прошить устройство" until its programmer opens
};

// The one main window, created first at start-up.
extern TForm1* Form1;

// The core start-up run by the start logo: the connection record, the node table and the driver
// binding, then the window's caption, grids and status bar. False when the driver cannot be bound.
bool CoreStartUp(TForm1& form);

// Ticks until the next write of the debug log.
extern int32_t LogFlushCountdown;
