// Value entry: typed texts turned into raw values by the element's kind, the warnings that never
// stop a write, the "*" mark, the silent conversion, the driver's copy taken into the model, and
// writes through the real driver to a simulated drive.
#include "CanopenFixtures.h"
#include "canopen/AnswerWatch.h"
#include "canopen/DriveRestarts.h"
#include "FakeOdDriver.h"
#include "SimNode.h"
#include "canopen/DeviceList.h"
#include "canopen/ErrorReporter.h"
#include "canopen/NodeOd.h"
#include "canopen/RequestLayer.h"
#include "canopen/ValueEntry.h"
#include "canopen/ValueTexts.h"
#include "common/Numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr uint8_t kNode = 6;
constexpr uint16_t kU8 = 0x4800, kU16 = 0x4A00, kI16 = 0x4B00, kU32 = 0x4C00, kI32 = 0x4D00, kNoType = 0x4E00;
// This word differs from kU16 (0x4A00) by bit 0x4000 alone, and the write table expects the
// read-only message for it, so that bit is what makes an element writable.
constexpr uint16_t kReadOnlyU16 = 0x0A00;
constexpr uint16_t kIqQ8 = 0x5C08;           // IQ, whole word, Q 8
constexpr uint16_t kScaledFloat = 0x7800;
constexpr uint16_t kUnitFloat = 0x7000;
// A bit field's word carries its display base in bits 9-8 (1 binary, 2 decimal, 3 hexadecimal),
// its width in bits 7-4 and its position in bits 3-0. So 0x6244 reads as decimal, 4 bits wide,
// from bit 4.
constexpr uint16_t kBinary8 = 0x6180;        // bit field shown in binary, 8 bits
constexpr uint16_t kDecimal8 = 0x6280;       // bit field shown in decimal, 8 bits
constexpr uint16_t kDecimal4At4 = 0x6244;    // 4 bits from bit 4
constexpr uint16_t kCountHeader = 0x4003;    // writable header of 3 sub-entries

// Gives the word a float element travels in. memcpy copies the bits without the undefined
// behaviour of reading a float through an integer pointer; 2.5f becomes 0x40200000.
uint32_t FloatBits(float f)
{
    uint32_t raw;
    std::memcpy(&raw, &f, sizeof raw);
    return raw;
}

// Copies the texts of the journal's rows in their order. Tests compare the whole list, so a
// message too many fails them just as a missing one does.
std::vector<std::string> Journal()
{
    std::vector<std::string> out;
    for (const auto& row : ErrorsJournal().Rows()) out.push_back(row.text);
    return out;
}

// The fields left out of a table row stay 0. Both limits at 0 mean that the element has no limits,
// and for a float element min and max hold the bits of a float, not a number.
struct ElementSpec {
    uint16_t type;
    int32_t min = 0;
    int32_t max = 0;
    uint16_t scaleFormat = 0;
    int16_t scaleBase = 0;
};

// One single element per object on node kNode: element i is object 0x3000+i, slot i, absolute i.
struct ValueFixture : ::testing::Test {
    // The request ring, the journal and the text bases are shared by the whole test program, so
    // what an earlier test left in them would show up in this one's counts and messages.
    void SetUp() override
    {
        ResetRequestLayer();
        ErrorsJournal().Clear();
        ClearTextBases();
    }
    void TearDown() override
    {
        ResetRequestLayer();
        // Frees the model of every node, not just kNode's, so that the next test starts with no
        // dictionary built.
        for (TNodeRecord& r : CO_OD) FreeNodeOd(r);
        ErrorsJournal().Clear();
    }
    // Replaces the driver's dictionary with one element per spec and builds the node's model from
    // it. The driver's list has to be complete before BuildNodeOd runs, and clearing it first lets
    // one test call Build twice.
    void Build(const std::vector<ElementSpec>& specs)
    {
        driver.elements.clear();
        for (size_t i = 0; i < specs.size(); ++i) {
            CO_OD_ELEM e = DriverElem(0x3000 + static_cast<uint32_t>(i), 0, specs[i].type);
            e.min_value = specs[i].min;
            e.max_value = specs[i].max;
            e.scale_format = specs[i].scaleFormat;
            e.scale_base = specs[i].scaleBase;
            driver.elements.push_back(e);
        }
        BuildNodeOd(kNode);
    }
    // The pointer is dereferenced unchecked, so i must be below the number of specs given to the
    // last Build. A reference taken from here belongs to that build; take it again after another
    // one.
    TOdElement& At(int32_t i) { return *CO_OD[kNode].ElementAt(i); }

    FakeOdDriver driver;
};

