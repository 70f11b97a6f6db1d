// The oscilloscope-profile page of the group operations over the simulated SD-4 drives: the
// chosen channel set of "QuickOsSave.xml" loaded for each drive and its recorder left recording in
// the device-buffer mode; a set the file lacks ends the run with a line. No run asks anything.
#include "ui_Unit1.h"  // before the fixture, which uses the forms
#include "ui_UnitGroupOperations.h"
#include "GroupFixture.h"
#include "scope/BufDownloader.h"
#include "scope/ChannelSets.h"
#include "scope/windows/ScopePage.h"
#include "support/Sd4ScopeProfile.h"

#include <gmock/gmock.h>

namespace {

using ::testing::ElementsAreArray;

constexpr int kVariable = 0x2900;  // a user parameter of the SD-4, recorded by its key

struct GroupScopeTest : GroupTest {
    void SetUp() override
    {
        GroupTest::SetUp();
        // A profile with the recorder's objects, chosen for drives 1 and 2 as a user chooses it.
        TProfileFull p;
        p.FileName = "scope.xml";
        p.VendorToken = 0x5A3C9E01;
        NameSd4ScopeObjects(p);
        ASSERT_NO_FATAL_FAILURE(ChooseProfile(p, {1, 2}));
        program.form->ScopePage->runDownloadTimer = false;
        // Set 1 records the variable's sub 2, set 3 its sub 1.
        for (const auto& [set, sub] : {std::pair{1, 2}, std::pair{3, 1}}) {
            ChannelSet channels;
            ChannelSetItem item;
            item.coIndex = kVariable;
            item.coSubindex = sub;
            item.scale = "100";
            item.offset = "0";
            item.color = 0x0000FF;
            channels.items.push_back(item);
            channels.scaleX = "1000";
            channels.delimiter = "1";
            ASSERT_TRUE(SaveChannelSet(program.dir / kChannelSetFile, set, channels).saved);
        }
    }
    // Periods, the buffer download stepped each bus millisecond while it works.
    bool RunScopeToEnd()
    {
        for (int p = 0; p < 2000; ++p) {
            TBufDownloader* d = program.form->ScopePage->BufDownloader();
            for (int ms = 0; ms < GroupRun::kTickMs && d && d->Status() == TBufDownloader::STATUS_LOADING; ++ms) {
                d->Downloader();
                SimDriver::Advance(1);
                ProcessPostedGuiWork();
            }
            Period();
            if (win->Run().Idle()) return true;
        }
        return false;
    }
    static uint32_t FirstChannelKey(int node) { return static_cast<uint32_t>(std::stoul(Get(node, 0x5150, 3))); }
};

TEST_F(GroupScopeTest, TheChosenSetRecordsOnEveryDrive)
{
    ASSERT_TRUE(GroupRun::PageAvailable(PAGE_LOAD_DLOG));
    Check({1, 2});
    U().RadioButtonOsProfile3->setChecked(true);
    ASSERT_NO_FATAL_FAILURE(Start(PAGE_LOAD_DLOG));
    ASSERT_TRUE(RunScopeToEnd());
    EXPECT_THAT(Log(), ElementsAreArray({std::string("Начата операция загрузки профиля осциллографа во все узлы"),
                                          NodeLine(1) + " - установлен в режим 'выборка'",
                                          NodeLine(2) + " - установлен в режим 'выборка'", std::string("Завершено.")}));
    for (const int n : {1, 2}) EXPECT_EQ(FirstChannelKey(n), uint32_t(kVariable) << 16 | 1) << n;
    EXPECT_EQ(program.form->ui()->PageControlOS->currentIndex(), 1);
    EXPECT_FALSE(program.form->ui()->CheckBoxRude->isChecked());
    EXPECT_TRUE(dialogs->asked.empty());
}

TEST_F(GroupScopeTest, ASetTheFileLacksEndsTheRunWithALine)
{
    Check({1, 2});
    U().RadioButtonOsProfile2->setChecked(true);
    ASSERT_NO_FATAL_FAILURE(Start(PAGE_LOAD_DLOG));
    ASSERT_TRUE(RunScopeToEnd());
    const std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1].rfind("Набор каналов 2 не загружен из файла QuickOsSave.xml.", 0), 0u) << log[1];
    EXPECT_EQ(log[2], NodeLine(1) + " - ошибка!");
    EXPECT_EQ(log[3], "Завершено.");
    EXPECT_TRUE(dialogs->asked.empty());
}

}  // namespace
