// The panel designer: the mouse and key rules, copies and pastes, what closing writes into the
// panel's XML, the background picture, and deleting what is selected or copied.
#include "common/UnitSettings.h"
#include "panels/DesignerRules.h"
#include "panels/PanelsWindow.h"
#include "panels/Profile.h"
#include "panels/windows/ControlPanelButton.h"
#include "panels/windows/ControlPanelDialog.h"
#include "panels/windows/ControlPanelGroupBox.h"
#include "panels/windows/ControlPanelLabel.h"
#include "panels/windows/UnitControlPanelConfig.h"
#include "panels/windows/UnitControlPanelHelpForm.h"
#include "shell/windows/ModalDriver.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDirs.h"

#include "ui_UnitControlPanelConfig.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The text is wrapped in a root element because the panel is then simply its first child, whatever
// the parser makes of the top level. The parser options are set through the class and not on a
// node, so they also hold for later parses in the same process.
XMLNode ParsePanel(const std::string& text)
{
    XMLNode::setParserOptions(XMLEncodingSingleByte, 0, 1, 1);
    return XMLNode::parseFromString("<r>" + text + "</r>").childAt(0);
}

// Stands in for the main window. Its two areas differ in both width and height, so a test can tell
// from the designer's size alone whether it took the main panel's area (300 by 260) or a page's
// (420 by 320).
class FakePanelsWindow : public PanelsWindow {
public:
    QSize PanelAreaSize() const override { return {300, 260}; }
    QSize PagesSize() const override { return {420, 320}; }
    QRect MainWindowFrame() const override { return {100, 100, 900, 700}; }
};

