// The windows of the access levels on their own: the password prompt, the level window with its
// choices and the password change, and the challenge window of the temporary levels with responses
// made by the tool the service department uses.
#include "common/Md5.h"
#include "shell/AccessCode.h"
#include "shell/windows/UnitAccessLevel.h"
#include "shell/windows/UnitAskForPassword.h"
#include "shell/windows/UnitTempAccessLevelPassword.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDirs.h"
#include "ui_UnitAccessLevel.h"
#include "ui_UnitAskForPassword.h"
#include "ui_UnitTempAccessLevelPassword.h"
#include "ModalDriver.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// The tool, run as the service department runs it.
std::string ToolOutput(const QStringList& args, int* exitCode = nullptr)
{
    // Runs the tool to its end, waiting at most 30 seconds, and returns its standard output
    // without surrounding white space, so that a line break at the end does not disturb
    // comparisons or typing. The exit code is stored only if the caller passes a pointer.
    QProcess tool;
    tool.start(QString::fromStdString((fs::path(MOVARA_BIN_DIR) / "movara-access-code").string()), args);
    EXPECT_TRUE(tool.waitForFinished(30000));
    if (exitCode) *exitCode = tool.exitCode();
    return tool.readAllStandardOutput().trimmed().toStdString();
}

// Holds AccessClock at one fixed time until the end of the scope, so that grant and expiry times
// can be compared with known values.
struct ClockGuard {
    explicit ClockGuard(TDateTime now) : previous(AccessClock) { AccessClock = [now] { return now; }; }
    ~ClockGuard() { AccessClock = previous; }
    std::function<TDateTime()> previous;
};

// Creates the prompt, the challenge window and the level window without the main window. The
// scratch folder is a member, so it exists before SetUp reads the access block, and each test
// starts with its own folder and message record.
class AccessWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // CurrentAccess is global, so a level or digest left by an earlier test would otherwise
        // carry over into this one.
        CurrentAccess = AccessBlock();
        ReadAccessBlock();  // no file: the built-in passwords
        FormAskForPassword = new TFormAskForPassword();
        FormTempAccessLevelPassword = new TFormTempAccessLevelPassword();
        level = new TFormAccessLevel();
        // Counts the level window's closing notices, which lets a test tell a window that closed
        // once from one that stayed open or reported twice.
        level->onClosed = [this] { ++closings; };
    }
    void TearDown() override
    {
        delete level;
        delete FormTempAccessLevelPassword;
        delete FormAskForPassword;
        CurrentAccess = AccessBlock();
    }
    // The level window shown (not modally) at the given level.
    void ShowAt(int lvl)
    {
        // The level is set before the window is shown because the window selects its list item on
        // showing. A failed check below leaves only this helper; the calling test goes on.
        CurrentAccess.Level = static_cast<uint8_t>(lvl);
        level->show();
        ASSERT_EQ(level->ItemIndex(), lvl);
    }
    bool FileWritten() const { return fs::exists(dir / "access.bin"); }
    // Decodes the level straight from the file's bytes, without ReadAccessFile: byte 1 XORed with
    // 0x9E, so a stored 0x9C means level 2. A file that is not exactly 64 bytes long gives -1,
    // which matches no level.
    int SavedLevel() const
    {
        const std::string bytes = dir.Read("access.bin");
        return bytes.size() == 64 ? (static_cast<uint8_t>(bytes[1]) ^ 0x9E) : -1;
    }

    ScratchExeDir dir;
    ScopedDialogs dialogs;
    TFormAccessLevel* level = nullptr;
    int closings = 0;
};

// ---- the password prompt ----

