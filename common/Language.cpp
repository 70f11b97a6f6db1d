#include "common/Language.h"

#include "common/Cp1251.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "common/Paths.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QThread>
#include <QTranslator>
#include <cstring>


#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <pugixml.hpp>
#include <set>

namespace {

constexpr size_t kMaxDictionaryBytes = 64u * 1024u * 1024u;

// One dictionary per process. Lookups come from the GUI thread and from the timer steps of long
// device operations, so the maps and the document are guarded together. The object is never
// destroyed: a timer thread may still translate while the process ends.
struct Dictionary {
    std::mutex lock;
    std::atomic<int> language{0};
    std::string code = "RUS";
    std::string path;
    bool unreadable = false;  // the file exists but did not load: never overwrite it
    pugi::xml_document doc;
    std::map<std::string, std::string> components;
    std::map<uint32_t, std::string> texts;
    std::vector<MissingTranslation> missing;
    std::set<std::string> missingNames;
};

Dictionary& Dict()
{
    static Dictionary* d = new Dictionary;
    return *d;
}

bool IsNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

bool IsElementName(std::string_view name)
{
    if (name.empty() || !IsNameStart(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name)
        if (!IsNameChar(static_cast<unsigned char>(c))) return false;
    // Names beginning with "xml" are reserved.
    return !(name.size() >= 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' && (name[2] | 0x20) == 'l');
}

// The id of a text entry: decimal digits after the "_", an optional sign first, modulo 2^32.
uint32_t EntryId(const char* name)
{
    const char* p = name + 1;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
    return negative ? 0u - value : value;
}

// Caller holds the lock.
std::string AddMissingLocked(Dictionary& d, const std::string& name, const std::string& russian)
{
    if (!IsElementName(name)) return std::string();
    pugi::xml_node entry = d.doc.child(name.c_str());
    if (!entry) entry = d.doc.append_child(name.c_str());
    pugi::xml_node rus = entry.child("RUS");
    if (!rus) rus = entry.append_child("RUS");
    rus.text().set(russian.c_str());
    pugi::xml_node translation = entry.child(d.code.c_str());
    if (!translation) translation = entry.append_child(d.code.c_str());
    translation.text().set("");
    if (d.missingNames.insert(name).second) d.missing.push_back({name, russian});
    return std::string();
}

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

std::string AppendEscaped(std::string out, std::string_view text)
{
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        case '\t': out += "&#9;"; break;
        default: out += c;
        }
    }
    return out;
}

// Nesting the file format needs: an entry, and the language texts inside it.
constexpr int kMaxDictionaryDepth = 2;

// Reads and checks a dictionary file into `doc`; empty when it is a dictionary, else what is wrong.
// A dictionary is a text without NUL bytes that parses, holds at least one entry and nests no
// deeper than the format does.
std::string ReadDictionaryFile(const fs::path& file, pugi::xml_document& doc)
{
    std::string bytes, error;
    if (!ReadFileBytes(file, bytes, &error, kMaxDictionaryBytes)) return error;
    if (bytes.empty()) return "the file is empty";
    if (const size_t nul = bytes.find('\0'); nul != std::string::npos)
        return "a NUL byte at byte " + std::to_string(nul);
    // Comments are kept: the file explains in its first comment how entries are added.
    const pugi::xml_parse_result result = doc.load_buffer(bytes.data(), bytes.size(),
                                                          pugi::parse_default | pugi::parse_comments);
    if (!result) return std::string(result.description()) + " at byte " + std::to_string(result.offset);
    if (!doc.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; }))
        return "no entry in the file";
    // Walked without recursion: a hostile file may nest very deeply.
    int depth = 0;
    for (pugi::xml_node n = doc.first_child(); n;) {
        if (n.type() == pugi::node_element && depth + 1 > kMaxDictionaryDepth) return "elements nested too deeply";
        if (n.first_child()) {
            n = n.first_child();
            ++depth;
            continue;
        }
        while (n && !n.next_sibling()) {
            n = n.parent();
            --depth;
            if (n == doc) return std::string();
        }
        if (n) n = n.next_sibling();
    }
    return std::string();
}

// The entries of a loaded document into the lookup maps. Caller holds the lock.
void IndexEntries(Dictionary& d)
{
    for (pugi::xml_node entry : d.doc.children()) {
        if (entry.type() != pugi::node_element) continue;
        const char* name = entry.name();
        std::string value = entry.child(d.code.c_str()).text().get();
        if (name[0] == '_')
            d.texts[EntryId(name)] = std::move(value);
        else
            d.components[name] = std::move(value);
    }
}

}  // namespace

uint32_t TextHash(std::string_view bytes)
{
    uint32_t h = 0, a = 63689u;
    const uint32_t b = 378551u;
    for (size_t i = bytes.size(); i-- > 0;) {
        const int32_t c = static_cast<signed char>(bytes[i]);
        h = h * a + static_cast<uint32_t>(c);
        a = a * b;
    }
    return h;
}

