// The texts update against a web server on the loopback: what reaches the program folder, what the
// user is told, and what a hostile or broken server cannot do.
#include "canopen/CoreWindow.h"
#include "canopen/DeviceList.h"
#include "canopen/ErrorReporter.h"
#include "canopen/NetworkCore.h"
#include "canopen/TextBase.h"
#include "common/DateTime.h"
#include "common/Helpers.h"
#include "common/UnitSettings.h"
#include "shell/NetRequests.h"
#include "shell/TextsUpdate.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDirs.h"

#include <gtest/gtest.h>
#include <set>

namespace {

// A text base whose text 1 is named `marker`; `created` empty leaves CreationDateTime out. Padded
// with blanks inside `root` up to `size` bytes when that is larger.
std::string TextBaseXml(const std::string& created, const std::string& marker, size_t size = 0)
{
    // The marker goes into the bytes unconverted under a windows-1251 declaration, so it has to
    // stay plain ASCII to read back as the same text.
    std::string s = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<root";
    if (!created.empty()) s += " CreationDateTime=\"" + created + "\"";
    s += ">\n<params>\n<param textid=\"1\" name=\"" + marker + "\" EngText=\"" + marker + "\"/>\n";
    for (int i = 2; i <= 12; ++i)
        s += "<param textid=\"" + std::to_string(i) + "\" name=\"Text " + std::to_string(i) + "\"/>\n";
    s += "</params>\n<enums>\n";
    for (int id = 6; id <= 9; ++id) s += "<enum id=\"" + std::to_string(id) + "\"><text text_par=\"a@b\"/></enum>\n";
    s += "</enums>\n";
    const std::string end = "</root>\n";
    // Padding is blanks before the closing tag, so the document stays well formed at any length. A
    // size at or below the natural length adds nothing, which also keeps the unsigned subtraction
    // from wrapping.
    if (s.size() + end.size() < size) s.append(size - s.size() - end.size(), ' ');
    return s + end;
}

// The smallest text base there is, padded to exactly `size` bytes.
std::string TinyTextBase(size_t size)
{
    std::string s = "<?xml version=\"1.0\"?><root><params><param textid=\"1\" name=\"A\"/></params>";
    const std::string end = "</root>";
    // The fixed parts take 72 + 7 = 79 bytes, so a size of 500 adds 421 blanks. The size must be
    // at least 79, as the subtraction is unsigned.
    s.append(size - s.size() - end.size(), ' ');
    return s + end;
}

// The two dates lie a year apart, so their order is beyond doubt. Both also appear word for word
// in the expected dialog texts.
const std::string kOld = "01.02.2024 10:00:00";
const std::string kNew = "01.02.2025 10:20:30";

// Runs the update against a scratch program folder, a loopback server and scripted dialogs. The
// settings, the network limits, the loaded bases, the journal and the update's own state are
// globals that outlast a test, so both SetUp and TearDown put them into a known condition.
class TextsUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = ProgramSettings;
        ProgramSettings.TimeOfLastCheckForTextsUpdate = 0;
        // Bounds in milliseconds, so that a test whose server never answers still ends soon. Tests
        // that need tighter ones change them after SetUp.
        TextsUpdateNetLimits.reach.resolveTimeoutMs = 2000;
        TextsUpdateNetLimits.reach.echoTimeoutMs = 500;
        TextsUpdateNetLimits.reach.connectTimeoutMs = 1000;
        TextsUpdateNetLimits.http.timeoutMs = 5000;
        // An idle core and a current node are what a dictionary reload needs: a test then sees the
        // state move to STATE_LOAD_OD, or changes one of the two to see that it does not.
        MUF_CO_State = STATE_NORMAL;
        CurrentNode = 3;
        ClearTextBases();
        ErrorsJournal().Clear();
        ResetTextsUpdate();
    }
    void TearDown() override
    {
        ProgramSettings = saved_;
        // Assigns the default limits instead of a saved copy, which also undoes what a test set,
        // such as maxBytes.
        TextsUpdateNetLimits = TextsUpdateLimits();
        MUF_CO_State = STATE_NORMAL;
        CurrentNode = -1;
        ClearTextBases();
        ErrorsJournal().Clear();
        ResetTextsUpdate();
    }

    // Paths are relative to the scratch folder and include subfolders, so comparing the whole set
    // also catches a stray file or folder the update might leave anywhere below it.
    std::set<std::string> ExeFiles() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(exe.path()))
            names.insert(fs::relative(entry.path(), exe.path()).string());
        return names;
    }

    // The menu command against `path` of the server.
    void RunMenu(const std::string& path)
    {
        // The address comes from the settings, as in the program. UpdateTextsClick has finished,
        // dialogs included, when it returns, so the callers check the results at once.
        ProgramSettings.TextsUpdateURL = server.Url(path);
        UpdateTextsClick();
    }

    // The reference points into the list of asked dialogs and ends with the next clear() or the
    // next dialog. With an empty list a static blank request is returned, so the caller's checks
    // fail plainly instead of reading front() of nothing.
    const DialogRequest& OnlyBox()
    {
        EXPECT_EQ(dialogs->asked.size(), 1u);
        static const DialogRequest none;
        return dialogs->asked.empty() ? none : dialogs->asked.front();
    }

    // Every state field is empty again after a run.
    static void ExpectStateReset()
    {
        EXPECT_TRUE(TextsUpdateFileName.empty());
        EXPECT_TRUE(TextsUpdateContent.empty());
        EXPECT_TRUE(TextsUpdateError.empty());
        // 0 stands for no date, which is also what an undated file gives.
        EXPECT_EQ(TextsUpdateCreationTime, 0);
    }

    // Declared first, so the folder is made before the server and the dialogs and outlives them at
    // the end of a test.
    ScratchExeDir exe;
    LoopbackHttpServer server;
    ScopedDialogs dialogs;