// Builds a real PNG in memory, so the decoder accepts it. The tests call it again with the same
// size to get the expected bytes, so its output must depend on nothing but the width and height.
std::string PngBytes(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// The numbers here are repeated as literals in the tests: the button at 10,20 and 25 high, the
// group at 100,100. Buttons keep their place in pos_x and pos_y, groups and labels in x and y. The
// label sits under the group's Controls element, so it is no direct child of the panel.
const char* const kPanel =
    "<ControlPanel name='Стр'>"
    "<Button ButtonName='Пуск' pos_x='10' pos_y='20' ButtonWidth='60' ButtonHeight='25' index='8208' subindex='3'/>"
    "<GroupBox x='100' y='100' Width='150' Height='120' Caption='Группа'>"
    "<Controls><Label x='10' y='30' Caption='Внутри'/></Controls>"
    "</GroupBox>"
    "</ControlPanel>";

struct PanelDesigner : ::testing::Test {
    void SetUp() override
    {
        // The fake is installed before the form is built, and the window it replaces is kept for
        // TearDown.
        previous_ = SetPanelsWindow(&fake);
        profile.FileName = "p.xml";
        // The text is parsed once for each panel, which gives the main panel and the further panel
        // separate trees: editing one cannot show up in the other.
        profile.MainPanel = TControlPanel(ParsePanel(kPanel));
        profile.Panels.emplace_back(ParsePanel(kPanel));
        form = std::make_unique<TFormControlPanelConfig>();
    }
    // Runs before the fixture's members are destroyed, so the global pointer no longer refers to
    // the fake when the fake goes.
    void TearDown() override { SetPanelsWindow(previous_); }

    // Runs the designer on a panel with the action inside its modal loop, then closes it.
    void Edit(int panel, const std::function<void(TFormControlPanelConfig&)>& action)
    {
        // The driver has to exist before EditPanel, which returns only when the designer closes. A
        // failed ASSERT inside the action leaves just that lambda, so close() still follows and
        // the modal loop ends.
        OnModal<TFormControlPanelConfig> driver([&](TFormControlPanelConfig* f) {
            action(*f);
            f->close();
        });
        // Panel -1 is the profile's main panel, and 0 is the first entry of Panels. What closing
        // writes into the profile can be checked only after this call returns.
        form->EditPanel(profile, panel);
        // Without this check a designer that never opened would pass, since none of the action's
        // expectations would have run.
        EXPECT_EQ(driver.Runs(), 1);
    }
    template <class T>
    static T* Find(QWidget* in, const char* kind = nullptr)
    {
        (void)kind;
        // Gives the first component of that control type in the container's own list, or null if
        // there is none. Something nested is found by passing its direct container: the label is
        // looked up in the group, not in the canvas.
        for (IControlPanelComponent* c : ContainerComponents(in))
            if (auto* t = dynamic_cast<T*>(c->GetControl())) return t;
        return nullptr;
    }
    // Reads the positions from the XML and not from widgets, so it shows what was really written
    // back. It looks at direct children only, in document order, and gives texts such as "10,20".
    std::vector<std::string> Saved(const TControlPanel& panel, const char* name)
    {
        std::vector<std::string> out;
        for (int i = 0; i < panel.Xml.childCount(); ++i) {
            const XMLNode c = panel.Xml.childAt(i);
            if (std::string(c.nodeName()) != name) continue;
            // The x and y attributes are the fallback, so one helper serves both buttons and the
            // components that have no pos_x and pos_y.
            out.push_back(c.attributeText("pos_x", c.attributeText("x")) + "," + c.attributeText("pos_y", c.attributeText("y")));
        }
        return out;
    }

    FakePanelsWindow fake;
    PanelsWindow* previous_ = nullptr;
    TProfileFull profile;
    // One form serves the whole test. Tests that call EditPanel several times therefore also check
    // that the form can be opened again after closing.
    std::unique_ptr<TFormControlPanelConfig> form;
    // Answers the file dialogs from a script. A test gives the path before it starts the edit that
    // will ask for it.
    ScopedDialogs dialogs;
};

TEST(DesignerRules, KeysAndPlaces)
{
    struct Key {
        const char* text;
        bool resize;
        int dx, dy;
    };
    // Each direction is tried with letters of both keyboard layouts that share a key, such as "a"
    // and "ф". A small letter moves and a capital one resizes; the step is one pixel along one
    // axis.
    const Key keys[] = {{"a", false, -1, 0}, {"ф", false, -1, 0}, {"D", true, 1, 0}, {"В", true, 1, 0},
                        {"w", false, 0, -1}, {"Ц", true, 0, -1},  {"s", false, 0, 1},  {"ы", false, 0, 1}};
    for (const Key& k : keys) {
        const auto step = DesignerKeyStepOf(QString::fromUtf8(k.text));
        // The result is an optional, so it must be known to hold a step before the next lines look
        // into it.
        ASSERT_TRUE(step) << k.text;
        EXPECT_EQ(step->resize, k.resize) << k.text;
        EXPECT_EQ(step->dx, k.dx) << k.text;
        EXPECT_EQ(step->dy, k.dy) << k.text;
    }
    EXPECT_FALSE(DesignerKeyStepOf("q"));
    EXPECT_FALSE(DesignerKeyStepOf(""));
    // Qt reports a key for a non-Latin letter by that letter's Unicode value, so the copy and
    // paste rules each have to accept a second code beside the Latin one.
    EXPECT_TRUE(IsCopyKey(Qt::Key_C) && IsCopyKey(0x0421));
    EXPECT_TRUE(IsPasteKey(Qt::Key_V) && IsPasteKey(0x041C));
    EXPECT_FALSE(IsPasteKey(Qt::Key_C));
    // The copy keeps the left edge and goes 8 pixels below the bottom: 20 + 25 + 8 = 53.
    EXPECT_EQ(PastePlace(QRect(10, 20, 60, 25)), QPoint(10, 53));
    EXPECT_EQ(DesignerClientSize(false, {300, 260}, {420, 320}, {50, 50}), QSize(300, 260));
    // The last argument is a minimum applied to each side separately: the width 40 is raised to
    // 50, while 260 stays.
    EXPECT_EQ(DesignerClientSize(false, {40, 260}, {420, 320}, {50, 50}), QSize(50, 260)) << "a narrow area keeps the width";
    EXPECT_EQ(DesignerClientSize(true, {300, 260}, {420, 320}, {50, 50}), QSize(420, 320));
    // The odd differences show the rounding: x is 100 + (901 - 300) / 2 = 400 and y is 100 + (700
    // - 261) / 2 = 319, both rounded down.
    EXPECT_EQ(CentredOn({100, 100, 901, 700}, {300, 261}), QPoint(400, 319));
    // Pushed back by the right and bottom edges: 800 - 300 = 500 and 600 - 200 = 400.
    EXPECT_EQ(KeptOn({0, 0, 800, 600}, {700, 500, 300, 200}), QPoint(500, 400));
    EXPECT_EQ(KeptOn({0, 0, 800, 600}, {-50, -20, 300, 200}), QPoint(0, 0));
    // Here the right edge alone would give 800 - 900 = -100, so the left and top limits must win
    // over the right and bottom ones.
    EXPECT_EQ(KeptOn({0, 0, 800, 600}, {100, 100, 900, 700}), QPoint(0, 0)) << "larger: the top left corner on the screen";
    // A screen to the left of the main one has negative coordinates. A window that fits there must
    // stay, so the limits have to come from the screen's own rectangle and not from zero.
    EXPECT_EQ(KeptOn({-1280, 0, 1280, 1024}, {-1000, 10, 300, 200}), QPoint(-1000, 10));
}

TEST_F(PanelDesigner, OpensAsWideAsItsTitleAndItsComponentsOnTheScreen)
{
    // The button ends at 520 + 100 = 620, far beyond the 300 pixels of the main panel's area, so
    // that area's width alone cannot satisfy the test.
    profile.MainPanel = TControlPanel(ParsePanel("<ControlPanel><Button ButtonName='Далеко' pos_x='520' pos_y='20'"
                                                 " ButtonWidth='100' ButtonHeight='25'/></ControlPanel>"));
    Edit(-1, [&](TFormControlPanelConfig& f) {
        // The scroll bar's width is added because a vertical bar would otherwise cover the last
        // pixels of the component.
        EXPECT_GE(f.width(), 620 + f.style()->pixelMetric(QStyle::PM_ScrollBarExtent)) << "the component is seen whole";
        EXPECT_GE(f.width(), f.fontMetrics().horizontalAdvance(f.windowTitle()));
        const QRect screen = f.screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(f.frameGeometry())) << f.frameGeometry().x() << "," << f.frameGeometry().y();
    });
}