uint32_t TextHashUtf8(std::string_view utf8) { return TextHash(Utf8ToCp1251(utf8)); }

bool NeedsTranslation(std::string_view utf8)
{
    for (size_t i = 0; i + 1 < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const auto next = static_cast<unsigned char>(utf8[i + 1]);
        if (lead >= 0xD0 && lead <= 0xD3 && next >= 0x80 && next <= 0xBF) return true;  // U+0400-U+04FF
    }
    return false;
}

namespace {

int LoadDictionaryFile(const std::string& path, int language);

// The few texts of Qt's file dialogs that Qt's Russian translation lacks: the type column names a
// folder, a drive or a link with them.
class ToolkitGaps : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        static const struct {
            const char* source;
            const char* russian;
        } texts[] = {{"Folder", "Папка"}, {"Drive", "Диск"}, {"Shortcut", "Ярлык"}, {"Unknown", "Неизвестно"}};
        if (!context || !source || std::strstr(context, "FileIconProvider") == nullptr) return QString();
        for (const auto& t : texts)
            if (std::strcmp(source, t.source) == 0) return QString::fromUtf8(t.russian);
        return QString();
    }
    bool isEmpty() const override { return false; }
};

// Qt's own texts (the standard buttons of message boxes, the file dialogs) in the interface
// language: Qt's translation for Russian, none (Qt's own English) otherwise. Nothing changes when
// the language stays; a missing translation is logged and Qt's English stays.
void SwitchToolkitTranslations(int language)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return;
    static QTranslator* installed = nullptr;
    static QTranslator* gaps = nullptr;
    static int installedLanguage = -1;
    const int wanted = language == 0 ? 0 : 1;
    if (wanted == installedLanguage) return;
    installedLanguage = wanted;
    for (QTranslator** t : {&installed, &gaps})
        if (*t) {
            QCoreApplication::removeTranslator(*t);
            delete *t;
            *t = nullptr;
        }
    if (wanted != 0) return;
    gaps = new ToolkitGaps;
    QCoreApplication::installTranslator(gaps);
    auto translator = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), "qtbase", "_", folder)) {
        LogLine(3, "Language: Qt's own Russian texts not found in " + folder.toStdString() +
                       " (package qt6-translations-l10n); its dialogs stay in English");
        return;
    }
    installed = translator.release();
    QCoreApplication::installTranslator(installed);
}

}  // namespace

// Besides the dictionary, Qt's own texts (standard buttons, file dialogs) switch to the language
// when the dictionary is loaded on the GUI thread.
int LoadDictionary(const std::string& path, int language)
{
    const int result = LoadDictionaryFile(path, language);
    SwitchToolkitTranslations(language);
    return result;
}

namespace {

int LoadDictionaryFile(const std::string& path, int language)
{
    Dictionary& d = Dict();
    std::lock_guard<std::mutex> guard(d.lock);
    d.language = language == 0 ? 0 : 1;
    d.code = language == 0 ? "RUS" : "ENG";
    d.path = path;
    d.unreadable = false;
    d.doc.reset();
    d.components.clear();
    d.texts.clear();
    d.missing.clear();
    d.missingNames.clear();

    const fs::path file = PathFromText(path);
    std::error_code ec;
    // Only a missing file starts a new dictionary; the first save creates it.
    if (path.empty() || fs::symlink_status(file, ec).type() == fs::file_type::not_found) return 1;

    // A file that is there but does not read as a dictionary (cut by a power loss, overwritten, empty)
    // still holds what the user collected: it is kept aside and a new one is started beside it.
    const std::string damage = ec ? "cannot look at it: " + ec.message() : ReadDictionaryFile(file, d.doc);
    if (damage.empty()) {
        IndexEntries(d);
        return 1;
    }
    d.doc.reset();
    const fs::path kept = ec ? fs::path() : KeepDamagedFile(file);
    if (kept.empty()) {
        d.unreadable = true;
        LogLine(2, "Language: dictionary " + path + " not loaded (" + damage + "); it could not be kept aside, so it " +
                       "will not be overwritten");
    } else {
        LogLine(2, "Language: dictionary " + path + " not loaded (" + damage + "); kept as " + PathText(kept) +
                       ", a new dictionary is started");
    }
    return 1;
}

}  // namespace