TEST_F(AccessWindowsTest, ThePromptAsksAgainAfterAWrongPasswordAndAcceptsTheRightOne)
{
    bool clearedAfterWrong = false;
    OnModal<TFormAskForPassword> typing([&](TFormAskForPassword* w) {
        w->ui()->EditPassword->setText("wrong");
        // The click checks the password before it returns, so the next line already sees the
        // emptied field and the window still open. Both attempts happen within one showing, which
        // is why the handler runs once.
        w->ui()->btnOk->click();
        clearedAfterWrong = w->ui()->EditPassword->text().isEmpty() && w->isVisible();
        w->ui()->EditPassword->setText("master");
        QTest::keyClick(w->ui()->EditPassword, Qt::Key_Return);  // Enter checks as OK does
    });
    EXPECT_TRUE(FormAskForPassword->Ask(kDefaultPassword2Digest));
    EXPECT_EQ(typing.Runs(), 1);
    EXPECT_TRUE(clearedAfterWrong);
    // Exactly one message: the wrong attempt warns, the right one closes the prompt silently.
    ASSERT_EQ(dialogs->Messages().size(), 1);
    EXPECT_EQ(dialogs->Messages()[0], "Попробуйте ввести пароль снова.");
    EXPECT_EQ(dialogs->asked[0].caption, "Неверный пароль");
    EXPECT_EQ(dialogs->asked[0].icon, MsgIcon::Warning);
}

TEST_F(AccessWindowsTest, ClosingThePromptRefuses)
{
    OnModal<TFormAskForPassword> closing([](TFormAskForPassword* w) {
        // The text is the right password, so a refusal shows that closing the prompt does not
        // check what stands in the field.
        w->ui()->EditPassword->setText("master");  // typed, but never confirmed
        w->reject();
    });
    EXPECT_FALSE(FormAskForPassword->Ask(kDefaultPassword2Digest));
    // Shown again, the prompt starts empty and unaccepted.
    OnModal<TFormAskForPassword> again([](TFormAskForPassword* w) {
        // The first handler is still installed and sees this showing too. Qt calls the filter
        // installed last first, so this action runs ahead of the other, finds the field untouched
        // and closes the window; the earlier action then finds it hidden and does nothing.
        EXPECT_TRUE(w->ui()->EditPassword->text().isEmpty());
        w->reject();
    });
    EXPECT_FALSE(FormAskForPassword->Ask(kDefaultPassword2Digest));
    EXPECT_TRUE(dialogs->Messages().isEmpty());
}

// ---- the level window ----

