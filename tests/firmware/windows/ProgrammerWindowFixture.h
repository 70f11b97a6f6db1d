// What the tests of the two programmers' windows share: the window on a node of the simulated
// network, its dictionary built and current, a run's steps by hand, and the checks of a run that the
// two windows show alike.
#pragma once

#include "canopen/DeviceList.h"
#include "canopen/NodeOd.h"
#include "canopen/TextBase.h"
#include "common/GuiThread.h"
#include "common/UnitSettings.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDirs.h"
#include "tests/firmware/FakeFirmwareWindow.h"
#include "tests/firmware/SimBoot.h"

#include <QLabel>
#include <QString>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

// The window `Form` on `node` of the simulated network, its dictionary built and current.
template <class Form>
struct ProgrammerWindowFixture : ::testing::Test {
    explicit ProgrammerWindowFixture(uint8_t node) : node(node) {}

    ScratchExeDir exe;
    ScopedDialogs dialogs;
    FakeFirmwareWindow main;
    SimDriver drv;
    std::shared_ptr<SimTimeLink> link = std::make_shared<SimTimeLink>();
    std::unique_ptr<Form> form;
    const uint8_t node;

    void SetUp() override
    {
        ProgrammerDirs.clear();
        drv.Advance(1100);
        ASSERT_TRUE(drv.LoadFromNode(node));
        BuildNodeOd(node);
        CurrentNode = node;
        form = std::make_unique<Form>(nullptr, link);
        form->show();
    }
    void TearDown() override
    {
        form.reset();
        ProcessPostedGuiWork();
        CurrentNode = -1;
        FreeNodeOd(CO_OD[node]);
        ClearTextBases();
    }
    // The run's steps by hand, 2 ms of bus time each, the window's refresh every 250 ms; `each` runs
    // after every step.
    void RunToEnd(const std::function<void()>& each, int maxSteps)
    {
        form->Machine().StopTimer();
        for (int i = 0; i < maxSteps && !form->Machine().Idle(); ++i) {
            form->Machine().Step();
            drv.Advance(2);
            if (each) each();
            if (i % 125 == 0) {
                ProcessPostedGuiWork();
                form->Timer1Timer();
            }
        }
        form->Machine().Step();
        ProcessPostedGuiWork();
        form->Timer1Timer();
    }
};

// The bootloader of a started run falls silent (the machine stopped where it waits for the status):
// every failed status read shows in the counter and the state line as it happens, `note(k)` ending
// the state line of the k-th of `repeats` re-requests; the block the driver gave up counts once
// too, said while no read has failed yet. `failed` ends as the failed reads counted.
template <class Machine>
void ExpectEveryFailedReadShown(Machine& m, const std::function<int()>& errors, const std::function<void()>& refresh,
                                const QLabel& counter, const QLabel& state, int repeats,
                                const std::function<QString(int)>& note, int& failed)
{
    failed = errors();
    refresh();
    EXPECT_EQ(counter.text(), QString::number(failed));
    bool blockCounted = false;
    for (int k = 1; k <= repeats;) {
        ASSERT_TRUE(StepWhile(m, [&] { return errors() == failed; })) << k;
        ASSERT_EQ(errors(), ++failed);
        refresh();
        ASSERT_EQ(counter.text(), QString::number(failed));
        const QString shown = state.text();
        if (!blockCounted && (shown.endsWith("(блок данных не передан)") || (k > 1 && shown.endsWith(note(k - 1))))) {
            blockCounted = true;
            continue;
        }
        ASSERT_TRUE(shown.endsWith(note(k))) << shown.toStdString();
        ++k;
    }
    EXPECT_TRUE(blockCounted);
}

// Escape on a running window (the machine stopped after its first block): refused with its
// message, and hiding and showing the window again keeps its log, whatever `log` reads of it.
template <class Form>
void ExpectEscapeRefusedWhileRunning(Form& form, ScopedDialogs& dialogs, const std::function<QStringList()>& log)
{
    const QStringList before = log();
    ASSERT_TRUE(before.contains("Прошивка..."));
    form.reject();  // Escape
    EXPECT_TRUE(form.isVisible());
    ASSERT_FALSE(dialogs->Messages().isEmpty());
    EXPECT_EQ(dialogs->Messages().last(), "Идет прошивка, не буду закрываться.");
    form.hide();
    form.show();
    EXPECT_EQ(log(), before);
}
