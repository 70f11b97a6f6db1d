// The access level in the whole program: the level of the last run restored at start (asking for
// the password, restarting a temporary level's countdown), the countdown in the caption, the
// question when the level is too low, and the level saved at close.
#include "ui_Unit1.h"  // before the fixture, which uses the form
#include "ProgramFixture.h"
#include "ModalDriver.h"
#include "shell/windows/UnitAccessLevel.h"
#include "shell/windows/UnitAskForPassword.h"
#include "shell/windows/UnitTempAccessLevelPassword.h"
#include "support/ScriptedDialogs.h"
#include "ui_UnitAskForPassword.h"

namespace {

// Replaces the global AccessClock while the guard lives and puts the previous function back
// afterwards. Declare it before the ProgramOnSimNet that should see it: the time is then set
// before Start, and the guard ends only after the program has been torn down.
struct ClockGuard {
    explicit ClockGuard(TDateTime now) : previous(AccessClock) { Set(now); }
    ~ClockGuard() { AccessClock = previous; }
    // The time is captured by value, so the clock stands still until the next Set, however long
    // the test runs.
    void Set(TDateTime now) { AccessClock = [now] { return now; }; }
    std::function<TDateTime()> previous;
};

// Reads a saved access file from the test data. A failed read is recorded as a test failure but
// does not stop the test, which goes on with whatever bytes it got.
std::string Fixture(const char* name)
{
    std::string bytes;
    EXPECT_TRUE(ReadFileBytes(TestData(std::string("access/") + name), bytes));
    return bytes;
}

const QString kTitle = "Movara v.1.0.0";

TEST(AccessAtStart, ASavedPasswordLevelAsksForItsPassword)
{
    struct Case {
        const char* what;
        const char* file;
        const char* typed;  // nullptr: the prompt is closed
        int level;
    };
    const Case cases[] = {
        {"cancelled", "level1_ask.bin", nullptr, ACCESS_USER},
        {"the password of level 1", "level1_ask.bin", "alpha1", ACCESS_ADJUSTER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedDialogs dialogs;
        ProgramOnSimNet program;
        const std::string original = Fixture(c.file);
        // Start restores the level from access.bin, so the file has to be in the scratch folder
        // before that call.
        program.dir.Write("access.bin", original);
        // The handler must exist before Start: the prompt waits in its own modal loop inside that
        // call, and Start does not return until the prompt is closed.
        OnModal<TFormAskForPassword> prompt([&](TFormAskForPassword* w) {
            if (!c.typed) return w->reject();
            w->ui()->EditPassword->setText(c.typed);
            w->ui()->btnOk->click();
        });
        ASSERT_TRUE(program.Start());
        EXPECT_EQ(prompt.Runs(), 1);
        EXPECT_EQ(CurrentAccess.Level, c.level);
        if (c.level == ACCESS_USER) {
            // The file keeps the saved level for the next start until something is saved.
            EXPECT_EQ(program.dir.Read("access.bin"), original);
        } else {
            AccessBlock saved;
            ASSERT_TRUE(ReadAccessFile(program.dir / "access.bin", saved));
            EXPECT_EQ(saved.Level, c.level);
        }
    }
}

// No ClockGuard is needed here: Start only sets the countdown going, and the time limits are
// judged when the timer handler runs, as the expired cases of the countdown test below show.
TEST(AccessAtStart, LevelsKeptWithoutAPrompt)
{
    struct Case {
        const char* file;
        int level;
        bool countdown;
    };
    const Case cases[] = {
        {"level2_no_ask.bin", ACCESS_MASTER, false},
        {"temp_adjuster_two_hours.bin", ACCESS_TEMP_ADJUSTER, true},
        {"short_63_bytes.bin", ACCESS_USER, false},
        {"level_7.bin", ACCESS_USER, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ProgramOnSimNet program;
        program.dir.Write("access.bin", Fixture(c.file));
        // No prompt is expected. If one does appear, the action closes it at once, so the case
        // fails on the count of runs instead of waiting in the modal loop.
        OnModal<TFormAskForPassword> prompt([](TFormAskForPassword* w) { w->reject(); });
        ASSERT_TRUE(program.Start());
        EXPECT_EQ(prompt.Runs(), 0);
        EXPECT_EQ(CurrentAccess.Level, c.level);
        EXPECT_EQ(program.form->TempAccessLevelTimer->isActive(), c.countdown);
    }
    // A level outside the list is saved as "Пользователь" at once.
    ProgramOnSimNet program;
    program.dir.Write("access.bin", Fixture("level_7.bin"));
    ASSERT_TRUE(program.Start());
    AccessBlock saved;
    ASSERT_TRUE(ReadAccessFile(program.dir / "access.bin", saved));
    EXPECT_EQ(saved.Level, ACCESS_USER);
}

TEST(AccessCountdown, TheTemporaryLevelCountsDownInTheCaptionAndEnds)
{
    // Granted at 46000.5 until 46000.5 + 2 h with 7200 s left.
    const double second = 1.0 / 86400;
    struct Case {
        const char* what;
        TDateTime now;
        int32_t secondsLeft;  // as saved
        int remaining;        // shown; 0: the level ends
    };
    // The caption shows the smaller of two counts. With 1800 s gone of 7200, the clock leaves
    // 5400, which is less than the saved counter's 7199. With 601 saved, the counter drops to 600
    // and wins over the clock's 5400. The level ends when either count runs out or the clock
    // stands before the grant.
    const Case cases[] = {
        {"half an hour in", 46000.5 + 1800 * second, 7200, 5400},
        {"the seconds left are fewer", 46000.5 + 1800 * second, 601, 600},
        {"clock before the grant", 46000.5 - 10 * second, 7200, 0},
        {"clock past the expiry", 46000.5 + 7201 * second, 7200, 0},
        {"no seconds left", 46000.5 + 60 * second, 1, 0},
        {"the most negative seconds left", 46000.5 + 60 * second, std::numeric_limits<int32_t>::min(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClockGuard clock(c.now);
        ProgramOnSimNet program;
        std::string bytes = Fixture("temp_adjuster_two_hours.bin");
        // Puts the case's seconds into bytes 56 to 59 of the file, lowest byte first, each XORed
        // with 0x9E as the file stores them. 7200 is 0x1C20, so the bytes become BE 82 9E 9E. The
        // mask keeps one byte per step for negative values too.
        for (int i = 0; i < 4; ++i) bytes[56 + i] = static_cast<char>(((c.secondsLeft >> (8 * i)) & 0xFF) ^ 0x9E);
        program.dir.Write("access.bin", bytes);
        ASSERT_TRUE(program.Start());
        TForm1& form = *program.form;
        // The timer runs after Start even when the level has already expired; the handler call
        // below is what ends it.
        ASSERT_TRUE(form.TempAccessLevelTimer->isActive());
        form.TempAccessLevelTimerTimer();
        if (c.remaining > 0) {
            EXPECT_EQ(form.windowTitle(),
                      kTitle + QString(" [режим наладчика закончится через %1 сек]").arg(c.remaining));
            EXPECT_EQ(CurrentAccess.Level, ACCESS_TEMP_ADJUSTER);
            EXPECT_TRUE(form.TempAccessLevelTimer->isActive());
            // The counter loses one per call whatever the clock says: 7200 becomes 7199 although
            // the caption shows 5400.
            EXPECT_EQ(CurrentAccess.SecondsLeft, c.secondsLeft - 1);
        } else {
            EXPECT_EQ(form.windowTitle(), kTitle);
            EXPECT_EQ(CurrentAccess.Level, ACCESS_USER);
            EXPECT_FALSE(form.TempAccessLevelTimer->isActive());
            // The end of the level is written to the file at once, without waiting for the program
            // to close.
            AccessBlock saved;
            ASSERT_TRUE(ReadAccessFile(program.dir / "access.bin", saved));
            EXPECT_EQ(saved.Level, ACCESS_USER);
        }
    }
}

TEST(AccessCountdown, TheMasterCaptionAndTheSecondsSavedAtClose)
{
    ClockGuard clock(46000.0 + 0.5 / 24);
    ProgramOnSimNet program;
    program.dir.Write("access.bin", Fixture("temp_master_one_hour.bin"));
    ASSERT_TRUE(program.Start());
    // The clock stands still between the two calls, so the caption can drop to 1798 only through
    // the counter, which loses one second per call.
    program.form->TempAccessLevelTimerTimer();
    program.form->TempAccessLevelTimerTimer();
    EXPECT_EQ(program.form->windowTitle(), kTitle + " [мастер-режим закончится через 1798 сек]");
    // The fixture's own Stop skips the close path, so the window has to be closed here for the
    // remaining seconds to be saved.
    program.form->close();
    AccessBlock saved;
    ASSERT_TRUE(ReadAccessFile(program.dir / "access.bin", saved));
    EXPECT_EQ(saved.Level, ACCESS_TEMP_MASTER);
    EXPECT_EQ(saved.SecondsLeft, 1798);
}

TEST(AccessCountdown, AChallengeWindowClosedWithoutAnAnswerLeavesTheCountdownRunning)
{
    ClockGuard clock(46000.5 + 0.1 / 24);
    ProgramOnSimNet program;
    program.dir.Write("access.bin", Fixture("temp_adjuster_two_hours.bin"));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.form->TempAccessLevelTimer->isActive());
    // Showing the window stops the countdown. Leaving it unanswered must start the timer again,
    // because the timer's handler is what ends a temporary level.
    FormTempAccessLevelPassword->show();
    EXPECT_FALSE(program.form->TempAccessLevelTimer->isActive()) << "only an answer starts it again";
    FormTempAccessLevelPassword->reject();
    EXPECT_TRUE(program.form->TempAccessLevelTimer->isActive());
    EXPECT_EQ(CurrentAccess.Level, ACCESS_TEMP_ADJUSTER);
}

TEST(AccessInTheMainWindow, TheMenuItemAndTheLowLevelQuestion)
{
    ScopedDialogs dialogs;
    ProgramOnSimNet program;
    ASSERT_TRUE(program.Start());
    TForm1& form = *program.form;
    EXPECT_TRUE(form.ui()->ItemAccessLevel->isVisible());
    EXPECT_TRUE(form.ui()->MenuFile->menuAction()->isVisible());

    // This handler stays installed for the whole test and closes the level window each time it
    // opens, so its count of runs adds up: 1 from the menu item, 2 after the answer "Yes".
    OnModal<TFormAccessLevel> levelWindow([](TFormAccessLevel* w) { w->reject(); });
    form.ui()->ItemAccessLevel->trigger();
    EXPECT_EQ(levelWindow.Runs(), 1);

    // Too low: the text, the question, and the level window on "Yes".
    dialogs->Answer(MsgResult::Yes);
    // The result is false even after "Yes", since the level window is closed without a choice and
    // the level stays ACCESS_USER.
    EXPECT_FALSE(form.RequireServiceLevel("Для прошивки нужен уровень доступа Наладчик или Мастер."));
    EXPECT_EQ(levelWindow.Runs(), 2);
    ASSERT_EQ(dialogs->asked.size(), 1u);
    EXPECT_EQ(dialogs->asked[0].text, "Для прошивки нужен уровень доступа Наладчик или Мастер.\nХотите сменить уровень доступа?");
    EXPECT_EQ(dialogs->asked[0].caption, "Низкий уровень доступа");
    EXPECT_EQ(dialogs->asked[0].buttons, MsgButtons::YesNo);
    // "No": nothing more.
    EXPECT_FALSE(form.RequireServiceLevel("Необходим уровень доступа Наладчик или Мастер."));
    EXPECT_EQ(levelWindow.Runs(), 2);
    // Any level but "Пользователь" passes without a question.
    CurrentAccess.Level = ACCESS_TEMP_ADJUSTER;
    EXPECT_TRUE(form.RequireServiceLevel("Необходим уровень доступа Наладчик или Мастер."));
    // Two questions in all, one for each refused call; the call that passed added none.
    EXPECT_EQ(dialogs->asked.size(), 2u);
}

TEST(AccessInTheMainWindow, ClosingTheLevelWindowShowsTheTreeAgainAndEmptiesTheMonitor)
{
    ProgramOnSimNet program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
    program.form->ButtonConnectClick();
    ASSERT_TRUE(program.TickUntil([&] { return program.Loaded(3); }, 200));
    MUF_ADD_ELEMENT_MONITOR_REQUEST_LIST(3, 5);
    // Confirms that the monitor list holds an entry, so that the -1 at the end means it was
    // emptied and not that it was empty from the start.
    ASSERT_EQ(MUF_REQ_INDEX_TO_ABS_INDEX(3, 0), 5);
    // With the tree emptied by hand, any items found afterwards must come from closing the level
    // window.
    program.form->ui()->TreeView1->clear();
    FormAccessLevel->show();
    FormAccessLevel->reject();
    EXPECT_GT(program.form->ui()->TreeView1->topLevelItemCount(), 0);
    EXPECT_EQ(MUF_REQ_INDEX_TO_ABS_INDEX(3, 0), -1);
}

}  // namespace