bool SaveDictionary()
{
    Dictionary& d = Dict();
    std::lock_guard<std::mutex> guard(d.lock);
    if (d.path.empty()) return false;
    if (d.unreadable) {
        LogLine(2, "Language: dictionary " + d.path + " was not loaded; it is left as it is");
        return false;
    }
    // A dictionary without entries is not written: read back, it would count as damaged.
    if (!d.doc.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; })) return true;
    pugi::xml_node decl = d.doc.first_child();
    if (decl.type() != pugi::node_declaration) {
        decl = d.doc.prepend_child(pugi::node_declaration);
        decl.append_attribute("version") = "1.0";
    }
    pugi::xml_attribute encoding = decl.attribute("encoding");
    if (!encoding) encoding = decl.append_attribute("encoding");
    encoding = "UTF-8";

    StringWriter writer;
    d.doc.save(writer, "\t", pugi::format_default, pugi::encoding_utf8);
    std::string error;
    if (!WriteFileAtomic(PathFromText(d.path), writer.out, &error)) {
        LogLine(2, "Language: " + error);
        return false;
    }
    return true;
}

int DictionaryLanguage() { return Dict().language; }

std::string TranslateText(const std::string& russian)
{
    Dictionary& d = Dict();
    if (d.language == 0) return russian;
    const uint32_t h = TextHashUtf8(russian);
    if (h == 0) return russian;
    std::lock_guard<std::mutex> guard(d.lock);
    auto it = d.texts.find(h);
    if (it != d.texts.end() && !it->second.empty()) return it->second;
    if (NeedsTranslation(russian)) AddMissingLocked(d, "_" + std::to_string(h), russian);
    return russian;
}

QString TranslateText(const QString& russian)
{
    if (DictionaryLanguage() == 0) return russian;
    return QString::fromStdString(TranslateText(russian.toStdString()));
}

QString TranslateText(const char* russian)
{
    if (!russian) return QString();
    return QString::fromStdString(TranslateText(std::string(russian)));
}

std::string AddMissingTranslation(const std::string& entryName, const std::string& russian)
{
    Dictionary& d = Dict();
    std::lock_guard<std::mutex> guard(d.lock);
    return AddMissingLocked(d, entryName, russian);
}

std::vector<MissingTranslation> MissingTranslations()
{
    Dictionary& d = Dict();
    std::lock_guard<std::mutex> guard(d.lock);
    return d.missing;
}

void ClearMissingTranslations()
{
    Dictionary& d = Dict();
    std::lock_guard<std::mutex> guard(d.lock);
    d.missing.clear();
    d.missingNames.clear();
}

std::string DictionaryEntryLine(const std::string& entry, const std::string& russian, const std::string& english)
{
    std::string line = "<" + entry + "><RUS>";
    line = AppendEscaped(std::move(line), russian);
    line += "</RUS><ENG>";
    line = AppendEscaped(std::move(line), english);
    return line + "</ENG></" + entry + ">";
}

// ---- window texts ----

QString TranslateComponentEntry(const std::string& path, const QString& text)
{
    Dictionary& d = Dict();
    if (d.language == 0 || text.isEmpty()) return text;
    const std::string russian = text.toStdString();
    std::lock_guard<std::mutex> guard(d.lock);
    auto it = d.components.find(path);
    if (it != d.components.end() && !it->second.empty()) return QString::fromStdString(it->second);
    if (NeedsTranslation(russian)) AddMissingLocked(d, path, russian);
    return text;
}

// ---- code pages ----

int DetectCodePage(const char* bytes, int length)
{
    if (!bytes || length <= 0) return 0;
    const QByteArray data(bytes, length);
    bool nonAscii = false;
    for (char c : data)
        if (static_cast<unsigned char>(c) >= 0x80) nonAscii = true;
    if (!nonAscii) return 1251;
    const QString decoded = QString::fromUtf8(data);
    return decoded.contains(QChar::ReplacementCharacter) ? 1251 : 65001;
}

QString MultiByteToWide(const char* bytes, int length, int* codePage)
{
    int cp = codePage ? *codePage : 0;
    if (cp == 0) {
        cp = DetectCodePage(bytes, length);
        if (codePage) *codePage = cp;
    }
    if (!bytes || length <= 0) return QString();
    switch (cp) {
    case 1251: return Cp1251ToQString(std::string_view(bytes, static_cast<size_t>(length)));
    case 65001: return QString::fromUtf8(bytes, length);
    case 20127:
    case 28591: return QString::fromLatin1(bytes, length);
    default: return QString();
    }
}

namespace {

// The conversions of a C format in order ("%.4X%.2X%s"); "%%" is no conversion.
std::string FormatConversions(const std::string& format)
{
    std::string out;
    for (size_t at = format.find('%'); at != std::string::npos; at = format.find('%', at)) {
        size_t end = at + 1;
        if (end < format.size() && format[end] == '%') {
            at = end + 1;
            continue;
        }
        while (end < format.size() && std::strchr("-+ #0123456789.*hlLqjzt", format[end])) ++end;
        out += format.substr(at, end + 1 - at);
        at = end + 1;
    }
    return out;
}

}  // namespace

std::string TranslatedFormat(const char* russianFormat)
{
    const std::string russian = russianFormat ? russianFormat : "";
    const std::string translated = TranslateText(russian);
    return FormatConversions(translated) == FormatConversions(russian) ? translated : russian;
}