// One typed text and what must come of it. In every row a result of 0 goes with a request sent and
// 1 with none; raw is compared for sent rows alone.
struct WriteCase {
    const char* what;
    ElementSpec element;
    const char* text;
    int result;
    bool sent;
    // The full 32-bit word of the request. A negative value is sign-extended even for a 16-bit
    // element: -2.9 is cut to -2 and leaves as 0xFFFFFFFE.
    uint32_t raw;
    std::vector<std::string> messages;  // journal texts after "<name> [3000.00]: "
};

// The scale is scaleBase divided by 2 to the power of scaleFormat's low bits. For the IQ row that
// is 1 / 2 = 0.5, so a typed 1 becomes 1 / 0.5 * 256 = 512, and the word's range in the user's
// units ends at 2^31 / 256 * 0.5 = 4194304. Min and max merely warn (150 against 100 is still
// sent), while a value the type can't hold is refused. Binary text is compared by its value, not
// its digits: 111111111 is cut to 255, which passes a maximum of 300 and exceeds 200.
const WriteCase kWriteCases[] = {
    {"other separator", {kU16}, "12,5", 0, true, 12, {}},
    {"same separator", {kU16}, "12.5", 0, true, 12, {}},
    {"exponent", {kU16}, "1e3", 0, true, 1000, {}},
    {"truncation toward zero", {kU16}, "2.9", 0, true, 2, {}},
    {"negative truncation", {kI16}, "-2.9", 0, true, 0xFFFFFFFE, {}},
    {"IQ Q8 with scale 0.5", {kIqQ8, 0, 0, 1, 1}, "1", 0, true, 512, {}},
    {"U8 above its width is refused, not narrowed", {kU8, 0, 255}, "300", 1, false, 0,
     {"Введенное значение 300 не помещается в тип параметра [0...255], запись не отправлена"}},
    {"below the minimum", {kI16, -40, 200}, "-50", 0, true, uint32_t(-50), {"Введенное значение -50 меньше минимума -40"}},
    {"no limits when both are 0", {kU16}, "65535", 0, true, 65535, {}},
    {"beyond the type without limits", {kU16}, "99999", 1, false, 0,
     {"Введенное значение 99999 не помещается в тип параметра [0...65535], запись не отправлена"}},
    {"I16 beyond its width would change sign", {kI16, -6000, 6000}, "99999", 1, false, 0,
     {"Введенное значение 99999 не помещается в тип параметра [-32768...32767], запись не отправлена"}},
    {"above the maximum", {kU16, 0, 100}, "150", 0, true, 150, {"Введенное значение 150 больше максимума 100"}},
    {"not a number", {kU16, 0, 100}, "abc", 1, false, 0, {}},
    {"read-only, not a number", {kReadOnlyU16}, "abc", 1, false, 0, {"тип параметра только для чтения"}},
    {"read-only is sent all the same", {kReadOnlyU16}, "5", 0, true, 5, {"тип параметра только для чтения"}},
    {"binary digits", {kBinary8, 0, 255}, "101", 0, true, 5, {}},
    {"nine binary digits: the first eight, compared as the value", {kBinary8, 0, 300}, "111111111", 0, true, 255, {}},
    {"binary value above the maximum", {kBinary8, 0, 200}, "111111111", 0, true, 255,
     {"Введенное значение 111111111 больше максимума 200"}},
    {"decimal bit field", {kDecimal8}, "7.9", 0, true, 7, {}},
    {"U32 beyond the int32 range", {kU32}, "4000000000", 0, true, 4000000000u, {}},
    {"U32 minus one", {kU32}, "-1", 1, false, 0,
     {"Введенное значение -1 не помещается в тип параметра [0...4294967295], запись не отправлена"}},
    {"beyond 32 bits", {kU32}, "1e12", 1, false, 0,
     {"Введенное значение 1e12 не помещается в тип параметра [0...4294967295], запись не отправлена"}},
    {"I32 below its range", {kI32}, "-3e9", 1, false, 0,
     {"Введенное значение -3e9 не помещается в тип параметра [-2147483648...2147483647], запись не отправлена"}},
    {"IQ beyond its word, in the user's units", {kIqQ8, 0, 0, 1, 1}, "1e7", 1, false, 0,
     {"Введенное значение 1e7 не помещается в тип параметра [-4194304...4194303.998], запись не отправлена"}},
    {"bit field beyond its bits", {kDecimal4At4}, "16", 1, false, 0,
     {"Введенное значение 16 не помещается в тип параметра [0...15], запись не отправлена"}},
    {"bit field below zero", {kDecimal4At4}, "-1", 1, false, 0,
     {"Введенное значение -1 не помещается в тип параметра [0...15], запись не отправлена"}},
    {"float beyond a float", {kUnitFloat}, "1e39", 1, false, 0,
     {"Введенное значение 1e39 не помещается в тип параметра [-3.402823466e+38...3.402823466e+38], запись не отправлена"}},
    {"scaled float", {kScaledFloat, 0, 0, 0, 2}, "5", 0, true, FloatBits(2.5f), {}},
    {"scaled float, not a number", {kScaledFloat, 0, 0, 0, 2}, "x", 1, false, 0, {}},
    {"float with its own units", {kUnitFloat}, "1,5", 0, true, FloatBits(1.5f), {}},
    {"float, not a number", {kUnitFloat}, "", 1, false, 0, {}},
    {"float limit that is no number is not checked",
     {kUnitFloat, 0, int32_t(FloatBits(std::numeric_limits<float>::quiet_NaN()))}, "1e30", 0, true, FloatBits(1e30f),
     {}},
    {"count header sends 0", {kCountHeader}, "5", 0, true, 0, {}},
    {"integer of no type sends 0", {kNoType}, "5", 0, true, 0, {}},
};

