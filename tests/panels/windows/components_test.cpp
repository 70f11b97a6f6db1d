// Control-panel components on a window: built from a panel's XML and saved back unchanged, bound
// children before their containers, marked when their object is missing, copied without copying
// the copy, sized by their captions; the slider's end-of-change signal; the designer's hold on
// mouse clicks; the configuration dialogs applying on Escape.
#include "canopen/TextBase.h"
#include "common/Cp1251.h"
#include "common/Metafiles.h"
#include "panels/Profile.h"
#include "panels/windows/ControlPanel.h"
#include "panels/windows/ControlPanelButton.h"
#include "panels/windows/ControlPanelCheckBox.h"
#include "panels/windows/ControlPanelGroupBox.h"
#include "panels/windows/ControlPanelLabel.h"
#include "panels/windows/ControlPanelPanel.h"
#include "panels/windows/ControlPanelSlider.h"
#include "panels/windows/ControlPanelVariable.h"
#include "support/Guards.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDirs.h"
#include "shell/windows/ModalDriver.h"

#include "ui_ControlButtonConfigForm.h"
#include "ui_ControlSliderConfigForm.h"
#include "ui_ControlVariableConfigForm.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Returns the first child of the root element of the text, so callers wrap their XML in an extra
// <r> element: "<r><Button/></r>" gives the Button node, and a whole panel in <r> gives its
// ControlPanel node. Without the wrapper the result would be one level too deep.
XMLNode Parse(const std::string& text)
{
    // The options are set through a static call and not on a node, so they are set again before
    // each parse here instead of relying on what ran earlier.
    XMLNode::setParserOptions(XMLEncodingSingleByte, 0, 1, 1);
    return XMLNode::parseFromString(text).childAt(0);
}

std::string PngBase64()
{
    // The odd size of 6 x 3 is what the tests look for in Background(), which tells a decoded
    // picture from an empty one. The text must come out the same on each call, because Expected()
    // builds the fixture a second time.
    QImage image(6, 3, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return XMLParserBase64Tool::encode(std::string_view(bytes.constData(), size_t(bytes.size())));
}

// A Windows metafile of 100 x 50 pixels (a red box): the toolkit reads none; its converter does.
const char* const kMetafileBase64 =
    "183GmgAAAAAAAGQAMgBgAAAAAAAnVwEACQAAAygAAAABAAcAAAAAAAUAAAALAgAAAAAFAAAADAIyAGQABwAAAPwCAAD/AAAAAAAEAAAALQEAAAcAAAAbBDIAZAAAAAAAAwAAAAAA";

// One of every kind, nested containers, and elements of other names.
std::string Fixture()
{
    // Top level: two panels, a button, a value field, a slider and a check box, so six direct
    // children; the group box and its label sit inside the first panel, which makes eight
    // components. Saving is compared as text, so attributes stand in the order they are saved in.
    // Colors come in both signs: 2147483663 and -2147483633 are the same 32 bits, and each must
    // return in the form it was read. The lower-case "panel" shows that element names are matched
    // by case.
    return "<ControlPanel>"
           "<Panel x=\"4\" y=\"4\" Width=\"300\" Height=\"200\" Color=\"2147483663\" Index=\"8193\" SubIndex=\"1\" BitNum=\"3\" "
           "ValueFrom=\"\" ValueTo=\"\" VisibilityLogic=\"0\" InvertedLogic=\"0\">"
           "<backgroundImage>" + PngBase64() + "</backgroundImage>"
           "<Controls>"
           "<GroupBox x=\"10\" y=\"10\" Width=\"200\" Height=\"120\" Caption=\"Группа\" Color=\"2147483663\" FontColor=\"-2147483640\" FontSize=\"8\" FontBold=\"0\">"
           "<Controls>"
           "<Label x=\"5\" y=\"20\" Caption=\"Ток\" Index=\"8193\" SubIndex=\"3\" Color=\"-2147483633\" FontColor=\"-2147483640\" FontSize=\"8\" FontBold=\"0\"/>"
           "<panel x=\"1\"/>"
           "</Controls>"
           "</GroupBox>"
           "<Edit x=\"2\"/>"
           "</Controls>"
           "</Panel>"
           "<Panel x=\"320\" y=\"4\" Width=\"100\" Height=\"60\" Color=\"255\" Index=\"0\" SubIndex=\"0\" BitNum=\"\" ValueFrom=\"\" "
           "ValueTo=\"\" VisibilityLogic=\"0\" InvertedLogic=\"0\"><backgroundImage>" + std::string(kMetafileBase64) +
           "</backgroundImage></Panel>"
           "<Button ButtonName=\"Пуск\" pos_x=\"15\" pos_y=\"270\" ButtonWidth=\"0\" ButtonHeight=\"25\" index=\"9474\" subindex=\"1\" "
           "ButtonValue=\"1\" ButtonType=\"0\" ButtonSettingsFileName=\"\" FontSize=\"8\" FontBold=\"0\"/>"
           "<ViewVar ViewVarName=\"Скорость\" pos_x=\"80\" pos_y=\"270\" VarWidth=\"100\" index=\"8193\" subindex=\"3\" Editable=\"1\" "
           "ShowDimension=\"1\" IsDateTime=\"0\" IsBits=\"0\" EnumEnabled=\"0\" Enum=\"-1\" ThresholdColoringEnabled=\"0\" "
           "ThresholdColor1From=\"\" ThresholdColor1To=\"\" ThresholdBackColor1=\"2147483653\" ThresholdColor2From=\"\" "
           "ThresholdColor2To=\"\" ThresholdBackColor2=\"65280\" ThresholdColor3From=\"\" ThresholdColor3To=\"\" "
           "ThresholdBackColor3=\"255\" FontSize=\"8\" FontBold=\"0\"/>"
           "<Slider pos_x=\"200\" pos_y=\"270\" SliderWidth=\"80\" SliderHeight=\"100\" SliderName=\"Задание\" index=\"8194\" "
           "subindex=\"2\" SliderMin=\"0\" SliderMax=\"1000\" ShowDimensionSlider=\"1\" SliderOrientation=\"0\" FontSize=\"8\" FontBold=\"0\"/>"
           "<CheckBox pos_x=\"300\" pos_y=\"270\" Name=\"Разрешение\" Width=\"0\" Index=\"8193\" SubIndex=\"1\" BitNum=\"3\" "
           "Editable=\"1\" FontSize=\"8\" FontBold=\"1\"/>"
           "</ControlPanel>";
}

// The elements of a panel as saved, without the ones of other names.
std::string Saved(QWidget& host)
{
    // Starts from an empty node, so the text holds what saving adds and nothing carried over from
    // the source XML.
    XMLNode node = XMLNode::makeTopNode("ControlPanel");
    SaveControlPanelComponents(&host, node);
    return node.renderText(0);
}

// The fixture goes through the same parser and renderer as the saved panel, so differences of
// notation, such as how an empty element is closed, cannot fail the comparison; what is left to
// differ is elements, attributes, their values and their order.
std::string Expected()
{
    std::string text = Fixture();
    // Both strings must match the fixture to the letter: if one is not found, find returns npos
    // and erase throws std::out_of_range.
    for (const char* gone : {"<panel x=\"1\"/>", "<Edit x=\"2\"/>"}) text.erase(text.find(gone), std::strlen(gone));
    return Parse("<r>" + text + "</r>").renderText(0);
}

// Typing as the keyboard does, character by character (the edits' filters apply).
void Type(QWidget* w, const QString& text)
{
    // The events carry key code 0 and just the text, and go straight to the widget, so it needs
    // neither focus nor an active window. Since characters arrive singly, an edit can refuse one
    // of them and take the next.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
    }
}