TEST_F(AccessWindowsTest, ChoosingALevel)
{
    // None expects no prompt at all, Right types the level's password and confirms it, Closed
    // rejects the prompt.
    enum Prompt { None, Right, Closed };
    struct Case {
        const char* what;
        int from, item;
        Prompt prompt;
        int level;       // afterwards
        bool saved;      // access.bin written
        bool open;       // the window still open
        bool passwords;  // the password fields shown (while open)
    };
    // Going down to level 0 needs no password: from 2 to 0 the level is saved and the window
    // closes. Going up asks first: from 0 to 1 with the right password the level is saved and the
    // window stays open with the password fields. A closed prompt keeps the old level, writes
    // nothing and closes the window.
    const Case cases[] = {
        {"the level in use", 1, 1, None, 1, false, true, true},
        {"Пользователь at level 0", 0, 0, None, 0, false, true, false},
        {"Пользователь at level 2", 2, 0, None, 0, true, false, false},
        {"Наладчик with its password", 0, 1, Right, 1, true, true, true},
        {"Мастер, prompt closed", 0, 2, Closed, 0, false, false, false},
        {"Мастер at level 1, prompt closed", 1, 2, Closed, 1, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one scratch folder, so a file left by the case before would look like a
        // save made by this one.
        fs::remove(dir / "access.bin");
        closings = 0;
        ShowAt(c.from);
        // The handler is created anew for each case, so its count starts at zero. Where no prompt
        // is expected, an unexpected one is closed and shows up in the count.
        OnModal<TFormAskForPassword> prompt([&](TFormAskForPassword* w) {
            if (c.prompt == Right) {
                w->ui()->EditPassword->setText(c.item == 1 ? "naladchik" : "master");
                w->ui()->btnOk->click();
            } else {
                w->reject();
            }
        });
        // The index relies on the group's buttons standing in the order of the level numbers. The
        // click returns after any prompt it opened has been closed, so the results can be checked
        // right away.
        level->ui()->RadioGroupAccessLevel->findChildren<QRadioButton*>()[c.item]->click();
        EXPECT_EQ(prompt.Runs(), c.prompt == None ? 0 : 1);
        EXPECT_EQ(CurrentAccess.Level, c.level);
        EXPECT_EQ(FileWritten(), c.saved);
        if (c.saved) {
            EXPECT_EQ(SavedLevel(), c.level);
        }
        EXPECT_EQ(level->isVisible(), c.open);
        EXPECT_EQ(closings, c.open ? 0 : 1);
        EXPECT_EQ(level->ItemIndex(), c.level) << "the list shows the level in use";
        if (c.open) {
            EXPECT_EQ(level->ui()->GroupBoxChangePassword->isVisibleTo(level), c.passwords);
            EXPECT_EQ(level->ui()->ButtonSaveSettings->isVisibleTo(level), c.passwords);
        }
        if (c.prompt == Right) {
            // After the password has been accepted, saving is possible without any edit, unlike a
            // window freshly shown at a level, where the button starts disabled.
            EXPECT_TRUE(level->ui()->ButtonSaveSettings->isEnabled());
        }
        // A window left open by this case has to be hidden, since showing a visible window again
        // does nothing and the next case would keep the old list item.
        level->hide();
    }
}

TEST_F(AccessWindowsTest, ChangingThePasswordOfTheLevelInUse)
{
    // Kept to check below that neither a refused password nor an empty one changes the digest.
    const AccessDigest original = LevelDigest(CurrentAccess, ACCESS_MASTER);
    ShowAt(ACCESS_MASTER);
    Ui::TFormAccessLevel& u = *level->ui();
    EXPECT_FALSE(u.ButtonSaveSettings->isEnabled());

    // Different texts: refused, the window stays.
    QTest::keyClicks(u.EditNewPassword, "secret7");
    EXPECT_TRUE(u.ButtonSaveSettings->isEnabled());
    u.EditRepeatPassword->setText("secret8");
    u.ButtonSaveSettings->click();
    ASSERT_EQ(dialogs->Messages().size(), 1);
    EXPECT_EQ(dialogs->Messages()[0], "Пароли не совпадают");
    EXPECT_EQ(dialogs->asked[0].caption, "Ошибка");
    EXPECT_TRUE(level->isVisible());
    EXPECT_FALSE(FileWritten());

    // A password whose digest begins with 0 would reset both passwords at the next start: refused.
    u.EditNewPassword->setText("pass354");
    u.EditRepeatPassword->setText("pass354");
    // Checks the example itself: if this digest did not begin with 0, the refusal below would be
    // testing something else.
    ASSERT_EQ(PasswordDigest("pass354")[0], 0);
    u.ButtonSaveSettings->click();
    ASSERT_EQ(dialogs->Messages().size(), 2);
    EXPECT_EQ(dialogs->Messages()[1], "Этот пароль нельзя сохранить. Выберите другой пароль.");
    EXPECT_EQ(LevelDigest(CurrentAccess, ACCESS_MASTER), original);
    EXPECT_TRUE(level->isVisible());

    // Both empty: the digest stays, the ask flag is saved.
    u.EditNewPassword->clear();
    u.EditRepeatPassword->clear();
    // The button is already enabled from the typing above, so the box can be set from code here.
    u.CheckBoxAskForPassword->setChecked(false);
    u.ButtonSaveSettings->click();
    EXPECT_FALSE(level->isVisible());
    EXPECT_EQ(CurrentAccess.AskPassword, 0);
    EXPECT_EQ(LevelDigest(CurrentAccess, ACCESS_MASTER), original);
    AccessBlock saved;
    ASSERT_TRUE(ReadAccessFile(dir / "access.bin", saved));
    EXPECT_EQ(saved.AskPassword, 0);
    EXPECT_EQ(saved.Level, ACCESS_MASTER);

    // A new password replaces the digest of the level in use only.
    const AccessDigest adjuster = LevelDigest(CurrentAccess, ACCESS_ADJUSTER);
    // The window is shown again with the state saved before, so the box must come up unchecked;
    // the click further down turns it on, which gives the 1 expected in the file.
    level->show();
    EXPECT_FALSE(u.CheckBoxAskForPassword->isChecked());
    u.EditNewPassword->setText("Пароль мастера");
    u.EditRepeatPassword->setText("Пароль мастера");
    u.CheckBoxAskForPassword->click();  // a user's change enables the button
    u.ButtonSaveSettings->click();
    ASSERT_TRUE(ReadAccessFile(dir / "access.bin", saved));
    // The Cyrillic text also shows that the window and PasswordDigest turn non-ASCII characters
    // into the same bytes.
    EXPECT_EQ(LevelDigest(saved, ACCESS_MASTER), PasswordDigest("Пароль мастера"));
    EXPECT_EQ(LevelDigest(saved, ACCESS_ADJUSTER), adjuster);
    EXPECT_EQ(saved.AskPassword, 1);
}

TEST_F(AccessWindowsTest, ALevelOutsideTheListIsShownAsUser)
{
    ShowAt(ACCESS_USER);
    level->hide();
    // ShowAt cannot be used for this value, as it expects the list item to equal the level.
    // Showing the window is what replaces 9 with ACCESS_USER, both in the list and in
    // CurrentAccess.
    CurrentAccess.Level = 9;
    level->show();
    EXPECT_EQ(CurrentAccess.Level, ACCESS_USER);
    EXPECT_EQ(level->ItemIndex(), 0);
}

// ---- the temporary levels ----

TEST_F(AccessWindowsTest, AResponseFromTheToolGrantsTheTemporaryLevel)
{
    const TDateTime now = 46001.25;
    ClockGuard clock(now);
    ShowAt(ACCESS_USER);
    std::string response;
    // Runs while the click on the temporary level further down waits in the challenge window, so
    // the tool can be given the number that is on the screen at that moment.
    OnModal<TFormTempAccessLevelPassword> answer([&](TFormTempAccessLevelPassword* w) {
        const QString challenge = w->ui()->editPuzzle->text();
        // Six characters, with zeros in front of a small number; toInt drops them again for the
        // comparison.
        EXPECT_EQ(challenge.size(), 6);
        EXPECT_EQ(challenge.toInt(), w->Challenge());
        response = ToolOutput({challenge, "90"});
        // The dash belongs to the field's input mask, so only the ten digits are typed, and the
        // text must then equal the tool's output, dash included.
        QTest::keyClicks(w->ui()->editPassword, QString::fromStdString(response).remove('-'));
        EXPECT_EQ(w->ui()->editPassword->text().toStdString(), response);
        QTest::keyClick(w->ui()->editPassword, Qt::Key_Return);
    });
    level->ui()->RadioItemTempAdjuster->click();
    ASSERT_EQ(answer.Runs(), 1);
    ASSERT_EQ(response.size(), 11u) << response;
    EXPECT_EQ(CurrentAccess.Level, ACCESS_TEMP_ADJUSTER);
    EXPECT_FALSE(level->isVisible());
    ASSERT_EQ(dialogs->Messages().size(), 1);
    EXPECT_EQ(dialogs->Messages()[0], "Время действия режима временного доступа: 1.50 час");
    EXPECT_EQ(dialogs->asked[0].caption, "");
    // 90 minutes are 90 * 60 = 5400 seconds, shown above as 1.50 hours.
    EXPECT_EQ(CurrentAccess.SecondsLeft, 5400);
    EXPECT_DOUBLE_EQ(CurrentAccess.GrantTime, now);
    // Times are counted in days, so an hour and a half is 1.5 / 24. The tolerance of 1e-9 day is
    // under a tenth of a millisecond.
    EXPECT_NEAR(CurrentAccess.ExpiryTime, now + 1.5 / 24, 1e-9);
    AccessBlock saved;
    ASSERT_TRUE(ReadAccessFile(dir / "access.bin", saved));
    EXPECT_EQ(saved.Level, ACCESS_TEMP_ADJUSTER);
    EXPECT_EQ(saved.SecondsLeft, 5400);
}

TEST_F(AccessWindowsTest, AWrongOrIncompleteResponseGrantsNothing)
{
    TFormTempAccessLevelPassword& w = *FormTempAccessLevelPassword;
    w.show();
    const int32_t challenge = w.Challenge();
    // Ten digits for another challenge: refused with the message, the field emptied.
    const std::string other = MakeAccessResponse((challenge + 1) % kAccessChallengeLimit, 60);
    w.ui()->editPassword->setText(QString::fromStdString(other));
    w.btnOkClick();
    ASSERT_EQ(dialogs->Messages().size(), 1);
    EXPECT_EQ(dialogs->Messages()[0], "Попробуйте ввести пароль снова.");
    EXPECT_EQ(w.ui()->editPassword->text(), "-") << "emptied: the mask's dash only";
    EXPECT_TRUE(w.isVisible());
    // Blanks left in the mask: ignored without a message.
    QTest::keyClicks(w.ui()->editPassword, "1234567");
    EXPECT_EQ(w.ui()->editPassword->text(), "12345-67");
    w.btnOkClick();
    EXPECT_EQ(dialogs->Messages().size(), 1);
    EXPECT_FALSE(w.GrantAccepted());
    EXPECT_EQ(CurrentAccess.SecondsLeft, 0);
    w.reject();
}

TEST_F(AccessWindowsTest, PastingAResponse)
{
    struct Case {
        const char* clipboard;
        const char* field;  // afterwards; the field starts empty
    };
    // A paste is taken when the clipboard holds exactly ten digits, with or without the dash after
    // the fifth. A letter, a missing digit, a space for the dash, a line break at the end or
    // twenty digits leave the field empty.
    const Case cases[] = {
        {"1234567890", "12345-67890"},
        {"12345-67890", "12345-67890"},
        {"12345-6789a", ""},
        {"123456789", ""},
        {"12345 67890", ""},
        {"1234567890\n", ""},
        {"12345678901234567890", ""},
    };
    TFormTempAccessLevelPassword& w = *FormTempAccessLevelPassword;
    w.show();
    for (const Case& c : cases) {
        w.ui()->editPassword->clear();
        QGuiApplication::clipboard()->setText(c.clipboard);
        w.sbPasteFromClipboardClick();
        // An empty field still returns the mask's dash, so an expected empty text is compared with
        // "-".
        EXPECT_EQ(w.ui()->editPassword->text(), QString(c.field).isEmpty() ? QString("-") : QString(c.field))
            << c.clipboard;
    }
    w.sbCopyToClipboardClick();
    // The clipboard last held twenty digits from the table, so finding the challenge there proves
    // that the button copied it.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), w.ui()->editPuzzle->text());
    w.reject();
}

// A click at the field's right end, beyond the digits typed so far, puts the cursor at the mask's
// first blank, so that typing goes on there; a click among the typed digits stays where it is.
TEST_F(AccessWindowsTest, AClickBeyondTheTypedDigitsGoesToTheFirstBlank)
{
    struct Case {
        const char* typed;
        bool atRightEnd;  // else at the left end
        int cursor;
        const char* afterTypingNine;
    };
    // Positions 0 to 4 are digits, 5 is the dash and 6 to 10 are digits again. After "12345" the
    // first blank is therefore 6, beyond the dash; after "1234567" it is 8, and a typed 9 gives
    // "12345-679".
    const Case cases[] = {
        {"", true, 0, "9-"},
        {"123", true, 3, "1239-"},
        {"12345", true, 6, "12345-9"},
        {"1234567", true, 8, "12345-679"},
        {"123", false, 0, nullptr},
    };
    TFormTempAccessLevelPassword& w = *FormTempAccessLevelPassword;
    w.show();
    QLineEdit* edit = w.ui()->editPassword;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        edit->clear();
        QTest::keyClicks(edit, c.typed);
        const QPoint at(c.atRightEnd ? edit->width() - 3 : 2, edit->height() / 2);
        QTest::mouseClick(edit, Qt::LeftButton, {}, at);
        EXPECT_EQ(edit->cursorPosition(), c.cursor);
        if (!c.afterTypingNine) continue;
        QTest::keyClicks(edit, "9");
        EXPECT_EQ(edit->text(), c.afterTypingNine);
    }
    w.reject();
}