// Builds all rows as one dictionary, so row i is at once slot i, absolute index i and object
// 0x3000+i. The whole table runs once per decimal separator, because a typed text must be
// understood with either "." or ",".
TEST_F(ValueFixture, WriteElementTextByKind)
{
    std::vector<ElementSpec> specs;
    for (const WriteCase& c : kWriteCases) specs.push_back(c.element);
    for (char sep : {'.', ','}) {
        SeparatorGuard guard(sep);
        Build(specs);  // limit texts in this separator
        for (int32_t i = 0; i < static_cast<int32_t>(std::size(kWriteCases)); ++i) {
            const WriteCase& c = kWriteCases[i];
            SCOPED_TRACE(std::string(c.what) + ", separator " + sep);
            // The ring takes ten requests and the table is longer, so without this later rows
            // would be lost. Front would also return the request of an earlier row.
            Req_buf.Clear();
            ErrorsJournal().Clear();
            EXPECT_EQ(WriteElementText(kNode, i, 0, c.text), c.result);
            const CO_REQUEST* w = Req_buf.Front();
            // A fatal check: it ends the test here, because a missing or unwanted request makes
            // the field checks below meaningless.
            ASSERT_EQ(w != nullptr, c.sent);
            // The "*" mark has to follow the request exactly. A refused text must leave the
            // element unmarked, or it would look as if a write were still under way.
            EXPECT_EQ((At(i).flags & OD_FLAG_WRITE_PENDING) != 0, c.sent);
            if (w) {
                EXPECT_EQ(w->node, kNode);
                EXPECT_EQ(w->abs_index, i);
                EXPECT_EQ(w->operation, CO_OPERATION_WRITE);
                EXPECT_EQ(w->value, c.raw);
            }
            std::vector<std::string> expected;
            // The object number is built from the row index in hexadecimal, so row 0 is reported
            // as [3000.00] and row 10 as [300A.00].
            for (const std::string& m : c.messages) expected.push_back(FormatC("_ [%.4X.00]: ", 0x3000 + i) + m);
            EXPECT_EQ(Journal(), expected);
        }
    }
}

// A signed element accepts a word whose upper bits repeat the sign. 0xFFFF8000 is -32768 and fits
// I16; 0x00018000 has the same low half, but its upper half is no sign extension, so it does not.
// A bit field is measured unshifted: 15 fits 4 bits at position 4, and 16 does not.
TEST(RawWords, FitTheElementsWidth)
{
    const struct {
        uint16_t type;
        uint32_t raw;
        bool fits;
    } cases[] = {
        {kU8, 0xFF, true},         {kU8, 0x100, false},       {kU16, 0xFFFF, true},      {kU16, 1u << 20, false},
        {kI16, 0xFFFF8000, true},  {kI16, 0x00018000, false}, {kU32, 0xFFFFFFFF, true},  {kDecimal4At4, 15, true},
        {kDecimal4At4, 16, false}, {kIqQ8, 1u << 31, true},   {kCountHeader, 0x100, false},
    };
    for (const auto& c : cases) EXPECT_EQ(RawFitsElement(c.type, c.raw), c.fits) << std::hex << c.type << " " << c.raw;
}