// Each test gets a new host window and empty logs. The handlers from Runtime() write to the logs,
// so a test checks what the components reported by reading the vectors, and an empty vector means
// that nothing was reported.
struct ComponentsTest : ::testing::Test {
    ComponentsTest() { host.resize(800, 600); }

    // Builds the handlers of a running panel. The lambdas capture the fixture, so the handlers
    // must not be called after it is gone. mouseDown and mouseUp stay unset, which is what
    // separates these handlers from the designer's. Without reg, registerControl is empty, and the
    // tests then expect components that work as bound ones.
    PanelHandlers Runtime(std::function<bool(QWidget*)> reg = nullptr)
    {
        auto h = std::make_shared<ControlPanelHandlers>();
        h->buttonPress = [this](TControlPanelButton& b) { pressed.push_back(b.GetCaption().toStdString()); };
        h->sliderWrite = [this](TControlPanelSlider& s) { written.push_back(s.GetValue()); };
        h->valueEdit = [this](TControlPanelVariable& v) { edited.push_back(v.GetCaption().toStdString()); };
        h->checkBoxClick = [this](TControlPanelCheckBox& c) { clicked.push_back(c.isChecked()); };
        h->registerControl = std::move(reg);
        return h;
    }
    template <class T>
    T* Find() const
    {
        // The search goes through all levels, so it also reaches the label inside the group box
        // inside the panel. It returns null when there is no such component. The fixture has two
        // panels, so tests that need a certain one ask for the direct children by index instead.
        return host.findChild<T*>();
    }

    QWidget host;
    ScopedDialogs dialogs;
    std::vector<std::string> pressed;
    std::vector<double> written;
    std::vector<std::string> edited;
    std::vector<bool> clicked;
};

// Loads the fixture with a recording registerControl, compares the saved text with Expected(),
// then checks saving into a node that already has children, and deleting. The order of steps
// matters: the metafile is first loaded while its converter cannot be found, and PATH is put back
// before the part that needs the converter.
TEST_F(ComponentsTest, BuiltFromXmlAndSavedBackUnchanged)
{
    // No metafile converter: the metafile panel has no picture but keeps its text.
    ClearMetafileCache();
    const QByteArray path = qgetenv("PATH");
    // An empty PATH hides the converter program. The old value is kept in path, because
    // findExecutable below searches PATH too.
    qputenv("PATH", "");
    std::vector<int32_t> registered;
    LoadControlPanelComponents(&host, Parse("<r>" + Fixture() + "</r>"), Runtime([&](QWidget* w) {
                                   registered.push_back(GetControlPanelComponent(w)->Kind());
                                   return true;
                               }));
    // A component is registered after its children are built: the label, then its group box, then
    // the outer panel. The other five follow in the order of the XML.
    EXPECT_EQ(registered, (std::vector<int32_t>{TAG_LABEL, TAG_GROUPBOX, TAG_PANEL, TAG_PANEL, TAG_BUTTON, TAG_VARIABLE,
                                                TAG_SLIDER, TAG_CHECKBOX}))
        << "children before their containers; other names skipped";
    // Eight were registered, but the group box and the label are not direct children of the host,
    // which leaves six.
    EXPECT_EQ(ContainerComponents(&host).size(), 6u);

    const auto panels = host.findChildren<TControlPanelPanel*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(panels.size(), 2);
    EXPECT_EQ(panels[0]->Background().size(), QSize(6, 3));
    EXPECT_TRUE(panels[1]->Background().isNull()) << "no converter for the metafile";
    EXPECT_EQ(panels[1]->Attributes().backgroundText, kMetafileBase64) << "its text is kept all the same";
    qputenv("PATH", path);

    // The metafile panel has no picture at this point, so its text can match just because saving
    // writes the kept backgroundText and does not encode the picture again.
    EXPECT_EQ(Saved(host), Expected());

    // With the converter the metafile shows at the size it gives.
    if (!QStandardPaths::findExecutable("wmf2svg").isEmpty()) {
        // Child 1 of the saved ControlPanel is the second panel, the one with the metafile.
        // Building it from the saved text also shows that this text can still be converted after a
        // round trip.
        auto* shown = TControlPanelPanel::CreateFromXml(&host, Runtime(), Parse("<r>" + Saved(host) + "</r>").childAt(1));
        EXPECT_EQ(shown->Background().size(), QSize(100, 50));
        // The panel was created as a child of the host, so it has to go before the host is saved
        // again; otherwise the count of children below would be 8.
        delete shown;
    }

    // Saving replaces the components of the node and keeps its picture.
    XMLNode node = Parse("<r><ControlPanel><Label/><backgroundImage>AQID</backgroundImage><Button/></ControlPanel></r>");
    SaveControlPanelComponents(&host, node);
    EXPECT_EQ(node.findChild("backgroundImage").renderText(0), "<backgroundImage>AQID</backgroundImage>");
    // The Label and the Button that stood in the node are gone: its picture plus the six top-level
    // components of the host make 7.
    EXPECT_EQ(node.childCount(), 7);

    // Deleting takes the components and leaves the rest.
    auto* other = new QLabel("not a component", &host);
    // Both checks follow with no turn of the event loop between, so the components must have left
    // the host by the time the call returns. The plain QLabel is a child of the same host and
    // shows that deletion goes by component and not by widget.
    DeleteControlPanelComponents(&host);
    EXPECT_TRUE(ContainerComponents(&host).empty());
    EXPECT_EQ(host.findChild<QLabel*>(), other);
}

