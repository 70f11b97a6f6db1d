#include "common/Language.h"

#include "common/Cp1251.h"
#include "common/Logger.h"
#include "common/Paths.h"

#include <cstring>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBox>
#include <QTreeWidget>

#include <atomic>
#include <map>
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

int LoadDictionary(const std::string& path, int language)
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
    if (!fs::exists(file, ec)) return 1;  // the first save creates it

    std::string bytes, error;
    if (!ReadFileBytes(file, bytes, &error, kMaxDictionaryBytes)) {
        d.unreadable = true;
        LogLine(2, "Language: cannot read the dictionary: " + error);
        return 1;
    }
    // Comments are kept: the file explains in its first comment how entries are added.
    const pugi::xml_parse_result result = d.doc.load_buffer(bytes.data(), bytes.size(),
                                                            pugi::parse_default | pugi::parse_comments);
    if (!result && result.status != pugi::status_no_document_element) {
        d.doc.reset();
        d.unreadable = true;
        LogLine(2, "Language: dictionary " + path + " not loaded (" + result.description() + " at byte " +
                       std::to_string(result.offset) + "); it will not be overwritten");
        return 1;
    }
    for (pugi::xml_node entry : d.doc.children()) {
        if (entry.type() != pugi::node_element) continue;
        const char* name = entry.name();
        std::string value = entry.child(d.code.c_str()).text().get();
        if (name[0] == '_')
            d.texts[EntryId(name)] = std::move(value);
        else
            d.components[name] = std::move(value);
    }
    return 1;
}