TEST_F(PanelDesigner, MouseRules)
{
    int dialogsOpened = 0;
    // Lives through the whole edit and closes each configuration dialog as it opens. Otherwise the
    // dialog's own modal loop would hold the test at the click.
    OnModal<TControlPanelConfigDialog> dialog([&](TControlPanelConfigDialog* d) {
        ++dialogsOpened;
        d->close();
    });
    Edit(-1, [&](TFormControlPanelConfig& f) {
        // The main panel offers no background picture, so its menu hides the item; a further panel
        // shows it.
        EXPECT_FALSE(f.PopupMenuCreate->findChild<QAction*>("miSelectWallpaper")->isVisible());
        EXPECT_EQ(f.size(), QSize(300, 260)) << "the main panel's area";
        auto* button = Find<TControlPanelButton>(f.Canvas());
        ASSERT_TRUE(button);
        // Watches the button's ordinary signal across all the gestures below, since the designer
        // has to take the presses before they count as clicks.
        QSignalSpy clicked(button, &QPushButton::clicked);

        // A click without movement opens the dialog.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_EQ(dialogsOpened, 1);
        EXPECT_EQ(f.SelectedControl, button);
        // A drag of one pixel moves and opens nothing.
        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseMove(button, QPoint(6, 5));
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(6, 5));
        EXPECT_EQ(dialogsOpened, 1);
        EXPECT_EQ(button->pos(), QPoint(11, 20));
        // Ctrl+click only selects, and ends no drag that would follow the mouse.
        f.SelectComponent(nullptr);
        QTest::mouseClick(button, Qt::LeftButton, Qt::ControlModifier, QPoint(5, 5));
        EXPECT_EQ(dialogsOpened, 1);
        EXPECT_EQ(f.SelectedControl, button);
        EXPECT_FALSE(f.Dragging);
        // Shift-drag: sized by the movement since the last move, not since the press.
        const QSize before = button->size();
        QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
        // The moves are built by hand because QTest::mouseMove takes no modifiers and Shift must
        // be held during the movement itself.
        QMouseEvent m1(QEvent::MouseMove, QPointF(8, 6), button->mapToGlobal(QPointF(8, 6)), Qt::NoButton, Qt::LeftButton,
                       Qt::ShiftModifier);
        QApplication::sendEvent(button, &m1);
        QMouseEvent m2(QEvent::MouseMove, QPointF(10, 6), button->mapToGlobal(QPointF(10, 6)), Qt::NoButton,
                       Qt::LeftButton, Qt::ShiftModifier);
        QApplication::sendEvent(button, &m2);
        QTest::mouseRelease(button, Qt::LeftButton, Qt::ShiftModifier, QPoint(10, 6));
        // The moves add 3,1 and then 2,0, together 5,1. Measuring each from the press at 5,5 would
        // add 3,1 and then 5,1, giving 8,2.
        EXPECT_EQ(button->size(), before + QSize(5, 1));
        EXPECT_EQ(clicked.count(), 0) << "a button never acts in the designer";
        EXPECT_EQ(dialogsOpened, 1);
    });
    // Only the one-pixel drag changed the place, from 10 to 11; the resizing left the top left
    // corner alone.
    EXPECT_EQ(Saved(profile.MainPanel, "Button"), (std::vector<std::string>{"11,20"}));
}

