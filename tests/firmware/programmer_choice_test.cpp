// The choice of the firmware programmer against the simulated drive's bootloader objects: the
// profile's CPU type first, then 0x2701.0E and 0x2701.0C read without blocking, each read bounded.
#include "firmware/ProgrammerChoice.h"

#include "canopen/SimNode.h"
#include "common/Paths.h"
#include "support/JournalTexts.h"

#include <optional>
#include <vector>

namespace {

// The simulator commands and the network XML below spell this node out as 3, so changing the
// constant alone would leave them aimed at another node.
constexpr uint8_t kNode = 3;

// Node 3 of a network whose model is the shipped one with `edit` applied, built and current.
class EditedNode {
public:
    explicit EditedNode(const std::function<void(std::string&)>& edit = nullptr)
    {
        if (edit) {
            std::string model;
            EXPECT_TRUE(ReadFileBytes(fs::path(MOVARA_BIN_DIR) / "simnet" / "sd4.xml", model));
            edit(model);
            EXPECT_TRUE(WriteFileAtomic(drv.Dir() / "edited.xml", model));
            // Both files must be written before the load command, and the load must come before
            // BuildSimNode, so that the dictionary is built from the edited model.
            EXPECT_TRUE(WriteFileAtomic(drv.Dir() / "network.xml",
                                        "<network name=\"Edited\" baudrate=\"1000\" frame29=\"1\">\n"
                                        "  <drive node=\"3\" model=\"edited.xml\" serial=\"100234\"/>\n</network>\n"));
            drv.Sim("network load " + (drv.Dir() / "network.xml").string());
        }
        ResetRequestLayer();
        BuildSimNode(drv, kNode);
        // The choice gives up on a node that is not the current one, so this must be set before
        // Start.
        CurrentNode = kNode;
    }
    // The dictionary, the current node and the journal are globals that outlive this object. Tests
    // create several nodes in turn, and one of them expects an empty journal. The member drv is
    // destroyed only after this body has run.
    ~EditedNode()
    {
        ResetRequestLayer();
        FreeNodeOd(CO_OD[kNode]);
        CurrentNode = -1;
        ClearTextBases();
        ErrorsJournal().Clear();
    }

    // Steps the choice every kChoiceStepMs of bus time until it ends (bounded).
    int Run(TProgrammerChoice& choice)
    {
        // The bound is twice the 2 * kChoiceAttempts steps a silent device takes, so a choice that
        // never ends fails the check below instead of hanging the test.
        for (int i = 0; i < 4 * kChoiceAttempts && choice.Step(); ++i) drv.Advance(kChoiceStepMs);
        EXPECT_FALSE(choice.Running());
        return choice.Result();
    }