TEST_F(ComponentsTest, ARefusedBindingMarksEveryKind)
{
    LoadControlPanelComponents(&host, Parse("<r>" + Fixture() + "</r>"), Runtime([](QWidget*) { return false; }));
    const QColor red(255, 0, 0);
    auto* field = Find<TControlPanelVariable>();
    EXPECT_EQ(field->GetValueText(), "-- ??? --");
    EXPECT_EQ(field->palette().color(QPalette::Window), red);
    // The field paints its own area with the Window role and its value box with the Base role, so
    // both have to be checked to see the whole component turn red.
    EXPECT_EQ(field->ValueBox()->palette().color(QPalette::Base), red);
    auto* button = Find<TControlPanelButton>();
    // Stops the test here if the button is not marked, because the plate read below would then be
    // a null pointer.
    ASSERT_TRUE(button->Unbound());
    auto* plate = button->findChild<QLabel*>();
    // The plate leaves a rim of 2 pixels on each side, hence 4 less in width and height, and
    // repeats the caption that it covers.
    EXPECT_EQ(plate->geometry(), QRect(2, 2, button->width() - 4, button->height() - 4));
    EXPECT_EQ(plate->text(), "Пуск");
    EXPECT_EQ(Find<TControlPanelSlider>()->ValueLabel()->text(), "-- ??? --");
    EXPECT_EQ(Find<TControlPanelCheckBox>()->palette().color(QPalette::Window), red);
    EXPECT_EQ(Find<TControlPanelLabel>()->palette().color(QPalette::Window), red);
    EXPECT_NE(Find<TControlPanelPanel>()->palette().color(QPalette::Window), red) << "containers ignore the result";
}

// Runs the same clicks twice, first with runtime handlers and then with the designer's, on
// components built anew from the same XML. The handlers are given when the components are built,
// so switching between the two means deleting and loading again.
TEST_F(ComponentsTest, RuntimeHandlersAndTheDesignersHold)
{
    LoadControlPanelComponents(&host, Parse("<r>" + Fixture() + "</r>"), Runtime());
    host.show();
    auto* button = Find<TControlPanelButton>();
    QTest::mouseClick(button, Qt::LeftButton);
    // Comparing with a vector of one entry also checks that a click is reported once and not
    // twice.
    EXPECT_EQ(pressed, std::vector<std::string>{"Пуск"});
    auto* field = Find<TControlPanelVariable>();
    EXPECT_TRUE(field->ValueBox()->isEnabled());
    QTest::mouseClick(field->ValueBox(), Qt::LeftButton);
    EXPECT_EQ(edited, std::vector<std::string>{"Скорость"});
    EXPECT_EQ(field->ValueBox()->contextMenuPolicy(), Qt::NoContextMenu) << "right clicks reach the container's menu";

    // The refresh sets the box without a write; the user's click writes.
    auto* box = Find<TControlPanelCheckBox>();
    // Two real changes of state, on and off, so a write on either would show up. Ending at off
    // matters as well: the click below then turns the box on, and the handler reads the state
    // after the change, which is why true is expected.
    box->SetCheckedByRefresh(true);
    box->SetCheckedByRefresh(false);
    EXPECT_TRUE(clicked.empty());
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(clicked, std::vector<bool>{true});

    // In the designer the mouse belongs to the designer: nothing acts, the check box keeps its tick.
    DeleteControlPanelComponents(&host);
    pressed.clear();
    clicked.clear();
    // The designer's set is a copy of the runtime set with the mouse handlers added. The button,
    // edit and check box handlers are therefore still there, and the empty logs below prove that
    // mouseDown takes the click before them.
    auto designer = std::make_shared<ControlPanelHandlers>(*Runtime());
    std::vector<std::string> mouse;
    // Logs the kind of the component that the handler is given and the x position of the event, so
    // that the checks can tell whose coordinates were used.
    designer->mouseDown = [&](QWidget* c, QMouseEvent* e) {
        mouse.push_back("down " + std::to_string(GetControlPanelComponent(c)->Kind()) + " " +
                        std::to_string(e->position().toPoint().x()));
    };
    designer->mouseUp = [&](QWidget*, QMouseEvent*) { mouse.push_back("up"); };
    LoadControlPanelComponents(&host, Parse("<r>" + Fixture() + "</r>"), designer);
    QTest::mouseClick(Find<TControlPanelButton>(), Qt::LeftButton, {}, QPoint(7, 5));
    EXPECT_TRUE(pressed.empty());
    auto* designField = Find<TControlPanelVariable>();
    EXPECT_FALSE(designField->ValueBox()->isEnabled());
    // The value box is disabled in the designer, yet the press on it must still reach the handler,
    // with the field as the component and not the inner box.
    QTest::mouseClick(designField->ValueBox(), Qt::LeftButton, {}, QPoint(3, 3));
    auto* designBox = Find<TControlPanelCheckBox>();
    EXPECT_TRUE(designBox->isChecked());
    QTest::mouseClick(designBox, Qt::LeftButton);
    EXPECT_TRUE(designBox->isChecked());
    designBox->setChecked(false);
    EXPECT_TRUE(designBox->isChecked()) << "a designer check box always shows its tick";
    // Three clicks, on the button, the value box and the check box, each give a press and a
    // release. Even indexes are the presses: 0, 2 and 4.
    ASSERT_EQ(mouse.size(), 6u);
    EXPECT_EQ(mouse[0], "down 4099 7");
    // The click was at x = 3 inside the box, so in the field's coordinates it lies at the box's
    // own x plus 3.
    const int boxX = designField->ValueBox()->x() + 3;
    EXPECT_EQ(mouse[2], "down 4100 " + std::to_string(boxX)) << "positions in the component's coordinates";
    EXPECT_TRUE(clicked.empty());
    // This log was not cleared before the designer part, so the one entry is the click made at run
    // time.
    EXPECT_EQ(edited.size(), 1u);
}