TEST_F(PanelDesigner, ControlsAComponentMakesLaterAreHeldToo)
{
    Edit(-1, [&](TFormControlPanelConfig& f) {
        auto* group = Find<TControlPanelGroupBox>(f.Canvas());
        ASSERT_TRUE(group);
        // A push button takes its presses itself: only the designer's filter sees them.
        auto* late = new QPushButton("later", group);
        late->move(60, 60);
        late->show();
        // Delivers the events still queued for the new child before the press is tried on it.
        QApplication::processEvents();
        QSignalSpy clicked(late, &QPushButton::clicked);
        f.SelectComponent(nullptr);
        QTest::mouseClick(late, Qt::LeftButton, Qt::ControlModifier, QPoint(2, 2));
        // The new button is a plain widget and no component, so what gets selected is the
        // component that owns it.
        EXPECT_EQ(f.SelectedControl, group) << "the press reached the group's designer handling";
        EXPECT_EQ(clicked.count(), 0);
        EXPECT_EQ(late->contextMenuPolicy(), Qt::NoContextMenu);
        // The extra button is taken away before the designer closes and writes the group back.
        delete late;
    });
}

TEST_F(PanelDesigner, KeysMoveSizeCopyAndPaste)
{
    Edit(-1, [&](TFormControlPanelConfig& f) {
        auto* button = Find<TControlPanelButton>(f.Canvas());
        QTest::mouseClick(button, Qt::LeftButton, Qt::ControlModifier, QPoint(5, 5));
        QTest::keyClick(button, Qt::Key_A, {}, -1);  // "a"
        // A hand-built event can carry the Cyrillic key code together with its text, as that
        // keyboard layout would send them. With the "a" before it, x goes from 10 to 8.
        QKeyEvent ru(QEvent::KeyPress, 0x0424, Qt::NoModifier, QString::fromUtf8("ф"));
        QApplication::sendEvent(button, &ru);
        EXPECT_EQ(button->pos(), QPoint(8, 20));
        const QSize size = button->size();
        // The capital letter resizes, so the width shrinks by one pixel and the position written
        // at the end is still 8,20.
        QKeyEvent wider(QEvent::KeyPress, 0x0424, Qt::ShiftModifier, QString::fromUtf8("Ф"));
        QApplication::sendEvent(button, &wider);
        EXPECT_EQ(button->size(), size - QSize(1, 0));
        // Ctrl+C, then Ctrl+V three times: a column 8 pixels apart under the original.
        QTest::keyClick(button, Qt::Key_C, Qt::ControlModifier);
        // Each round sends both a press and a release and may add only one copy. The second
        // round's release carries the other key code that counts as paste.
        for (int i = 0; i < 3; ++i) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, "v");
            QApplication::sendEvent(f.Canvas(), &press);
            QKeyEvent release(QEvent::KeyRelease, i == 1 ? 0x041C : int(Qt::Key_V), Qt::ControlModifier, "v");
            QApplication::sendEvent(f.Canvas(), &release);
        }
    });
    const int h = 25;
    // Each copy goes under the one before it, not under the original again: y is 20, 53, 86 and
    // 119, in steps of 25 + 8.
    EXPECT_EQ(Saved(profile.MainPanel, "Button"),
              (std::vector<std::string>{"8,20", "8," + std::to_string(20 + h + 8), "8," + std::to_string(20 + 2 * (h + 8)),
                                        "8," + std::to_string(20 + 3 * (h + 8))}));
}

