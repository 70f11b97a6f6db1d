// Parameter-set files: the written bytes, the reading rule with its failures, the marks the
// access level lets through, and the file names.
#include "canopen/ErrorReporter.h"
#include "canopen/TextBase.h"
#include "canopen/TypeWord.h"
#include "common/GuiThread.h"
#include "paramsets/ParamsFile.h"
#include "support/DictionaryFile.h"
#include "support/FileSizeLimit.h"
#include "support/Guards.h"
#include "support/NamedPipe.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDirs.h"

#include <cstring>
#include <climits>
#include <optional>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

// The small set: 0x1000.00 | 0x2534 {header, .01 = 40} | 0x2600 {header, .01 = key 0} |
// 0x2601 {header, .01 I16 rw, .02 U32 Master-only, .03 float rw, .04 word 0xC000} | 0x2000.00 U8 rw.
enum : int32_t { kHeader2601 = 5, kOffset = 6, kFactoryCode = 7, kGain = 8, kWordC000 = 9, kNodeNumber = 10 };

struct ParamsFileTest : ::testing::Test {
    void SetUp() override
    {
        ClearTextBases();
        ErrorsJournal().Clear();
        std::filesystem::copy_file(TestData("paramsets/coTextBase.xml"), exe / "coTextBase.xml");
    }
    void TearDown() override
    {
        ProcessPostedGuiWork();
        ClearTextBases();
        ErrorsJournal().Clear();
    }

    // Reads through the loader's rule; the lines the sink got.
    std::vector<std::string> Read(const std::filesystem::path& file, bool allowProtected = false, int level = 2)
    {
        std::vector<std::string> lines;
        ok = ReadParamsFile(file, [&](const std::string& l) { lines.push_back(l); }, allowProtected, level, image,
                            checked);
        ProcessPostedGuiWork();
        return lines;
    }
    std::filesystem::path Copy(const std::string& fixture, const std::string& from = {}, const std::string& to = {})
    {
        std::string bytes;
        EXPECT_TRUE(ReadFileBytes(TestData("paramsets/" + fixture), bytes));
        if (!from.empty()) {
            const size_t at = bytes.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) bytes.replace(at, from.size(), to);
        }
        exe.Write("set.unpx", bytes);
        return exe / "set.unpx";
    }

    ScratchExeDir exe;
    SeparatorGuard separator{','};
    ScopedDialogs dialogs;
    TNodeRecord image;
    CheckedVector checked;
    bool ok = false;
};

TEST_F(ParamsFileTest, ReadsEveryFieldAndWritesTheSameBytesBack)
{
    EXPECT_TRUE(Read(TestData("paramsets/good_small.unpx")).empty());
    ASSERT_TRUE(ok);
    ASSERT_EQ(image.ready, 1);
    EXPECT_EQ(image.num_items, 11);
    EXPECT_EQ(image.num_index, 5);
    EXPECT_EQ(image.manufacturerKey, 0u);
    EXPECT_EQ(image.groupEnum, 40);
    EXPECT_EQ(image.hasGroupEnum, 1);

    const TOdElement* factory = image.ElementAt(kFactoryCode);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->type, 0xCC00);
    EXPECT_EQ(factory->index, 0x2601);
    EXPECT_EQ(factory->subindex, 2);
    EXPECT_EQ(factory->flags & OD_FLAG_MASTER_ONLY, OD_FLAG_MASTER_ONLY);
    EXPECT_EQ(factory->displayName, "Заводской код");
    EXPECT_EQ(factory->groupText, "Регулятор");
    EXPECT_EQ(image.ElementAt(kGain)->value, static_cast<int32_t>(0x80000000u));
    EXPECT_EQ(image.ElementAt(kOffset)->value, 65531);
    EXPECT_EQ(image.ElementAt(kOffset)->infoText, "-5 I16");
    const TOdElement* word = image.ElementAt(kWordC000);
    EXPECT_EQ(word->type, 0xC000);
    EXPECT_EQ(AccessClass(word->type), ACCESS_MASTER_ONLY);
    EXPECT_EQ(word->fullName, "_");  // text number 99 is not in the base
    EXPECT_EQ(word->shortName, "_");
    EXPECT_EQ(word->engName, "_");
    EXPECT_EQ(image.ElementAt(kNodeNumber)->groupText, "Нулевая");
    EXPECT_EQ(checked, CheckedVector({false, false, false, false, false, false, true, true, true, true, true}));

    std::string error;
    ASSERT_TRUE(WriteParamsFile(exe / "again.unpx", image, checked, InfoValueFrom::FileText, &error)) << error;
    std::string expected;
    ASSERT_TRUE(ReadFileBytes(TestData("paramsets/good_small.unpx"), expected));
    EXPECT_EQ(exe.Read("again.unpx"), expected);
}

