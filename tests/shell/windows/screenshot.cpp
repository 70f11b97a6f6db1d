// Pictures of the program on a real X server, connected to the simulated network with the first
// drive's dictionary loaded: the main window with the tree as groups with their objects and an
// object's elements on the parameter page (where MOVARA_SCREENSHOT says, the build folder's
// screenshots), then beside it the monitor page with a few elements, the oscilloscope page with
// three live values and both cursors, and the element information window.
#include "ui_Unit1.h"  // before the fixture, which uses the form
#include "ProgramFixture.h"
#include "scope/windows/ScopePage.h"
#include "shell/windows/QuickInfo.h"
#include "support/BusClock.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QPixmap>
#include <QTreeWidget>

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

}  // namespace