// Follows the value in both directions. The thumb runs from 0 to 200 and the fixture's range is 0
// to 1000, so one thumb step is 5 units. Writes are counted after each way of moving it: the
// refresh, a drag, keys and the wheel.
TEST_F(ComponentsTest, SliderEndsChangesOnceAndIgnoresTheWheel)
{
    LoadControlPanelComponents(&host, Parse("<r>" + Fixture() + "</r>"), Runtime());
    host.show();
    // A widget has keyboard focus only while its window is active, and IsSliderFocused() is
    // checked after the keys.
    QApplication::setActiveWindow(&host);
    auto* slider = Find<TControlPanelSlider>();
    PanelSlider* thumb = slider->Thumb();
    SeparatorGuard separator('.');

    slider->SetValue(250);
    // 250 of 1000 is a quarter of the range, so the thumb stands at a quarter of 200.
    EXPECT_EQ(thumb->value(), 50);
    EXPECT_EQ(slider->ValueLabel()->text(), "250 ");
    EXPECT_TRUE(written.empty()) << "the device's value is never written back";

    // A drag: many moves, one write at the release.
    thumb->setSliderDown(true);
    // Ten moves, from 60 to 150 in steps of 10, while the thumb is held down.
    for (int p = 60; p <= 150; p += 10) thumb->setSliderPosition(p);
    EXPECT_TRUE(written.empty());
    thumb->setSliderDown(false);
    ASSERT_EQ(written.size(), 1u);
    // The position at the release counts: 150 of 200 is 750 of 1000.
    EXPECT_DOUBLE_EQ(written[0], 750);

    // Keys: steps to the next multiple of 10, Home and End; each a finished change.
    written.clear();
    thumb->setFocus();
    // A value between two steps, set by code. It must not write, since the four writes counted
    // below are those of the four key presses. From 153 the Right key goes to 160 and not to 163,
    // and Left then goes from 160 to 150.
    thumb->setValue(153);
    QTest::keyClick(thumb, Qt::Key_Right);
    EXPECT_EQ(thumb->value(), 160);
    QTest::keyClick(thumb, Qt::Key_Left);
    EXPECT_EQ(thumb->value(), 150);
    QTest::keyClick(thumb, Qt::Key_End);
    EXPECT_EQ(thumb->value(), 200);
    QTest::keyClick(thumb, Qt::Key_Home);
    EXPECT_EQ(thumb->value(), 0);
    EXPECT_EQ(written.size(), 4u);
    EXPECT_TRUE(slider->IsSliderFocused());

    // The wheel moves nothing and writes nothing.
    written.clear();
    // One notch upwards, which makes a plain QSlider go up. The thumb stands at 0, so a turn
    // downwards would leave it there anyway and prove nothing.
    QWheelEvent wheel(QPointF(5, 5), thumb->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(thumb, &wheel);
    EXPECT_EQ(thumb->value(), 0);
    EXPECT_TRUE(written.empty());

    // A low slider keeps its control 24 pixels high and grows instead.
    SliderAttrs a = slider->Attributes();
    a.height = 10;
    slider->SetAttributes(a);
    EXPECT_EQ(thumb->height(), 24);
    // The 10 pixels asked for are overridden: the height becomes the top of the thumb, its 24
    // pixels and a margin of 2 below it.
    EXPECT_EQ(slider->height(), thumb->y() + 24 + 2);
}

// Measures the expected widths with QFontMetrics of the component's own font instead of fixed
// numbers, because the fonts differ from machine to machine.
TEST_F(ComponentsTest, SizesFollowCaptionsAndStayPickable)
{
    auto h = Runtime();
    auto* button = TControlPanelButton::CreateFromXml(&host, h, Parse("<r><Button ButtonName='Start' ButtonWidth='0'/></r>"));
    // A width of 0 means fit the caption: its advance plus 8 pixels.
    EXPECT_EQ(button->width(), QFontMetrics(button->font()).horizontalAdvance("Start") + 8);
    const int narrow = button->width();
    // Attributes are edited in a copy and take effect with SetAttributes. The width in the copy
    // must still mean fit the caption and not the pixels it came to, or the bigger font would be
    // cut at the old width.
    ButtonAttrs big = button->Attributes();
    big.font.size = 20;
    button->SetAttributes(big);
    EXPECT_GT(button->width(), narrow) << "a bigger font re-fits";
    // 20 points at 96 dots per inch are 20 * 96 / 72 = 26.67 pixels, rounded to 27.
    EXPECT_EQ(button->font().pixelSize(), 27);
    button->ResizeBy(-10, -30);
    // Taking off 30 pixels would leave less than 8, the smallest size of a side, so the height
    // stops there; the width does the same below.
    EXPECT_EQ(button->height(), 8);
    button->ResizeBy(-1000, 0);
    EXPECT_EQ(button->width(), 8) << "never too narrow to pick";

    // A button of a negative height from a file is still there to see and pick.
    auto* flat = TControlPanelButton::CreateFromXml(&host, h, Parse("<r><Button ButtonName='Low' ButtonHeight='-20'/></r>"));
    EXPECT_EQ(flat->height(), 8);
    // The corrected height is stored in the attributes as well, not just applied to the widget.
    EXPECT_EQ(flat->Attributes().height, 8);

    // A check box's automatic width is its caption's plus 18, and always shows the whole caption.
    for (const char* caption : {"Вкл", "CheckBox", "Разрешение работы"}) {
        auto* box = TControlPanelCheckBox::CreateFromXml(&host, h, Parse(std::string("<r><CheckBox Name='") + caption + "'/></r>"));
        const int advance = QFontMetrics(box->font()).horizontalAdvance(QString::fromUtf8(caption));
        EXPECT_GE(box->width(), advance + 18) << caption;
        // Asks the style where it would put the caption of this box, since the room taken by the
        // tick square and the gap beside it depends on the style. Caption plus 18 is a minimum,
        // and the box may have to be wider.
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        const QRect label = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        EXPECT_GE(label.width(), advance) << caption << ": the last character is not cut";
    }

    // A value field without a caption has its box at the caption's place.
    auto* field = TControlPanelVariable::CreateFromXml(&host, h, Parse("<r><ViewVar ViewVarName=''/></r>"));
    EXPECT_EQ(field->GetEditBounds().top(), 2);
    // QRect::bottom() is the last row inside the rectangle, so 1 is added to get past it, then the
    // margin of 2.
    EXPECT_EQ(field->height(), field->GetEditBounds().bottom() + 1 + 2);
    field->SetCaption("Ток");
    // Setting a caption lays the field out again, and the box moves down to make room for the text
    // above it.
    EXPECT_GT(field->GetEditBounds().top(), 2 + 5);
}

// Absurd positions and sizes in a profile (2^31-1, -5, 99999999), each kind with each of its
// position and size attributes: the component is built inside the bound of components and the
// panel paints (a slider 2^31-1 pixels high kept the main window busy for good). Resizing and
// moving by the designer stop at the bound too.
TEST_F(ComponentsTest, AbsurdPositionsAndSizesAreBroughtWithinTheBound)
{
    struct Kind {
        const char* element;
        std::vector<const char*> attributes;
    };
    const Kind kinds[] = {
        {"Panel", {"x", "y", "Width", "Height"}},
        {"GroupBox", {"x", "y", "Width", "Height"}},
        {"Button", {"pos_x", "pos_y", "ButtonWidth", "ButtonHeight"}},
        {"ViewVar", {"pos_x", "pos_y", "VarWidth"}},
        {"Slider", {"pos_x", "pos_y", "SliderWidth", "SliderHeight"}},
        {"CheckBox", {"pos_x", "pos_y", "Width"}},
        {"Label", {"x", "y"}},
    };
    // QRect counts both edge rows, so the extra 1 is needed for a position exactly at the limit.
    // With an extent of 4000, the rectangle starts at -4000, is 8001 wide and ends at 4000.
    const QRect bound(-kMaxComponentExtent, -kMaxComponentExtent, 2 * kMaxComponentExtent + 1, 2 * kMaxComponentExtent + 1);
    for (const Kind& kind : kinds)
        for (const char* value : {"2147483647", "-5", "99999999"}) {
            SCOPED_TRACE(std::string(kind.element) + " " + value);
            for (const bool vertical : {false, true}) {
                // Just the slider has an orientation, so the other kinds would run the same case
                // twice.
                if (vertical && std::string(kind.element) != "Slider") continue;
                std::string element = std::string("<") + kind.element + (vertical ? " SliderOrientation='1'" : "");
                // All attributes get the absurd value together, so position and size are wrong at
                // the same time, where adding one to the other would overflow an int.
                for (const char* attribute : kind.attributes) element += std::string(" ") + attribute + "='" + value + "'";
                element += "/>";
                QWidget panel;
                panel.resize(400, 300);
                LoadControlPanelComponents(&panel, Parse("<r><ControlPanel>" + element + "</ControlPanel></r>"), Runtime());
                const std::vector<IControlPanelComponent*> built = ContainerComponents(&panel);
                ASSERT_EQ(built.size(), 1u);
                QWidget* control = built[0]->GetControl();
                const QRect g = control->geometry();
                // The position and the size are limited separately: a component at 4000 may still
                // reach on to 8000. A failure stops the test before the panel is painted with such
                // a size.
                ASSERT_TRUE(bound.contains(g.topLeft()) && g.width() <= kMaxComponentExtent && g.height() <= kMaxComponentExtent)
                    << g.x() << "," << g.y() << " " << g.width() << "x" << g.height();
                // grab() paints the panel and its children into a pixmap right here, without
                // showing a window, so trouble in painting turns up inside the test.
                const QPixmap painted = panel.grab();
                EXPECT_EQ(painted.size(), panel.size());
                // The designer's resizing and moving stop at the bound.
                built[0]->ResizeBy(1 << 30, 1 << 30);
                built[0]->MoveBy(1 << 30, 1 << 30);
                EXPECT_LE(control->width(), kMaxComponentExtent);
                EXPECT_LE(control->height(), kMaxComponentExtent);
                EXPECT_LE(control->x(), kMaxComponentExtent);
                EXPECT_LE(control->y(), kMaxComponentExtent);
                // From wherever the first move stopped, 2^30 back is far past the other side, so
                // the component must stand exactly at the negative limit in both directions.
                built[0]->MoveBy(-(1 << 30), -(1 << 30));
                EXPECT_EQ(control->pos(), QPoint(-kMaxComponentExtent, -kMaxComponentExtent));
                DeleteControlPanelComponents(&panel);
            }
        }

    // A long caption at a huge font, the width following the caption (what the configuration
    // dialogs take: 32767 characters at size 999; a profile may hold a longer one, or lines without
    // end): the component stays within the bound, the panel paints, and the caption is kept whole.
    struct Captioned {
        const char* element;
        const char* caption;  // its attribute
        const char* width;    // its width attribute, set to 0 (fit the caption); nullptr: none
    };
    const Captioned captioned[] = {
        {"Button", "ButtonName", "ButtonWidth"}, {"ViewVar", "ViewVarName", "VarWidth"},
        {"Slider", "SliderName", "SliderWidth"}, {"CheckBox", "Name", "Width"},
        {"Label", "Caption", nullptr},           {"GroupBox", "Caption", nullptr},
    };
    const struct {
        const char* name;
        std::string text;
        // Decides whether the width is checked below: the caption of 30000 lines is very tall but
        // one letter wide, so it does not have to fill the bound in width.
        bool wide;  // one line, far wider than the bound
    } captions[] = {
        {"32767 characters", std::string(32767 - 4, 'W') + "Пуск", true},
        {"300000 characters", std::string(300000, 'W'), true},
        {"30000 lines", [] {
             // The line break is written as a character reference, which the parser turns into a
             // real one inside the attribute's value.
             std::string lines;
             for (int i = 0; i < 30000; ++i) lines += "W&#10;";
             return lines;
         }(), false},
    };
    for (const Captioned& kind : captioned)
        for (const auto& caption : captions) {
            SCOPED_TRACE(std::string(kind.element) + ", " + caption.name);
            std::string element = std::string("<") + kind.element + " FontSize='999' FontBold='1' " + kind.caption + "='" +
                                  caption.text + "'";
            if (kind.width) element += std::string(" ") + kind.width + "='0'";
            element += "/>";
            QWidget panel;
            panel.resize(400, 300);
            const XMLNode list = Parse("<r><ControlPanel>" + element + "</ControlPanel></r>");
            LoadControlPanelComponents(&panel, list, Runtime());
            const std::vector<IControlPanelComponent*> built = ContainerComponents(&panel);
            ASSERT_EQ(built.size(), 1u);
            QWidget* control = built[0]->GetControl();
            EXPECT_LE(control->width(), kMaxComponentExtent);
            EXPECT_LE(control->height(), kMaxComponentExtent);
            // The parts inside a component, such as a value box or a thumb, are sized by separate
            // code paths and could pass the limit even when the component itself keeps within it.
            for (const QWidget* inner : control->findChildren<QWidget*>()) {
                EXPECT_LE(inner->width(), kMaxComponentExtent) << inner->metaObject()->className();
                EXPECT_LE(inner->height(), kMaxComponentExtent) << inner->metaObject()->className();
            }
            // The group box has a caption too, but no fitted width, so it is left out. The others
            // must really grow with the text; a component that stayed small would pass the upper
            // limit without testing it.
            if (caption.wide && (kind.width || std::string(kind.element) == "Label")) {
                EXPECT_GT(control->width(), kMaxComponentExtent / 2) << "as wide as the bound allows";
            }
            const QPixmap painted = panel.grab();
            EXPECT_EQ(painted.size(), panel.size());
            // Saved back with its caption whole.
            XMLNode saved = XMLNode::makeTopNode("ControlPanel");
            SaveControlPanelComponents(&panel, saved);
            // The comparison is with the attribute as parsed, not with the text of the table
            // above, because there the line breaks are still character references.
            const std::string whole = list.childAt(0).attributeText(kind.caption);
            const std::string kept = saved.childAt(0).attributeText(kind.caption);
            // Compared inside EXPECT_TRUE so that a failure prints two sizes and not two texts of
            // up to 300000 characters.
            EXPECT_TRUE(kept == whole) << kept.size() << " characters saved of " << whole.size();
            // Sizes chosen in the designer stay within the bound with such a caption too.
            built[0]->ResizeBy(1 << 30, 1 << 30);
            EXPECT_LE(control->width(), kMaxComponentExtent);
            EXPECT_LE(control->height(), kMaxComponentExtent);
        }
}

// Pastes a panel into a group box of its own, the case in which a copy that is filled while the
// children are being walked could run into itself.
TEST_F(ComponentsTest, ClonesCopyEverythingButNeverTheirCopies)
{
    std::vector<QWidget*> registered;
    LoadControlPanelComponents(&host, Parse("<r>" + Fixture() + "</r>"), Runtime([&](QWidget* w) {
                                   registered.push_back(w);
                                   return true;
                               }));
    // Loading has registered the originals; after this, anything in the list would come from
    // cloning.
    registered.clear();
    auto* outer = host.findChildren<TControlPanelPanel*>(Qt::FindDirectChildrenOnly)[0];
    auto* group = outer->findChild<TControlPanelGroupBox*>();
    XMLNode before = XMLNode::makeTopNode("c");
    // Saved before the paste, because afterwards the original holds the copy as well and no longer
    // shows what had to be copied.
    outer->SaveToXml(before);

    // Pasted into its own group box: one copy, holding what the original held before.
    QWidget* copy = outer->Clone(group, 8, 16);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->parentWidget(), group);
    EXPECT_EQ(copy->pos(), QPoint(8, 16));
    EXPECT_TRUE(registered.empty()) << "a copy is not bound";
    XMLNode copied = XMLNode::makeTopNode("c");
    GetControlPanelComponent(copy)->SaveToXml(copied);
    // A deep copy, so that setting the two attributes does not reach into the saved original. The
    // position given to Clone is the one difference allowed; children and picture text must match.
    XMLNode expected = before.childAt(0).deepCopy();
    expected.setAttribute("8", nullptr, "x");
    expected.setAttribute("16", nullptr, "y");
    EXPECT_EQ(copied.childAt(0).renderText(0), expected.renderText(0));
    // The original held a group box and a label and no panel, so a panel inside the copy could
    // only be the copy itself.
    EXPECT_EQ(copy->findChildren<TControlPanelPanel*>().size(), 0);
    EXPECT_EQ(static_cast<TControlPanelPanel*>(copy)->Background().size(), QSize(6, 3));

    auto* slider = Find<TControlPanelSlider>();
    slider->SetValue(500);
    auto* sliderCopy = dynamic_cast<TControlPanelSlider*>(slider->Clone(&host, 0, 0));
    // The current value is not part of the XML attributes, so a copy made from them alone would
    // lose it.
    EXPECT_DOUBLE_EQ(sliderCopy->GetValue(), 500);
}