// Eleven writes go into a ring of ten with no send pass between them, so exactly the last one
// finds no room.
TEST_F(ValueFixture, FullRingLosesTheWriteAndLeavesNoMark)
{
    Build(std::vector<ElementSpec>(11, ElementSpec{kU16}));
    // The lost eleventh write returns 0 like the others: the result tells that the text was
    // accepted, not that the request was queued. The journal and the absent mark are what show the
    // loss.
    for (int32_t i = 0; i < 11; ++i) EXPECT_EQ(WriteElementText(kNode, i, 0, "1"), 0);
    EXPECT_EQ(Journal(), std::vector<std::string>{"dll_CO_SDO_request(&req) WRITE FAIL"});
    for (int32_t i = 0; i < 10; ++i) EXPECT_TRUE(At(i).flags & OD_FLAG_WRITE_PENDING) << i;
    EXPECT_FALSE(At(10).flags & OD_FLAG_WRITE_PENDING);
    EXPECT_EQ(Req_buf.Count(), 10);

    // A write for an element the node does not have is refused at once, not queued.
    Req_buf.Clear();
    // Index 11 is one past the last element (0 to 10), and the next line addresses a node for
    // which no model was built.
    EXPECT_FALSE(CO_WRITE_ELEMENT(kNode, 11, 1));
    EXPECT_FALSE(CO_WRITE_ELEMENT(kNode + 1, 0, 1));
    EXPECT_EQ(Req_buf.Count(), 0);
    // One message from the full ring plus one for each of the two refused writes.
    EXPECT_EQ(Journal().size(), 3u);
    EXPECT_EQ(WriteElementText(kNode, 11, 0, "1"), 1);
}

// ParseElementText is stricter than WriteElementText in one way and looser in another: "12.5" is
// refused for an integer instead of being cut to 12, while a number beyond 32 bits is taken by its
// low word. 99999999999 is 0x174876E7FF, which gives 0x4876E7FF.
TEST_F(ValueFixture, ParseElementTextSilently)
{
    // Makes an element that belongs to no node. Parsing needs just its type and scale, so no model
    // is built in this test.
    auto element = [](uint16_t type, uint16_t scaleFormat = 0, int16_t scaleBase = 0) {
        TOdElement e;
        e.type = type;
        e.scaleFormat = scaleFormat;
        e.scaleBase = scaleBase;
        return e;
    };
    struct Case {
        const char* what;
        TOdElement e;
        const char* text;
        // Passed as the last argument: whether an empty text is accepted, in which case it yields
        // raw 0.
        bool empty;
        bool ok;
        int32_t raw;
    } cases[] = {
        {"empty allowed", element(kU16), "", true, true, 0},
        {"empty not allowed", element(kU16), "", false, false, 0},
        {"integer", element(kU16), "12", false, true, 12},
        {"integer takes no fraction", element(kU16), "12.5", false, false, 0},
        {"hexadecimal integer", element(kU16), "0x10", false, true, 16},
        {"U32 all ones", element(kU32), "4294967295", false, true, -1},
        {"low 32 bits of a 64-bit number", element(kU32), "99999999999", false, true, 0x4876E7FF},
        {"float, other separator", element(kUnitFloat), "1,5", false, true, int32_t(FloatBits(1.5f))},
        {"float, same separator", element(kUnitFloat), "1.5", false, true, int32_t(FloatBits(1.5f))},
        {"scaled float", element(kScaledFloat, 0, 2), "5", false, true, int32_t(FloatBits(2.5f))},
        {"float, not a number", element(kUnitFloat), "x", false, false, 0},
        {"IQ", element(kIqQ8, 1, 1), "1", false, true, 512},
        {"IQ, not a number", element(kIqQ8, 1, 1), "q", false, false, 0},
        {"hexadecimal bit field", element(0x6380), "0x1F", false, true, 31},
        {"decimal bit field takes no fraction", element(kDecimal8), "7.5", false, false, 0},
        {"binary bit field", element(kBinary8), "101", false, true, 5},
        {"count header", element(kCountHeader), "3", false, false, 0},
    };
    for (char sep : {'.', ','}) {
        SeparatorGuard guard(sep);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", separator " + sep);
            // No row expects 12345, so a successful parse that forgot to store its result would be
            // caught, the one of the empty text that gives 0 included.
            int32_t raw = 12345;
            EXPECT_EQ(ParseElementText(&c.e, c.text, raw, c.empty), c.ok);
            // After a failed parse nothing is required of raw, so callers must not use it unless
            // the result was true.
            if (c.ok) {
                EXPECT_EQ(raw, c.raw);
            }
        }
    }
    int32_t raw = 0;
    // A missing element is refused even though empty texts are allowed here.
    EXPECT_FALSE(ParseElementText(nullptr, "1", raw, true));
    EXPECT_TRUE(Journal().empty());
}