// A set that does not fit on the disk (here a file-size limit) is reported and the set saved before
// under that name stays whole.
TEST_F(ParamsFileTest, ASaveThatDoesNotFitKeepsTheEarlierSet)
{
    EXPECT_TRUE(Read(TestData("paramsets/good_small.unpx")).empty());
    ASSERT_TRUE(ok);
    const std::string earlier = "<?xml version=\"1.0\"?><root>an earlier set</root>";
    exe.Write("kept.unpx", earlier);
    std::string error;
    {
        FileSizeLimit limit(256);
        EXPECT_FALSE(WriteParamsFile(exe / "kept.unpx", image, checked, InfoValueFrom::FileText, &error));
    }
    EXPECT_NE(error.find("kept.unpx"), std::string::npos) << error;
    EXPECT_EQ(exe.Read("kept.unpx"), earlier);
}

TEST_F(ParamsFileTest, BrokenRecordsStopTheReadingAndLeaveNothing)
{
    struct Case {
        const char* fixture;
        const char* where;  // the numbers the message names
    };
    const Case cases[] = {
        {"bad_absIndexSkips.unpx", "abs_index=4\nco_index=9728\nco_subindex=0"},
        {"bad_absIndexMissing.unpx", "abs_index=-1\nco_index=9524\nco_subindex=1"},
        {"bad_absIndexNotNumber.unpx", "abs_index=-1\nco_index=9524\nco_subindex=1"},
        {"bad_subindexBeyondObject.unpx", "abs_index=8\nco_index=9729\nco_subindex=3"},
        {"bad_negativeSubindex.unpx", "abs_index=7\nco_index=9729\nco_subindex=-2"},
        {"bad_subindexMissing.unpx", "abs_index=7\nco_index=9729\nco_subindex=-1"},
        {"bad_duplicateSubindex.unpx", "abs_index=7\nco_index=9729\nco_subindex=1"},
        {"bad_noObjectStarted.unpx", "abs_index=0\nco_index=9729\nco_subindex=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        // A previous good read must not survive a failed one.
        Read(TestData("paramsets/good_small.unpx"));
        ASSERT_TRUE(ok);
        const auto lines = Read(TestData(std::string("paramsets/") + c.fixture));
        EXPECT_FALSE(ok);
        EXPECT_EQ(lines, std::vector<std::string>{std::string("Ошибка чтения файла настроек. Битая запись: \n") + c.where});
        EXPECT_EQ(image.ready, 0);
        EXPECT_EQ(image.num_items, 0);
        EXPECT_EQ(image.od, nullptr);
        EXPECT_TRUE(checked.empty());
    }
    EXPECT_TRUE(dialogs->asked.empty());
}

// A file that does not parse or cannot be opened is said in the sink, the log and a box. One that
// cannot be opened is "File not found" to the XML reader, whatever the cause: the system's reason
// follows on a line of its own ("нет доступа" for a file closed to the user).
TEST_F(ParamsFileTest, FileThatDoesNotParseIsReportedThreeWays)
{
    exe.Write("plainfile", "x");
    exe.Write("closed.unpx", "<?xml version=\"1.0\"?>\n<root/>\n");
    std::filesystem::permissions(exe / "closed.unpx", std::filesystem::perms::none);
    const struct {
        const char* fixture;
        std::filesystem::path file;  // empty: the fixture of that name
        const char* reason = nullptr;  // the last line
        bool bindsRoot = true;         // false: the fault needs permissions that bind
    } cases[] = {
        {"bad_notXml.unpx", {}},
        {"bad_otherRoot.unpx", {}},
        {"no_such_file.unpx", {}, "No such file or directory"},
        // A named pipe the user chose: refused at once, never waited on.
        {"a named pipe", exe / "pipe.unpx"},
        {"a file under a file", exe / "plainfile" / "set.unpx", "Not a directory"},
        {"a file closed to the user", exe / "closed.unpx", "нет доступа", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        if (!c.bindsRoot && ::geteuid() == 0) {
            std::printf("%s: not tried as root (permissions do not bind)\n", c.fixture);
            continue;
        }
        dialogs->asked.clear();
        const bool pipe = std::string(c.fixture) == "a named pipe";
        const std::filesystem::path file = c.file.empty() ? TestData(std::string("paramsets/") + c.fixture) : c.file;
        std::optional<NamedPipe> guard;
        if (pipe) guard.emplace(file);
        const auto lines = Read(file);
        EXPECT_FALSE(ok);
        ASSERT_EQ(lines.size(), 1u);
        if (pipe) {
            EXPECT_NE(lines[0].find("not a regular file"), std::string::npos) << lines[0];
        }
        if (c.reason) {
            EXPECT_NE(lines[0].find("\nError: File not found\n"), std::string::npos) << lines[0];
            EXPECT_TRUE(lines[0].ends_with(std::string(".\n") + c.reason + "\n")) << lines[0];
        }
        const std::string prefix = "Ошибка при открытии файла '" + PathText(file) + "': ";
        EXPECT_EQ(lines[0].substr(0, prefix.size()), prefix);
        ASSERT_EQ(dialogs->asked.size(), 1u);
        EXPECT_EQ(dialogs->asked[0].caption, "Ошибка");
        EXPECT_EQ(dialogs->asked[0].icon, MsgIcon::Error);
        EXPECT_EQ(dialogs->asked[0].text.toStdString(), lines[0].substr(prefix.size()));
        EXPECT_EQ(image.ready, 0);
    }
}

TEST_F(ParamsFileTest, HostileTranslationsOfTheMessagesAreNeverFormatted)
{
    // Translations with other conversions than the Russian texts (sixteen "%s", a "%n") are not
    // used: the messages come in Russian, and nothing reads past the arguments.
    std::string sixteen;
    for (int i = 0; i < 16; ++i) sixteen += "%s ";
    DictionaryFile dict(DictionaryEntry("Ошибка при открытии файла '%s': %s", sixteen) +
                            DictionaryEntry("Не найден файл текстов '%s',\r\nнеобходимый для загрузки параметров из "
                                            "файла\r\n%s",
                                            "%n%s%s"),
                        1);
    const std::filesystem::path missing = TestData("paramsets/no_such_file.unpx");
    const auto lines = Read(missing);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Ошибка при открытии файла '" + PathText(missing) + "': ", 0), 0u) << lines[0];

    const std::filesystem::path other = TestData("paramsets/bad_keyWithoutTextBase.unpx");
    EXPECT_EQ(Read(other), std::vector<std::string>{"Не найден файл текстов 'coTextBase_11223344.xml',\r\nнеобходимый "
                                                    "для загрузки параметров из файла\r\n" +
                                                    PathText(other)});
}

TEST_F(ParamsFileTest, TextBaseOfTheFilesKeyMustExist)
{
    const std::filesystem::path other = TestData("paramsets/bad_keyWithoutTextBase.unpx");
    EXPECT_EQ(Read(other), std::vector<std::string>{"Не найден файл текстов 'coTextBase_11223344.xml',\r\nнеобходимый "
                                                    "для загрузки параметров из файла\r\n" +
                                                    PathText(other)});
    EXPECT_FALSE(ok);

    // A set without 0x2600.01 needs the base of key 0.
    std::filesystem::remove(exe / "coTextBase.xml");
    const std::filesystem::path good = TestData("paramsets/good_small.unpx");
    EXPECT_EQ(Read(good), std::vector<std::string>{"Не найден файл текстов 'coTextBase.xml',\r\nнеобходимый для "
                                                   "загрузки параметров из файла\r\n" +
                                                   PathText(good)});
}

TEST_F(ParamsFileTest, MasterOnlyMarksPassOnlyAtTheMasterLevelsOrWhenAllowed)
{
    for (int level = 0; level <= 4; ++level)
        for (bool allow : {false, true}) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", allowed " << allow);
            Read(TestData("paramsets/good_small.unpx"), allow, level);
            ASSERT_TRUE(ok);
            const bool master = allow || level == 2 || level == 4;
            EXPECT_TRUE(checked[kOffset]);
            EXPECT_EQ(checked[kFactoryCode], master);
            EXPECT_EQ(checked[kWordC000], master);
            EXPECT_TRUE(checked[kNodeNumber]);
        }
}