private:
    TSettings saved_;
};

// ---- the menu command ----

TEST_F(TextsUpdateTest, NewerFileReplacesTheLocalOneAndReloadsItsBase)
{
    exe.Write("coTextBase.xml", TextBaseXml(kOld, "Old name"));
    // The base has to be in memory before the update, or there would be nothing to reload and the
    // state would stay STATE_NORMAL.
    ASSERT_TRUE(LoadTextBase(0));
    const std::string fresh = TextBaseXml(kNew, "New name");
    server.Serve("/texts/coTextBase.xml", fresh);

    RunMenu("/texts/coTextBase.xml");

    EXPECT_EQ(exe.Read("coTextBase.xml"), fresh);
    EXPECT_EQ(TextBaseForKey(0)->texts.at(1).name, "New name");
    EXPECT_EQ(MUF_CO_State.load(), STATE_LOAD_OD);
    const DialogRequest& box = OnlyBox();
    EXPECT_EQ(box.caption, "Файл текстов успешно обновлён");
    EXPECT_EQ(box.text, QString::fromStdString("Дата создания текстов: " + kNew));
    EXPECT_EQ(box.icon, MsgIcon::None);
    // One HTTP request for the whole run: the check that the host answers fetches nothing from the
    // server.
    EXPECT_EQ(server.Requests(), std::vector<QByteArray>{"/texts/coTextBase.xml"});
    ExpectStateReset();
}

// The eight hex digits in the name are the key of the base, so coTextBase_00000123.xml belongs to
// key 0x123.
TEST_F(TextsUpdateTest, KeyedFileReloadsOnlyABaseThatIsLoaded)
{
    const std::string fresh = TextBaseXml(kNew, "Keyed");
    server.Serve("/coTextBase_00000123.xml", fresh);

    // Not loaded: the file is replaced and the map stays as it was.
    RunMenu("/coTextBase_00000123.xml");
    EXPECT_EQ(exe.Read("coTextBase_00000123.xml"), fresh);
    EXPECT_EQ(FindTextBase(0x123), nullptr);
    EXPECT_EQ(MUF_CO_State.load(), STATE_NORMAL);
    EXPECT_EQ(OnlyBox().caption, "Файл текстов успешно обновлён");

    // Loaded with older texts: read again, and the core asked to rebuild the dictionary.
    exe.Write("coTextBase_00000123.xml", TextBaseXml(kOld, "Stale"));
    // Puts the stale texts in memory under the key, so that the name "Keyed" below can come only
    // from a second reading of the file.
    ASSERT_TRUE(LoadTextBase(0x123));
    dialogs->asked.clear();
    RunMenu("/coTextBase_00000123.xml");
    EXPECT_EQ(TextBaseForKey(0x123)->texts.at(1).name, "Keyed");
    EXPECT_EQ(MUF_CO_State.load(), STATE_LOAD_OD);
}

