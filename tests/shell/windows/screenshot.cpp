// Pictures of the program on a real X server, connected to the simulated network with the first
// drive's dictionary loaded: the main window with the tree as groups with their objects and an
// object's elements on the parameter page (where MOVARA_SCREENSHOT says, the build folder's
// screenshots), then beside it the monitor page with a few elements, the oscilloscope page with
// three live values and both cursors, and the element information window.
#include "ui_Unit1.h"  // before the fixture, which uses the form
#include "ProgramFixture.h"
#include "scope/windows/ScopePage.h"
#include "shell/windows/QuickInfo.h"
#include "common/GuiThread.h"
#include "common/windows/WidgetHelpers.h"
#include "AutomaticPanel.h"
#include "panels/windows/ControlPanelsHost.h"
#include "paramsets/windows/UnitParamSave.h"
#include "panels/ProfileFile.h"
#include "panels/ProfileStore.h"
#include "panels/windows/ControlPanel.h"
#include "panels/windows/ControlPanelDialog.h"
#include "panels/windows/UnitControlPanelConfig.h"
#include "panels/windows/UnitProfiles.h"
#include "paramsets/windows/UnitParamsCompare.h"
#include "service/windows/UnitGroupOperations.h"
#include "service/windows/UnitTestMode.h"
#include "common/windows/QtDialogs.h"
#include "ModalDriver.h"
#include "support/BusClock.h"
#include "support/ScriptedDialogs.h"
#include "ui_UnitParamSave.h"

#include <QAction>
#include <QApplication>
#include <cstdio>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QTableWidget>
#include <QWindow>
#include <QPixmap>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>