// Plays the driver's side by hand: no send pass runs, and the test edits the driver's copy and has
// CO_UPDATE_ELEMENT take it over. Each step depends on the status, marks and value the step before
// left.
TEST_F(ValueFixture, DriverCopyBecomesStatusMarksAndValue)
{
    Build({ElementSpec{kU16}, ElementSpec{kDecimal4At4}});
    TOdElement& e = At(0);
    // A reference into the driver's list of elements. It stays usable because nothing adds or
    // removes elements after Build.
    CO_OD_ELEM& copy = FakeOdDriver::elements[0];
    ASSERT_TRUE(CO_UPDATE_ELEMENT(kNode, 0, 0, 0));  // built "in progress": the first copy completes it
    EXPECT_EQ(e.requestStatus, OD_VALUE_VALID);
    EXPECT_TRUE(e.flags & OD_FLAG_ANSWERED);
    // Cleared by hand so that the checks below can tell a mark set by the finished write from the
    // one left by the first copy.
    e.flags &= ~OD_FLAG_ANSWERED;

    ASSERT_EQ(WriteElementText(kNode, 0, 0, "7"), 0);
    copy.updating = CO_UPDATING_QUEUED;
    copy.value = 7;  // not taken while the exchange runs
    ASSERT_TRUE(CO_UPDATE_ELEMENT(kNode, 0, 0, 0));
    EXPECT_EQ(e.requestStatus, OD_REQUEST_RUNNING);
    EXPECT_EQ(e.value, 0);
    EXPECT_EQ(e.flags & (OD_FLAG_ANSWERED | OD_FLAG_WRITE_PENDING), OD_FLAG_WRITE_PENDING);
    // Queued and running are two states for the driver but one for the model: both show as
    // OD_REQUEST_RUNNING.
    copy.updating = CO_UPDATING_RUNNING;
    ASSERT_TRUE(CO_UPDATE_ELEMENT(kNode, 0, 0, 0));
    EXPECT_EQ(e.requestStatus, OD_REQUEST_RUNNING);
    copy.updating = CO_UPDATING_DONE;
    ASSERT_TRUE(CO_UPDATE_ELEMENT(kNode, 0, 0, 0));
    EXPECT_EQ(e.requestStatus, OD_VALUE_VALID);
    // The end of the exchange swaps the marks: answered is set and write pending goes, in the same
    // update that takes the value 7 and its text.
    EXPECT_EQ(e.flags & (OD_FLAG_ANSWERED | OD_FLAG_WRITE_PENDING), OD_FLAG_ANSWERED);
    EXPECT_EQ(e.value, 7);
    EXPECT_EQ(e.valueText, "7");

    // Failed exchanges keep the value; a state the driver does not define counts as failed.
    for (int32_t updating : {int32_t(CO_UPDATING_ERROR), int32_t(CO_UPDATING_TIMEOUT), 7, -1}) {
        copy.updating = updating;
        copy.value = 99;
        // Reset in each round, so that every state has to produce the error by itself and not
        // inherit it from the round before.
        e.requestStatus = OD_VALUE_VALID;
        ASSERT_TRUE(CO_UPDATE_ELEMENT(kNode, 0, 0, 0));
        EXPECT_EQ(e.requestStatus, OD_REQUEST_ERROR) << updating;
        EXPECT_EQ(e.value, 7);
    }

    // A bit field keeps its width; the driver's copy is already shifted.
    FakeOdDriver::elements[1].value = 0x1FF;
    ASSERT_TRUE(CO_UPDATE_ELEMENT(kNode, 1, 0, 0));
    EXPECT_EQ(At(1).value, 0xF);
    EXPECT_EQ(At(1).valueText, "15");

    // A refused copy is reported and changes nothing.
    FakeOdDriver::refused = {0};
    // The copy still holds the undefined state -1 from the loop. Had it been taken, the status
    // would turn to OD_REQUEST_ERROR, so a status that stays at running proves that it was not.
    e.requestStatus = OD_REQUEST_RUNNING;
    // True although the driver refused: false is kept for an element or a model that is not there,
    // and the refusal goes to the journal.
    EXPECT_TRUE(CO_UPDATE_ELEMENT(kNode, 0, 0, 0));
    EXPECT_EQ(e.requestStatus, OD_REQUEST_RUNNING);
    EXPECT_EQ(Journal(), std::vector<std::string>{"dll_CO_get_OD_elem"});

    // Outside the model, or a model that is not ready: false, nothing touched.
    FakeOdDriver::refused.clear();
    EXPECT_FALSE(CO_UPDATE_ELEMENT(kNode, 2, 0, 0));
    EXPECT_FALSE(CO_UPDATE_ELEMENT(kNode, 0, 1, 0));
    EXPECT_FALSE(CO_UPDATE_ELEMENT(kNode + 1, 0, 0, 0));
    CO_OD[kNode].ready = 0;
    // With a finished copy waiting, an update that ignored the ready flag would set OD_VALUE_VALID
    // and fail the last check.
    copy.updating = CO_UPDATING_DONE;
    EXPECT_FALSE(CO_UPDATE_ELEMENT(kNode, 0, 0, 0));
    EXPECT_EQ(e.requestStatus, OD_REQUEST_RUNNING);
}

