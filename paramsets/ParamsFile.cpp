/*
 * Stores parameter sets as XML files, reads them back into node images and makes their file names.
 * WriteParamsFile writes one "param" record per element, selected or not, and ReadParamsImage
 * rebuilds the objects from the order of those records, so the two must agree on attributes and
 * numbering. ReadParamsImage only returns a status, which ReadParamsFile turns into messages for
 * the user. The file names run from UnattendedParamsFileName through ParamsFileName to
 * ParamsFileDeviceName, which cleans the device's part.
 */
#include "paramsets/ParamsFile.h"

#include "canopen/AccessLevels.h"
#include "canopen/CoreWindow.h"
#include "canopen/DeviceList.h"
#include "canopen/ErrorReporter.h"
#include "canopen/OdElementCopy.h"
#include "canopen/TextBase.h"
#include "canopen/TypeWord.h"
#include "canopen/ValueTexts.h"
#include "common/Cp1251.h"
#include "common/Dialogs.h"
#include "common/Helpers.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "common/xmlParser.h"
#include "paramsets/ServiceObjects.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <limits>
#include <system_error>

namespace {

constexpr int32_t kGroupEnumObject = 0x2534;
constexpr int32_t kManufacturerKeyObject = 0x2600;
constexpr int32_t kClockObject = 0x250F;
constexpr int32_t kFirstUserObject = 0x2500;

std::string Dec(int64_t n) { return std::to_string(n); }

// A number attribute; -1 when it is missing or not a number.
int32_t IntAttr(const XMLNode& p, const char* name)
{
    const char* text = p.findAttribute(name);
    return text ? StrToIntDef(text, -1) : -1;
}

// A 32-bit value: written signed, but an unsigned form from another writer loses nothing either.
bool ValueAttr(const XMLNode& p, const char* name, int32_t& value)
{
    // Accepts -2147483648 to 4294967295 and keeps the 32 bits: "4294967295" and "-1" both give -1.
    // On failure value stays untouched, so the caller has to set it.
    const char* text = p.findAttribute(name);
    int64_t v = 0;
    if (!text || !TryStrToInt64(text, v) || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<uint32_t>::max())
        return false;
    value = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
}

// Header entries hold the number of their sub-entries in the low byte and nothing above it. A
// count word with access bits, as the dictionary model also accepts it, opens an object when it
// comes at subindex 0, so a file written from such a model reads back.
bool OpensObject(uint16_t type, int32_t subindex, int32_t& count)
{
    // The count includes subindex 0: the type 0x0003 opens an object with four places, 0 to 3. Any
    // other type at subindex 0 opens an object of a single place, and at a higher subindex it
    // belongs to the object already open.
    const bool header = (type & 0xFF00) == 0 || (subindex == 0 && IsCountHeader(type));
    count = header ? (type & 0xFF) + 1 : 1;
    return header || subindex == 0;
}

void TakeNames(TOdElement& e, const TTextSetDimContainer& texts)
{
    const auto text = texts.texts.find(e.textNumber);
    const bool known = text != texts.texts.end();
    e.fullName = known ? text->second.name : "_";
    e.shortName = known ? text->second.ShortText : "_";
    e.engName = known ? text->second.EngText : "_";
}

}  // namespace

bool IsObjectHeader(const TNodeRecord& od, int32_t absIndex)
{
    const AbsIndexEntry* entry = od.AbsEntry(absIndex);
    // Position 0 alone does not make a header: an object with a single place keeps its own value
    // there, and that value may be selected and written.
    if (!entry || entry->position != 0) return false;
    const TOdIndexSlot* slot = od.Slot(entry->slot);
    return slot && slot->num_items > 1;
}