// ShowConfigDialog does not return until the dialog is closed, so the checks on an open dialog run
// in an OnModal callback set up before the call. Runs() is checked afterwards: had no dialog
// opened, the checks in the callback would have been skipped without a failure.
TEST_F(ComponentsTest, DialogsApplyOnEscapeAndKeepWhatTheyCannotShow)
{
    auto h = Runtime();
    auto* button = TControlPanelButton::CreateFromXml(
        &host, h, Parse("<r><Button ButtonName='Пуск' ButtonType='2' ButtonWidth='60' index='100' subindex='1'/></r>"));
    {
        OnModal<TControlButtonConfigForm> act([](TControlButtonConfigForm* d) {
            Ui::TControlButtonConfigForm& u = *d->ui();
            EXPECT_EQ(d->focusWidget(), u.editCaption);
            EXPECT_EQ(u.editCaption->selectedText(), "Пуск");
            // The XML holds the index in decimal and the field shows four hexadecimal digits: 100
            // is 0064.
            EXPECT_EQ(u.editIndex->text(), "0064");
            u.editCaption->setText("Стоп");
            u.editIndex->clear();
            // Two characters have to be dropped: g is no hexadecimal digit, and the 1 after it
            // would be a fifth one.
            Type(u.editIndex, "2a0fg1");
            EXPECT_EQ(u.editIndex->text(), "2A0F") << "hexadecimal, in capitals";
            u.editValue->setText("1,5");
            QTest::keyClick(d, Qt::Key_Escape);
        });
        SeparatorGuard separator('.');
        button->ShowConfigDialog(&host, nullptr);
        EXPECT_EQ(act.Runs(), 1);
    }
    ButtonAttrs a = button->Attributes();
    EXPECT_EQ(a.caption, "Стоп");
    EXPECT_EQ(a.index, 0x2A0F);
    EXPECT_EQ(a.value, "1.5") << "the locale's separator";
    EXPECT_EQ(a.type, 2) << "a type without a page is kept when no page was chosen";

    // Enter applies at once; texts windows-1251 cannot hold are not taken.
    auto* slider = TControlPanelSlider::CreateFromXml(&host, h, Parse("<r><Slider SliderName='a'/></r>"));
    OnModal<TControlSliderConfigForm> act([slider](TControlSliderConfigForm* d) {
        Ui::TControlSliderConfigForm& u = *d->ui();
        u.editCaption->clear();
        // The euro sign has a place in windows-1251 and the last character has none, so the text
        // ends after the euro sign.
        Type(u.editCaption, QString::fromUtf8("Ток€\u4e2d"));
        EXPECT_EQ(u.editCaption->text(), QString::fromUtf8("Ток€"));
        // What follows is read from the slider while the dialog is still open, which tells
        // applying with Enter from applying on close.
        QTest::keyClick(u.editCaption, Qt::Key_Return);
        EXPECT_EQ(slider->GetCaption(), QString::fromUtf8("Ток€"));
        EXPECT_TRUE(d->isVisible()) << "Enter does not close";
        u.cbVertical->click();
        EXPECT_EQ(slider->Thumb()->orientation(), Qt::Vertical) << "at once";
        d->close();
    });
    slider->ShowConfigDialog(&host, nullptr);
    EXPECT_EQ(act.Runs(), 1);
}