TEST_F(TextsUpdateTest, DictionaryReloadIsAskedOnlyWithACurrentNode)
{
    exe.Write("coTextBase.xml", TextBaseXml(kOld, "Old"));
    ASSERT_TRUE(LoadTextBase(0));
    server.Serve("/coTextBase.xml", TextBaseXml(kNew, "New"));

    // Without a current node there is no dictionary to rebuild, so the core's state stays as it
    // is, yet the base in memory is still read again.
    CurrentNode = -1;
    RunMenu("/coTextBase.xml");
    EXPECT_EQ(MUF_CO_State.load(), STATE_NORMAL);
    EXPECT_EQ(TextBaseForKey(0)->texts.at(1).name, "New");

    // A busy core keeps what it is doing; the update itself still succeeded.
    CurrentNode = 5;
    for (const int32_t busy : {STATE_SAVE_OD, STATE_NV_SAVE, STATE_RELOAD_OD}) {
        SCOPED_TRACE(busy);
        MUF_CO_State = busy;
        dialogs->asked.clear();
        // From the first pass on, the local file and the server's carry the same date. Equal dates
        // do not count as older, so no question comes and the success box is the only one.
        RunMenu("/coTextBase.xml");
        EXPECT_EQ(MUF_CO_State.load(), busy);
        EXPECT_EQ(OnlyBox().caption, "Файл текстов успешно обновлён");
    }
}

TEST_F(TextsUpdateTest, OlderTextsOnTheServerAreSavedOnlyOnYes)
{
    const std::string local = TextBaseXml(kNew, "Local");
    exe.Write("coTextBase.xml", local);
    const std::string older = TextBaseXml(kOld, "Older");
    server.Serve("/coTextBase.xml", older);

    // The answer is set before the run because the question is asked and answered inside RunMenu.
    dialogs->Answer(MsgResult::No);
    RunMenu("/coTextBase.xml");
    // An ASSERT, since front() on the next line needs an element.
    ASSERT_EQ(dialogs->asked.size(), 1u);
    const DialogRequest& question = dialogs->asked.front();
    EXPECT_EQ(question.caption, "Внимание!");
    EXPECT_EQ(question.buttons, MsgButtons::YesNo);
    EXPECT_EQ(question.icon, MsgIcon::Warning);
    EXPECT_EQ(question.text, QString::fromStdString("Тексты на сервере более старые (" + kOld +
                                                    "),\r\nчем в локальном файле (" + kNew +
                                                    ")\r\n\r\n                      Всё равно обновить?"));
    EXPECT_EQ(exe.Read("coTextBase.xml"), local);
    ExpectStateReset();

    // From here on the reference `question` is no longer valid, as it points into this list.
    dialogs->asked.clear();
    dialogs->Answer(MsgResult::Yes);
    RunMenu("/coTextBase.xml");
    EXPECT_EQ(exe.Read("coTextBase.xml"), older);
    // Yes gives two dialogs, the warning and then the success box, while No ended after the first.
    ASSERT_EQ(dialogs->asked.size(), 2u);
    EXPECT_EQ(dialogs->asked[1].caption, "Файл текстов успешно обновлён");
}

TEST_F(TextsUpdateTest, UndatedDownloadAsksAgainstADatedLocalFileAndShowsAnUnknownDate)
{
    exe.Write("coTextBase.xml", TextBaseXml(kOld, "Local"));
    // An empty date leaves the attribute out and the creation time becomes 0, which is earlier
    // than the local date. The menu therefore asks first, whereas the start-up check replaces the
    // file without a question.
    server.Serve("/coTextBase.xml", TextBaseXml("", "Undated"));

    dialogs->Answer(MsgResult::Yes);
    RunMenu("/coTextBase.xml");
    ASSERT_EQ(dialogs->asked.size(), 2u);
    EXPECT_EQ(dialogs->asked[0].caption, "Внимание!");
    EXPECT_EQ(dialogs->asked[1].text, "Дата создания текстов: неизвестна");
}

// ---- what a server must not be able to do ----

struct RefusedDownload {
    const char* name;
    LoopbackHttpServer::Reply reply;
    const char* errorStart;  // the user's message begins with this
};

