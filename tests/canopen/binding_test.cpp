// Binding of the driver library through the entry table: the messages for a missing library and
// a missing entry point, the bounded close, and the status check, with fakes in the table.
#include "canopen/DriverBinding.h"
#include "support/ScriptedDialogs.h"
#include "support/SimDriver.h"
#include "support/TestDirs.h"

#include <vector>

namespace {

struct Reported {
    std::vector<std::pair<std::string, bool>> calls;
};

class Binding : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = BindingReportError;
        BindingReportError = [this](const std::string& text, bool blink) { reported_.calls.emplace_back(text, blink); };
    }
    void TearDown() override
    {
        BindingReportError = previous_;
        OnDriverClosing = nullptr;
        ClearDriverTable();
    }
    Reported reported_;
    std::function<void(const std::string&, bool)> previous_;
};

const char* kNotFound = "CAN_OPEN_DLL не найдена";
const char* kIncompatible = "Не могу найти функцию в библиотеке CAN_OPEN_DLL. Несовместимые версии?";

// A fake driver status: closing for a number of polls, then open for a number of polls.
int g_closingPolls = 0, g_openPolls = 0, g_statusCalls = 0, g_closeCalls = 0;
uint8_t FakeStatus(co_drv_status* s)
{
    *s = co_drv_status{};
    ++g_statusCalls;
    if (g_closingPolls != 0) {
        if (g_closingPolls > 0) --g_closingPolls;
        s->closing = 1;
        s->CAN.open = 1;
    } else if (g_openPolls > 0) {
        --g_openPolls;
        s->CAN_OPEN.open = 1;
    }
    return 1;
}
uint8_t FakeClose()
{
    ++g_closeCalls;
    return 1;
}

}  // namespace

TEST_F(Binding, MissingLibraryTellsTheUserTwice)
{
    ScopedDialogs dialogs;
    ScratchExeDir exe;  // an empty folder: no library in it
    EXPECT_FALSE(BindDriverLibrary());
    ASSERT_EQ(reported_.calls.size(), 1u);
    EXPECT_EQ(reported_.calls[0].first, kNotFound);
    EXPECT_TRUE(reported_.calls[0].second);
    EXPECT_EQ(dialogs->Messages(), QStringList({kNotFound, kIncompatible}));
    for (const auto& r : dialogs->asked) {
        EXPECT_EQ(r.caption, "ошибка");
        EXPECT_EQ(r.buttons, MsgButtons::Ok);
    }
    EXPECT_EQ(dll_CO_drv_init, nullptr);
}

TEST_F(Binding, MissingEntryPointGivesOnlyTheSecondMessage)
{
    ScopedDialogs dialogs;
    ScratchExeDir exe;
    std::filesystem::copy_file(STUB_MISSING_ENTRY, exe / kDriverLibraryName);
    EXPECT_FALSE(BindDriverLibrary());
    EXPECT_TRUE(reported_.calls.empty());
    EXPECT_EQ(dialogs->Messages(), QStringList({kIncompatible}));
    EXPECT_NE(dll_CO_drv_init, nullptr);  // the others were found
    EXPECT_EQ(dll_CO_TCPTransferGetMsg, nullptr);
}

TEST_F(Binding, RealLibraryFillsTheWholeTable)
{
    ScopedDialogs dialogs;
    ScratchExeDir exe;
    std::filesystem::copy_file(SimDriver::LibraryFile(), exe / kDriverLibraryName);
    ASSERT_TRUE(BindDriverLibrary());
    EXPECT_TRUE(dialogs->Messages().isEmpty());
    int bound = 0;
#define COUNT_BOUND(name) bound += dll##name != nullptr;
    CO_DRIVER_ENTRY_POINTS(COUNT_BOUND)
#undef COUNT_BOUND
    EXPECT_EQ(bound, 28);
    EXPECT_NE(dll_CO_get_node_boot_count, nullptr);  // our own extensions, bound beside them
    EXPECT_NE(dll_CO_get_node_restart_counts, nullptr);
    std::string reply;
    EXPECT_EQ(SimCommand("time", &reply), 0);
}

TEST_F(Binding, CloseWaitsForClosingThenForOpenAndIsBounded)
{
    dll_CO_drv_close = &FakeClose;
    dll_CO_get_drv_status = &FakeStatus;
    bool closingHook = false;
    OnDriverClosing = [&] {
        closingHook = true;
        EXPECT_EQ(g_closeCalls, 0);  // the model is freed before the driver closes
    };
    g_closingPolls = 3;
    g_openPolls = 2;
    g_statusCalls = g_closeCalls = 0;
    DriverClose();
    EXPECT_TRUE(closingHook);
    EXPECT_EQ(g_closeCalls, 1);
    EXPECT_EQ(g_statusCalls, 6);  // three closing, two still open, one done

    // A driver that never stops closing does not hang the shutdown.
    OnDriverClosing = nullptr;
    g_closingPolls = -1;
    g_statusCalls = 0;
    DriverClose(std::chrono::milliseconds(40));
    EXPECT_GE(g_statusCalls, 1);
    g_closingPolls = 0;
}

TEST_F(Binding, StatusCheckNeedsBothLayersOpenWithoutError)
{
    int status = 0;
    CheckDriverStatus(status);  // no library bound
    EXPECT_EQ(status, -1);
    EXPECT_EQ(GetOdSize(3), -1);

    static co_drv_status fake;
    dll_CO_get_drv_status = [](co_drv_status* s) -> uint8_t {
        *s = fake;
        return 1;
    };
    const struct {
        uint8_t canOpen, layerOpen;
        int32_t error;
        int expected;
    } cases[] = {{1, 1, 0, 0}, {0, 1, 0, -1}, {1, 0, 0, -1}, {1, 1, 2, -1}, {0, 0, 0, -1}};
    for (const auto& c : cases) {
        fake = co_drv_status{};
        fake.CAN.open = c.canOpen;
        fake.CAN_OPEN.open = c.layerOpen;
        fake.CAN.error = c.error;
        CheckDriverStatus(status);
        EXPECT_EQ(status, c.expected) << int(c.canOpen) << int(c.layerOpen) << c.error;
    }
}