// The drive's restarts as the driver counts them (_CO_get_node_restart_counts), scripted.
struct ScriptedRestarts {
    ScriptedRestarts() : real_(dll_CO_get_node_restart_counts), boot_(dll_CO_get_node_boot_count)
    {
        bootUps = 0;
        dll_CO_get_node_restart_counts = &Counts;
        // With this entry point absent, the scripted counts are the one source the code under test
        // has for the drive's restarts.
        dll_CO_get_node_boot_count = nullptr;
    }
    ~ScriptedRestarts()
    {
        dll_CO_get_node_restart_counts = real_;
        dll_CO_get_node_boot_count = boot_;
    }
    static uint8_t Counts(uint8_t, uint32_t* b, uint32_t* f)
    {
        *b = bootUps;
        *f = 0;
        return 1;
    }
    // Static because Counts is called through a plain function pointer and has no object to read
    // from. Two of these objects at a time would therefore share one count; the constructor sets
    // it back to 0.
    static inline uint32_t bootUps = 0;
    decltype(dll_CO_get_node_restart_counts) real_;
    decltype(dll_CO_get_node_boot_count) boot_;
};

// After the drive's restart the value held of an element is not the drive's: shown as it was, taken
// for nothing (a recording leaves it out), until a read asked for since the restart has come. A
// write is no read. A value the program built on what the drive held goes to the driver only in the
// drive's life it was built in, and the driver's end of one the restart left unsent is said.
TEST_F(ValueFixture, AValueOfTheLifeBeforeARestartWaitsForAReadOfTheNewOne)
{
    // Declared before Build so that the model is built and used under the scripted count, which
    // starts at life 0.
    ScriptedRestarts restarts;
    Build({ElementSpec{kU32}});
    TOdElement& e = At(0);
    CO_OD_ELEM& copy = FakeOdDriver::elements[0];
    copy.value = 7;
    ASSERT_TRUE(CO_UPDATE_ELEMENT(kNode, 0, 0, 0));
    ASSERT_EQ(e.value, 7);
    ElementAnswerWatch watch;
    EXPECT_FALSE(watch.ReadFailed(e));

    // From here the element keeps 7 while the driver's copy says 3. The two differ on purpose, so
    // that each check shows which of them was taken.
    MarkValuesBeforeRestart(CO_OD[kNode]);
    copy.value = 3;
    ASSERT_TRUE(CO_UPDATE_ELEMENT(kNode, 0, 0, 0));
    EXPECT_EQ(e.value, 7) << "the copy's value is of the life before";
    EXPECT_EQ(e.valueLife, OD_VALUE_BEFORE_RESTART);
    EXPECT_TRUE(watch.ReadFailed(e)) << "no value of this moment";

    // A write ends with the copy's old value: no read.
    ASSERT_EQ(WriteElementText(kNode, 0, 0, "5"), 0);
    MUF_RequestBufSend();
    ASSERT_EQ(FakeOdDriver::requests.size(), 1u);
    EXPECT_EQ(FakeOdDriver::requests[0].flags, 0) << "a typed value goes to any life";
    ASSERT_TRUE(CO_UPDATE_ELEMENT(kNode, 0, 0, 0));
    EXPECT_EQ(e.valueLife, OD_VALUE_BEFORE_RESTART);
    EXPECT_EQ(e.value, 7);

    // A cyclic read: its answer is the drive's.
    CurrentNode = kNode;
    PageRequestList[kNode].count = 1;
    PageRequestList[kNode].abs[0] = 0;
    MUF_CollectReadRequests(true, {});
    MUF_RequestBufSend();
    ASSERT_EQ(FakeOdDriver::requests.back().operation, CO_OPERATION_READ);
    EXPECT_EQ(e.valueLife, OD_VALUE_REREAD_ASKED);
    ASSERT_TRUE(CO_UPDATE_ELEMENT(kNode, 0, 0, 0));
    EXPECT_EQ(e.valueLife, OD_VALUE_OF_THIS_LIFE);
    EXPECT_EQ(e.value, 3);
    EXPECT_FALSE(watch.ReadFailed(e));

    // A value built in the drive's life 0 goes out while the drive lives it, marked for it alone...
    PageRequestList[kNode].count = 0;
    FakeOdDriver::requests.clear();
    // The last argument is the life the value was built in. It matches the scripted count of 0, so
    // the request goes out, flagged for that life.
    ASSERT_TRUE(CO_WRITE_ELEMENT(kNode, 0, 19, 0u));
    MUF_RequestBufSend();
    ASSERT_EQ(FakeOdDriver::requests.size(), 1u);
    EXPECT_EQ(FakeOdDriver::requests[0].flags, CO_REQUEST_THIS_LIFE);
    copy.updating = CO_UPDATING_RUNNING;
    // ...and not once it restarted: said, with the "*" mark gone.
    ASSERT_TRUE(CO_WRITE_ELEMENT(kNode, 0, 23, 0u));
    // Set by hand, so that its disappearance below is due to the dropped write.
    e.flags |= OD_FLAG_WRITE_PENDING;
    // The restart falls between queueing and sending. The request was accepted in life 0, and the
    // send pass has to notice that the drive is now in life 1.
    ScriptedRestarts::bootUps = 1;
    ErrorsJournal().Clear();
    MUF_RequestBufSend();
    EXPECT_EQ(FakeOdDriver::requests.size(), 1u) << "nothing sent";
    // The stale request has left the ring as well: it is dropped, not kept for a later pass.
    EXPECT_EQ(Req_buf.Count(), 0);
    const std::string said = ElementDisplayName(&e, true) + ": устройство перезапустилось, запись не отправлена";
    EXPECT_EQ(Journal(), std::vector<std::string>{said});
    EXPECT_FALSE(e.flags & OD_FLAG_WRITE_PENDING);

    // The driver ended the one it had taken at the restart: said once too, not as unsent (it may have
    // left on the wire).
    copy.updating = CO_UPDATING_RESTARTED;
    e.flags |= OD_FLAG_WRITE_PENDING;
    MUF_RequestBufSend();
    // The second pass sees the same ended state again and must add no message.
    MUF_RequestBufSend();
    const std::string ended = ElementDisplayName(&e, true) + ": устройство перезапустилось до подтверждения записи";
    // The extra parentheses are needed because the preprocessor would split the macro's arguments
    // at the comma inside the braces.
    EXPECT_EQ(Journal(), (std::vector<std::string>{said, ended}));
    EXPECT_FALSE(e.flags & OD_FLAG_WRITE_PENDING);
    CurrentNode = -1;
}