TEST_F(TextsUpdateTest, BrokenAnswersLeaveTheLocalFileAsItWas)
{
    const std::string local = TextBaseXml(kOld, "Local");
    exe.Write("coTextBase.xml", local);
    // The 600 filler characters carry the page past the 500-byte limit, so with status 200 it is
    // refused for what it holds and not for its length.
    const std::string portal =
        "<!DOCTYPE html><html><head><title>Sign in</title></head><body>" + std::string(600, 'x') + "</body></html>";
    const std::string settingsLike = "<?xml version=\"1.0\"?><root><ProgLanguage value=\"1\"/>" +
                                     std::string(600, ' ') + "</root>";
    // 0x01 is not a legal character in XML 1.0, and 2000 bytes pass the length check, so the
    // parser has to refuse it.
    const std::string binary(2000, '\x01');
    // The whole text is 733 bytes; 700 of them end inside the last enum element. That is still
    // above the length limit, so the broken XML is what gets it refused.
    const std::string cut = TextBaseXml(kNew, "Cut").substr(0, 700);

    LoopbackHttpServer::Reply notFound;
    notFound.status = 404;
    notFound.contentType = "text/html";
    notFound.body = QByteArray::fromStdString(portal);
    // Leaves the reply's default status, so the refusal has to come from the body.
    const auto ok = [](const std::string& body) {
        LoopbackHttpServer::Reply r;
        r.body = QByteArray::fromStdString(body);
        return r;
    };
    // The same portal page appears twice: with 404 the HTTP error is reported, with status 200 the
    // content is. So the status is judged before the body.
    const RefusedDownload cases[] = {
        {"HTML error page", notFound, "Ошибка HTTP: "},
        {"login page with status 200", ok(portal), "Загруженный файл не является файлом текстов: "},
        {"another XML document", ok(settingsLike), "Загруженный файл не является файлом текстов: "},
        {"binary", ok(binary), "Загруженный файл не является файлом текстов: "},
        {"cut short", ok(cut), "Загруженный файл не является файлом текстов: "},
        {"500 bytes", ok(TinyTextBase(500)), "Загруженный файл слишком короткий: 500 байт"},
    };
    for (const RefusedDownload& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs->asked.clear();
        server.Serve("/coTextBase.xml", c.reply);
        RunMenu("/coTextBase.xml");
        const DialogRequest& box = OnlyBox();
        EXPECT_EQ(box.caption, "Обновление текстов загрузить не удалось");
        EXPECT_EQ(box.icon, MsgIcon::Error);
        // Compares the start only, because some messages go on with the particular reason after
        // the colon.
        EXPECT_TRUE(box.text.startsWith(QString::fromUtf8(c.errorStart))) << box.text.toStdString();
        EXPECT_EQ(exe.Read("coTextBase.xml"), local);
        ExpectStateReset();
    }
    // Checked after all the cases: no temporary or half-written file may stay beside the local
    // one.
    EXPECT_EQ(ExeFiles(), std::set<std::string>{"coTextBase.xml"});
}

TEST_F(TextsUpdateTest, OnlyTextBaseNamesAreFetched)
{
    // A real file under the name that some of the addresses aim at, so an overwrite would show in
    // its content.
    exe.Write("access.bin", "secret");
    const struct {
        const char* path;
        const char* name;  // the file the address names
    } cases[] = {
        {"/../access.bin", "access.bin"},
        {"/access.bin", "access.bin"},
        {"/libCAN_OPEN_DLL.so", "libCAN_OPEN_DLL.so"},
        {"/coTextBase_XYZ.xml", "coTextBase_XYZ.xml"},
        {"/coTextBase_0000012G.xml", "coTextBase_0000012G.xml"},
        {"/coTextBase_000001234.xml", "coTextBase_000001234.xml"},
        {"/coTextBase.xml.exe", "coTextBase.xml.exe"},
        {"/..\\coTextBase.xml", "..\\coTextBase.xml"},
        {"/lang_dict.xml", "lang_dict.xml"},
        // A query names no file, even when it holds a path.
        {"/get?file=texts/coTextBase.xml", "get"},
        {"/access.bin?as=coTextBase.xml", "access.bin"},
    };
    // Each address is given a valid, newer text base. If the name check let one through, the
    // download would succeed, so the failures below can come only from the name.
    for (const auto& c : cases) server.Serve(c.path, TextBaseXml(kNew, "Hostile"));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(DownloadTexts(server.Url(c.path)));
        // The name is what follows the last slash once the query is cut off:
        // "/get?file=texts/coTextBase.xml" gives "get". A backslash does not separate, so
        // "..\coTextBase.xml" is refused whole.
        EXPECT_EQ(TextsUpdateError, std::string("Недопустимое имя файла текстов: ") + c.name);
        EXPECT_TRUE(TextsUpdateContent.empty());
    }
    // The refusal comes before any request goes out, not after the answer is in.
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(ExeFiles(), std::set<std::string>{"access.bin"});
    EXPECT_EQ(exe.Read("access.bin"), "secret");
}