// Escape closes the designer, with a component selected or none, and the layout is written back
// as on any close.
TEST_F(PanelDesigner, EscapeClosesAndWritesTheLayoutBack)
{
    for (const bool selected : {true, false}) {
        SCOPED_TRACE(selected ? "a component selected" : "nothing selected");
        int runs = 0;
        bool stillOpen = true;
        // Edit() is not used here because it closes the form itself, which would hide whether
        // Escape had done so.
        OnModal<TFormControlPanelConfig> driver([&](TFormControlPanelConfig* f) {
            ++runs;
            auto* button = Find<TControlPanelButton>(f->Canvas());
            if (selected) QTest::mouseClick(button, Qt::LeftButton, Qt::ControlModifier, QPoint(5, 5));
            QTest::keyClick(button, Qt::Key_D, {}, -1);  // "d": one pixel right when selected
            // With a selection the key goes to the component, which must pass Escape on to the
            // designer; without one it goes to the canvas.
            QTest::keyClick(selected ? static_cast<QWidget*>(button) : f->Canvas(), Qt::Key_Escape);
            stillOpen = f->isVisible();
        });
        form->EditPanel(profile, -1);
        EXPECT_EQ(runs, 1);
        EXPECT_FALSE(stillOpen) << "Escape closed the designer";
    }
    // The first round moves the button from 10 to 11 and saves it. The second starts from 11 and
    // its "d" has nothing to move, so a result of 12 would mean that a key acted without a
    // selection.
    EXPECT_EQ(Saved(profile.MainPanel, "Button"), (std::vector<std::string>{"11,20"}));
}

TEST_F(PanelDesigner, ClosingScrolledKeepsPositionsAndTheUntouchedPicture)
{
    // A further panel with a picture element the designer never touches.
    const std::string png = PngBytes(900, 700);
    XMLNode picture = profile.Panels[0].Xml.newChild(kBackgroundImageElement);
    picture.newText(XMLParserBase64Tool::encode(png));
    // The panel holds the picture twice, as base64 text in the XML and as a decoded image, so the
    // test sets both.
    profile.Panels[0].Background = QImage::fromData(QByteArray::fromStdString(png));
    const std::string before = XMLParserBase64Tool::encode(png);
    Edit(0, [&](TFormControlPanelConfig& f) {
        EXPECT_TRUE(f.PopupMenuCreate->findChild<QAction*>("miSelectWallpaper")->isVisible());
        EXPECT_EQ(f.size(), QSize(420, 320)) << "a page's size";
        EXPECT_GE(f.Canvas()->width(), 900);
        f.ui()->ScrollBox->verticalScrollBar()->setValue(200);
        f.ui()->ScrollBox->horizontalScrollBar()->setValue(100);
    });
    // Scrolling shifts the canvas under the view. If the scroll offsets of 100 and 200 leaked into
    // the saved place, 10,20 would turn into -90,-180.
    EXPECT_EQ(Saved(profile.Panels[0], "Button"), (std::vector<std::string>{"10,20"}));
    EXPECT_EQ(Saved(profile.Panels[0], "GroupBox"), (std::vector<std::string>{"100,100"}));
    ASSERT_EQ(profile.Panels[0].Xml.countChildrenNamed(kBackgroundImageElement), 1);
    // The text is compared whole: a picture nobody touched must not come back encoded differently.
    EXPECT_EQ(profile.Panels[0].Xml.findChild(kBackgroundImageElement).textAt(0), before);
}