bool WriteParamsFile(const std::filesystem::path& file, const TNodeRecord& od, const CheckedVector& checked,
                     InfoValueFrom info, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    // Refused before anything is saved, so a file already at that path is not touched by this
    // failure.
    if (od.ready != 1 || !od.od) return fail("the dictionary is not ready");
    XMLNode top = MakeXmlFileTop();
    XMLNode root = top.childAt(0);
    for (int32_t k = 0; k < od.num_items; ++k) {
        const TOdElement* e = od.ElementAt(k);
        // One missing element fails the whole file: the reader wants abs_index to run without gaps
        // and would refuse the record after the hole.
        if (!e) return fail("the dictionary holds no element " + Dec(k));
        // A selection shorter than the dictionary leaves the rest unmarked. Headers and unknown
        // values are never marked, whatever the selection says, because neither is a value to
        // upload.
        const bool mark = k < static_cast<int32_t>(checked.size()) && checked[k] && !IsObjectHeader(od, k) &&
                          !ValueUnknown(*e);
        XMLNode p = root.newChild("param");
        p.newAttribute("abs_index", Dec(static_cast<int16_t>(k)));
        p.newAttribute("co_index", Dec(e->index));
        p.newAttribute("co_subindex", Dec(e->subindex));
        // 16-bit words are written signed and the reader casts them back: 40000 is written as
        // "-25536" and returns as 40000.
        p.newAttribute("text_num", Dec(static_cast<int16_t>(e->textNumber)));
        p.newAttribute("format", Dec(static_cast<int16_t>(e->type)));
        p.newAttribute("group_num", Dec(e->group));
        p.newAttribute("scale_value", Dec(e->scaleBase));
        p.newAttribute("scale_format", Dec(static_cast<int16_t>(e->scaleFormat)));
        p.newAttribute("tdim", e->unitsText.str());
        p.newAttribute("FullText", e->fullName.str());
        p.newAttribute("ShortText", e->shortName.str());
        p.newAttribute("EngText", e->engName.str());
        // An unknown value is left out: the reader refuses it again, where a number would pass as real.
        // The manufacturer key, which names the file's text base, is the dictionary's own.
        if (!ValueUnknown(*e))
            p.newAttribute("value", Dec(e->value));
        else if (e->index == kManufacturerKeyObject && e->subindex == 1)
            p.newAttribute("value", Dec(static_cast<int32_t>(od.manufacturerKey)));
        // Text for a human reader; on reading, it fills infoText, while the element's value comes
        // from the "value" attribute alone.
        p.newAttribute("info_value", info == InfoValueFrom::FileText ? e->infoText.str()
                                                                      : e->valueText.str() + " " + e->unitsText.str());
        p.newAttribute("checked", mark ? "1" : "0");
    }
    try {
        SaveXmlFile(top, file);
    } catch (const XMLException& ex) {
        return fail(ex.what());
    }
    return true;
}

CheckedVector QuickSaveMarks(const TNodeRecord& od, int node)
{
    // Null when no service objects are installed; that test below is then skipped and the others
    // still hold.
    const ServiceObjects* services = InstalledServiceObjects();
    CheckedVector marks(static_cast<size_t>(std::max(od.num_items, 0)), false);
    for (int32_t k = 0; k < od.num_items; ++k) {
        const TOdElement* e = od.ElementAt(k);
        // Marks only writable elements with a known value. The index must be above 0x2500, so
        // 0x2500 itself is left out, and of the clock object only subindex 0 is excluded.
        marks[k] = e && !IsObjectHeader(od, k) && !(e->flags & OD_FLAG_READ_ONLY) && e->index > kFirstUserObject &&
                   !(e->index == kClockObject && e->subindex == 0) && !ValueUnknown(*e) &&
                   !(services && services->ServiceObjectReason(node, e->index, e->subindex));
    }
    return marks;
}