TEST_F(TextsUpdateTest, SavingAndReadingRefuseANameThatIsNoTextBaseName)
{
    exe.Write("access.bin", "secret");
    // Sets the state by hand, past DownloadTexts and its checks, to show that saving checks the
    // name again by itself.
    TextsUpdateFileName = "access.bin";
    TextsUpdateContent = TextBaseXml(kNew, "Planted");
    EXPECT_FALSE(SaveDownloadedTexts());
    EXPECT_EQ(TextsUpdateError, "Не удалось обновить файл текстов: Недопустимое имя файла текстов: access.bin");
    EXPECT_EQ(exe.Read("access.bin"), "secret");

    // 0 alone could also mean texts without a date; the error text marks it as a failure.
    EXPECT_EQ(ReadLocalTextsCreationTime(), 0);
    EXPECT_FALSE(TextsUpdateError.empty());

    // Content that is no text base is not written under a good name either.
    TextsUpdateFileName = "coTextBase.xml";
    // 1000 bytes are enough for the length check, so it is the content that stops the save.
    TextsUpdateContent = std::string(1000, 'z');
    EXPECT_FALSE(SaveDownloadedTexts());
    EXPECT_FALSE(fs::exists(exe / "coTextBase.xml"));
}

TEST_F(TextsUpdateTest, ServerDownIsReportedAndChangesNothing)
{
    const std::string local = TextBaseXml(kOld, "Local");
    exe.Write("coTextBase.xml", local);
    server.Close();

    RunMenu("/coTextBase.xml");
    const DialogRequest& box = OnlyBox();
    EXPECT_EQ(box.caption, "Обновление текстов загрузить не удалось");
    EXPECT_EQ(box.icon, MsgIcon::Error);
    // The wording is left open: where ICMP is granted the loopback host can still answer and the
    // request fails, otherwise the reachability check can fail first.
    EXPECT_FALSE(box.text.isEmpty());
    EXPECT_EQ(exe.Read("coTextBase.xml"), local);
}

TEST_F(TextsUpdateTest, UnknownHostFailsBeforeAnyRequest)
{
    // The top-level domain .invalid is reserved and never resolves, so this ends at the name
    // lookup on any network.
    EXPECT_FALSE(DownloadTexts("http://no-such-host.invalid/coTextBase.xml"));
    EXPECT_EQ(TextsUpdateError, "Хост недоступен: no-such-host.invalid");
}

TEST_F(TextsUpdateTest, SilentServerAndOversizedFileEndWithinTheirBounds)
{
    LoopbackHttpServer::Reply silent;
    silent.silent = true;
    server.Serve("/coTextBase.xml", silent);
    // Lowered so the wait for the silent server takes 300 ms instead of the fixture's 5 seconds.
    TextsUpdateNetLimits.http.timeoutMs = 300;
    EXPECT_FALSE(DownloadTexts(server.Url("/coTextBase.xml")));
    EXPECT_EQ(TextsUpdateError, "Сервер не ответил вовремя");

    // Back to the longer timeout, so the next failure comes from the size, 5000 bytes against a
    // limit of 4000, and not from the time.
    TextsUpdateNetLimits.http.timeoutMs = 5000;
    TextsUpdateNetLimits.http.maxBytes = 4000;
    server.Serve("/coTextBase.xml", TextBaseXml(kNew, "Big", 5000));
    EXPECT_FALSE(DownloadTexts(server.Url("/coTextBase.xml")));
    EXPECT_EQ(TextsUpdateError, "Файл на сервере слишком большой");
    EXPECT_TRUE(TextsUpdateContent.empty());
}