bool SaveDictionary()
{
    Dictionary& d = Dict();
    std::lock_guard<std::mutex> guard(d.lock);
    if (d.path.empty()) return false;
    if (d.unreadable) {
        LogLine(2, "Language: dictionary " + d.path + " was not loaded; it is left as it is");
        return false;
    }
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

namespace {

bool IsInternalName(const QString& name) { return name.isEmpty() || name.startsWith(QLatin1String("qt_")); }

bool IsPathWindow(const QObject* o)
{
    const auto* w = qobject_cast<const QWidget*>(o);
    return w && w->isWindow() && w->windowType() != Qt::Popup;
}

// Levels the window layout does not name: see ComponentPath.
bool IsTransparentLevel(const QObject* o)
{
    if (IsInternalName(o->objectName()) || qobject_cast<const QMenuBar*>(o)) return true;
    const auto* main = qobject_cast<const QMainWindow*>(o->parent());
    return main && main->centralWidget() == o;
}

}  // namespace

std::string ComponentPath(const QObject* component, std::string_view property)
{
    std::string prefix;
    for (const QObject* o = component; o; o = o->parent()) {
        if (!IsTransparentLevel(o)) prefix = o->objectName().toStdString() + "-" + prefix;
        if (IsPathWindow(o)) break;
    }
    std::string prop(property);
    for (size_t pos; (pos = prop.find("->")) != std::string::npos;) prop.replace(pos, 2, "-");
    return prefix + prop;
}

QString TranslateComponentText(const QObject* component, std::string_view property, const QString& text)
{
    Dictionary& d = Dict();
    if (d.language == 0 || text.isEmpty() || !component) return text;
    const std::string path = ComponentPath(component, property);
    const std::string russian = text.toStdString();
    std::lock_guard<std::mutex> guard(d.lock);
    auto it = d.components.find(path);
    if (it != d.components.end() && !it->second.empty()) return QString::fromStdString(it->second);
    if (NeedsTranslation(russian)) AddMissingLocked(d, path, russian);
    return text;
}

namespace {

QString Tr(const QObject* o, const std::string& property, const QString& text)
{
    return TranslateComponentText(o, property, text);
}

std::string Indexed(const char* property, int i) { return property + std::to_string(i); }

// The tooltip Qt derives from an action's text when none was set.
QString DerivedToolTip(QString text)
{
    text.remove(QLatin1String("..."));
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

void TranslateAction(QAction* a)
{
    if (a->isSeparator()) return;
    const QString tip = a->toolTip();
    const bool ownTip = tip != DerivedToolTip(a->text());
    a->setText(Tr(a, "Caption", a->text()));
    if (ownTip) a->setToolTip(Tr(a, "Hint", tip));
}

void TranslateComboBox(QComboBox* box)
{
    const QString text = box->isEditable() ? Tr(box, "Text", box->currentText()) : QString();
    const int index = box->currentIndex();
    for (int i = 0; i < box->count(); ++i)
        box->setItemText(i, Tr(box, Indexed("Items-Strings_", i), box->itemText(i)));
    box->setCurrentIndex(index);
    if (box->isEditable()) box->setEditText(text);
}

void TranslateItemViews(QWidget* w)
{
    if (auto* list = qobject_cast<QListWidget*>(w)) {
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setText(Tr(w, Indexed("Items-Strings_", i), list->item(i)->text()));
    } else if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
        if (QTreeWidgetItem* header = tree->headerItem())
            for (int c = 0; c < header->columnCount(); ++c)
                header->setText(c, Tr(w, Indexed("Columns-", c), header->text(c)));
    } else if (auto* table = qobject_cast<QTableWidget*>(w)) {
        for (int c = 0; c < table->columnCount(); ++c)
            if (QTableWidgetItem* item = table->horizontalHeaderItem(c))
                item->setText(Tr(w, Indexed("Columns-", c), item->text()));
        for (int r = 0; r < table->rowCount(); ++r)
            if (QTableWidgetItem* item = table->verticalHeaderItem(r))
                item->setText(Tr(w, Indexed("Rows-", r), item->text()));
    }
}

// A page of a tab widget or tool box carries its caption and hint in its container.
bool TranslatePage(QWidget* w)
{
    QWidget* stack = w->parentWidget();
    if (!qobject_cast<QStackedWidget*>(stack)) {
        // Tool-box pages sit in a scroll area's viewport.
        for (QWidget* p = stack; p; p = p->parentWidget()) {
            if (auto* box = qobject_cast<QToolBox*>(p)) {
                const int i = box->indexOf(w);
                if (i < 0) return false;
                box->setItemText(i, Tr(w, "Caption", box->itemText(i)));
                box->setItemToolTip(i, Tr(w, "Hint", box->itemToolTip(i)));
                return true;
            }
            if (p->isWindow()) break;
        }
        return false;
    }
    auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget());
    const int i = tabs ? tabs->indexOf(w) : -1;
    if (i < 0) return false;
    tabs->setTabText(i, Tr(w, "Caption", tabs->tabText(i)));
    tabs->setTabToolTip(i, Tr(w, "Hint", tabs->tabToolTip(i)));
    return true;
}

void TranslateWidget(QWidget* w)
{
    if (TranslatePage(w)) return;
    if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(Tr(w, "Caption", label->text()));
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        button->setText(Tr(w, "Caption", button->text()));
    else if (auto* group = qobject_cast<QGroupBox*>(w))
        group->setTitle(Tr(w, "Caption", group->title()));
    else if (auto* menu = qobject_cast<QMenu*>(w))
        menu->setTitle(Tr(w, "Caption", menu->title()));
    else if (auto* dock = qobject_cast<QDockWidget*>(w))
        dock->setWindowTitle(Tr(w, "Caption", dock->windowTitle()));
    else if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->setText(Tr(w, "Text", edit->text()));
    else if (auto* box = qobject_cast<QComboBox*>(w))
        TranslateComboBox(box);
    else
        TranslateItemViews(w);
    w->setToolTip(Tr(w, "Hint", w->toolTip()));
}

void TranslateChildren(QObject* parent)
{
    for (QObject* child : parent->children()) {
        if (IsPathWindow(child)) continue;  // a window of its own translates itself
        if (!IsInternalName(child->objectName())) {
            if (auto* action = qobject_cast<QAction*>(child))
                TranslateAction(action);
            else if (auto* w = qobject_cast<QWidget*>(child))
                TranslateWidget(w);
        }
        TranslateChildren(child);
    }
}

}  // namespace

void TranslateForm(QWidget* form)
{
    if (!form || DictionaryLanguage() == 0) return;
    form->setWindowTitle(Tr(form, "Caption", form->windowTitle()));
    TranslateChildren(form);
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
