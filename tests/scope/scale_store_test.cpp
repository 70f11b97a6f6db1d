// The store of remembered channel scales ("oscScales.db"): reading what it holds and what a hand
// or another program may have put there, writing it back, pruning on a clock the tests set, and a
// damaged file kept aside instead of being overwritten.
#include "scope/DoubleFileDB.h"
#include "support/Guards.h"
#include "support/NamedPipe.h"
#include "support/TestDirs.h"

#include <clocale>
#include <optional>
#include <gtest/gtest.h>

namespace {

constexpr int64_t kLeapDayNoon = 1709208000;  // 2024-02-29 12:00:00 UTC

std::string Entries(const std::string& elements)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + elements;
}

// The C library's number locale switched to one with a decimal comma, where the system has one.
class CommaLocale {
public:
    CommaLocale()
    {
        const char* old = setlocale(LC_NUMERIC, nullptr);
        previous_ = old ? old : "C";
        for (const char* name : {"ru_RU.UTF-8", "de_DE.UTF-8", "ru_RU.utf8", "de_DE.utf8", "fr_FR.UTF-8"})
            if (setlocale(LC_NUMERIC, name)) break;
    }
    ~CommaLocale() { setlocale(LC_NUMERIC, previous_.c_str()); }

private:
    std::string previous_;
};

struct ScaleStore : ::testing::Test {
    ScratchExeDir dir;
    int64_t now = kLeapDayNoon;
    fs::path file = dir / "oscScales.db";
    TDoubleFileDB::Clock clock = [this] { return now; };
};

TEST_F(ScaleStore, EntriesAreReadAsWrittenAndWrittenBackTheSameWay)
{
    dir.Write("oscScales.db", Entries("<_42 value=\"1.5\" updateTime=\"2024-02-29 12:00:00\" />\n"
                                      "<_7 value=\"0.1\" updateTime=\"2040-01-01 00:00:00\" />\n"));
    TDoubleFileDB db(clock);
    ASSERT_TRUE(db.Load(file));
    ASSERT_TRUE(db.Has(42));
    EXPECT_EQ(db.Entries().at(42).value, 1.5);
    EXPECT_EQ(db.Entries().at(42).updateTime, kLeapDayNoon);
    EXPECT_EQ(db.Entries().at(7).updateTime, 2208988800);  // beyond 2038

    ASSERT_TRUE(db.Save());
    const std::string saved = dir.Read("oscScales.db");
    EXPECT_EQ(saved.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << saved;
    const size_t seven = saved.find("<_7 value=\"0.10000000000000001\" updateTime=\"2040-01-01 00:00:00\" />");
    const size_t fortyTwo = saved.find("<_42 value=\"1.5\" updateTime=\"2024-02-29 12:00:00\" />");
    ASSERT_NE(seven, std::string::npos) << saved;
    ASSERT_NE(fortyTwo, std::string::npos) << saved;
    EXPECT_LT(seven, fortyTwo);  // in key order

    TDoubleFileDB again(clock);
    ASSERT_TRUE(again.Load(file));
    EXPECT_EQ(again.Entries().at(7).value, 0.1);
    EXPECT_EQ(again.Entries().at(42).updateTime, kLeapDayNoon);
}

TEST_F(ScaleStore, TextsThatAreNoNumberOrNoTimeReadAsZero)
{
    struct Case {
        const char* element;
        uint32_t key;
        double value;
        int64_t time;
    };
    const Case cases[] = {
        {"<_1 value=\"2,5\" updateTime=\"2024-02-29 12:00:00\" />", 1, 0.0, kLeapDayNoon},
        {"<_2 value=\"2.5x\" updateTime=\"2024-02-30 12:00:00\" />", 2, 0.0, 0},
        {"<_3 updateTime=\"2024-2-29 12:00:00\" />", 3, 0.0, 0},
        {"<_4 value=\"-1e3\" updateTime=\"1969-12-31 23:59:59\" />", 4, -1000.0, 0},
        {"<_5abc value=\"3\" />", 5, 3.0, 0},
        {"<nodigits value=\"3\" />", 0, 3.0, 0},
        {"<_4294967297 value=\"3\" />", 1, 3.0, 0},  // the key wraps at 32 bits
        // A value that is no finite number is no scale either.
        {"<_6 value=\"inf\" />", 6, 0.0, 0},
        {"<_7 value=\"-INF\" />", 7, 0.0, 0},
        {"<_8 value=\"nan\" />", 8, 0.0, 0},
        {"<_9 value=\"1e999\" />", 9, 0.0, 0},
    };
    SeparatorGuard comma(',');
    CommaLocale locale;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        dir.Write("oscScales.db", Entries(c.element));
        TDoubleFileDB db(clock);
        ASSERT_TRUE(db.Load(file));
        ASSERT_EQ(db.Entries().size(), 1u);
        ASSERT_TRUE(db.Has(c.key));
        EXPECT_EQ(db.Entries().at(c.key).value, c.value);
        EXPECT_EQ(db.Entries().at(c.key).updateTime, c.time);
    }
    // Written with "." whatever the locale.
    TDoubleFileDB db(clock);
    db.Set(9, 2.5);
    ASSERT_TRUE(db.Save(file));
    EXPECT_NE(dir.Read("oscScales.db").find("value=\"2.5\""), std::string::npos);
}