TEST_F(TextsUpdateTest, DownloadFillsTheStateFromTheAnswer)
{
    // 501 bytes is the shortest length accepted; the same text at 500 bytes is refused as too
    // short.
    server.Serve("/a/coTextBase.xml", TinyTextBase(501));
    ASSERT_TRUE(DownloadTexts(server.Url("/a/coTextBase.xml"))) << TextsUpdateError;
    EXPECT_EQ(TextsUpdateContent.size(), 501u);
    EXPECT_EQ(TextsUpdateFileName, "coTextBase.xml");
    EXPECT_EQ(TextsUpdateCreationTime, 0);
    EXPECT_TRUE(TextsUpdateError.empty());

    server.Serve("/a/coTextBase_00ABCDEF.xml", TextBaseXml(kNew, "Dated"));
    ASSERT_TRUE(DownloadTexts(server.Url("/a/coTextBase_00ABCDEF.xml")));
    EXPECT_EQ(TextsUpdateFileName, "coTextBase_00ABCDEF.xml");
    EXPECT_EQ(FormatDateTimeText(TextsUpdateCreationTime), kNew);

    // A redirect does not change which file is written.
    LoopbackHttpServer::Reply moved;
    // The file name is taken from the address asked for, not from the redirect's target. Were it
    // taken from the target, access.bin would be refused here.
    moved.status = 302;
    moved.headers = {{"Location", "/elsewhere/access.bin"}};
    server.Serve("/b/coTextBase.xml", moved);
    server.Serve("/elsewhere/access.bin", TextBaseXml(kNew, "Moved"));
    ASSERT_TRUE(DownloadTexts(server.Url("/b/coTextBase.xml"))) << TextsUpdateError;
    EXPECT_EQ(TextsUpdateFileName, "coTextBase.xml");
}

TEST_F(TextsUpdateTest, AddressWithoutAFileNameDownloadsButIsNotSaved)
{
    server.Serve("/texts/", TextBaseXml(kNew, "Folder"));
    // An address ending in a slash gives an empty file name. The download accepts that, unlike a
    // wrong name, and the request is sent; the save then refuses because it has no file to write
    // to.
    RunMenu("/texts/");
    const DialogRequest& box = OnlyBox();
    EXPECT_EQ(box.caption, "Файл текстов обновить не удалось");
    EXPECT_EQ(box.text, "Не удалось обновить файл текстов: обновление не загружено");
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_TRUE(ExeFiles().empty());
}

TEST_F(TextsUpdateTest, EveryRunStampsTheLastCheck)
{
    // Sets the stamp back to 0 after checking it, so each following run has to write its own and
    // cannot pass on an earlier one.
    const auto expectStamped = [](const char* what) {
        SCOPED_TRACE(what);
        EXPECT_GT(ProgramSettings.TimeOfLastCheckForTextsUpdate, 0);
        // Date values count in days, so 60.0 / 86400 is one minute.
        EXPECT_LT(Now() - ProgramSettings.TimeOfLastCheckForTextsUpdate, 60.0 / 86400);
        ProgramSettings.TimeOfLastCheckForTextsUpdate = 0;
    };
    ProgramSettings.TextsUpdateURL.clear();
    // Called directly, since RunMenu would fill in the address. The run is stamped even though
    // nothing could be fetched.
    UpdateTextsClick();
    EXPECT_EQ(OnlyBox().text, "В настройках не задан URL для обновления текстов");
    expectStamped("no address");

    server.Serve("/coTextBase.xml", TextBaseXml(kNew, "New"));
    RunMenu("/coTextBase.xml");
    expectStamped("success");

    RunMenu("/missing/coTextBase.xml");
    expectStamped("not found");

    // Period 4 is due at every start, whatever the last check was, so the stamps of the runs
    // before do not matter.
    ProgramSettings.TextsUpdatePeriod = 4;
    ASSERT_TRUE(CheckTextsUpdateAtStartUp());
    expectStamped("start-up check");
}

// ---- the start-up check ----