// The width and height fields of every dialog hold four digits, but a size above the bound of
// components is taken (and shown) as the bound, with Enter and on closing: what a profile's sizes
// are read as, so a saved size comes back as it was shown.
TEST_F(ComponentsTest, TheDialogsSizeFieldsStopAtTheBound)
{
    const struct {
        const char* element;
        const char* width;   // the saved attribute of the width field
        const char* height;  // of the height field; nullptr: none
    } kinds[] = {
        {"Panel", "Width", "Height"},         {"GroupBox", "Width", "Height"}, {"Button", "ButtonWidth", "ButtonHeight"},
        {"ViewVar", "VarWidth", nullptr},     {"Slider", "SliderWidth", "SliderHeight"},
        {"CheckBox", "Width", nullptr},
    };
    for (const auto& kind : kinds)
        for (const bool enter : {false, true}) {
            SCOPED_TRACE(std::string(kind.element) + (enter ? ", Enter" : ", closed"));
            QWidget panel;
            LoadControlPanelComponents(&panel, Parse(std::string("<r><ControlPanel><") + kind.element + "/></ControlPanel></r>"),
                                       Runtime());
            IControlPanelComponent* c = ContainerComponents(&panel).at(0);
            // Caught by the dialogs' common class, so one callback serves every kind in the table.
            OnModal<TControlPanelConfigDialog> act([&](TControlPanelConfigDialog* d) {
                for (const char* name : {"editWidth", "editHeight"}) {
                    auto* edit = d->findChild<QLineEdit*>(name);
                    // The value field and the check box have no height field. A width field that
                    // was missing by mistake would also be skipped here, but then the saved width
                    // below would not be 4000.
                    if (!edit) continue;
                    edit->clear();
                    Type(edit, "99999");
                    // The fifth digit is refused while typing; 9999 is still above the limit and
                    // is brought down to 4000 when it is applied.
                    EXPECT_EQ(edit->text(), "9999") << name << ": four digits";
                    if (!enter) continue;
                    QTest::keyClick(edit, Qt::Key_Return);
                    EXPECT_EQ(edit->text(), "4000") << name;
                }
                d->close();
            });
            c->ShowConfigDialog(&panel, nullptr);
            ASSERT_EQ(act.Runs(), 1);
            XMLNode saved = XMLNode::makeTopNode("ControlPanel");
            SaveControlPanelComponents(&panel, saved);
            // The saved text and the widget are both checked, since a limit applied to the widget
            // alone would save 9999.
            EXPECT_EQ(saved.childAt(0).attributeText(kind.width), "4000");
            EXPECT_EQ(c->GetControl()->width(), kMaxComponentExtent);
            if (kind.height) {
                EXPECT_EQ(saved.childAt(0).attributeText(kind.height), "4000");
                EXPECT_EQ(c->GetControl()->height(), kMaxComponentExtent);
            }
        }
}