TEST_F(ScaleStore, ALaterElementWithTheSameKeyWins)
{
    // White space and a comment after the last entry are no damage.
    dir.Write("oscScales.db", Entries("<_3 value=\"1\" /><x3 value=\"2\" /><!-- note --><_8 value=\"4\" />\n\t <!-- end -->\r\n"));
    TDoubleFileDB db(clock);
    ASSERT_TRUE(db.Load(file));
    EXPECT_EQ(db.Entries().size(), 2u);
    EXPECT_EQ(db.Get(3), 2.0);
    EXPECT_EQ(db.Get(8), 4.0);
}

TEST_F(ScaleStore, PruneDropsWhatWasNotChangedWithinTheDays)
{
    TDoubleFileDB db(clock);
    const int64_t limit = 183 * 86400;
    now = kLeapDayNoon - limit;
    db.Set(1, 1.0);  // exactly 183 days before the prune
    now = kLeapDayNoon - limit + 1;
    db.Set(2, 2.0);
    EXPECT_EQ(db.Get(3), 0.0);  // asked for, never set
    EXPECT_TRUE(db.Has(3));
    now = kLeapDayNoon;
    db.Prune(183);
    EXPECT_FALSE(db.Has(1));
    EXPECT_TRUE(db.Has(2));
    EXPECT_FALSE(db.Has(3));
    EXPECT_EQ(db.Entries().at(2).updateTime, kLeapDayNoon - limit + 1);
}

TEST_F(ScaleStore, ADamagedFileIsKeptAsideAndTheStoreStartsEmpty)
{
    const std::string damaged = Entries("<_1 value=\"1\" updateTime=\"2024-02-29 12:00:00\"");
    dir.Write("oscScales.db", damaged);
    dir.Write("oscScales.db.bad", "an earlier damaged store");
    {
        TDoubleFileDB db(clock);
        db.Set(5, 5.0);
        EXPECT_FALSE(db.Load(file));
        EXPECT_EQ(db.Get(5), 5.0);  // the map stays as it was
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(dir.Read("oscScales.db.bad"), "an earlier damaged store");
        EXPECT_EQ(dir.Read("oscScales.db.bad1"), damaged);
    }
    // The destructor saved the store to the file it was given.
    TDoubleFileDB db(clock);
    ASSERT_TRUE(db.Load(file));
    EXPECT_EQ(db.Get(5), 5.0);
}