    SimDriver drv;
};

// Leaves elements of the bootloader object out of the dictionary the drive lists.
std::function<void(std::string&)> Unlisted(std::vector<std::string> elements)
{
    // The list is captured by copy because the parameter is gone by the time EditedNode calls the
    // lambda.
    return [elements](std::string& model) {
        for (const std::string& element : elements) {
            const size_t at = model.find(element);
            // A failed assertion returns from this lambda only; the constructor still writes and
            // loads the model as edited so far.
            ASSERT_NE(at, std::string::npos) << element;
            model.insert(at + element.size(), " listed=\"0\"");
        }
    };
}
// Both texts stop inside the opening tag, so an attribute can be inserted right after them.
// Subindexes are decimal here and in the simulator commands: 14 is 0x0E, 12 is 0x0C.
const char* const kVersionElement = "<e sub=\"14\" text=\"311\"";
const char* const kCpuIdElement = "<e sub=\"12\" text=\"309\"";

TEST(ProgrammerChoice, TheProfileOrTheDeviceDecides)
{
    struct Case {
        const char* what;
        std::optional<int32_t> cpuType;
        std::vector<std::string> sim;  // before the choice starts
        int chosen;
        bool asksDevice;
    };
    // Where the profile decides, the device may be set to disagree: CPU type 4 gives PROGRAMMER_V1
    // although the drive reports version 2, which gives PROGRAMMER_V2 when the device is asked.
    // Version 5 settles nothing, so those rows turn on the CPU identification.
    const Case cases[] = {
        {"profile CPU type 3", 3, {}, PROGRAMMER_V2, false},
        {"profile CPU type 4", 4, {"node 3 set 0x2701 14 2"}, PROGRAMMER_V1, false},
        {"profile CPU type 0", 0, {}, PROGRAMMER_V1, false},
        {"another CPU type leaves it to the device", 7, {"node 3 set 0x2701 14 2"}, PROGRAMMER_V2, true},
        {"the shipped drive: version 1", std::nullopt, {}, PROGRAMMER_V1, true},
        {"version 0", std::nullopt, {"node 3 set 0x2701 14 0"}, PROGRAMMER_V1, true},
        {"version 5, CPU 249", std::nullopt, {"node 3 set 0x2701 14 5", "node 3 set 0x2701 12 249"}, PROGRAMMER_V2, true},
        {"version 5, CPU 255", std::nullopt, {"node 3 set 0x2701 14 5", "node 3 set 0x2701 12 255"}, PROGRAMMER_V2, true},
        {"version 5, CPU 61441", std::nullopt, {"node 3 set 0x2701 14 5", "node 3 set 0x2701 12 61441"}, PROGRAMMER_V1, true},
        {"version 5, CPU 7: the user chooses", std::nullopt, {"node 3 set 0x2701 14 5", "node 3 set 0x2701 12 7"},
         PROGRAMMER_NONE, true},
        {"version refused, CPU 255", std::nullopt,
         {"node 3 abort 0x2701 14 0x06020000", "node 3 set 0x2701 12 255"}, PROGRAMMER_V2, true},
        {"neither object answers", std::nullopt,
         {"node 3 abort 0x2701 14 0x08000000", "node 3 abort 0x2701 12 0x08000000"}, PROGRAMMER_NONE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditedNode node;
        for (const std::string& command : c.sim) node.drv.Sim(command);
        TProgrammerChoice choice;
        choice.Start(kNode, c.cpuType);
        // A profile type that settles the choice does so inside Start, before any step.
        EXPECT_EQ(choice.Running(), c.asksDevice);
        EXPECT_EQ(node.Run(choice), c.chosen);
        EXPECT_FALSE(choice.Abandoned());
        if (!c.asksDevice) {
            // Run has still called Step once, so a call on an ended choice must not count.
            EXPECT_EQ(choice.Steps(), 0);
        }
    }
}

TEST(ProgrammerChoice, ASilentDeviceEndsEachReadWithinItsBound)
{
    EditedNode node;
    node.drv.Sim("node 3 silent on");
    TProgrammerChoice choice;
    choice.Start(kNode, std::nullopt);
    EXPECT_EQ(node.Run(choice), PROGRAMMER_NONE);
    // Neither read gets an answer, so each uses up its kChoiceAttempts steps.
    EXPECT_EQ(choice.Steps(), 2 * kChoiceAttempts);
}

TEST(ProgrammerChoice, AnObjectTheDictionaryLacksIsSkippedWithoutARequest)
{
    {
        SCOPED_TRACE("no version object: the CPU identification decides");
        EditedNode node(Unlisted({kVersionElement}));
        ASSERT_EQ(FindOdElement(0x2701, 0x0E, CO_OD[kNode]), -1);
        node.drv.Sim("node 3 set 0x2701 12 249");
        TProgrammerChoice choice;
        choice.Start(kNode, std::nullopt);
        EXPECT_EQ(choice.state(), TProgrammerChoice::CHOICE_READ_CPU_ID);
        // The shipped version 1 would give PROGRAMMER_V1, so this result can only come from CPU
        // 249.
        EXPECT_EQ(node.Run(choice), PROGRAMMER_V2);
    }
    {
        SCOPED_TRACE("neither object: the user chooses at once");
        EditedNode node(Unlisted({kVersionElement, kCpuIdElement}));
        TProgrammerChoice choice;
        choice.Start(kNode, std::nullopt);
        EXPECT_FALSE(choice.Running());
        EXPECT_EQ(choice.Result(), PROGRAMMER_NONE);
        EXPECT_FALSE(choice.Abandoned());
        EXPECT_TRUE(JournalTexts().empty());
    }
}

TEST(ProgrammerChoice, ADeviceThatIsNoLongerCurrentAndReadyAbandonsTheChoice)
{
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"another node current", [] { CurrentNode = 5; }},
        {"dictionary dropped", [] { FreeNodeOd(CO_OD[kNode]); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditedNode node;
        // The delay keeps the first read pending, so the change falls in the middle of it.
        node.drv.Sim("node 3 delay 500");
        TProgrammerChoice choice;
        choice.Start(kNode, std::nullopt);
        EXPECT_TRUE(choice.Step());
        c.change();
        // No bus time passes between the two steps, so neither an answer nor the read's bound ends
        // the choice here.
        EXPECT_FALSE(choice.Step());
        // PROGRAMMER_NONE is also the result when the user has to choose; only Abandoned() tells
        // the two apart.
        EXPECT_TRUE(choice.Abandoned());
        EXPECT_EQ(choice.Result(), PROGRAMMER_NONE);
    }
}

}  // namespace