ParamsReadResult ReadParamsImage(const std::filesystem::path& file, const ParamsReadOptions& options,
                                 TNodeRecord& image, CheckedVector& checked)
{
    ParamsReadResult result;
    // Both results are emptied first and filled only at the very end, so a failed read leaves an
    // empty image and no marks, never half a set.
    image = TNodeRecord();
    checked.clear();

    XMLNode root;
    try {
        root = LoadXmlFile(file);
    } catch (const XMLException& ex) {
        result.status = ParamsReadStatus::OpenFailed;
        result.openError = ex.what();
        return result;
    }

    std::vector<XMLNode> params;
    int cursor = 0;
    for (XMLNode p = root.findChild("param", &cursor); !p.isNull(); p = root.findChild("param", &cursor))
        params.push_back(p);
    const int32_t n = static_cast<int32_t>(params.size());

    // The key is looked for in a pass of its own, because it selects the text base and the names
    // of even the first record need that base. Without such a record, or with an unreadable value
    // in it, the key is 0; with several, the last one counts.
    uint32_t key = 0;
    for (const XMLNode& p : params) {
        if (IntAttr(p, "co_index") != kManufacturerKeyObject || IntAttr(p, "co_subindex") != 1) continue;
        int32_t v = 0;
        key = ValueAttr(p, "value", v) ? static_cast<uint32_t>(v) : 0;
    }
    const std::string baseName = TextBaseFileName(key);
    std::error_code ec;
    // With the error code the check does not throw: a path that cannot be examined counts as a
    // missing base.
    if (!std::filesystem::is_regular_file(AppPath(baseName), ec)) {
        result.status = ParamsReadStatus::NoTextBase;
        result.textBaseFile = baseName;
        return result;
    }
    LoadTextBase(key);  // a damaged base is reported there; the names then read "_"
    TextBasePtr texts = TextBaseForKey(key);
    // Taken once, so that a change of language during the read cannot mix two languages in one
    // image.
    const int textLanguage = MainTextMode.load();

    auto model = std::make_shared<TOdModel>();
    model->abs.resize(static_cast<size_t>(n));
    TNodeRecord built;
    built.manufacturerKey = key;
    built.groupEnum = options.groupEnum;
    CheckedVector marks;
    // Slots are kept by number, not by pointer, because push_back may move them; -1 means that no
    // object has been opened yet.
    int32_t lastSlot = -1;

    for (int32_t j = 0; j < n; ++j) {
        const XMLNode& p = params[j];
        const int32_t abs = IntAttr(p, "abs_index");
        const int32_t index = IntAttr(p, "co_index");
        const int32_t sub = IntAttr(p, "co_subindex");
        const uint16_t type = static_cast<uint16_t>(IntAttr(p, "format"));
        auto broken = [&] {
            result.status = ParamsReadStatus::BrokenRecord;
            result.absIndex = abs;
            result.coIndex = index;
            result.coSubindex = sub;
            return result;
        };
        // The records must be numbered 0, 1, 2 and so on in file order: a missing, repeated or
        // moved record makes its number differ from j and ends the read.
        if (abs == -1 || abs != j || j >= kMaxOdElements) return broken();
        int32_t count = 1;
        if (OpensObject(type, sub, count)) {
            TOdIndexSlot slot;
            slot.num_items = count;
            slot.elements.resize(static_cast<size_t>(count));
            // Marks the places as empty until a record fills them, so a repeated subindex can be
            // told from a new one.
            for (TOdElement& placeholder : slot.elements) placeholder.absIndex = -1;
            model->index.push_back(std::move(slot));
            lastSlot = static_cast<int32_t>(model->index.size()) - 1;
        }
        // Refuses a record without an open object, outside it or in a place already taken. After
        // the header 0x0003 the subindexes 1 to 3 fit once each; 4, or a second 2, is broken.
        if (lastSlot < 0 || sub < 0 || sub >= model->index[lastSlot].num_items ||
            OdElementStored(model->index[lastSlot].elements[sub]))
            return broken();

        TOdElement e;
        e.index = index;
        e.subindex = sub;
        const bool valueRead = ValueAttr(p, "value", e.value);
        // ValueAttr may have left the value unset; -1 is only a filler here, and requestStatus
        // below tells it from a real -1.
        if (!valueRead) e.value = -1;
        e.type = type;
        e.absIndex = j;
        e.textNumber = static_cast<uint16_t>(IntAttr(p, "text_num"));
        e.scaleFormat = static_cast<uint16_t>(IntAttr(p, "scale_format"));
        e.scaleBase = static_cast<int16_t>(IntAttr(p, "scale_value"));
        e.group = IntAttr(p, "group_num");
        e.infoText = p.attributeText("info_value");
        e.unitsText = p.attributeText("tdim");
        // A value that is not a number must never reach a device as -1.
        e.requestStatus = valueRead ? OD_REQUEST_RUNNING : OD_REQUEST_ERROR;
        e.flags = AccessClassFlags(type);
        TakeNames(e, *texts);
        PrepareElementTexts(e, textLanguage, *texts);

        bool mark = false;
        if (options.readChecked) {
            const char* text = p.findAttribute("checked");
            // A "checked" record whose value could not be read stays unmarked, so no filler gets
            // selected for an upload.
            mark = text && StrToIntDef(text, 0) != 0 && valueRead;
            if (AccessClass(type) == ACCESS_MASTER_ONLY && !options.allowProtected &&
                !LevelKeepsMasterOnlyMarks(options.accessLevel))
                mark = false;
            // One mark per record, in the order of abs_index. Without readChecked the vector stays
            // empty, which the writer and the uploader take as nothing selected.
            marks.push_back(mark);
        }

        if (index == kGroupEnumObject && sub == 1) {
            // An enumeration missing from the text base is no failure: an empty one is added and
            // the caller is told through groupEnumMissing. The base is then fetched again, so that
            // the records after this one and the group texts use the extended one.
            if (!TextBaseHasEnum(*texts, e.value)) {
                result.groupEnumMissing = true;
                TextBaseAddEmptyEnum(key, e.value);
                texts = TextBaseForKey(key);
            }
            built.groupEnum = e.value;
            built.hasGroupEnum = 1;
        }
        // Links the file position to the slot and the place in it; this pair is what ElementAt and
        // IsObjectHeader rely on.
        model->abs[j] = AbsIndexEntry{lastSlot, sub};
        model->index[lastSlot].elements[sub] = std::move(e);
    }

    built.num_items = n;
    built.num_index = static_cast<int32_t>(model->index.size());
    built.od = std::move(model);
    built.ready = 1;
    // Group texts need a second pass, since the record that selects the enumeration may come after
    // elements that use it.
    bool anyGroup = false;
    for (int32_t k = 0; k < n; ++k) {
        TOdElement* e = built.ElementAt(k);
        if (!e) continue;
        anyGroup = anyGroup || e->group != 0;
        const SetTextItem* item = EnumItem(*texts, built.groupEnum, e->group);
        e->groupText = item ? SelectLangText(*item, textLanguage) : std::string();
    }
    // An enumeration without a single element in a nonzero group gives nothing to group by, so the
    // image is treated as having none.
    if (!anyGroup) built.hasGroupEnum = 0;
    SelectElementNames(CoreWin().ElementNameMode(), built);

    image = std::move(built);
    checked = std::move(marks);
    return result;
}

