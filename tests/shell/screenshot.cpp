// A picture of the main window on a real X server, connected to the simulated network with the
// first drive's dictionary loaded and shown as groups with their objects, an object's elements on
// the parameter page. The picture goes where
// MOVARA_SCREENSHOT says (the build folder's screenshots).
#include "ui_Unit1.h"  // before the fixture, which uses the form
#include "ProgramFixture.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QPixmap>
#include <QTreeWidget>

namespace {

TEST(Screenshot, MainWindowWithALoadedDictionary)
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

    const QPixmap picture = form.grab();
    ASSERT_FALSE(picture.isNull());
    QDir().mkpath(QFileInfo(target).absolutePath());
    ASSERT_TRUE(picture.save(target, "PNG")) << target.toStdString();
}

}  // namespace
