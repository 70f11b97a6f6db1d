// The main window's construction, start-up and end.
#include "shell/windows/Unit1.h"

#include "canopen/windows/ConnectParametrsUnit.h"
#include "canopen/DeviceList.h"
#include "canopen/DriverBinding.h"
#include "canopen/NetworkCore.h"
#include "canopen/ErrorReporter.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "common/windows/FormTexts.h"
#include "common/Logger.h"
#include "common/OperationLink.h"
#include "common/windows/UnitSettings.h"
#include "common/xmlParser.h"
#include "common/windows/FormStorage.h"
#include "common/windows/WidgetHelpers.h"
#include "shell/windows/Movara.h"
#include "canopen/AccessLevels.h"
#include "scope/windows/ScopePage.h"
#include "panels/ProfileStore.h"
#include "panels/windows/ControlPanelsHost.h"
#include "service/windows/UnitTestMode.h"
#include "service/windows/UnitSDRead.h"
#include "ui_Unit1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QSessionManager>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWheelEvent>

TForm1* Form1 = nullptr;

namespace {

constexpr int kMainTimerDefaultMs = 250;
constexpr int kAlarmTimerMs = 500;

// The grids' columns: access letter, caption, value, units.
constexpr int kGridColumnWidths[4] = {11, 200, 100, 100};

// A given column width, widened where this font needs more for the column's header text.
int WholeHeaderWidth(const QTableWidget* grid, int column, int width)
{
    return std::max(width, grid->horizontalHeader()->sectionSizeHint(column));
}

void SetGridHeader(QTableWidget* grid)
{
    const QString titles[4] = {QString(), TranslateText("название"), TranslateText("значение"),
                               TranslateText("размерность")};
    grid->setColumnCount(4);
    grid->setHorizontalHeaderLabels(QStringList(std::begin(titles), std::end(titles)));
    for (int c = 0; c < 4; ++c) grid->setColumnWidth(c, WholeHeaderWidth(grid, c, kGridColumnWidths[c]));
    // A value or name cut by its column shows whole as the cell's tooltip.
    ShowCutCellsInToolTips(grid);
}

bool AnyVisibleAction(const QMenu* menu)
{
    for (QAction* action : menu->actions())
        if (!action->isSeparator() && action->isVisible()) return true;
    return false;
}

void HideEmptyMenusOf(QMenu* menu)
{
    for (QAction* action : menu->actions())
        if (QMenu* sub = action->menu()) HideEmptyMenusOf(sub);
    menu->menuAction()->setVisible(AnyVisibleAction(menu));
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QMainWindow(parent), ui_(std::make_unique<Ui::TForm1>())
{
    ui_->setupUi(this);
    // The window starts without tabs: no device is listed, none is current, none has been seen.
    ResetCoreState();

    TimerMain = new QTimer(this);
    TimerMain->setObjectName("TimerMain");
    TimerMain->setInterval(kMainTimerDefaultMs);
    alarmTimer = new QTimer(this);
    alarmTimer->setObjectName("alarmTimer");
    alarmTimer->setInterval(kAlarmTimerMs);

    // Areas of the window, in this order.
    InitShutdownArea();
    InitConnectArea();
    InitDisplayArea();
    InitTabsArea();
    InitAccessArea();
    InitNvArea();
    InitMenuArea();
    InitPageArea();
    InitEditArea();
    InitParamSetsArea();
    InitErrorsArea();
    InitQuickParamsArea();
    InitMonitorArea();
    InitInfoArea();
    InitCopyArea();
    InitScopeArea();
    InitProfilesArea();
    InitPanelsArea();
    InitServiceArea();
    HideEmptyMenus();

    SetCoreWindow(this);
    alarmTimer->start();
    FormCreate();
}

TForm1::~TForm1()
{
    TimerMain->stop();
    QuickSaveDownloader.reset();  // its timer stops while the window's controls still exist
    // An editor may hold the focus: it goes while the window can still ignore its exit.
    hidingEditors_ = true;
    if (PanelsHost) PanelsHost->ReleasePanels();
    delete EditMainReplacer;
    delete ComboBoxMainReplacer;
    SettingsHooks.setHints = nullptr;
    SettingsHooks.setInvertOsc = nullptr;
    if (&ScopeWin() == this) SetScopeWindow(nullptr);
    if (ScopePage) ScopePage->ScopeDestroy();
    TurboCheckedHook = nullptr;
    SetTurboCheckedHook = nullptr;
    SettingsHooks.useMonospacedGridFont = nullptr;
    if (&CoreWin() == this) SetCoreWindow(nullptr);
    if (Form1 == this) Form1 = nullptr;
}

namespace {

constexpr char kCodeMenuText[] = "codeMenuText";

}  // namespace

void TForm1::SetCodeMenuText(QAction* item, const char* russian)
{
    item->setProperty(kCodeMenuText, QString::fromUtf8(russian));
    item->setText(TranslateText(russian));
}

void TForm1::TranslateCodeMenus()
{
    for (QAction* item : findChildren<QAction*>())
        if (const QVariant russian = item->property(kCodeMenuText); russian.isValid())
            item->setText(TranslateText(russian.toString()));
}

void TForm1::HideEmptyMenus()
{
    for (QAction* action : ui_->MainMenu1->actions())
        if (QMenu* menu = action->menu()) HideEmptyMenusOf(menu);
}

void TForm1::InitShutdownArea()
{
    connect(ui_->N13, &QAction::triggered, this, &TForm1::N13Click);
    connect(ui_->N8, &QAction::triggered, this, &TForm1::N8Click);
    connect(ui_->N11, &QAction::triggered, this, &TForm1::N11Click);

    InitProgramResources();
    QIcon icon(":/MAINICON");
    setWindowIcon(icon);
    RxTrayIcon1 = new QSystemTrayIcon(icon, this);
    RxTrayIcon1->setObjectName("RxTrayIcon1");
    auto* trayMenu = new QMenu(this);
    trayMenu->setObjectName("PopupMenuTray");
    QAction* show = trayMenu->addAction(QString());
    SetCodeMenuText(show, TRANSLATABLE("Показать"));
    show->setObjectName("Show_Hide");
    connect(show, &QAction::triggered, this, &TForm1::RxTrayIcon1DblClick);
    trayMenu->addSeparator();
    QAction* exit = trayMenu->addAction(QString());
    SetCodeMenuText(exit, TRANSLATABLE("Выход"));
    exit->setObjectName("TrayExit");
    connect(exit, &QAction::triggered, this, &TForm1::N13Click);
    RxTrayIcon1->setContextMenu(trayMenu);
    connect(RxTrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) RxTrayIcon1DblClick();
    });

    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { WMEndSession(); });
    QCoreApplication::instance()->installEventFilter(this);
}