// This path takes a whole word as it stands on the device, so the field is cut out here: 0xABCD
// shifted right by 4 and masked to 4 bits is 0xC, shown as 12. Status and marks describe exchanges
// and must not change.
TEST_F(ValueFixture, RawWordFromAnotherRoad)
{
    Build({ElementSpec{kU16}, ElementSpec{kDecimal4At4}});
    At(1).requestStatus = OD_REQUEST_ERROR;
    At(1).flags |= OD_FLAG_WRITE_PENDING;
    const uint8_t flags = At(1).flags;
    CO_SET_ELEMENT_RAW(kNode, 1, 0, 0xABCD, 0);
    EXPECT_EQ(At(1).value, 0xC);  // bits 7-4 of the word
    EXPECT_EQ(At(1).valueText, "12");
    EXPECT_EQ(At(1).requestStatus, OD_REQUEST_ERROR);
    EXPECT_EQ(At(1).flags, flags);
    CO_SET_ELEMENT_RAW(kNode, 0, 0, 0x12345, 0);
    // The value keeps the whole word, while the U16 text shows its low half: 0x2345 is 9029.
    EXPECT_EQ(At(0).value, 0x12345);
    EXPECT_EQ(At(0).valueText, "9029");
    CO_SET_ELEMENT_RAW(kNode, 5, 0, 1, 0);  // no such element: nothing
}

