// A drive of the simulated network as the program sees it after a dictionary load: identified,
// its dictionary loaded from the node and built into the node table, with the shipped text base.
#pragma once

#include "canopen/DriveRestarts.h"
#include "canopen/DeviceList.h"
#include "canopen/ErrorReporter.h"
#include "canopen/NodeOd.h"
#include "canopen/RequestLayer.h"
#include "common/Paths.h"
#include "support/SimDriver.h"

#include <gtest/gtest.h>

inline void LoadShippedTextBase()
{
    TTextSetDimContainer base;
    std::string error;
    ASSERT_TRUE(ReadTextBaseFile(std::filesystem::path(MOVARA_BIN_DIR) / "coTextBase_5A3C9E01.xml", base, &error))
        << error;
    ReplaceTextBase(0x5A3C9E01, std::move(base));
}

inline void BuildSimNode(SimDriver& drv, uint8_t node)
{
    LoadShippedTextBase();
    drv.Advance(1200);
    ASSERT_EQ(drv.Identify(node).status, uint32_t(CO_NODE_INFO_IDENTIFIED));
    ASSERT_TRUE(drv.LoadFromNode(node));
    BuildNodeOd(node);
    ASSERT_EQ(CO_OD[node].ready, 1);
}

// The network core from a clean start for a test and again at its end: the journal, the request
// layer and every node's dictionary emptied, the shipped text base loaded (all text bases dropped
// at the end), and the executable's folder in the test's scratch folder meanwhile.
class CleanCore {
public:
    explicit CleanCore(const std::filesystem::path& exeDir) : previousExeDir_(ExeDir())
    {
        ErrorsJournal().Clear();
        ResetRequestLayer();
        DriveRestarts::Reset();
        SetExeDir(exeDir);
        LoadShippedTextBase();
        for (TNodeRecord& r : CO_OD) FreeNodeOd(r), r.cached = 0;
    }
    ~CleanCore()
    {
        for (TNodeRecord& r : CO_OD) FreeNodeOd(r), r.cached = 0;
        ResetRequestLayer();
        ClearTextBases();
        ErrorsJournal().Clear();
        SetExeDir(previousExeDir_);
    }
    CleanCore(const CleanCore&) = delete;
    CleanCore& operator=(const CleanCore&) = delete;

private:
    std::filesystem::path previousExeDir_;
};

// Node 3 built and selected, with the request layer and the journal empty; all of it undone after.
struct SimNodeTest : ::testing::Test {
    static constexpr uint8_t kSimNode = 3;
    void SetUp() override
    {
        ResetRequestLayer();
        ErrorsJournal().Clear();
        BuildSimNode(drv, kSimNode);
        CurrentNode = kSimNode;
    }
    void TearDown() override
    {
        ResetRequestLayer();
        FreeNodeOd(CO_OD[kSimNode]);
        CurrentNode = -1;
        ClearTextBases();
        ErrorsJournal().Clear();
    }
    SimDriver drv;
};