TEST_F(AccessWindowsTest, TheChallengeWindowClosesByItselfAfterAnHour)
{
    TFormTempAccessLevelPassword& w = *FormTempAccessLevelPassword;
    w.show();
    EXPECT_TRUE(w.Timer1->isActive());
    // Calls the handler by hand, one call short of the limit, so the window must still be open
    // with one second left; the next call closes it.
    for (int i = 1; i < TFormTempAccessLevelPassword::kCloseAfterSeconds; ++i) w.Timer1Timer();
    EXPECT_EQ(w.ui()->statusLabel->text(), "Окно закроется через 1 сек");
    EXPECT_TRUE(w.isVisible());
    w.Timer1Timer();
    EXPECT_FALSE(w.isVisible());
    // The timer must stop with the window, or its handler would go on counting while the window is
    // hidden.
    EXPECT_FALSE(w.Timer1->isActive());
    EXPECT_FALSE(w.GrantAccepted());
}

// ---- the response codes ----

TEST(AccessCodes, ResponsesAnswerTheirChallengeOnly)
{
    // Both ends of the challenge range, 0 and 999999, and of the validity range, 1 and 9999
    // minutes, with values between them.
    const int32_t challenges[] = {0, 1, 999999, 123456, 500000};
    const int32_t validities[] = {1, 90, 9999};
    for (int32_t c : challenges)
        for (int32_t m : validities) {
            const std::string response = MakeAccessResponse(c, m);
            ASSERT_EQ(response.size(), 11u);
            const std::string digits = AccessResponseDigits(response);
            int32_t challenge = -1, minutes = -1;
            ASSERT_TRUE(TransformAccessDigits(digits, challenge, minutes)) << response;
            EXPECT_EQ(challenge, c);
            EXPECT_EQ(minutes, m);
            // One digit changed answers another challenge (or none).
            for (size_t i = 0; i < digits.size(); ++i) {
                std::string changed = digits;
                // Raises one digit by one and turns 9 into 0, so the changed text still consists
                // of ten digits and is not refused for its form.
                changed[i] = static_cast<char>('0' + (changed[i] - '0' + 1) % 10);
                int32_t other = -1, otherMinutes = 0;
                if (TransformAccessDigits(changed, other, otherMinutes)) {
                    EXPECT_NE(other, c) << changed;
                }
            }
        }
    // Each call goes one step beyond a limit: the challenge above 999999, then the validity below
    // 1 and above 9999. The result is an empty string, not a shortened code.
    EXPECT_EQ(MakeAccessResponse(1000000, 60), "");
    EXPECT_EQ(MakeAccessResponse(5, 0), "");
    EXPECT_EQ(MakeAccessResponse(5, 10000), "");
    int32_t c = 0, m = 0;
    EXPECT_FALSE(TransformAccessDigits("12345678", c, m));
    EXPECT_FALSE(TransformAccessDigits("12345a7890", c, m));
    EXPECT_EQ(AccessResponseDigits("12345-67890"), "1234567890");
    // Ten digits and a dash are not enough; the dash has to follow the fifth digit, and here it
    // follows the fourth.
    EXPECT_EQ(AccessResponseDigits("1234-567890"), "");
}