// A character other than 1 counts as 0 in its place, so "1x1" reads as 101, which is 5. Digits
// after the eighth are dropped: nine ones give 255, not 511.
TEST(BinaryText, FirstEightCharactersPaddedOnTheLeft)
{
    const std::pair<const char*, int> cases[] = {
        {"101", 5},        {"111111111", 255}, {"", 0},      {"10000000", 128}, {"1x1", 5},
        {"ё1", 1},         {"1ёёёёёёё", 128},  {"2", 0},     {"00000001", 1},   {"11111110", 254},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(BinaryTextToValue(text), value) << text;
}

using ValueNetwork = SimNodeTest;

TEST_F(ValueNetwork, WritesReachTheDriveAndRefusalsShow)
{
    // Finds the slot and position of an object in node 3's model. The check is the non-fatal
    // EXPECT_NE because gtest's ASSERT macros can't be used in a function that returns a value; a
    // missing object yields an empty entry.
    auto place = [](int32_t index, int32_t sub) {
        const AbsIndexEntry* entry = CO_OD[3].AbsEntry(FindOdElement(index, sub, CO_OD[3]));
        EXPECT_NE(entry, nullptr);
        return entry ? *entry : AbsIndexEntry{};
    };
    const AbsIndexEntry heartbeat = place(0x1017, 0);
    const AbsIndexEntry mode = place(0x2010, 1);  // the drive refuses values above 2
    TOdElement& hb = *CO_OD[3].Element(heartbeat.slot, heartbeat.position);
    TOdElement& md = *CO_OD[3].Element(mode.slot, mode.position);

    // Two writes share one send pass: one the drive accepts and one it refuses, so the outcome of
    // each must reach its own element.
    ASSERT_EQ(WriteElementText(3, heartbeat.slot, heartbeat.position, "2000"), 0);
    ASSERT_EQ(WriteElementText(3, mode.slot, mode.position, "5"), 0);
    EXPECT_EQ(Journal(), std::vector<std::string>{ElementDisplayName(&md, true) +
                                                  ": Введенное значение 5 больше максимума 2"});
    MUF_RequestBufSend();
    EXPECT_EQ(hb.requestStatus, OD_REQUEST_RUNNING);
    EXPECT_EQ(md.requestStatus, OD_REQUEST_RUNNING);
    drv.Advance(100);
    EXPECT_TRUE(CO_UPDATE_ELEMENT(3, heartbeat.slot, heartbeat.position, 0));
    EXPECT_TRUE(CO_UPDATE_ELEMENT(3, mode.slot, mode.position, 0));

    EXPECT_EQ(hb.requestStatus, OD_VALUE_VALID);
    EXPECT_EQ(hb.flags & (OD_FLAG_ANSWERED | OD_FLAG_WRITE_PENDING), OD_FLAG_ANSWERED);
    // Asks the simulated drive itself, not the driver's copy. Base 0 lets stol read the answer in
    // decimal or in hexadecimal with 0x.
    EXPECT_EQ(std::stol(drv.Sim("node 3 get 0x1017 0"), nullptr, 0), 2000);
    // The driver's copy takes the new value with the next read.
    EXPECT_EQ(hb.value, 1000);
    PageRequestList[3].count = 1;
    PageRequestList[3].abs[0] = hb.absIndex;
    MUF_CollectReadRequests(true, {});
    MUF_RequestBufSend();
    drv.Advance(100);
    EXPECT_TRUE(CO_UPDATE_ELEMENT(3, heartbeat.slot, heartbeat.position, 0));
    EXPECT_EQ(hb.value, 2000);
    EXPECT_EQ(hb.valueText, "2000");
    EXPECT_EQ(md.requestStatus, OD_REQUEST_ERROR);
    // The next send pass says that the drive refused the write, as the journal says of a write the
    // driver never took, and the element loses its "*" mark: nothing is pending any more.
    EXPECT_EQ(Journal().back(), ElementDisplayName(&md, true) + ": устройство отклонило запись");
    EXPECT_FALSE(md.flags & OD_FLAG_WRITE_PENDING);
    EXPECT_EQ(std::stol(drv.Sim("node 3 get 0x2010 1"), nullptr, 0), 0);
    // The refusal stays in the driver's copy, so further passes meet it again; the count of
    // messages must not grow.
    const size_t said = Journal().size();
    MUF_RequestBufSend();
    drv.Advance(100);
    MUF_RequestBufSend();
    EXPECT_EQ(Journal().size(), said) << "said once";

    // A write the drive never answers is said too.
    drv.Sim("node 3 silent on");
    ASSERT_EQ(WriteElementText(3, heartbeat.slot, heartbeat.position, "1500"), 0);
    const std::string unanswered = ElementDisplayName(&hb, true) + ": устройство не ответило на запись";
    // The message comes from a send pass after the driver has given up, so sending and advancing
    // alternate. Sixty passes bound the loop, and the check after it fails if the message has not
    // come by then.
    for (int pass = 0; pass < 60 && Journal().back() != unanswered; ++pass) {
        MUF_RequestBufSend();
        drv.Advance(1000);
    }
    EXPECT_EQ(Journal().back(), unanswered);
    drv.Sim("node 3 silent off");
}

}  // namespace