TEST_F(ParamsFileTest, ValueThatIsNoNumberIsNeverMarkedNorWrittenMarked)
{
    Read(TestData("paramsets/value_notNumber.unpx"));
    ASSERT_TRUE(ok);
    EXPECT_FALSE(checked[kOffset]);
    EXPECT_FALSE(checked[kNodeNumber]);  // no value at all
    EXPECT_TRUE(ValueUnknown(*image.ElementAt(kOffset)));
    EXPECT_TRUE(checked[kGain]);

    CheckedVector all(image.num_items, true);
    ASSERT_TRUE(WriteParamsFile(exe / "out.unpx", image, all, InfoValueFrom::FileText, nullptr));
    const std::string text = exe.Read("out.unpx");
    for (int32_t k : {kHeader2601, kOffset, kNodeNumber}) {
        const size_t at = text.find("abs_index=\"" + std::to_string(k) + "\"");
        ASSERT_NE(at, std::string::npos);
        EXPECT_NE(text.find("checked=\"0\"", at), std::string::npos);
        EXPECT_LT(text.find("checked=\"0\"", at), text.find('\n', at)) << k;
    }
}

TEST_F(ParamsFileTest, UnreadableValuesStayUnknownThroughASave)
{
    // A set whose values could not be read, saved again and read back: those values are still
    // unknown, never a number that could reach a drive (0xFFFFFFFF).
    Read(TestData("paramsets/value_notNumber.unpx"));
    ASSERT_TRUE(ok);
    ASSERT_TRUE(WriteParamsFile(exe / "again.unpx", image, CheckedVector(image.num_items, true),
                                InfoValueFrom::FileText, nullptr));
    EXPECT_EQ(exe.Read("again.unpx").find(" value=\"-1\""), std::string::npos);
    Read(exe / "again.unpx");
    ASSERT_TRUE(ok);
    for (int32_t k : {kOffset, kNodeNumber}) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(ValueUnknown(*image.ElementAt(k)));
        EXPECT_FALSE(checked[k]);
    }
    EXPECT_FALSE(ValueUnknown(*image.ElementAt(kGain)));
}

