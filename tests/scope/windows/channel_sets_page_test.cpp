// The channel sets on the oscilloscope page of the running program: a set saved and loaded again
// with its channels, scales, offsets, colours, time settings and trigger, the captions of the
// pressed buttons, the light scheme switched off by a load, the load buttons' hints at start-up,
// each rule of a set's channels against the node's dictionary, and sets that cannot be loaded
// leaving the user's channels alone.
#include "ui_Unit1.h"  // before the fixture, which uses the form
#include "shell/windows/ProgramFixture.h"
#include "common/Cp1251.h"
#include "common/UnitSettings.h"
#include "scope/ChannelSets.h"
#include "scope/ScopeTrigger.h"
#include "scope/windows/ScopePage.h"
#include "support/ScriptedDialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>
#include <QToolButton>

namespace {

// The node behind tab 0, which SetUp asserts. It also indexes CO_OD and MonitorRequestList, so the
// expectations below hold for this node alone.
constexpr int kNode = 3;
constexpr int kScopePage = 2;

// The literals in this source are UTF-8, so the text is converted to make its bytes agree with the
// encoding the XML header declares. The body goes in unescaped and must already be valid XML,
// unless a test wants a broken file.
std::string SetsFile(const std::string& body)
{
    return Utf8ToCp1251("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<root>\n" + body + "</root>\n");
}

// Set 3 as the program finds it at start: seventeen channels (it cannot be loaded) and a hint.
std::string SeventeenChannels()
{
    std::string items;
    // All the items name slot 0, so it is the number of items, one more than the sixteen slots,
    // that rules the set out.
    for (int i = 0; i < 17; ++i) items += "<OsItem Slot=\"0\" enabled=\"1\" abs_index=\"1\"/>";
    // The line break is written as a character reference because an XML parser turns a literal
    // newline inside an attribute into a space.
    return "<Profile3>" + items + "<LoadButtonHint hint=\"Сохранено с узла #5&#10;Ток\"/></Profile3>\n";
}

// Runs the whole program on a simulated network with tab 0 loaded and the scope page in front. The
// raw pointers are borrowed from the program: they are null until SetUp fills them, and nothing
// here deletes them.
struct ChannelSetsPage : ::testing::Test {
    void SetUp() override
    {
        ScopeTrigger.Reset();
        // The file has to exist before Start, because the load buttons take their hints from it at
        // start-up.
        program.dir.Write(kChannelSetFile, SetsFile(SeventeenChannels()));
        ASSERT_TRUE(program.Start());
        form = program.form;
        ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
        ASSERT_TRUE(program.LoadTab(0));
        ASSERT_EQ(CurrentNode.load(), kNode);
        // Drops whatever start-up has logged, so that the row counts in the tests cover only what
        // the test itself caused.
        ErrorsJournal().Clear();
        page = form->ScopePage;
        scope = page->Scope();
        ASSERT_NE(scope, nullptr);
        ui().PageControlMainTabs->setCurrentIndex(kScopePage);
        program.Tick();
    }
    void TearDown() override
    {
        // The trigger and the light scheme setting are globals that outlive the fixture, and would
        // otherwise carry over into the next test.
        ScopeTrigger.Reset();
        ProgramSettings.InvertOscWindow = false;
    }

    Ui::TForm1& ui() { return *form->ui(); }
    int32_t Abs(int index, int sub) { return program.Abs(index, sub); }
    // An empty slot gives -1 rather than 0, since 0 is the index of a real dictionary element.
    int32_t On(int slot) const { return scope->Slot(slot).inUse ? scope->Slot(slot).id.absIndex : -1; }
    // The absolute indices requested from the node, in request order. Only the first count entries
    // of the array are in use, so the rest are left out.
    std::vector<int32_t> Monitor() const
    {
        const MUF_REQUEST_LIST& list = MonitorRequestList[kNode];
        return std::vector<int32_t>(list.abs.begin(), list.abs.begin() + list.count);
    }
    QToolButton* Save(int n) { return form->findChild<QToolButton*>(QString("SpeedButtonSaveChannels%1").arg(n)); }
    QToolButton* Load(int n) { return form->findChild<QToolButton*>(QString("SpeedButtonLoadChannels%1").arg(n)); }
    // A missing item reads as an empty string, so a wrong row fails the comparison instead of
    // dereferencing null.
    QString Cell(int row, int column)
    {
        const QTableWidgetItem* item = ui().sgScopeVars->item(row, column);
        return item ? item->text() : QString();
    }
    // Channels 0x2002.01 on slot 0 and 0x2002.02 on slot 2, a time base of 750 ms.
    void TwoChannels()
    {
        // Slot 1 stays empty between the two channels, so a load that packed the channels together
        // would show up in the list of slots.
        page->PutOnChannel(kNode, Abs(0x2002, 1), 0);
        page->PutOnChannel(kNode, Abs(0x2002, 2), 2);
        ui().EditXScale->setText("750");
        // Setting the text from code does not count as finishing an edit in Qt, so the page is
        // told to apply the box explicitly.
        page->ApplyScopeEdit(ui().EditXScale);
        ASSERT_EQ(scope->Listed(), (std::vector<int>{0, 2}));
    }