// What a power loss, a full disk or another program may leave of a store of 200 remembered scales.
// Only the declaration alone is the empty store; everything else is kept aside byte for byte before
// the next save, and a file that cannot be moved is never written over.
TEST_F(ScaleStore, EveryDamageIsKeptAsideAndNeverOverwritten)
{
    std::string elements;
    for (int k = 1; k <= 200; ++k)
        elements += "\t<_" + std::to_string(100000 + k) + " value=\"" + std::to_string(k) + ".5\" updateTime=\"2024-02-29 12:00:00\" />\n";
    const std::string store = Entries(elements);
    ASSERT_GT(store.size(), 8192u);
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    struct Case {
        const char* what;
        std::string bytes;
        bool empty;         // the empty store, loaded as such
        bool pipe = false;  // a named pipe in the file's place, which a reader would wait on for ever
    };
    std::string firstNul = store, first4k = store;
    firstNul[0] = '\0';
    std::fill_n(first4k.begin(), 4096, '\0');
    // Where entry 101 begins (its tab).
    const size_t entry101 = store.find("\t<_100101 ");
    ASSERT_NE(entry101, std::string::npos);
    std::string nulAt101 = store, pageAt101 = store, halfNul = store;
    nulAt101[entry101] = '\0';
    std::fill_n(pageAt101.begin() + static_cast<std::ptrdiff_t>(entry101), 4096, '\0');
    std::fill(halfNul.begin() + static_cast<std::ptrdiff_t>(entry101), halfNul.end(), '\0');
    const Case cases[] = {
        {"NUL at byte 0", firstNul, false},
        {"first 4 KiB NUL", first4k, false},
        {"all NUL", std::string(store.size(), '\0'), false},
        {"BOM then NUL", "\xEF\xBB\xBF" + std::string(4093, '\0'), false},
        {"cut in half", store.substr(0, store.size() / 2), false},
        {"cut after the declaration and a comment", declaration + "<!-- _1 value=\"1\" -->", false},
        {"empty", "", false},
        {"NUL where entry 101 begins", nulAt101, false},
        {"4 KiB NUL page from entry 101 on", pageAt101, false},
        {"NUL from entry 101 to the end", halfNul, false},
        {"NUL tail after the last entry", store + std::string(4096, '\0'), false},
        {"NUL inside an attribute", std::string(store).replace(store.find("value=\"150.5\"") + 8, 1, 1, '\0'), false},
        {"entries inside a root element", declaration + "<scales>\n" + elements + "</scales>\n", false},
        {"an entry with an entry inside", declaration + "<_1 value=\"1\"><_2 value=\"2\" /></_1>\n", false},
        {"text after the last entry", store + "\t<_300 value=", false},
        {"words after the last entry", store + "scales end here\n", false},
        {"declaration only", declaration, true},
        {"declaration with a BOM and white space", "\xEF\xBB\xBF  " + declaration + "\n\t\n", true},
        {"a named pipe", "", false, true},
    };
    // A folder where every name the store could be kept under is taken (by a folder, which no
    // rename replaces).
    ScratchExeDir blocked;
    fs::create_directory(blocked / "oscScales.db.bad");
    for (int k = 1; k < 1000; ++k) fs::create_directory(blocked / ("oscScales.db.bad" + std::to_string(k)));
    for (const Case& c : cases) {
        for (const bool movable : {true, false}) {
            if (c.empty && !movable) continue;
            SCOPED_TRACE(std::string(c.what) + (movable ? "" : ", cannot be moved"));
            std::optional<ScratchExeDir> fresh;
            if (movable) fresh.emplace();
            const ScratchExeDir& scratch = movable ? *fresh : blocked;
            const fs::path path = scratch / "oscScales.db";
            std::optional<NamedPipe> pipe;
            if (c.pipe) pipe.emplace(path);
            else scratch.Write("oscScales.db", c.bytes);
            // The damaged file, where it was or where it was kept.
            const auto holds = [&](const std::string& name) {
                return c.pipe ? NamedPipe::IsPipe(scratch / name) : scratch.Read(name) == c.bytes;
            };
            TDoubleFileDB db(clock);
            db.Set(7, 7.0);
            EXPECT_EQ(db.Load(path), c.empty);
            if (c.empty) {
                EXPECT_TRUE(db.Entries().empty());
                EXPECT_FALSE(fs::exists(scratch / "oscScales.db.bad"));
                EXPECT_TRUE(db.Save());
                continue;
            }
            EXPECT_EQ(db.Get(7), 7.0);  // the map stays as it was
            const bool saved = db.Save();
            if (movable) {
                EXPECT_TRUE(holds("oscScales.db.bad")) << "the damaged bytes kept aside";
                EXPECT_TRUE(saved);
                TDoubleFileDB again(clock);
                EXPECT_TRUE(again.Load(path));
                EXPECT_EQ(again.Get(7), 7.0);
            } else {
                EXPECT_FALSE(saved);
                EXPECT_TRUE(holds("oscScales.db")) << "the damaged file untouched";
            }
        }
    }
}

// A store another program wrote in UTF-16 is read as the reader detects it; a NUL character in it
// is damage as in UTF-8.
TEST_F(ScaleStore, AStoreInUtf16IsReadAndItsNulsAreDamage)
{
    const std::string text = Entries("<_1 value=\"1.5\" />\n<_2 value=\"2.5\" />\n");
    for (const bool little : {true, false}) {
        SCOPED_TRACE(little ? "little-endian" : "big-endian");
        std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
        for (const char c : text) bytes += little ? std::string{c, '\0'} : std::string{'\0', c};
        dir.Write("oscScales.db", bytes);
        TDoubleFileDB db(clock);
        ASSERT_TRUE(db.Load(file));
        EXPECT_EQ(db.Entries().size(), 2u);
        EXPECT_EQ(db.Get(2), 2.5);
        EXPECT_FALSE(fs::exists(dir / "oscScales.db.bad"));

        const size_t second = 2 + 2 * text.find("<_2");
        bytes.insert(second, std::string(2, '\0'));
        dir.Write("oscScales.db", bytes);
        TDoubleFileDB damaged(clock);
        EXPECT_FALSE(damaged.Load(file));
        EXPECT_TRUE(dir.Read("oscScales.db.bad") == bytes);
        fs::remove(dir / "oscScales.db.bad");
    }
}

TEST_F(ScaleStore, AStoreWithoutEntriesIsReadBackEmptyNotKeptAside)
{
    // What an empty store (or one pruned empty) leaves: the declaration and no element.
    {
        TDoubleFileDB db(clock);
        ASSERT_TRUE(db.Save(file));
    }
    TDoubleFileDB db(clock);
    db.Set(9, 9.0);
    EXPECT_TRUE(db.Load(file));
    EXPECT_TRUE(db.Entries().empty());
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(dir / "oscScales.db.bad"));
}

TEST_F(ScaleStore, AMissingFileIsNoDamage)
{
    TDoubleFileDB db(clock);
    EXPECT_FALSE(db.Load(file));
    EXPECT_FALSE(fs::exists(dir / "oscScales.db.bad"));
    EXPECT_EQ(db.FileName(), file);
    TDoubleFileDB unnamed(clock);
    EXPECT_FALSE(unnamed.Save());
}

}  // namespace