namespace {

void Save(const QPixmap& picture, const QString& file)
{
    ASSERT_FALSE(picture.isNull());
    QDir().mkpath(QFileInfo(file).absolutePath());
    ASSERT_TRUE(picture.save(file, "PNG")) << file.toStdString();
}

QString Beside(const QString& file, const QString& name) { return QFileInfo(file).absolutePath() + "/" + name; }

TEST(Screenshot, MainWindowMonitorAndElementInformation)
{
    const QString target = qEnvironmentVariable("MOVARA_SCREENSHOT");
    ASSERT_FALSE(target.isEmpty()) << "MOVARA_SCREENSHOT names the picture to write";
    ProgramOnSimNet program(0);
    ASSERT_TRUE(program.Start());
    TForm1& form = *program.form;
    form.resize(1180, 740);
    // The columns as a first start sets them (the fixture's settings file names no widths).
    QHeaderView* header = form.ui()->StringGridParam->horizontalHeader();
    header->resizeSection(1, 250);
    header->resizeSection(2, 113);
    header->resizeSection(3, 80);
    ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
    form.ButtonConnectClick();
    ASSERT_TRUE(program.TickUntil([&] { return program.Loaded(3) && CO_OD[3].cached == 1; }, 200));

    form.ui()->TBTreeGroupInd->click();
    QTreeWidget* tree = form.ui()->TreeView1;
    ASSERT_GT(tree->topLevelItemCount(), 3);
    for (int g = 1; g <= 2; ++g) tree->topLevelItem(g)->setExpanded(true);
    program.ClickTreeItem(tree->topLevelItem(1)->child(0));
    for (int t = 0; t < 4; ++t) program.Tick();
    EXPECT_GT(form.ui()->StringGridParam->rowCount(), 1) << "the chosen object's elements fill the page";
    for (int i = 0; i < 10; ++i) QApplication::processEvents();

    Save(form.grab(), target);

    // The monitor: a few elements of the motor data and of the drive's state, values moving.
    SimDriver::Sim("node 3 dynamics on");
    for (const auto& [index, sub] : {std::pair{0x2002, 1}, {0x2002, 3}, {0x2002, 6}, {0x2401, 2}})
        MUF_ADD_ELEMENT_MONITOR_REQUEST_LIST(3, program.Abs(index, sub));
    form.ui()->PageControlMainTabs->setCurrentWidget(form.ui()->TabSheetMonitor);
    for (int t = 0; t < 8; ++t) program.Tick();
    EXPECT_EQ(form.ui()->StringGridMonitor->rowCount(), 4);
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    Save(form.grab(), Beside(target, "monitor.png"));

    // The oscilloscope: three live values while the speed setpoint goes down and up again, both
    // cursors placed.
    TScopePage& scope = *form.ScopePage;
    // The recording follows the bus's time, one tick after another.
    const BusClock busClock;
    scope.Scope()->SetClock(&busClock);
    for (const auto& [index, sub] : {std::pair{0x2500, 3}, {0x2500, 4}, {0x2500, 6}})
        scope.PutOnFreeChannel(3, program.Abs(index, sub));
    form.ui()->PageControlMainTabs->setCurrentWidget(form.ui()->TabSheet4);
    form.ui()->EditXScale->setText("2000");
    scope.ApplyScopeEdit(form.ui()->EditXScale);
    for (int t = 0; t < 48; ++t) {
        if (t == 8) SimDriver::Sim("node 3 set 0x2010 3 64536");  // -1000 rpm
        if (t == 28) SimDriver::Sim("node 3 set 0x2010 3 3000");
        program.Tick();
    }
    const int width = scope.Scope()->TraceWidth();
    scope.Scope()->SetCursorPoint(width * 2 / 5, 60, 1);
    scope.Scope()->SetCursorPoint(width * 7 / 10, 60, 2);
    program.Tick();
    EXPECT_EQ(scope.Scope()->Listed().size(), 3u);
    EXPECT_TRUE(scope.Scope()->cursor1.active && scope.Scope()->cursor2.active);
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    Save(form.grab(), Beside(target, "oscilloscope.png"));
    scope.Scope()->SetClock(nullptr);

    // The element information of a scaled element, fully faded in.
    ASSERT_NE(FormQuickInfo, nullptr);
    FormQuickInfo->ShowElement(program.Abs(0x2002, 6));
    FormQuickInfo->show();
    FormQuickInfo->setWindowOpacity(220 / 255.0);
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    Save(FormQuickInfo->grab(), Beside(target, "quick_info.png"));
}

// A window manager on the X server, so that windows get their title bars and borders as on a
// desktop; none when the display has no window manager package (the pictures then show no frames).
class WindowManager {
public:
    WindowManager()
    {
        const QString openbox = QStandardPaths::findExecutable("openbox");
        if (openbox.isEmpty()) return;
        process_.start(openbox, {});
        if (!process_.waitForStarted()) return;
        // Windows shown before the window manager has taken the screen stay unframed for good:
        // wait (bounded) until it frames a window of ours.
        QWidget probe;
        probe.resize(120, 80);
        probe.show();
        Framed(&probe);
    }
    ~WindowManager()
    {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) process_.kill();
        process_.waitForFinished(5000);
    }
    bool Running() const { return process_.state() == QProcess::Running; }

    // Waits until the window manager has framed the window (bounded; a window manager that never
    // frames it leaves it as it is).
    static bool Framed(QWidget* window)
    {
        for (int i = 0; i < 100 && window->frameGeometry() == window->geometry(); ++i) QTest::qWait(50);
        return window->frameGeometry() != window->geometry();
    }

private:
    QProcess process_;
};

// The whole screen as the user sees it, title bars included.
QPixmap Screen() { return QGuiApplication::primaryScreen()->grabWindow(0); }