TEST_F(PanelDesigner, AFileThatIsNoPictureKeepsTheOldOne)
{
    ScratchExeDir dir;
    // The name has a picture's extension but the content is plain text, so the file must be judged
    // by decoding it.
    dir.Write("notes.bmp", "this is no picture");
    dir.Write("green.png", PngBytes(30, 20));
    XMLNode picture = profile.Panels[0].Xml.newChild(kBackgroundImageElement);
    picture.newText(XMLParserBase64Tool::encode(PngBytes(10, 10)));
    profile.Panels[0].Background = QImage(10, 10, QImage::Format_RGB32);
    const std::string old = profile.Panels[0].Xml.findChild(kBackgroundImageElement).textAt(0);
    dialogs->AnswerPath(QString::fromStdString(PathText(dir.path() / "notes.bmp")));
    Edit(0, [&](TFormControlPanelConfig& f) { f.SelectWallpaper(); });
    // The choice failed, so the element and the decoded image must both stay as they were; losing
    // only one would leave the panel at odds with itself.
    ASSERT_EQ(profile.Panels[0].Xml.countChildrenNamed(kBackgroundImageElement), 1);
    EXPECT_EQ(profile.Panels[0].Xml.findChild(kBackgroundImageElement).textAt(0), old);
    EXPECT_EQ(profile.Panels[0].Background.size(), QSize(10, 10));

    // A picture replaces it, and its folder is remembered.
    dialogs->AnswerPath(QString::fromStdString(PathText(dir.path() / "green.png")));
    Edit(0, [&](TFormControlPanelConfig& f) { f.SelectWallpaper(); });
    // The count shows that the new picture took the old element's place and was not added beside
    // it.
    ASSERT_EQ(profile.Panels[0].Xml.countChildrenNamed(kBackgroundImageElement), 1);
    EXPECT_EQ(profile.Panels[0].Xml.findChild(kBackgroundImageElement).textAt(0), XMLParserBase64Tool::encode(PngBytes(30, 20)));
    EXPECT_EQ(profile.Panels[0].Background.size(), QSize(30, 20));
    EXPECT_EQ(ProgramSettings.WallpaperImagesDir, PathText(dir.path()) + "/");
    // Removed.
    Edit(0, [&](TFormControlPanelConfig& f) { f.RemoveWallpaper(); });
    // Removing drops the XML element and the decoded image together.
    EXPECT_EQ(profile.Panels[0].Xml.countChildrenNamed(kBackgroundImageElement), 0);
    EXPECT_TRUE(profile.Panels[0].Background.isNull());
}

TEST_F(PanelDesigner, DeletingWhatIsSelectedAndCopied)
{
    Edit(-1, [&](TFormControlPanelConfig& f) {
        auto* group = Find<TControlPanelGroupBox>(f.Canvas());
        ASSERT_TRUE(group);
        auto* inner = Find<TControlPanelLabel>(group);
        ASSERT_TRUE(inner);
        // The inner label selected (the frame inside the group), the group copied.
        f.SelectComponent(inner);
        f.CopyControl(group);
        // A container is not pasted into its own component.
        f.PasteInto(inner, QPoint(1, 1));
        f.PasteInto(group, QPoint(1, 1));
        // Still only the original label, though the first paste was aimed at the label inside the
        // copied group and the second at the group itself.
        EXPECT_EQ(ContainerComponents(group).size(), 1u);
        // The deleted group holds the selected label and is itself the copied component, so this
        // one call must clear both references.
        f.DeleteControl(group);
        EXPECT_FALSE(f.SelectedControl);
        EXPECT_FALSE(f.CopiedComponent);
        // The frame was a child of the group, and Qt deletes children with their parent. It has to
        // be moved to the canvas before the group goes, or the next selection would have no frame.
        EXPECT_EQ(f.SelectionFrame()->parentWidget(), f.Canvas());
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_V, Qt::ControlModifier, "v");
        QApplication::sendEvent(f.Canvas(), &release);
        f.PasteInto(f.Canvas(), QPoint(5, 5));
        // Only the button is left: neither the paste key nor a direct paste may add anything once
        // the copied component is gone.
        EXPECT_EQ(ContainerComponents(f.Canvas()).size(), 1u);
        // A new component where the menu was opened, selected.
        f.CreateComponent(TAG_LABEL, f.Canvas(), QPoint(40, 50));
        ASSERT_TRUE(f.SelectedControl);
        EXPECT_EQ(f.SelectedControl->pos(), QPoint(40, 50));
    });
    EXPECT_EQ(Saved(profile.MainPanel, "GroupBox").size(), 0u);
    EXPECT_EQ(Saved(profile.MainPanel, "Label"), (std::vector<std::string>{"40,50"}));
}