// Closing the dialog applies it, so the list must hold an entry for the bound number even when no
// text base names it. With an empty list there would be no selection to read 77 back from.
TEST_F(ComponentsTest, AnEnumerationThisMachineLacksStaysBound)
{
    auto* field = TControlPanelVariable::CreateFromXml(&host, Runtime(),
                                                       Parse("<r><ViewVar EnumEnabled='1' Enum='77'/></r>"));
    TProfileFull profile;
    profile.VendorToken = 0x0BADC0DE;  // no text base for it here
    OnModal<TControlVariableConfigForm> act([](TControlVariableConfigForm* d) {
        EXPECT_EQ(d->ui()->cbBindedEnum->count(), 1);
        EXPECT_EQ(d->ui()->cbBindedEnum->currentIndex(), 0);
        d->close();
    });
    field->ShowConfigDialog(&host, &profile);
    EXPECT_EQ(act.Runs(), 1);
    EXPECT_EQ(field->Attributes().enumId, 77);
}

// The list of enumerations takes its width from the text base, and very long lines there can make
// the dialog wider than the room beside the field. The test takes the real dialog's size once and
// then tries the placement for other positions.
TEST_F(ComponentsTest, TheValueFieldsDialogStaysOnTheScreenWithTheDrivesTextBase)
{
    ScratchExeDir exe;
    const char* const textBase = "coTextBase_5A3C9E01.xml";
    // The eight digits in the file name are the VendorToken set on the profile below, which is how
    // the two belong together.
    fs::copy_file(fs::path(MOVARA_BIN_DIR) / textBase, exe.path() / textBase);
    host.move(0, 0);
    host.show();
    auto* field = TControlPanelVariable::CreateFromXml(
        &host, Runtime(), Parse("<r><ViewVar ViewVarName='Скорость' pos_x='4' pos_y='200' EnumEnabled='1' Enum='12'/></r>"));
    TProfileFull profile;
    profile.VendorToken = 0x5A3C9E01;  // the simulated drives' text base, whose longest lines are very long
    QRect placed;
    int items = 0;
    OnModal<TControlVariableConfigForm> act([&](TControlVariableConfigForm* d) {
        items = d->ui()->cbBindedEnum->count();
        // Taken while the dialog is open, because its frame cannot be read any more after
        // ShowConfigDialog returns.
        placed = d->frameGeometry();
        d->close();
    });
    field->ShowConfigDialog(&host, &profile);
    ASSERT_EQ(act.Runs(), 1);
    // Without the text base the list would be short and the dialog narrow, and the placement
    // checks would pass without testing anything.
    ASSERT_GT(items, 10) << "the text base was found";
    const QRect screen = field->screen()->geometry();
    EXPECT_TRUE(screen.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
    // On a 1600 pixel screen, wherever the field stands on it.
    const QRect wide(0, 0, 1600, 900);
    // At the left edge, near the middle, and 100 pixels from the right edge, where a dialog put
    // beside the field would run off the screen. PlaceConfigDialog is called directly with a
    // made-up screen, so the result does not depend on the machine's own.
    for (int x : {0, 700, 1500}) {
        const QPoint at = PlaceConfigDialog(wide, QPoint(x, 400), field->size(), placed.size());
        EXPECT_TRUE(wide.contains(QRect(at, placed.size()))) << x << ": " << at.x();
    }
    // Drops the loaded text bases, so that later tests do not find one that came from this test's
    // scratch directory.
    ClearTextBases();
}

// The three kinds that show a value are listed in the order of the XML; panels, group box, label
// and button give no entry.
TEST_F(ComponentsTest, TextsForACaptureDump)
{
    LoadControlPanelComponents(&host, Parse("<r>" + Fixture() + "</r>"), Runtime());
    Find<TControlPanelVariable>()->SetValueText("12.5 V");
    Find<TControlPanelSlider>()->SetValue(250);
    Find<TControlPanelCheckBox>()->SetCheckedByRefresh(true);
    const std::vector<PanelComponentText> texts = PanelComponentTexts(&host);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].tag, TAG_VARIABLE);
    EXPECT_EQ(texts[0].caption, "Скорость");
    EXPECT_EQ(texts[0].valueText, "12.5 V");
    // The slider's own label reads "250 " with a space at the end; the dump gives the bare number.
    EXPECT_EQ(texts[1].valueText, "250");
    EXPECT_EQ(texts[2].caption, "Разрешение");
    EXPECT_EQ(texts[2].valueText, "ВКЛ");
}

}  // namespace