// The main window (with the drive's automatic control panel) and the parameter-save window as they
// first open on a 1280 x 800 screen under a window manager: each lies on the screen with its frame,
// the panel shows its components whole, the save window's action row is on the screen.
TEST(Screenshot, FramedWindowsOnALaptopScreen)
{
    const QString target = qEnvironmentVariable("MOVARA_SCREENSHOT");
    ASSERT_FALSE(target.isEmpty()) << "MOVARA_SCREENSHOT names the picture to write";
    WindowManager manager;
    ScopedDialogs dialogs;
    KeepWindowsOnScreen();
    ProgramOnSimNet program(0);
    ASSERT_TRUE(program.Start());
    TForm1& form = *program.form;
    const QRect area = form.screen()->availableGeometry();
    ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
    ASSERT_TRUE(program.LoadTab(0));
    ShowAutomaticPanel(program);
    if (::testing::Test::HasFatalFailure()) return;
    for (int t = 0; t < 8; ++t) program.Tick();  // the panel's values read
    if (manager.Running() && !WindowManager::Framed(&form))
        std::printf("shell_screenshot: the window manager did not frame the main window; pictures without frames\n");
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    EXPECT_TRUE(area.contains(form.frameGeometry()));
    // The panel's area shows its components whole, without scrolling sideways.
    ASSERT_TRUE(form.PanelsHost && form.PanelsHost->MainAreaWidth() > 0);
    const QScrollArea* panelBox = form.ui()->ControlPanelScrollBox;
    EXPECT_TRUE(panelBox->isVisible());
    EXPECT_GE(panelBox->viewport()->width(), form.PanelsHost->ComponentsArea()->width());
    EXPECT_FALSE(panelBox->horizontalScrollBar()->isVisible());
    Save(Screen(), Beside(target, "main_window_1280x800.png"));

    // The save window with the drive's values read, as the menu opens it.
    TFormParamSave& save = *FormParamSave;
    save.DeviceName = "SD-4";
    save.NodeNumber = 3;
    save.StepManually(true);
    save.show();
    save.ButtonLoadFromDeviceClick();
    ASSERT_NE(save.Downloader(), nullptr);
    for (int n = 0; n < 120000 && !save.Downloader()->Ended(); ++n) {
        save.Downloader()->TimerCalc();
        SimDriver::Advance(1);
        ProcessPostedGuiWork();
    }
    ProcessPostedGuiWork();
    save.Timer1Timer();
    EXPECT_TRUE(save.ValuesReady());
    if (manager.Running()) WindowManager::Framed(&save);
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    EXPECT_TRUE(area.contains(save.frameGeometry()));
    const QWidget* saveButton = save.findChild<QWidget*>("ButtonSaveToFile");
    ASSERT_NE(saveButton, nullptr);
    EXPECT_TRUE(area.contains(QRect(saveButton->mapToGlobal(QPoint(0, 0)), saveButton->size())))
        << "the action row lies on the screen";
    Save(Screen(), Beside(target, "param_save_1280x800.png"));
    save.hide();
}