// Opens a component's pop-up menu as the user does (the right button goes down on it at `at`) and
// clicks the item with the text on the open menu. False when the menu had no such item or the
// click did not close it.
bool ChooseFromMenu(QWidget* component, const QString& item, QPoint at)
{
    bool chosen = false;
    // Queued before the menu is requested, because an open menu runs its own event loop and holds
    // this function at the event that opened it. The lambda then runs inside that loop.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* a : menu->actions())
            if (a->text() == item) {
                const QPoint centre = menu->actionGeometry(a).center();
                // Two different points make the menu see the pointer really move onto the item
                // before the click.
                QTest::mouseMove(menu, centre - QPoint(0, 1));
                QTest::mouseMove(menu, centre);
                QTest::mouseClick(menu, Qt::LeftButton, {}, centre);
                chosen = !menu->isVisible();
                break;
            }
        // A menu the click did not close would hold the test in its loop.
        if (menu->isVisible()) menu->close();
    });
    QTest::mousePress(component, Qt::RightButton, {}, at);
    // The request for the menu is sent explicitly after the press, with the same point in local
    // and global coordinates.
    QContextMenuEvent open(QContextMenuEvent::Mouse, at, component->mapToGlobal(at));
    QApplication::sendEvent(component, &open);
    // The component is used again after the chosen item has run, so an item that deletes it must
    // leave it alive until this point.
    QTest::mouseRelease(component, Qt::RightButton, {}, at);
    // If no menu opened, the queued lambda may still be waiting. It refers to locals of this
    // function, so it has to run before the return.
    QApplication::processEvents();
    return chosen;
}

