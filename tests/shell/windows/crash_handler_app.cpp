// The crash handler, in a test program whose application object is the program's own, so that an
// exception thrown from a real event handler takes the road it takes in the program: through the
// application's event delivery to the main window's handler, which closes everything, offers the
// debug logs as an archive and closes the program without its usual question.
#include "ui_Unit1.h"  // before the fixture, which uses the form
#include "ProgramFixture.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "shell/windows/CrashHandler.h"
#include "shell/windows/UnitAccessLevel.h"
#include "support/ScriptedDialogs.h"
#include "ui_UnitAccessLevel.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <stdexcept>

namespace {

const char kLogName[] = "2026-03-02_10;20;30.log";

// The names in an archive, as an independent reader lists them.
std::vector<std::string> ArchiveNames(const fs::path& zip)
{
    QProcess python;
    python.start(QStandardPaths::findExecutable("python3"),
                 {"-c", "import sys, zipfile\nfor n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)",
                  QString::fromStdString(zip.string())});
    EXPECT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    std::vector<std::string> names;
    for (const QByteArray& line : python.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty()) names.push_back(line.trimmed().toStdString());
    return names;
}

// The program on the simulated network with its debug log in "debug_logs", beside an older log,
// a file that is no log, the archive of an earlier crash and a link named like a log that points
// to a file outside the folder.
class CrashTest : public ::testing::Test {
protected:
    explicit CrashTest(int language = 0) : program(language) {}

    void SetUp() override
    {
        program.dir.Write("debug_logs/2026-02-27_08;00;00.log", "an older run\r\n");
        program.dir.Write("debug_logs/notes.txt", "not a log");
        program.dir.Write("debug_logs/debug_logs.zip", "an earlier archive");
        program.dir.Write("private.txt", "not for the developers");
        fs::create_symlink(program.dir / "private.txt", program.dir / "debug_logs/2026-02-28_09;00;00.log");
        logger = new Logger((std::string("debug_logs\\") + kLogName).c_str());
        GlobalLogger = logger;
        previousShow = ShowInFileManager;
        ShowInFileManager = [this](const fs::path& folder) { shown.push_back(folder); };
        ASSERT_TRUE(program.Start());
        ProgramSettings.CloseQuest = true;
        ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
        program.form->TimerMain->start();  // as in the program: the handler stops it
        program.form->TempAccessLevelTimer->start();
    }
    void TearDown() override
    {
        ShowInFileManager = previousShow;
        GlobalLogger = nullptr;
        delete logger;
    }

    std::string Log() const { return program.dir.Read(std::string("debug_logs/") + kLogName); }
    // The crash question, if one was asked.
    const DialogRequest* CrashQuestion() const
    {
        for (const DialogRequest& r : dialogs.dialogs->asked)
            if (r.icon == MsgIcon::Error && r.buttons == MsgButtons::YesNo) return &r;
        return nullptr;
    }
    // Throws from the click handler of "Подключиться", clicked as a user clicks it.
    void ClickAThrowingConnectButton(const char* what)
    {
        QPushButton* button = program.form->ui()->ButtonConnect;
        button->setEnabled(true);
        QObject::connect(button, &QPushButton::clicked, [what] { throw std::runtime_error(what); });
        QTest::mouseClick(button, Qt::LeftButton);
    }

    ScopedDialogs dialogs;
    ProgramOnSimNet program;
    Logger* logger = nullptr;
    std::function<void(const fs::path&)> previousShow;
    std::vector<fs::path> shown;
};

TEST_F(CrashTest, AnExceptionFromAClickIsFatalAndTheLogsArePacked)
{
    dialogs->Answer(MsgResult::Yes);
    ClickAThrowingConnectButton("boom");

    const std::string line = "Unhandled exception from TApplication->Form1->ButtonConnect: boom";
    const DialogRequest* question = CrashQuestion();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->caption, "Упс... Сбой в приложении :-(");
    EXPECT_EQ(question->text.toStdString(),
              line + "\r\n\r\nСоздать архив с отладочной информацией (для отправки разработчику)?");
    EXPECT_EQ(dialogs->asked.size(), 1u) << "no question whether to close";

    // Everything is stopped and closed, the process ended once.
    TForm1& form = *program.form;
    EXPECT_FALSE(form.TimerMain->isActive());
    EXPECT_FALSE(form.Timer2->isActive());
    EXPECT_FALSE(form.alarmTimer->isActive());
    EXPECT_FALSE(form.TempAccessLevelTimer->isActive());
    int status = 0;
    CheckDriverStatus(status);
    EXPECT_EQ(status, -1) << "the driver is closed";
    EXPECT_EQ(program.terminations, 1);
    EXPECT_TRUE(fs::exists(program.dir / "access.bin")) << "the close path ran";