TEST_F(ParamsFileTest, MissingGroupEnumerationIsReportedAndAdded)
{
    Read(Copy("good_small.unpx", "value=\"40\"", "value=\"41\""));
    ASSERT_TRUE(ok);
    EXPECT_EQ(image.groupEnum, 41);
    ASSERT_EQ(ErrorsJournal().Rows().size(), 1u);
    EXPECT_EQ(ErrorsJournal().Rows()[0].text, "Не найдено перечисление для формирования списка групп.");
    EXPECT_TRUE(TextBaseHasEnum(*TextBaseForKey(0), 41));
    EXPECT_EQ(image.ElementAt(kFactoryCode)->groupText, "");

    // Without 0x2534.01 the groups come from enumeration 13; all groups 0: no group enumeration.
    ErrorsJournal().Clear();
    std::string bytes = exe.Read("set.unpx");
    for (const char* g : {"group_num=\"1\"", "group_num=\"2\""})
        for (size_t at; (at = bytes.find(g)) != std::string::npos;) bytes.replace(at, strlen(g), "group_num=\"0\"");
    bytes.replace(bytes.find("co_index=\"9524\" co_subindex=\"1\""), 31, "co_index=\"9524\" co_subindex=\"2\"");
    bytes.replace(bytes.find("format=\"1\""), 10, "format=\"2\"");  // the header of 0x2534 makes room
    exe.Write("set.unpx", bytes);
    Read(exe / "set.unpx");
    ASSERT_TRUE(ok);
    EXPECT_EQ(image.groupEnum, 13);
    EXPECT_EQ(image.hasGroupEnum, 0);
    EXPECT_EQ(image.ElementAt(kOffset)->groupText, "Общие");
    EXPECT_TRUE(ErrorsJournal().Rows().empty());
}