TEST_F(PanelDesigner, EveryItemOfTheComponentsMenusDoesWhatItSays)
{
    int dialogsOpened = 0;
    OnModal<TControlPanelConfigDialog> dialog([&](TControlPanelConfigDialog* d) {
        ++dialogsOpened;
        d->close();
    });
    // Finds a new component by comparing the container with a list taken earlier, so the caller
    // must take that list before choosing the menu item. Null means that nothing was added.
    auto added = [](QWidget* container, const std::vector<IControlPanelComponent*>& before) -> IControlPanelComponent* {
        for (IControlPanelComponent* c : ContainerComponents(container))
            if (std::find(before.begin(), before.end(), c) == before.end()) return c;
        return nullptr;
    };
    Edit(-1, [&](TFormControlPanelConfig& f) {
        auto* group = Find<TControlPanelGroupBox>(f.Canvas());
        auto* button = Find<TControlPanelButton>(f.Canvas());
        ASSERT_TRUE(group && button);
        // A container's "Create ..." items: the new component where the menu was opened, selected.
        const struct {
            const char* item;
            int32_t tag;
        } creates[] = {{"Создать кнопку", TAG_BUTTON},  {"Создать переменную", TAG_VARIABLE}, {"Создать слайдер", TAG_SLIDER},
                       {"Создать флажок", TAG_CHECKBOX}, {"Создать метку", TAG_LABEL},         {"Создать панель", TAG_PANEL},
                       {"Создать группу", TAG_GROUPBOX}};
        // Neither number is a multiple of 8 (21 leaves 5, 43 leaves 3), so aligning to the grid
        // later has something to change.
        const QPoint at(21, 43);
        QWidget* panel = nullptr;
        for (const auto& c : creates) {
            SCOPED_TRACE(c.item);
            const std::vector<IControlPanelComponent*> before = ContainerComponents(group);
            ASSERT_TRUE(ChooseFromMenu(group, QString::fromUtf8(c.item), at));
            IControlPanelComponent* made = added(group, before);
            ASSERT_TRUE(made);
            EXPECT_EQ(made->Kind(), c.tag);
            EXPECT_EQ(made->GetControl()->pos(), at);
            EXPECT_EQ(f.SelectedControl.data(), made->GetControl());
            if (c.tag == TAG_PANEL) panel = made->GetControl();
        }
        // The panel made inside the group is a container with the same menu.
        ASSERT_TRUE(panel);
        // The point is in the panel's own coordinates, and the new label must land there and not
        // at a place counted from the group.
        ASSERT_TRUE(ChooseFromMenu(panel, "Создать метку", QPoint(3, 5)));
        ASSERT_EQ(ContainerComponents(panel).size(), 1u);
        EXPECT_EQ(ContainerComponents(panel)[0]->GetControl()->pos(), QPoint(3, 5));

        // Align to the grid.
        ASSERT_TRUE(ChooseFromMenu(group, "Выровнять по сетке", QPoint(5, 5)));
        for (IControlPanelComponent* c : ContainerComponents(group))
            EXPECT_TRUE(c->GetControl()->x() % 8 == 0 && c->GetControl()->y() % 8 == 0) << c->GetControl()->pos().x();

        // A component's items: copy, then paste into the group at the menu's point; delete.
        ASSERT_TRUE(ChooseFromMenu(button, "Копировать (Ctrl+C)", QPoint(4, 4)));
        EXPECT_EQ(f.CopiedComponent.data(), button);
        // By now the group holds 8 components: its first label and the seven just created.
        const std::vector<IControlPanelComponent*> before = ContainerComponents(group);
        ASSERT_TRUE(ChooseFromMenu(group, "Вставить (Ctrl+V)", QPoint(100, 9)));
        IControlPanelComponent* pasted = added(group, before);
        ASSERT_TRUE(pasted);
        EXPECT_EQ(pasted->Kind(), TAG_BUTTON);
        // A paste from the menu goes to the point where the menu was opened, not under the
        // original as with the keys.
        EXPECT_EQ(pasted->GetControl()->pos(), QPoint(100, 9));
        // QPointer turns null when the widget is destroyed, so it can be tested after the deletion
        // where the plain pointer could not.
        QPointer<QWidget> gone(button);
        ASSERT_TRUE(ChooseFromMenu(button, "Удалить (Del)", QPoint(4, 4)));
        EXPECT_FALSE(gone);
        // A container's own "Delete" takes everything inside with it.
        QPointer<QWidget> groupGone(group);
        ASSERT_TRUE(ChooseFromMenu(panel, "Удалить (Del)", QPoint(2, 2)));
        // The pasted button made 9, and deleting the panel brings it back to 8. The label inside
        // the panel was never in this count.
        EXPECT_EQ(ContainerComponents(group).size(), before.size());
        ASSERT_TRUE(ChooseFromMenu(group, "Копировать (Ctrl+C)", QPoint(2, 2)));
        EXPECT_EQ(f.CopiedComponent.data(), group);
        ASSERT_TRUE(ChooseFromMenu(group, "Удалить (Del)", QPoint(2, 2)));
        EXPECT_FALSE(groupGone);
        EXPECT_FALSE(f.CopiedComponent);
        EXPECT_TRUE(ContainerComponents(f.Canvas()).empty());
        EXPECT_EQ(dialogsOpened, 0) << "no item opens a configuration dialog";
    });
    // Counts children of any kind, so the button and the group must leave nothing at all behind in
    // the XML.
    EXPECT_EQ(profile.MainPanel.Xml.childCount(), 0);
}

TEST_F(PanelDesigner, HelpOpensAndClosesOnAKey)
{
    Edit(-1, [&](TFormControlPanelConfig& f) {
        QTest::keyClick(f.Canvas(), Qt::Key_F1);
        // The key click has already returned while the help is still visible, so the help runs no
        // modal loop of its own and the designer goes on working beneath it.
        ASSERT_TRUE(f.HelpForm->isVisible());
        EXPECT_EQ(f.HelpForm->size(), QSize(471, 143));
        EXPECT_EQ(f.HelpForm->y(), f.frameGeometry().y() + 32);
        // The key is sent to the help form itself, and the designer has to stay open for Edit() to
        // close.
        QTest::keyClick(f.HelpForm, Qt::Key_Space);
        EXPECT_FALSE(f.HelpForm->isVisible());
    });
}

}  // namespace