// The program's windows as the window manager stacks them, bottom to top (none without xprop).
QList<WId> Stacking()
{
    QProcess xprop;
    xprop.start("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
    if (!xprop.waitForFinished(5000)) return {};
    const QString text = QString::fromLatin1(xprop.readAllStandardOutput());
    QList<WId> ids;
    for (const QString& id : text.section('#', 1).split(',', Qt::SkipEmptyParts)) ids << id.trimmed().toULongLong(nullptr, 16);
    return ids;
}

// Waits (bounded) until the window manager has framed the window and stacks it above `lower`. The
// bound is generous: a window manager on a loaded machine can take seconds.
bool MappedAbove(QWidget* upper, QWidget* lower)
{
    for (int i = 0; i < 200; ++i) {
        const QList<WId> stack = Stacking();
        const qsizetype u = stack.indexOf(upper->winId()), l = stack.indexOf(lower->winId());
        if (WindowFramed(upper) && u >= 0 && l >= 0 && u > l) return true;
        QTest::qWait(50);
    }
    return false;
}

// Waits (bounded) until the window's frame lies inside the area: a window is fitted again once the
// window manager has framed it.
bool FrameInside(QWidget* window, const QRect& area)
{
    WindowManager::Framed(window);
    for (int i = 0; i < 40 && !area.contains(window->frameGeometry()); ++i) QTest::qWait(50);
    return area.contains(window->frameGeometry());
}

// A message box lies over the window it belongs to: its centre within the owner's frame.
void ExpectOver(QWidget* box, QWidget* owner)
{
    EXPECT_EQ(box->windowHandle()->transientParent(), owner->windowHandle()) << box->windowTitle().toStdString();
    EXPECT_TRUE(MappedAbove(box, owner)) << box->windowTitle().toStdString();
    // The box is centred again once framed, and while its owner is still being placed.
    const auto centred = [&] {
        const QPoint offset = box->frameGeometry().center() - owner->frameGeometry().center();
        return std::abs(offset.x()) <= 2 && std::abs(offset.y()) <= 2;
    };
    for (int i = 0; i < 40 && !centred(); ++i) QTest::qWait(50);
    const QRect frame = owner->frameGeometry();
    EXPECT_LE(std::abs(box->frameGeometry().center().x() - frame.center().x()), 2)
        << box->windowTitle().toStdString() << " at " << box->frameGeometry().x() << "," << box->frameGeometry().y();
    EXPECT_LE(std::abs(box->frameGeometry().center().y() - frame.center().y()), 2)
        << box->windowTitle().toStdString() << " at " << box->frameGeometry().x() << "," << box->frameGeometry().y();
}

// A second start on a laptop screen under a window manager, with the placements an earlier run
// saved (the main window's and the comparison window's tops at 0, 30, 37 and 137): every window's
// frame, title bar included, lies on the screen, and a placement whose frame lies on it stays. The
// panel designer opened from the profiles window (which stays on top) and the message of a row
// whose profile does not load belong to the profiles window and come above it; the messages of the
// main window lie over it.
TEST(Screenshot, ASecondStartKeepsTitleBarsOnTheScreenAndDialogsAboveTheirOwners)
{
    WindowManager manager;
    if (!manager.Running() || QStandardPaths::findExecutable("xprop").isEmpty())
        GTEST_SKIP() << "needs openbox and xprop (x11-utils)";
    ScopedDialogs dialogs;
    KeepWindowsOnScreen();
    {
        // The first start's message, before any window of the program is shown, lies in the middle
        // of the screen.
        SCOPED_TRACE("first start");
        ProgramOnSimNet first(-1);
        const auto previous = SetDialogService(MakeQtDialogService());
        int boxes = 0;
        OnModal<QMessageBox> box([&](QMessageBox* b) {
            ++boxes;
            EXPECT_TRUE(b->text().contains("Settings.xml")) << b->text().toStdString();
            const QRect area = b->screen()->availableGeometry();
            WindowManager::Framed(b);
            const auto centred = [&] {
                const QPoint offset = b->frameGeometry().center() - area.center();
                return std::abs(offset.x()) <= 2 && std::abs(offset.y()) <= 2;
            };
            for (int i = 0; i < 40 && !centred(); ++i) QTest::qWait(50);
            EXPECT_TRUE(centred()) << "at " << b->frameGeometry().x() << "," << b->frameGeometry().y() << " "
                                   << b->frameGeometry().width() << "x" << b->frameGeometry().height();
            b->accept();
        });
        ASSERT_TRUE(first.Start());
        EXPECT_EQ(boxes, 1);
        SetDialogService(previous);
    }
    for (const int top : {0, 30, 37, 137}) {
        SCOPED_TRACE("saved top " + std::to_string(top));
        ProgramOnSimNet program(0);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        program.dir.Write("FormStorage.ini", QString("[MainForm]\nLeft=81\nTop=%1\nWidth=%2\nHeight=%3\nState=0\n"
                                                     "[FormParamsCompare]\nLeft=40\nTop=%1\nWidth=700\nHeight=500\nState=0\n")
                                                 .arg(top)
                                                 .arg(area.width() - 200)
                                                 .arg(area.height() - 200)
                                                 .toStdString());
        ASSERT_TRUE(program.Start());
        TForm1& form = *program.form;
        for (QWidget* window : std::initializer_list<QWidget*>{&form, FormParamsCompare, FormProfiles}) {
            SCOPED_TRACE(window->objectName().toStdString());
            window->show();
            EXPECT_TRUE(FrameInside(window, area))
                << window->frameGeometry().x() << "," << window->frameGeometry().y() << " " << window->frameGeometry().width()
                << "x" << window->frameGeometry().height() << " on " << area.width() << "x" << area.height();
            // The main window's saved placement, whose frame lies on the screen, is not moved.
            const int title = window->geometry().top() - window->frameGeometry().top();
            if (window == &form && top >= title) {
                EXPECT_EQ(window->geometry().top(), top);
            }
            if (window == FormParamsCompare) window->hide();
        }
        if (top != 37) {
            FormProfiles->hide();
            continue;
        }

        // The designer opened from the profiles window comes above it; a component's configuration
        // dialog comes above the designer, beside its component (its right edge + 10, centred on
        // it: not over it).
        TProfileFull edited;
        edited.FileName = "a.xml";
        int configured = 0;
        OnModal<TFormControlPanelConfig> designer([&](TFormControlPanelConfig* d) {
            EXPECT_EQ(d->windowHandle()->transientParent(), FormProfiles->windowHandle());
            EXPECT_TRUE(MappedAbove(d, FormProfiles)) << "the designer is stacked above the profiles window";
            EXPECT_TRUE(FrameInside(d, area));
            d->CreateComponent(TAG_BUTTON, d->Canvas(), QPoint(40, 60));
            IControlPanelComponent* made = ContainerComponents(d->Canvas()).at(0);
            QWidget* control = made->GetControl();
            OnModal<TControlPanelConfigDialog> config([&](TControlPanelConfigDialog* c) {
                ++configured;
                EXPECT_EQ(c->windowHandle()->transientParent(), d->windowHandle());
                EXPECT_TRUE(MappedAbove(c, d));
                const auto beside = [&] {
                    return PlaceConfigDialog(control->screen()->geometry(), control->mapToGlobal(QPoint(0, 0)), control->size(),
                                             c->frameGeometry().size());
                };
                for (int i = 0; i < 40 && c->frameGeometry().topLeft() != beside(); ++i) QTest::qWait(50);
                EXPECT_EQ(c->frameGeometry().topLeft(), beside())
                    << "at " << c->frameGeometry().x() << "," << c->frameGeometry().y() << ", the component at "
                    << control->mapToGlobal(QPoint(0, 0)).x() << "," << control->mapToGlobal(QPoint(0, 0)).y();
                EXPECT_FALSE(c->frameGeometry().intersects(QRect(control->mapToGlobal(QPoint(0, 0)), control->size())))
                    << "the component stays in sight";
                c->close();
            });
            made->ShowConfigDialog(d, &edited);
            d->close();
        });
        FormProfiles->onConfigurePanel(edited, -1);
        EXPECT_EQ(designer.Runs(), 1);
        EXPECT_EQ(configured, 1);

        // A row whose profile does not load: its message (Qt's own box) belongs to the profiles
        // window and lies over it.
        const auto previous = SetDialogService(MakeQtDialogService());
        int boxes = 0;
        OnModal<QMessageBox> box([&](QMessageBox* b) {
            ++boxes;
            QWidget* owner = b->parentWidget() ? b->parentWidget()->window() : nullptr;
            ASSERT_NE(owner, nullptr) << b->text().toStdString();
            EXPECT_EQ(owner, boxes == 1 ? static_cast<QWidget*>(FormProfiles) : static_cast<QWidget*>(&form)) << b->text().toStdString();
            ExpectOver(b, owner);
            b->accept();
        });
        std::string error;
        fs::create_directories(ProfilesFolder());
        for (const char* name : {"a.xml", "b.xml"}) {
            TProfileFull p;
            p.FileName = name;
            ASSERT_EQ(WriteProfileFile(ProfilesFolder() / name, p, true, &error), ProfileWriteResult::Saved) << error;
        }
        FormProfiles->hide();
        FormProfiles->show();
        WindowManager::Framed(FormProfiles);
        ASSERT_TRUE(WriteFileAtomic(ProfilesFolder() / "b.xml", "not a profile"));
        QTableWidget* grid = FormProfiles->findChild<QTableWidget*>("SG_ProfilesFolder");
        ASSERT_NE(grid, nullptr);
        ASSERT_GE(grid->rowCount(), 2);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(1, 0)).center());
        EXPECT_EQ(boxes, 1);
        FormProfiles->hide();
        // The main window's own messages lie over it ("Подключитесь к устройству!" before any
        // device is connected).
        form.ItemSDReadClick();
        EXPECT_EQ(boxes, 2);
        SetDialogService(previous);

        // The parameter grid's quick-add while the profiles window is shown: its dialog belongs to
        // the profiles window and comes above it (under it, it would block the program unseen).
        ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
        ASSERT_TRUE(program.LoadTab(0));
        ShowAutomaticPanel(program);
        if (::testing::Test::HasFatalFailure()) return;
        FormProfiles->show();
        WindowManager::Framed(FormProfiles);
        ASSERT_TRUE(program.ChooseObject(0x2010));
        QTableWidget* parameters = form.ui()->StringGridParam;
        ASSERT_GT(parameters->rowCount(), 1);
        form.OpenGridPopup(parameters, parameters->visualRect(parameters->model()->index(1, 1)).center());
        form.PopupMenuMonitor->hide();
        QAction* add = form.PopupMenuMonitor->findChild<QAction*>("miAddControlPanelButton");
        ASSERT_NE(add, nullptr);
        OnModal<TControlPanelConfigDialog> quick([&](TControlPanelConfigDialog* c) {
            EXPECT_EQ(c->windowHandle()->transientParent(), FormProfiles->windowHandle());
            EXPECT_TRUE(MappedAbove(c, FormProfiles)) << "the quick-add's dialog is stacked above the profiles window";
            EXPECT_TRUE(FrameInside(c, area));
            c->close();
        });
        add->trigger();
        EXPECT_EQ(quick.Runs(), 1);

        // The group operations window opens over the main window.
        FormGroupOperations->show();
        WindowManager::Framed(FormGroupOperations);
        // Centred on the main window's frame, held inside the screen where that would pass its edge.
        const auto overMain = [&] {
            const QRect shown = FormGroupOperations->frameGeometry();
            QRect wanted(QPoint(0, 0), shown.size());
            wanted.moveCenter(form.frameGeometry().center());
            wanted.moveLeft(std::clamp(wanted.left(), area.left(), std::max(area.left(), area.right() + 1 - shown.width())));
            wanted.moveTop(std::clamp(wanted.top(), area.top(), std::max(area.top(), area.bottom() + 1 - shown.height())));
            const QPoint offset = shown.topLeft() - wanted.topLeft();
            return std::abs(offset.x()) <= 2 && std::abs(offset.y()) <= 2;
        };
        for (int i = 0; i < 40 && !overMain(); ++i) QTest::qWait(50);
        EXPECT_TRUE(overMain()) << "at " << FormGroupOperations->frameGeometry().x() << ","
                                << FormGroupOperations->frameGeometry().y() << " " << FormGroupOperations->frameGeometry().width()
                                << "x" << FormGroupOperations->frameGeometry().height() << ", the main window at "
                                << form.frameGeometry().x() << "," << form.frameGeometry().y() << " "
                                << form.frameGeometry().width() << "x" << form.frameGeometry().height();
        FormGroupOperations->hide();

        // The test-mode window belongs to the main window: a click on the main window leaves it
        // above.
        FormTestMode->show();
        EXPECT_EQ(FormTestMode->windowHandle()->transientParent(), form.windowHandle());
        EXPECT_TRUE(MappedAbove(FormTestMode, &form)) << "the test-mode window opens above the main window";
        form.raise();
        form.activateWindow();
        for (int i = 0; i < 20 && MappedAbove(FormTestMode, &form); ++i) QTest::qWait(50);
        EXPECT_TRUE(MappedAbove(FormTestMode, &form)) << "the main window, raised, stays under the test-mode window";
        FormTestMode->hide();
    }
}

}  // namespace