TEST_F(ParamsFileTest, QuickSaveMarksUserParametersOnly)
{
    Read(TestData("paramsets/good_small.unpx"));
    ASSERT_TRUE(ok);
    struct Case {
        int32_t index, subindex;
        bool marked;
    };
    const Case cases[] = {
        {0x2601, 1, true}, {0x250F, 1, true}, {0x250F, 0, false}, {0x2500, 0, false}, {0x2501, 0, true}, {0x1017, 0, false},
    };
    TOdElement& e = *image.ElementAt(kNodeNumber);
    for (const Case& c : cases) {
        e.index = c.index;
        e.subindex = c.subindex;
        EXPECT_EQ(QuickSaveMarks(image)[kNodeNumber], c.marked) << std::hex << c.index << "." << c.subindex;
    }
    const CheckedVector marks = QuickSaveMarks(image);
    EXPECT_FALSE(marks[kHeader2601]);  // header
    EXPECT_FALSE(marks[4]);            // 0x2600.01 is read-only
    EXPECT_TRUE(marks[kFactoryCode]);  // Master-only is no reason here
    image.ElementAt(kOffset)->requestStatus = OD_REQUEST_ERROR;
    EXPECT_FALSE(QuickSaveMarks(image)[kOffset]);
}

TEST_F(ParamsFileTest, WriterRefusesDictionaryWithHoles)
{
    Read(TestData("paramsets/good_small.unpx"));
    ASSERT_TRUE(ok);
    image.ElementAt(kGain)->absIndex = -1;  // as a model keeps an element it could not place
    std::string error;
    EXPECT_FALSE(WriteParamsFile(exe / "out.unpx", image, checked, InfoValueFrom::FileText, &error));
    EXPECT_EQ(error, "the dictionary holds no element 8");
    EXPECT_FALSE(std::filesystem::exists(exe / "out.unpx"));
}

TEST(ParamsFileName, NamesAreSanitisedAndUnattendedOnesStayInTheirFolder)
{
    TDateTime t = 0;
    ASSERT_TRUE(TryEncodeDateTime(2025, 3, 1, 9, 5, 7, 0, t));
    EXPECT_EQ(ParamsFileName("SD-4 a/b:c?\"d\"", 3, t), "SD-4 a_b_c__d__3___2025-03-01_09;05;07.unpx");
    // The group operations find a device's files by the sanitised name, whoever saved them.
    EXPECT_EQ(UnattendedParamsFileName("SD-4 a/b:c?", 3, t), "SD-4 a_b_c__3___2025-03-01_09;05;07.unpx");
    EXPECT_EQ(UnattendedParamsFileName(std::string("..\\..\\x\0y", 9), 127, t),
              ".._.._x_y_127___2025-03-01_09;05;07.unpx");
    // NUL and control characters, the controls of the writing direction and malformed UTF-8 never
    // reach a name, and a long name is cut at a character to the file system's name length, keeping
    // node, time and extension.
    const std::string tail = "_3___2025-03-01_09;05;07.unpx";
    const struct {
        std::string device;
        std::string name;
    } cases[] = {
        {std::string("a\0b\tc\x1F\x7F", 7), "a_b_c__" + tail},
        // A right-to-left override would show "SD-4 xpnu.exe" for this name.
        {"SD-4 \u202Eexe.unpx", "SD-4 _exe.unpx" + tail},
        {"a\u202Ab\u202Bc\u202Cd\u202De\u2066f\u2067g\u2068h\u2069i\u200Ej\u200Fk\u061Cl", "a_b_c_d_e_f_g_h_i_j_k_l" + tail},
        {"C1\u0085\u0098", "C1__" + tail},
        // A stray windows-1251 byte, a cut sequence, an overlong form, a surrogate: a '_' each byte.
        {"\xC4\xF0\xE0\xE9\xE2 \xD0", "_____ _" + tail},
        {"a\xC0\xAF" "b\xED\xA0\x80" "c", "a__b___c" + tail},
        // Letters of any script stay.
        {"Привод ΣΩ 東", "Привод ΣΩ 東" + tail},
        {std::string(300, 'x'), std::string(NAME_MAX - tail.size(), 'x') + tail},
        // The limit falls inside the two bytes of "Ж": the letter goes whole.
        {std::string(NAME_MAX - tail.size() - 1, 'x') + "Жyyy", std::string(NAME_MAX - tail.size() - 1, 'x') + tail},
    };
    for (const auto& c : cases) {
        for (const std::string& name : {ParamsFileName(c.device, 3, t), UnattendedParamsFileName(c.device, 3, t)}) {
            SCOPED_TRACE(name);
            EXPECT_LE(name.size(), size_t(NAME_MAX));
            EXPECT_TRUE(QString::fromUtf8(name.data(), int(name.size())).toUtf8().toStdString() == name)
                << "whole characters only";
            EXPECT_TRUE(name.ends_with(tail));
            for (char ch : name) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F);
            EXPECT_EQ(name, c.name);
        }
    }
}

}  // namespace