TEST(AccessCodes, TheToolAndTheProgramAgree)
{
    int exitCode = -1;
    // The zeros in front belong to the six-digit form: the tool reads "004711" as 4711 and prints
    // it padded again when it checks the response.
    const std::string response = ToolOutput({"004711", "240"}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    int32_t challenge = -1, minutes = -1;
    ASSERT_TRUE(TransformAccessDigits(AccessResponseDigits(response), challenge, minutes)) << response;
    EXPECT_EQ(challenge, 4711);
    EXPECT_EQ(minutes, 240);
    EXPECT_EQ(ToolOutput({"--check", QString::fromStdString(response)}, &exitCode), "challenge 004711, 240 minutes");
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(ToolOutput({"123456"}), MakeAccessResponse(123456, 60)) << "an hour unless told";
    // Exit code 2 stands for arguments out of form or range, here a challenge of seven digits and
    // then a validity of 0 minutes. A response that cannot be read under --check gives 1 instead.
    ToolOutput({"1234567"}, &exitCode);
    EXPECT_EQ(exitCode, 2);
    ToolOutput({"123456", "0"}, &exitCode);
    EXPECT_EQ(exitCode, 2);
    ToolOutput({"--check", "12345-6789x"}, &exitCode);
    EXPECT_EQ(exitCode, 1);
}

}  // namespace