void TForm1::FormCreate()
{
    XMLNode::setParserOptions(2, 0, 1, 1);
    ProgramSettings.ProgLanguage = static_cast<int8_t>(ReadProgLanguage());
    LoadDictionary(PathText(AppPath("lang_dict.xml")), ProgramSettings.ProgLanguage);
    // Before the form's texts: the dictionary would otherwise collect these items' Russian texts
    // under their component names.
    TranslateCodeMenus();
    TranslateForm(this);
    ReadAccessBlock();
    ScopePage->ScaleDb.Load(AppPath("oscScales.db"));
    if (ProgramSettings.ProgLanguage == 0) {
        ui_->RadioButtonFullText->setChecked(true);
        MainTextMode = 0;
    } else {
        ui_->RadioButtonEngText->setChecked(true);
        MainTextMode = 1;
    }
    SavedTurboState = -1;
}

bool CoreStartUp(TForm1& form)
{
    form.CANConnect = TCANConnect();
    if (!MUF_CO_Init()) return false;
    form.CANConnect.StartUpDone = true;
    form.ScopePage->ScopeCreate();
    SetFormStorageFile(AppPath("FormStorage.ini"));
    form.setWindowTitle(QString::fromStdString(MakeProgramTitle()));
    Ui::TForm1* ui = form.ui();
    ui->RequisitesLabel->setText(TranslateText(QString::fromStdString(BrandAttributes.Requisites)));
    ui->PanelControl->resize(1, ui->PanelControl->height());
    SetGridHeader(ui->StringGridMonitor);
    SetGridHeader(ui->StringGridParam);
    form.StatusPanels[2]->setText(TranslateText("инфо "));
    ui->PageControlMainTabs->setCurrentIndex(1);
    ui->TreeView1->clear();
    form.MainTreeMap.Clear();
    RestoreFormPlacement(&form, "MainForm");
    return true;
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    FormShow();
}

void TForm1::FormShow()
{
    LogLine(4, "TForm1::FormShow");
    RestoreAccessLevel();
    TimerMain->start();
    QHeaderView* header = ui_->StringGridParam->horizontalHeader();
    QTableWidget* grid = ui_->StringGridParam;
    header->resizeSection(1, WholeHeaderWidth(grid, 1, ProgramSettings.NameColumnWidth));
    header->resizeSection(2, WholeHeaderWidth(grid, 2, ProgramSettings.ValueColumnWidth));
    header->resizeSection(3, WholeHeaderWidth(grid, 3, ProgramSettings.UnitColumnWidth));
    ScopePage->ApplyLayoutSettings();
}

void TForm1::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized()) OnMinimize();
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TForm1::OnMinimize()
{
    // The tray icon brings it back.
    if (ProgramSettings.HideInTray && RxTrayIcon1 && RxTrayIcon1->isVisible()) QTimer::singleShot(0, this, &QWidget::hide);
}