    ProgramOnSimNet program;
    ScopedDialogs dialogs;
    TForm1* form = nullptr;
    TScopePage* page = nullptr;
    Toscilloscope* scope = nullptr;
};

TEST_F(ChannelSetsPage, ASavedSetComesBackWithEverySetting)
{
    ASSERT_TRUE(ui().grpBoxProfiles->isVisible());
    const int32_t a = Abs(0x2002, 1), b = Abs(0x2002, 2), c = Abs(0x2002, 3);
    page->PutOnChannel(kNode, a, 0);
    page->PutOnChannel(kNode, b, 2);
    page->PutOnChannel(kNode, c, 3);
    page->scale_event_change(0, 2.5f);
    page->offset_event_change(2, -1.25f);
    page->color_event_change(3, 0x123456);
    // A hidden channel is still a channel: after the load slot 2 must be listed and monitored
    // again, yet remain invisible.
    scope->SetChannelVisible(2, false);
    ui().EditXScale->setText("250");
    page->ApplyScopeEdit(ui().EditXScale);
    ui().EditDelimiter->setText("4");
    ui().cbTimeUnits->setCurrentIndex(2);
    ScopeTrigger.sourceType = 1;
    ScopeTrigger.index = 0x2002;
    ScopeTrigger.subIndex = 3;
    ScopeTrigger.mode = 12;
    ScopeTrigger.minimum = "1.5";
    ScopeTrigger.maximum = "9";
    ScopeTrigger.prehistory = 40;

    Save(2)->click();
    EXPECT_TRUE(Save(2)->font().bold());
    EXPECT_FALSE(Save(1)->font().bold());
    // The hint names the node and then the channels in slot order; empty slot 1 adds no line.
    EXPECT_EQ(Load(2)->toolTip(), QString::fromUtf8("Сохранено с узла #3\n") + scope->Slot(0).id.name.c_str() + "\n" +
                                      scope->Slot(2).id.name.c_str() + "\n" + scope->Slot(3).id.name.c_str());
    EXPECT_EQ(ErrorsJournal().Rows().size(), 0u);

    // Everything changes; the light scheme is on.
    page->miDeleteAllScopeVarsClick();
    ASSERT_TRUE(scope->Listed().empty());
    ASSERT_TRUE(Monitor().empty());
    // Slot 1 is not part of the saved set, so the load must also remove this channel and not
    // merely add the saved ones.
    page->PutOnChannel(kNode, Abs(0x2002, 4), 1);
    ui().EditXScale->setText("5000");
    page->ApplyScopeEdit(ui().EditXScale);
    ui().EditDelimiter->setText("1");
    ui().cbTimeUnits->setCurrentIndex(0);
    ScopeTrigger.Reset();
    ui().sbInvertOsc->click();
    ASSERT_TRUE(ProgramSettings.InvertOscWindow);

    Load(2)->click();
    EXPECT_FALSE(ProgramSettings.InvertOscWindow);
    EXPECT_FALSE(ui().sbInvertOsc->isChecked());
    EXPECT_TRUE(Load(2)->font().bold());
    EXPECT_TRUE(Save(2)->font().bold()) << "a load leaves the save buttons alone";
    EXPECT_EQ(scope->Listed(), (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(On(0), a);
    EXPECT_EQ(On(2), b);
    EXPECT_EQ(On(3), c);
    EXPECT_EQ(Monitor(), (std::vector<int32_t>{a, b, c}));
    EXPECT_FLOAT_EQ(scope->Slot(0).scale, 2.5f);
    EXPECT_FLOAT_EQ(scope->Slot(2).offset, -1.25f);
    EXPECT_EQ(scope->Slot(3).color, 0x123456u);
    EXPECT_TRUE(scope->Slot(0).visible);
    EXPECT_FALSE(scope->Slot(2).visible);
    // Table rows follow the position in the list, not the slot: row 0 is slot 0 and row 1 is slot
    // 2. Column 6 holds the scale and column 7 the offset.
    EXPECT_EQ(Cell(0, 6), "2.5");
    EXPECT_EQ(Cell(1, 7), "-1.25");
    EXPECT_EQ(scope->msPerDiv, 250);
    EXPECT_EQ(ui().EditXScale->text(), "250");
    EXPECT_EQ(ui().EditDelimiter->text(), "4");
    EXPECT_EQ(ui().cbTimeUnits->currentIndex(), 2);
    EXPECT_EQ(ScopeTrigger.sourceType, 1);
    EXPECT_EQ(ScopeTrigger.index, 0x2002);
    EXPECT_EQ(ScopeTrigger.subIndex, 3);
    EXPECT_EQ(ScopeTrigger.mode, 12);
    EXPECT_EQ(ScopeTrigger.minimum, "1.5");
    EXPECT_EQ(ScopeTrigger.maximum, "9");
    EXPECT_EQ(ScopeTrigger.prehistory, 40);

    // Saving set 1 makes only its button bold.
    Save(1)->click();
    EXPECT_TRUE(Save(1)->font().bold());
    EXPECT_FALSE(Save(2)->font().bold());
}

TEST_F(ChannelSetsPage, TheHintsOfTheLoadButtonsAreReadAtStart)
{
    // Set 3 shows its hint although its channels cannot be loaded; set 1 is absent from the file
    // and has an empty hint.
    EXPECT_EQ(Load(3)->toolTip(), QString::fromUtf8("Сохранено с узла #5\nТок"));
    EXPECT_EQ(Load(1)->toolTip(), "");
}

TEST_F(ChannelSetsPage, ASetThatCannotBeLoadedKeepsTheChannels)
{
    TwoChannels();
    struct Case {
        const char* what;
        std::string file;  // empty: no file
        int set;
    };
    const Case cases[] = {
        {"no file", "", 1},
        {"no such set", SetsFile("<Profile1><ScaleX value=\"5\"/></Profile1>"), 2},
        {"seventeen channels", SetsFile(SeventeenChannels()), 3},
        {"not XML", "<root><Profile1>", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // The error_code overload does not throw, so a file that is already gone does not end the
        // test.
        fs::remove(program.dir / kChannelSetFile, ec);
        if (!c.file.empty()) program.dir.Write(kChannelSetFile, c.file);
        page->LoadQuickOsProfile(c.set);
        EXPECT_EQ(scope->Listed(), (std::vector<int>{0, 2}));
        EXPECT_EQ(Monitor(), (std::vector<int32_t>{Abs(0x2002, 1), Abs(0x2002, 2)}));
        // The time base set by TwoChannels must survive as well, so a refused set changes none of
        // these settings.
        EXPECT_EQ(scope->msPerDiv, 750);
    }
}

TEST_F(ChannelSetsPage, EachChannelOfASetIsFoundInTheNodesDictionary)
{
    TwoChannels();
    // Valid indices run from 0 to count - 1, which makes count itself the first one out of range.
    const int32_t count = CO_OD[kNode].num_items;
    const int32_t wanted = Abs(0x2002, 3);
    // The first item gives index 8194, which is 0x2002, with subindex 3, so it must resolve to the
    // wanted element although its abs_index says 5.
    const std::string items =
        // Index and subindex win over an absolute index that no longer fits.
        "<OsItem Slot=\"3\" enabled=\"1\" visible=\"1\" abs_index=\"5\" co_index=\"8194\" co_subindex=\"3\" Scale=\"x\" "
        "Offset=\"1,5\" Color=\"no\"/>"
        // Element 0 is an element; one past the last is none; a slot beyond the node's channels and
        // one outside the sixteen are skipped; a disabled channel stays off.
        "<OsItem Slot=\"1\" enabled=\"1\" visible=\"1\" abs_index=\"0\" co_index=\"-1\" co_subindex=\"-1\"/>"
        "<OsItem Slot=\"0\" enabled=\"1\" visible=\"1\" abs_index=\"" +
        std::to_string(count) +
        "\" co_index=\"-1\" co_subindex=\"-1\"/>"
        "<OsItem Slot=\"99\" enabled=\"1\" visible=\"1\" abs_index=\"" +
        std::to_string(Abs(0x2002, 4)) +
        "\"/>"
        "<OsItem Slot=\"2\" enabled=\"0\" visible=\"1\" abs_index=\"" +
        std::to_string(Abs(0x2002, 5)) + "\"/>";
    program.dir.Write(kChannelSetFile, SetsFile("<Profile1>" + items + "<ScaleX value=\"0\"/><TimeUnits value=\"9\"/></Profile1>"));
    Load(1)->click();
    // Slots 0 and 2 held channels before the load. They end up empty because the items naming them
    // are rejected or disabled, and the old channels are not kept.
    EXPECT_EQ(scope->Listed(), (std::vector<int>{1, 3}));
    EXPECT_EQ(On(1), 0);
    EXPECT_EQ(On(3), wanted);
    // Requests follow the order of the items in the file, slot 3 before slot 1, whereas Listed
    // goes by slot number.
    EXPECT_EQ(Monitor(), (std::vector<int32_t>{wanted, 0}));
    // An unreadable scale becomes 100 and an unreadable colour white, while the offset "1,5" is
    // accepted with its decimal comma as 1.5.
    EXPECT_FLOAT_EQ(scope->Slot(3).scale, 100.0f);
    EXPECT_EQ(Cell(1, 6), "100");
    EXPECT_FLOAT_EQ(scope->Slot(3).offset, 1.5f);
    EXPECT_EQ(scope->Slot(3).color, 0xFFFFFFu);
    // A time base of 0 would divide by zero: the least the edit box takes.
    EXPECT_EQ(scope->msPerDiv, 1);
    EXPECT_EQ(ui().EditXScale->text(), "1");
    EXPECT_EQ(ui().cbTimeUnits->currentIndex(), 0);
}

TEST_F(ChannelSetsPage, ASaveOverABrokenFileKeepsItAside)
{
    TwoChannels();
    program.dir.Write(kChannelSetFile, "<root><Profile1>");
    // The save meets a file it cannot parse. It must still store the set, but only with the old
    // content preserved under another name.
    Save(4)->click();
    EXPECT_EQ(program.dir.Read("QuickOsSave.xml.bad"), "<root><Profile1>");
    ASSERT_EQ(ErrorsJournal().Rows().size(), 1u);
    EXPECT_NE(ErrorsJournal().Rows()[0].text.find("QuickOsSave.xml.bad"), std::string::npos);
    page->miDeleteAllScopeVarsClick();
    Load(4)->click();
    EXPECT_EQ(scope->Listed(), (std::vector<int>{0, 2}));
    // Still the single row from the save: the file written in place of the broken one loads
    // without a new error.
    EXPECT_EQ(ErrorsJournal().Rows().size(), 1u);
}

TEST_F(ChannelSetsPage, ASetSavedOnOneNodeLoadsOntoTheCurrentOne)
{
    TwoChannels();
    Save(1)->click();
    ASSERT_TRUE(program.LoadTab(1));
    const int other = CurrentNode.load();
    ASSERT_NE(other, kNode);
    // The other node starts with no channels, so whatever is listed after the click came from the
    // set.
    ASSERT_TRUE(scope->Listed().empty());
    Load(1)->click();
    ASSERT_EQ(scope->Listed(), (std::vector<int>{0, 2}));
    for (const auto& [slot, sub] : {std::pair{0, 1}, {2, 2}}) {
        EXPECT_EQ(scope->Slot(slot).id.node, other);
        // The expected index is looked up anew in the other node's dictionary, since the same
        // index and subindex may sit at a different position there.
        EXPECT_EQ(scope->Slot(slot).id.absIndex, FindOdElement(0x2002, sub, CO_OD[size_t(other)]));
    }
    EXPECT_EQ(scope->msPerDiv, 750);
}

}  // namespace
