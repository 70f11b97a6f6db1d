// A picture of the main window on a real X server, connected to the simulated network with the
// first drive's dictionary loaded and shown as groups with their objects. The picture goes where
// MOVARA_SCREENSHOT says (the build folder's screenshots).
#include "ui_Unit1.h"  // before the fixture, which uses the form
#include "ProgramFixture.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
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
    ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
    form.ButtonConnectClick();
    ASSERT_TRUE(program.TickUntil([&] { return program.Loaded(3) && CO_OD[3].cached == 1; }, 200));

    form.ui()->TBTreeGroupInd->click();
    QTreeWidget* tree = form.ui()->TreeView1;
    ASSERT_GT(tree->topLevelItemCount(), 3);
    for (int g = 1; g <= 2; ++g) tree->topLevelItem(g)->setExpanded(true);
    tree->setCurrentItem(tree->topLevelItem(1)->child(0));
    for (int t = 0; t < 4; ++t) program.Tick();
    for (int i = 0; i < 10; ++i) QApplication::processEvents();

    const QPixmap picture = form.grab();
    ASSERT_FALSE(picture.isNull());
    QDir().mkpath(QFileInfo(target).absolutePath());
    ASSERT_TRUE(picture.save(target, "PNG")) << target.toStdString();
}

}  // namespace