void TForm1::RxTrayIcon1DblClick()
{
    showNormal();
    raise();
    activateWindow();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    TrackHeldKey(event);
    ScopeRefreshKey(event);
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        QuickSaveRunning())
        if (auto* w = qobject_cast<QWidget*>(watched); w && w->window() == this) {
            StopQuickSave();
            return true;
        }
    if (event->type() == QEvent::Wheel && watched == ui_->ControlPanelScrollBox->viewport())
        return ControlPanelScrollBoxMouseWheel(static_cast<QWheelEvent*>(event));
    // A scroll area hands a turn of the wheel on to its scroll bar: the turn counts once.
    if (event->type() == QEvent::Wheel && !qobject_cast<QScrollBar*>(watched))
        if (auto* w = qobject_cast<QWidget*>(watched); w && w->window() == this && w->isWindow() == false &&
                                                      FormMouseWheel(static_cast<QWheelEvent*>(event)))
            return true;
    // The window's hint switch: tooltips of its own controls only.
    if (event->type() == QEvent::ToolTip && !ShowHints && !ToolTipShowsCutText(watched))
        if (auto* w = qobject_cast<QWidget*>(watched); w && w->window() == this) return true;
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::CheckProgramFolder()
{
    std::string error;
    folderTakesFiles_ = FolderTakesFiles(ExeDir(), &error);
    if (folderTakesFiles_) return;
    LogLine(2, "TForm1::CheckProgramFolder: " + error);
    ReportError(TranslateText("Папка программы закрыта для записи, настройки не будут сохранены: ").toStdString() +
                    PathText(ExeDir()),
                true);
}

void TForm1::N13Click() { close(); }

void TForm1::N8Click()
{
    if (!FormConnectParametrs) return;
    FormConnectParametrs->show();
    FormConnectParametrs->raise();
    FormConnectParametrs->activateWindow();
}

void TForm1::N11Click()
{
    if (FormSettings) FormSettings->show();
}

void TForm1::WMEndSession()
{
    LogLine(4, "TForm1::WMEndSession");
    systemClose_ = true;
    close();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    event->accept();
    FormClose();
}

bool TForm1::FormCloseQuery()
{
    // A device half programmed would be left in its bootloader.
    if (ProgrammerBusy.load() && !crashed_) {
        ShowMessage(TranslateText("Идет прошивка, не буду закрываться."), this);
        return false;
    }
    // After a crash the question is not asked: the program cannot go on.
    // Nor when the system ends the program: it would wait for an answer until it is killed.
    if (ProgramSettings.CloseQuest && !crashed_ && !systemClose_ &&
        MessageBox(TranslateText("Действительно выйти из программы?"), TranslateText("Выход"), MsgButtons::YesNo,
                   MsgIcon::Question, this) != MsgResult::Yes)
        return false;
    // Profile edits whose saves failed are saved now, or the user lets them go (or keeps the program).
    if (TProfileStore* store = ProfileStore())
        for (const std::string& name : store->KeptEditNames())
            if (!KeptProfileEditMayGo(name, !crashed_ && !systemClose_)) return false;
    const QHeaderView* header = ui_->StringGridParam->horizontalHeader();
    ProgramSettings.NameColumnWidth = header->sectionSize(1);
    ProgramSettings.ValueColumnWidth = header->sectionSize(2);
    ProgramSettings.UnitColumnWidth = header->sectionSize(3);
    ScopePage->StoreLayoutSettings();
    if (FormSettings) {
        // A close the system asks for, or one after a crash, waits for no box; nor is a folder that
        // was found closed at start-up shown again in a box.
        const bool quiet = systemClose_ || crashed_ || !folderTakesFiles_;
        std::string error;
        if (!FormSettings->SaveSettings(ProgramSettings, quiet, &error) && !error.empty()) {
            LogLine(2, "TForm1::FormCloseQuery: the settings were not saved: " + error);
            if (folderTakesFiles_)
                ReportError(TranslateText("Не удалось сохранить настройки в файл ").toStdString() +
                                FormSettings->SettingsPath() + ": " + error,
                            true);
        }
    }
    SaveDictionary();
    return true;
}

void TForm1::FormClose()
{
    LogLine(4, "TForm1::FormClose");
    TimerMain->stop();
    alarmTimer->stop();
    // The process ends below without destructors: the recording's file is closed here.
    ButtonLogStopClick();
    if (RxTrayIcon1) RxTrayIcon1->hide();
    SaveAccessBlock(folderTakesFiles_);
    SaveFormPlacement(this, "MainForm");
    // Scales not changed for half a year are forgotten.
    ScopePage->ScaleDb.Prune(183);
    ScopePage->ScaleDb.Save();
    ScopePage->ScopeDestroy();
    // A drive left in a test would keep its keys or outputs switched.
    if (FormTestMode) FormTestMode->EndBeforeExit();
    // The drive's SD interpreter would stay taken until its own time-out.
    if (FormSDRead) FormSDRead->EndBeforeExit();
    // The components go before the driver: none of them may act on a closed driver.
    if (PanelsHost) PanelsHost->ReleasePanels();
    if (dll_CO_drv_close) DriverClose();
    // The log is written and closed, not freed: a timer thread may still hold it until the end.
    if (GlobalLogger) GlobalLogger->Close();
    if (TerminateProgram) TerminateProgram();
}