    // The log holds the line and is closed: nothing later reaches it.
    EXPECT_NE(Log().find("CRITICAL: Unhandled exception"), std::string::npos);
    EXPECT_NE(Log().find(line), std::string::npos) << Log();
    LogLine(1, "after the end");
    logger->Flush();
    EXPECT_EQ(Log().find("after the end"), std::string::npos);

    // The archive: the folder entry and the logs, not the other files, an earlier archive nor the
    // file the link points to.
    const fs::path zip = program.dir / "debug_logs" / "debug_logs.zip";
    const std::vector<std::string> names = ArchiveNames(zip);
    EXPECT_EQ(names, (std::vector<std::string>{"debug_logs/", "debug_logs/2026-02-27_08;00;00.log",
                                               std::string("debug_logs/") + kLogName}));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], program.dir / "debug_logs");
}

TEST_F(CrashTest, TheHandlerRunsOnceAndTheEventLoopGoesOn)
{
    // An exception while the question is open, and one after, change nothing more.
    dialogs->responder = [this](const DialogRequest&) {
        QMetaObject::invokeMethod(
            program.form, [] { throw std::logic_error("inside the question"); }, Qt::QueuedConnection);
        QCoreApplication::processEvents();
        DialogAnswer a;
        a.result = MsgResult::No;
        return a;
    };
    QMetaObject::invokeMethod(
        program.form, [] { throw std::runtime_error("first"); }, Qt::QueuedConnection);
    QCoreApplication::processEvents();
    ClickAThrowingConnectButton("later");
    QCoreApplication::processEvents();

    EXPECT_EQ(dialogs->asked.size(), 1u);
    EXPECT_EQ(program.terminations, 1);
    EXPECT_NE(Log().find("Unhandled exception from TApplication->Form1: first"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("inside the question"), std::string::npos);
    EXPECT_EQ(Log().find("later"), std::string::npos);
    EXPECT_FALSE(fs::exists(program.dir / "debug_logs" / "debug_logs.zip.tmp"));
    EXPECT_EQ(program.dir.Read("debug_logs/debug_logs.zip"), "an earlier archive") << "\"No\" packs nothing";
    EXPECT_TRUE(shown.empty());
}

class CrashInEnglishTest : public CrashTest {
protected:
    CrashInEnglishTest() : CrashTest(1) {}
};

TEST_F(CrashInEnglishTest, TheQuestionIsInTheInterfaceLanguageWithoutTheDictionary)
{
    ClickAThrowingConnectButton("boom");
    const DialogRequest* question = CrashQuestion();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->caption, "Oops... Application crashed :-(");
    EXPECT_TRUE(question->text.endsWith("\r\n\r\nCreate archive with debug information (to send it to developer)?"));
    EXPECT_EQ(program.terminations, 1);
}

TEST(CrashWithoutLogs, NoLogsFolderMeansNoQuestionButTheProgramCloses)
{
    ScopedDialogs dialogs;
    ProgramOnSimNet program;
    ASSERT_TRUE(program.Start());
    program.form->AppExceptionHandler(program.form->ui()->ButtonReconnect, "no logs");
    EXPECT_TRUE(dialogs->asked.empty());
    EXPECT_EQ(program.terminations, 1);
}

TEST(CrashSenderPath, OwnersOutermostFirst)
{
    ProgramOnSimNet program;
    ASSERT_TRUE(program.Start());
    TForm1& form = *program.form;
    EXPECT_EQ(ExceptionSenderPath(form.ui()->ButtonConnect), "TApplication->Form1->ButtonConnect");
    EXPECT_EQ(ExceptionSenderPath(form.TimerMain), "TApplication->Form1->TimerMain");
    EXPECT_EQ(ExceptionSenderPath(&form), "TApplication->Form1");
    EXPECT_EQ(ExceptionSenderPath(FormAccessLevel->ui()->ButtonSaveSettings),
              "TApplication->FormAccessLevel->ButtonSaveSettings");
    EXPECT_EQ(ExceptionSenderPath(QCoreApplication::instance()), "TApplication");
    QObject loose;
    EXPECT_EQ(ExceptionSenderPath(&loose), "QObject");
    EXPECT_EQ(ExceptionSenderPath(nullptr), "");
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    InitNumberFormats();
    SetDialogService(std::make_shared<ScriptedDialogs>());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