TEST_F(TextsUpdateTest, StartUpCheckIsDueByWholeDays)
{
    // Late in the evening on purpose for the cases: a check at 23:59:59 the day before is less
    // than 24 hours old, yet the dates differ by one day and period 1 is due.
    const TDateTime now = EncodeDateTime(2025, 3, 10, 23, 30, 0);
    // Period 1 needs a difference of 1 calendar day, 2 needs 7 and 3 needs 30: from 9 February to
    // 10 March 2025 is 29 days, from 8 February 30. Period 4 is always due; 0 and values outside 1
    // to 4 are not, even when no check was ever made.
    const struct {
        int period;
        TDateTime last;
        bool due;
    } cases[] = {
        {0, 0, false},
        {1, EncodeDateTime(2025, 3, 10, 0, 0, 1), false},
        {1, EncodeDateTime(2025, 3, 9, 23, 59, 59), true},
        {2, EncodeDateTime(2025, 3, 4, 0, 30, 0), false},  // 6 days 23 hours: whole days differ by 6
        {2, EncodeDateTime(2025, 3, 3, 23, 0, 0), true},
        {3, EncodeDateTime(2025, 2, 9, 0, 0, 0), false},
        {3, EncodeDateTime(2025, 2, 8, 0, 0, 0), true},
        {4, now, true},
        {5, 0, false},
        {-1, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextsUpdateDue(c.period, c.last, now), c.due) << "period " << c.period << " last " << c.last;
}

TEST_F(TextsUpdateTest, AQueryAfterTheFileNameIsSentButNamesNothing)
{
    const std::string fresh = TextBaseXml(kNew, "Fresh");
    // The reply is registered with its query, so a hit proves that the query was sent. The slash
    // in "key=a/b" must not move the start of the file name.
    server.Serve("/texts/coTextBase.xml?v=2&key=a/b", fresh);
    ASSERT_TRUE(DownloadTexts(server.Url("/texts/coTextBase.xml?v=2&key=a/b"))) << TextsUpdateError;
    EXPECT_EQ(TextsUpdateFileName, "coTextBase.xml");
    ASSERT_TRUE(SaveDownloadedTexts()) << TextsUpdateError;
    EXPECT_EQ(exe.Read("coTextBase.xml"), fresh);
}

TEST_F(TextsUpdateTest, ALocalFileDatedInTheFutureDoesNotTurnUpdatesAway)
{
    ProgramSettings.TextsUpdatePeriod = 4;
    ProgramSettings.TextsUpdateURL = server.Url("/coTextBase.xml");
    // Compared by date alone, the server's 2025 texts would count as older than 2999 and be turned
    // away at each start. A local date later than now therefore does not hold an update back.
    exe.Write("coTextBase.xml", TextBaseXml("01.01.2999 00:00:00", "Future"));
    const std::string fresh = TextBaseXml(kNew, "Fresh");
    server.Serve("/coTextBase.xml", fresh);
    ASSERT_TRUE(CheckTextsUpdateAtStartUp());
    EXPECT_EQ(exe.Read("coTextBase.xml"), fresh);
    EXPECT_TRUE(dialogs->asked.empty());
}

TEST_F(TextsUpdateTest, StartUpCheckReplacesOnlyOlderFilesAndAsksNothing)
{
    // Lets the check run again and again in this test, although each run stamps the time.
    ProgramSettings.TextsUpdatePeriod = 4;
    ProgramSettings.TextsUpdateURL = server.Url("/coTextBase.xml");

    const std::string local = TextBaseXml(kNew, "Local");
    exe.Write("coTextBase.xml", local);
    server.Serve("/coTextBase.xml", TextBaseXml(kOld, "Older"));
    ASSERT_TRUE(CheckTextsUpdateAtStartUp());
    // Older texts are passed over silently: where the menu would ask, the start-up check keeps the
    // local file, and it still returns true because the check did run.
    EXPECT_EQ(exe.Read("coTextBase.xml"), local);

    const std::string newer = TextBaseXml("02.02.2025 00:00:00", "Newer");
    server.Serve("/coTextBase.xml", newer);
    ASSERT_TRUE(CheckTextsUpdateAtStartUp());
    EXPECT_EQ(exe.Read("coTextBase.xml"), newer);

    // Undated texts on the server always replace the local file.
    const std::string undated = TextBaseXml("", "Undated");
    server.Serve("/coTextBase.xml", undated);
    ASSERT_TRUE(CheckTextsUpdateAtStartUp());
    EXPECT_EQ(exe.Read("coTextBase.xml"), undated);

    // No local file yet: the download becomes it.
    server.Serve("/coTextBase_00000005.xml", newer);
    ProgramSettings.TextsUpdateURL = server.Url("/coTextBase_00000005.xml");
    ASSERT_TRUE(CheckTextsUpdateAtStartUp());
    EXPECT_EQ(exe.Read("coTextBase_00000005.xml"), newer);

    EXPECT_TRUE(dialogs->asked.empty());
    // Keeping a newer local file is a normal outcome and leaves no line in the journal.
    EXPECT_TRUE(ErrorsJournal().Rows().empty());
    ExpectStateReset();
}

TEST_F(TextsUpdateTest, CoreStartUpChecksBeforeBindingTheDriver)
{
    ProgramSettings.TextsUpdatePeriod = 4;
    ProgramSettings.TextsUpdateURL = server.Url("/coTextBase.xml");
    const std::string fresh = TextBaseXml(kNew, "Fresh");
    server.Serve("/coTextBase.xml", fresh);

    // The core asks the main window for the check, which runs it as the program's window does.
    struct StartUpWindow : CoreWindow {
        // The leading :: picks the free function. Without it the name would find this method,
        // which would call itself without end.
        void CheckTextsUpdateAtStartUp() override { ::CheckTextsUpdateAtStartUp(); }
    } window;
    CoreWindow* const previous = SetCoreWindow(&window);
    MUF_CO_Init();  // the scratch folder holds no driver library: the binding fails afterwards
    // The window is a local object, so the previous one has to be back in place before this test
    // returns.
    SetCoreWindow(previous);
    EXPECT_EQ(exe.Read("coTextBase.xml"), fresh);
    EXPECT_GT(ProgramSettings.TimeOfLastCheckForTextsUpdate, 0);
}

TEST_F(TextsUpdateTest, StartUpFailuresGoToTheJournal)
{
    ProgramSettings.TextsUpdatePeriod = 1;
    // Two days back, so period 1 is due at whatever hour the test runs.
    ProgramSettings.TimeOfLastCheckForTextsUpdate = Now() - 2;
    ProgramSettings.TextsUpdateURL = server.Url("/coTextBase.xml");
    server.Close();

    ASSERT_TRUE(CheckTextsUpdateAtStartUp());
    ASSERT_EQ(ErrorsJournal().Rows().size(), 1u);
    EXPECT_FALSE(ErrorsJournal().Rows().back().text.empty());
    EXPECT_TRUE(dialogs->asked.empty());

    // Not due again the same day.
    EXPECT_FALSE(CheckTextsUpdateAtStartUp());
    // The failed check was stamped too, so it is not repeated on the same day and adds no second
    // line.
    EXPECT_EQ(ErrorsJournal().Rows().size(), 1u);
}

// ---- names ----

TEST(TextBaseFileNames, AcceptedNamesAndTheirKeys)
{
    // Letter case does not matter, and the key part must be exactly eight hex digits. "+1234567"
    // has eight characters and would pass a number parser that takes a sign, so it stands here as
    // a refused name. The plain name has key 0.
    const struct {
        const char* name;
        bool accepted;
        uint32_t key;
    } cases[] = {
        {"coTextBase.xml", true, 0},
        {"COTEXTBASE.XML", true, 0},
        {"coTextBase_00000123.xml", true, 0x123},
        {"coTextBase_5a3c9e01.xml", true, 0x5A3C9E01},
        {"coTextBase_FFFFFFFF.xml", true, 0xFFFFFFFF},
        {"coTextBase_XYZ.xml", false, 0},
        {"coTextBase_0000012G.xml", false, 0},
        {"coTextBase_1234567.xml", false, 0},
        {"coTextBase_123456789.xml", false, 0},
        {"coTextBase_+1234567.xml", false, 0},
        {"coTextBase.xml.bak", false, 0},
        {"xcoTextBase.xml", false, 0},
        {"access.bin", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsTextBaseFileName(c.name), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(TextBaseKeyOfFileName(c.name), c.key) << c.name;
        }
    }
}

// ---- reachability ----

TEST(HostCheck, LoopbackAnswersByEchoOrConnection)
{
    LoopbackHttpServer server;
    const QHostAddress loopback(QHostAddress::LocalHost);
    // The result is the reply's length in bytes; an ICMP header alone is 8, the least a real reply
    // can have.
    const int echo = IcmpEchoBytes(loopback, 1000);
    // -1 where the system grants no unprivileged ICMP socket; a real reply otherwise.
    EXPECT_TRUE(echo == -1 || echo >= 8) << echo;
    EXPECT_TRUE(TcpHostAnswers(loopback, server.Port(), 1000));
    QString how;
    EXPECT_TRUE(HostReachable("127.0.0.1", server.Port(), ReachCheckLimits(), &how)) << how.toStdString();
    // The echo is tried first and a TCP connection stands in where no ICMP socket is granted, so
    // the expected text follows from the result above.
    EXPECT_TRUE(how.startsWith(echo == -1 ? "TCP connection" : "ICMP echo")) << how.toStdString();
    EXPECT_FALSE(HostReachable("no-such-host.invalid", 80, ReachCheckLimits()));
}

}  // namespace