bool ReadParamsFile(const std::filesystem::path& file, const MessageSink& sink, bool allowProtected, int accessLevel,
                    TNodeRecord& image, CheckedVector& checked, bool quiet)
{
    ParamsReadOptions options;
    options.allowProtected = allowProtected;
    options.accessLevel = accessLevel;
    const ParamsReadResult r = ReadParamsImage(file, options, image, checked);
    // Reported apart from the status, because the read may still have succeeded.
    if (r.groupEnumMissing)
        ReportError(TranslateText("Не найдено перечисление для формирования списка групп.").toStdString(), true);
    const std::string path = PathText(file);
    switch (r.status) {
    case ParamsReadStatus::Ok: return true;
    case ParamsReadStatus::OpenFailed: {
        const std::string line =
            FormatTranslated("Ошибка при открытии файла '%s': %s", path.c_str(),
                    r.openError.c_str());
        sink(line);
        LogLine(2, line);
        // quiet holds back only this dialog; the sink and the log get the line either way.
        if (!quiet) ShowError(QS(r.openError), TranslateText("Ошибка"));
        return false;
    }
    case ParamsReadStatus::NoTextBase:
        sink(FormatTranslated("Не найден файл текстов '%s',\r\nнеобходимый для загрузки параметров из файла\r\n%s",
                     r.textBaseFile.c_str(), path.c_str()));
        return false;
    case ParamsReadStatus::BrokenRecord:
        sink(TranslateText("Ошибка чтения файла настроек. Битая запись: \n").toStdString() + "abs_index=" +
             Dec(r.absIndex) + "\n" + "co_index=" + Dec(r.coIndex) + "\n" + "co_subindex=" + Dec(r.coSubindex));
        return false;
    }
    return false;
}

std::string ParamsFileName(std::string_view deviceName, int node, TDateTime time)
{
    // The whole name must fit the file system's limit (NAME_MAX bytes of UTF-8), so the device's
    // part is cut at a character boundary.
    std::string name = ParamsFileDeviceName(deviceName);
    const std::string tail = "_" + Dec(node) + "___" + FormatDateTime("yyyy-mm-dd_hh;nn;ss", time) + "." +
                             kParamsFileSuffix;
    // Only the device's part gives way, so the node number, the time and the suffix survive whole.
    // With NAME_MAX 255 and a tail of 30 bytes, 225 bytes are left for it.
    const size_t room = NAME_MAX > tail.size() ? NAME_MAX - tail.size() : 0;
    if (name.size() > room) {
        // A byte of the form 10xxxxxx continues a character. If a two-byte letter lies at bytes
        // 224 and 225, a cut at 225 would split it, so the loop steps back to 224 and the letter
        // goes entirely.
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return name + tail;
}

namespace {

// Characters that change the direction of the text around them: the marks and the embeddings,
// overrides and isolates.
bool DirectionControl(char32_t cp)
{
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string ParamsFileDeviceName(std::string_view deviceName)
{
    // A device's name is no file name: a NUL would end it, control characters have no place in it,
    // and a name that is no text would show as anything at all.
    const std::string sanitized = SanitizeFileName(deviceName);
    std::string name;
    name.reserve(sanitized.size());
    for (size_t i = 0; i < sanitized.size();) {
        const size_t at = i;
        char32_t cp = 0;
        // NextUtf8CodePoint moves i forward; the loop depends on that for malformed bytes too, or
        // it would not end.
        const bool character = NextUtf8CodePoint(sanitized, i, cp);
        // One '_' replaces the whole character, however many bytes it had, so the three bytes of
        // U+202E shrink to one and the name never outgrows the reserved size.
        if (!character || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || DirectionControl(cp)) name += '_';
        else name.append(sanitized, at, i - at);
    }
    return name;
}

std::string UnattendedParamsFileName(std::string_view deviceName, int node, TDateTime time)
{
    std::string name(deviceName);
    // The view's length is kept in the copy, so a NUL inside the name is still there to be
    // replaced. "A\B" becomes "A_B" before ParamsFileName does its own cleaning.
    for (char& c : name)
        if (c == '\\' || c == '\0') c = '_';
    return ParamsFileName(name, node, time);
}
