// The document model of the XML library: handles, options, reading, building and writing.
#include "common/xmlParser.h"

#include "common/Cp1251.h"
#include "common/Logger.h"
#include "common/Paths.h"
#include "common/xmlParserRecord.h"

#include <QFileInfo>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <cstring>

namespace {

using Rec = XMLNodeRecord;

// Keeps an XML tree in reference-counted records and hands them out through XMLNode handles. A
// record stores children, texts, clears and attributes in separate lists, and its `order` list
// keeps the sequence in which children, texts and clears follow one another; an edit must change a
// list and `order` together. Children are owned by their parent's list, while the parent pointer
// owns nothing. Saving renders the tree to UTF-8 text, converts that to the encoding set for the
// calling thread and writes the bytes, so the options must be set on the same thread beforehand.
bool Named(const Rec* r, std::string_view name) { return r->hasName && r->name == name; }

// Puts an item of `kind` at content position `pos` and returns the index it takes within its kind.
// Items of the same kind from that index on move up by one.
int InsertInOrder(Rec* r, int kind, int kindCount, int pos)
{
    const int n = static_cast<int>(r->order.size());
    if (pos < 0 || pos >= n) {
        r->order.push_back(kindCount * 4 + kind);
        return kindCount;
    }
    // The first item of the same kind at or after `pos` gives the index. With text0, child0,
    // text1, a text put at position 1 takes index 1, the old text1 becomes text2, and the order
    // reads text0, text1, child0, text2.
    int idx = kindCount;
    for (int j = pos; j < n; ++j) {
        if (r->order[j] % 4 == kind) {
            idx = r->order[j] / 4;
            break;
        }
    }
    for (int32_t& e : r->order)
        if (e % 4 == kind && e / 4 >= idx) e += 4;
    r->order.insert(r->order.begin() + pos, idx * 4 + kind);
    return idx;
}

// Takes the item out of the content order; returns its old content position.
int RemoveFromOrder(Rec* r, int kind, int idx)
{
    int at = -1;
    for (size_t j = 0; j < r->order.size(); ++j) {
        if (r->order[j] == idx * 4 + kind) {
            at = static_cast<int>(j);
            break;
        }
    }
    if (at >= 0) r->order.erase(r->order.begin() + at);
    // Later items of the kind move down by one, to match the erase the caller makes in the kind's
    // own list.
    for (int32_t& e : r->order)
        if (e % 4 == kind && e / 4 > idx) e -= 4;
    return at;
}

// Detaches a child from its parent (dropping the parent's reference: the caller holds another)
// and returns its old content position.
int Detach(Rec* c)
{
    Rec* p = c->parent;
    if (!p) return -1;
    int i = 0;
    while (i < static_cast<int>(p->children.size()) && XMLNodeAccess::rec(p->children[i]) != c) ++i;
    c->parent = nullptr;
    if (i == static_cast<int>(p->children.size())) return -1;
    const int at = RemoveFromOrder(p, XMLContentChild, i);
    p->children.erase(p->children.begin() + i);
    return at;
}

void InsertChild(Rec* p, const XMLNode& child, int position)
{
    const int idx = InsertInOrder(p, XMLContentChild, static_cast<int>(p->children.size()), position);
    p->children.insert(p->children.begin() + idx, child);
    XMLNodeAccess::rec(child)->parent = p;
}

// Empties the whole subtree in place, so handles held elsewhere to nodes within it end up on
// empty, unnamed, parentless records. Each child is emptied before the list is cleared, since
// clearing may free it.
void EmptyRecord(Rec* r)
{
    for (XMLNode& c : r->children) {
        Rec* cr = XMLNodeAccess::rec(c);
        cr->parent = nullptr;
        EmptyRecord(cr);
    }
    r->children.clear();
    r->name.clear();
    r->hasName = false;
    r->isDeclaration = false;
    r->texts.clear();
    r->clears.clear();
    r->attributes.clear();
    r->order.clear();
}

// A parentless copy of the record and its whole content.
Rec* CopyTree(const Rec* source)
{
    const auto copyFields = [](const Rec* from, Rec* to) {
        to->name = from->name;
        to->hasName = from->hasName;
        to->isDeclaration = from->isDeclaration;
        to->texts = from->texts;
        to->clears = from->clears;
        to->attributes = from->attributes;
        to->order = from->order;
    };
    auto* top = new Rec;
    copyFields(source, top);
    std::vector<std::pair<const Rec*, Rec*>> pending{{source, top}};
    while (!pending.empty()) {
        // The pair is copied out before pop_back, and the emplace_back below may move the list's
        // storage without harming it.
        const auto [from, to] = pending.back();
        pending.pop_back();
        to->children.reserve(from->children.size());
        for (const XMLNode& c : from->children) {
            const Rec* cr = XMLNodeAccess::rec(c);
            auto* copy = new Rec;
            copyFields(cr, copy);
            copy->parent = to;
            to->children.push_back(XMLNodeAccess::adopt(copy));
            pending.emplace_back(cr, copy);
        }
    }
    return top;
}

// Drops one reference and frees the record with the last one. The children's parent pointers are
// cleared first because a child held by another handle outlives this record and would point to
// freed memory. Deleting the record then releases its children in turn.
void Release(Rec* r)
{
    if (!r || r->refCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // The parent holds a reference, so a record that reaches 0 has none; its children become
    // parentless and lose the reference this record held.
    for (XMLNode& c : r->children) XMLNodeAccess::rec(c)->parent = nullptr;
    delete r;
}

void AppendEscaped(std::string& out, std::string_view s)
{
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out.push_back(c);
        }
    }
}

// Writes a record and its content from `level` on. A record without a name writes no tag, and a
// declaration has no closing tag; the children of both stay at the same level, so a root under the
// declaration starts at the left edge.
void Render(const Rec* r, int level, bool indent, std::string& out)
{
    const auto tabs = [&](int n) { if (indent) out.append(static_cast<size_t>(n), '\t'); };
    const auto lineEnd = [&] { if (indent) out.push_back('\n'); };
    const bool element = r->hasName && !r->isDeclaration;
    if (r->hasName) {
        tabs(level);
        out.push_back('<');
        if (r->isDeclaration) out.push_back('?');
        out += r->name;
        // This space, or the one after the last attribute, is what the branches below overwrite or
        // remove; without it they would eat a character of the name or the value.
        out.push_back(' ');
        for (const XMLAttrEntry& a : r->attributes) {
            if (a.name.empty()) continue;
            out += a.name;
            // An attribute without a value is written as its bare name, while an empty value is
            // written as name="".
            if (a.value) {
                out += "=\"";
                AppendEscaped(out, *a.value);
                out.push_back('"');
            }
            out.push_back(' ');
        }
        if (r->isDeclaration) {
            out.back() = '?';
            out.push_back('>');
            lineEnd();
        } else if (r->order.empty()) {
            out.pop_back();
            out += "/>";
            lineEnd();
            // An element without content is complete here: <a/>.
            return;
        } else if (r->order.size() == 1 && r->order[0] % 4 == XMLContentText) {
            // A lone text stays on the line of its tags, so that indenting puts no white space
            // around it: <a>text</a>.
            out.back() = '>';
            AppendEscaped(out, r->texts[static_cast<size_t>(r->order[0] / 4)]);
            out += "</" + r->name + ">";
            lineEnd();
            return;
        } else {
            out.back() = '>';
            lineEnd();
        }
    }
    for (int32_t e : r->order) {
        const auto idx = static_cast<size_t>(e / 4);
        switch (e % 4) {
        case XMLContentText:
            if (r->texts[idx].empty()) break;
            tabs(level + 1);
            AppendEscaped(out, r->texts[idx]);
            lineEnd();
            break;
        case XMLContentClear: {
            const XMLClearEntry& c = r->clears[idx];
            tabs(level + 1);
            out += XMLClearKinds[c.kind].opening;
            // The value goes out unescaped between its kind's opening and closing marks.
            out += c.value;
            out += XMLClearKinds[c.kind].closing;
            lineEnd();
            break;
        }
        default:
            Render(XMLNodeAccess::rec(r->children[idx]), element ? level + 1 : level, indent, out);
        }
    }
    if (element) {
        tabs(level);
        out += "</" + r->name + ">";
        lineEnd();
    }
}

// nullptr means that no Qt converter is used: the callers handle the single-byte encoding before
// they ask, and treat what is left as UTF-8.
const char* QtCodecName(int encoding)
{
    switch (encoding) {
    case XMLEncodingShiftJIS: return "Shift_JIS";
    case XMLEncodingGB2312: return "GB2312";
    case XMLEncodingBig5: return "Big5";
    case XMLEncodingGBK: return "GBK";
    default: return nullptr;
    }
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace

// ---- file text conversion (shared with the loader) ----

bool XMLDecodeFileText(std::string_view bytes, int encoding, std::string& utf8)
{
    if (encoding == XMLEncodingSingleByte) {
        utf8 = Cp1251ToUtf8(bytes);
        return true;
    }
    if (const char* name = QtCodecName(encoding)) {
        QStringDecoder decoder(name);
        if (!decoder.isValid()) return false;
        const QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
        utf8 = text.toStdString();
        return true;
    }
    // UTF-8. A byte-order mark is a mark, not text, whatever the guessing option says.
    if (bytes.substr(0, 3) == kUtf8Bom) bytes.remove_prefix(3);
    utf8 = Utf8OrCp1251ToUtf8(bytes);
    return true;
}

// `replaced` is counted for the single-byte encoding alone. With a Qt converter an error makes the
// function return false instead, and UTF-8 output starts with a byte-order mark.
static bool EncodeFileText(std::string_view utf8, int encoding, std::string& bytes, size_t& replaced)
{
    replaced = 0;
    if (encoding == XMLEncodingSingleByte) {
        bytes = Utf8ToCp1251(utf8, '?');
        replaced = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '?') -
                                       std::count(utf8.begin(), utf8.end(), '?'));
        return true;
    }
    if (const char* name = QtCodecName(encoding)) {
        QStringEncoder encoder(name);
        if (!encoder.isValid()) return false;
        const QByteArray out = encoder.encode(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
        bytes.assign(out.constData(), static_cast<size_t>(out.size()));
        return !encoder.hasError();
    }
    bytes.assign(kUtf8Bom);
    bytes.append(utf8);
    return true;
}

// ---- XMLStr ----

std::string_view XMLStr::view() const
{
    if (!p_) return {};
    const std::string_view v(p_, n_);
    // The view ends at the first zero byte, so that stored strings match what their c_str() shows;
    // without a zero, find gives npos and the whole view is kept.
    return v.substr(0, v.find('\0'));
}

// ---- handles ----

XMLNode::XMLNode(const XMLNode& other) noexcept : rec_(other.rec_)
{
    // Relaxed order is enough for the increment, since `other` already keeps the record alive; the
    // decrement in Release does the synchronising.
    if (rec_) rec_->refCount.fetch_add(1, std::memory_order_relaxed);
}

XMLNode::XMLNode(XMLNode&& other) noexcept : rec_(other.rec_) { other.rec_ = nullptr; }

XMLNode& XMLNode::operator=(const XMLNode& other) noexcept
{
    if (rec_ != other.rec_) {
        // The new record is counted before the old one is released: `other` may be a handle inside
        // the old tree, as when a node is assigned its own child, and would be destroyed with it.
        if (other.rec_) other.rec_->refCount.fetch_add(1, std::memory_order_relaxed);
        Rec* old = rec_;
        rec_ = other.rec_;
        Release(old);
    }
    return *this;
}

XMLNode& XMLNode::operator=(XMLNode&& other) noexcept
{
    if (this != &other) {
        Rec* old = rec_;
        rec_ = other.rec_;
        other.rec_ = nullptr;
        Release(old);
    }
    return *this;
}

XMLNode::~XMLNode() { Release(rec_); }

const XMLNode& XMLNode::emptyNode()
{
    static const XMLNode empty;
    return empty;
}

// ---- options and messages ----

XMLParserOptions& XMLThreadOptions()
{
    // Each thread has its own options, so a setting made on one thread has no effect on reading or
    // writing done on another.
    thread_local XMLParserOptions options;
    return options;
}

int XMLNode::setParserOptions(int encoding, int guessWideChars, int dropWhiteSpace, int removeCommentsInText)
{
    XMLParserOptions& o = XMLThreadOptions();
    o.guessWideChars = guessWideChars ? 1 : 0;
    o.dropWhiteSpace = dropWhiteSpace ? 1 : 0;
    o.removeCommentsInText = removeCommentsInText ? 1 : 0;
    // An encoding out of range returns 1 and keeps the earlier encoding, but the three switches
    // above have already been stored.
    if (encoding < XMLEncodingUTF8 || encoding > XMLEncodingGBK) return 1;
    o.encoding = encoding;
    return 0;
}

XMLParserOptions XMLNode::parserOptions() { return XMLThreadOptions(); }

const char* XMLNode::errorText(int code)
{
    // The table is indexed by the error code, so its sequence must follow the values of
    // XMLErrorCode; a new code needs its text at the same place.
    static const char* const texts[] = {
        "No error",
        "Warning: Unmatched end tag",
        "Warning: No XML tag found",
        "Error: No XML data",
        "Error: Missing start tag name",
        "Error: Missing end tag name",
        "Error: Unmatched end tag",
        "Error: Unmatched clear tag end",
        "Error: Unexpected token found",
        "Error: No elements found",
        "Error: File not found",
        "Error: First Tag not found",
        "Error: Unknown character entity",
        "Error: Character code above 255 is forbidden in MultiByte char mode.",
        "Error: unable to convert between WideChar and MultiByte chars",
        "Error: unable to open file for writing",
        "Error: cannot write into file",
        "Warning: Base64-string length is not a multiple of 4",
        "Error: Base64-string contains an illegal character",
        "Warning: Base64-string is truncated",
        "Error: Base64 decode output buffer is too small",
        "Error: Elements nested too deeply",
        "Error: XML data too large",
        "Error: not a regular file",
    };
    if (code < 0 || code >= static_cast<int>(std::size(texts))) return "Unknown";
    return texts[code];
}

// ---- reading ----

const char* XMLNode::nodeName() const { return rec_ && rec_->hasName ? rec_->name.c_str() : nullptr; }
bool XMLNode::isDeclaration() const { return rec_ && rec_->isDeclaration; }
XMLNode XMLNode::parentNode() const
{
    if (!rec_ || !rec_->parent) return XMLNode();
    // The parent pointer holds no reference, so one is counted here for the new handle, whose
    // destructor will release it.
    rec_->parent->refCount.fetch_add(1, std::memory_order_relaxed);
    return XMLNode(rec_->parent);
}
int XMLNode::childCount() const { return rec_ ? static_cast<int>(rec_->children.size()) : 0; }

int XMLNode::countChildrenNamed(XMLStr name) const
{
    if (!rec_ || name.isNull()) return 0;
    return static_cast<int>(std::count_if(rec_->children.begin(), rec_->children.end(),
                                          [&](const XMLNode& c) { return Named(c.rec_, name.view()); }));
}

XMLNode XMLNode::childAt(int i) const
{
    if (i < 0 || i >= childCount()) return XMLNode();
    return rec_->children[static_cast<size_t>(i)];
}

// `position` is the child index to start from and is set to one past the match, so repeated calls
// walk through the children of one name. For children a, b, a and a start of 0 it becomes 1, then
// 3; the third call returns an empty node and leaves it at 3.
XMLNode XMLNode::findChild(XMLStr name, int* position) const
{
    if (!rec_ || name.isNull()) return XMLNode();
    const int n = childCount();
    for (int i = std::max(position ? *position : 0, 0); i < n; ++i) {
        if (Named(rec_->children[static_cast<size_t>(i)].rec_, name.view())) {
            if (position) *position = i + 1;
            return rec_->children[static_cast<size_t>(i)];
        }
    }
    return XMLNode();
}

const char* XMLNode::findAttribute(XMLStr name, int* position) const
{
    if (!rec_ || name.isNull()) return nullptr;
    const int n = attributeCount();
    for (int i = std::max(position ? *position : 0, 0); i < n; ++i) {
        const XMLAttrEntry& a = rec_->attributes[static_cast<size_t>(i)];
        if (a.name == name.view()) {
            if (position) *position = i + 1;
            // nullptr comes back both for an attribute without a value and for a missing one;
            // `position` moves only in the first case.
            return a.value ? a.value->c_str() : nullptr;
        }
    }
    return nullptr;
}

std::string XMLNode::attributeText(XMLStr name, std::string_view fallback) const
{
    const char* value = findAttribute(name);
    // The fallback also stands in for an attribute that exists without a value; an empty value is
    // returned as empty.
    return std::string(value ? std::string_view(value) : fallback);
}

int XMLNode::attributeCount() const { return rec_ ? static_cast<int>(rec_->attributes.size()) : 0; }

const char* XMLNode::attributeNameAt(int i) const
{
    if (i < 0 || i >= attributeCount()) return nullptr;
    return rec_->attributes[static_cast<size_t>(i)].name.c_str();
}

const char* XMLNode::attributeValueAt(int i) const
{
    if (i < 0 || i >= attributeCount()) return nullptr;
    const auto& v = rec_->attributes[static_cast<size_t>(i)].value;
    return v ? v->c_str() : nullptr;
}

int XMLNode::textCount() const { return rec_ ? static_cast<int>(rec_->texts.size()) : 0; }

const char* XMLNode::textAt(int i) const
{
    if (i < 0 || i >= textCount()) return nullptr;
    return rec_->texts[static_cast<size_t>(i)].c_str();
}

int XMLNode::clearCount() const { return rec_ ? static_cast<int>(rec_->clears.size()) : 0; }

const char* XMLNode::clearAt(int i) const
{
    if (i < 0 || i >= clearCount()) return nullptr;
    return rec_->clears[static_cast<size_t>(i)].value.c_str();
}

// ---- building ----

XMLNodeRecord* XMLNodeAccess::appendChild(XMLNodeRecord* parent, std::string_view name, bool isDeclaration)
{
    auto* r = new XMLNodeRecord;
    r->name.assign(name);
    r->hasName = true;
    r->isDeclaration = isDeclaration;
    // The parent's list keeps the reference, so the returned raw pointer is good only while the
    // record stays in the tree or is held by a handle.
    InsertChild(parent, adopt(r), -1);
    return r;
}

void XMLNodeAccess::appendText(XMLNodeRecord* r, std::string text)
{
    InsertInOrder(r, XMLContentText, static_cast<int>(r->texts.size()), -1);
    r->texts.push_back(std::move(text));
}

void XMLNodeAccess::appendClear(XMLNodeRecord* r, std::string value, int kind)
{
    InsertInOrder(r, XMLContentClear, static_cast<int>(r->clears.size()), -1);
    r->clears.push_back({std::move(value), kind});
}

void XMLNodeAccess::removeLastClear(XMLNodeRecord* r)
{
    // There must be at least one clear: the index would otherwise be -1, and pop_back on an empty
    // list is undefined.
    RemoveFromOrder(r, XMLContentClear, static_cast<int>(r->clears.size()) - 1);
    r->clears.pop_back();
}

XMLNode XMLNode::makeTopNode(XMLStr name, int isDeclaration)
{
    auto* r = new XMLNodeRecord;
    // A null name makes a document node, which attachChild unpacks instead of attaching; an empty
    // but non-null name still counts as a name.
    r->hasName = !name.isNull();
    r->name.assign(name.view());
    r->isDeclaration = isDeclaration != 0;
    return XMLNodeAccess::adopt(r);
}

XMLNode XMLNode::newChild(XMLStr name, int isDeclaration, int position)
{
    if (!rec_ || name.view().empty()) return XMLNode();
    XMLNode child = makeTopNode(name, isDeclaration);
    InsertChild(rec_, child, position);
    return child;
}

// Moves a node under this one, taking it from its present parent if it has one. `position` counts
// the mixed content; a negative or too large one appends. An empty node comes back when the move
// would make a cycle, and the tree is then unchanged.
XMLNode XMLNode::attachChild(const XMLNode& node, int position)
{
    Rec* c = node.rec_;
    if (!rec_ || !c) return node;
    if (!c->hasName) {
        // A document node gives up its children, in order.
        while (!c->children.empty()) {
            // The copy keeps the child alive while the inner call takes it out of the list that
            // `front` refers to.
            const XMLNode child = c->children.front();
            if (attachChild(child, position).isNull()) break;
            // Moving on by one keeps the sequence: at position 2, children A and B land at 2 and 3
            // rather than in reverse.
            if (position >= 0) ++position;
        }
        return node;
    }
    for (const Rec* a = rec_; a; a = a->parent)
        if (a == c) return XMLNode();  // a node cannot hold itself
    if (c->parent) {
        const Rec* old = c->parent;
        const int oldPos = Detach(c);  // `node` keeps it alive meanwhile
        // Taking the node out moved later content down by one. With A, B, C, D, moving A to
        // position 2 becomes position 1 in B, C, D and gives B, A, C, D, so A still lands just
        // before C.
        if (old == rec_ && position >= 0 && oldPos >= 0 && oldPos < position) --position;
    }
    InsertChild(rec_, node, position);
    return node;
}

// Appends without looking for the same name; the lookups by name find the first of such
// duplicates. A null value makes an attribute without a value.
void XMLNode::newAttribute(XMLStr name, XMLStr value)
{
    if (!rec_ || name.isNull()) return;
    XMLAttrEntry a;
    a.name.assign(name.view());
    if (!value.isNull()) a.value.emplace(value.view());
    rec_->attributes.push_back(std::move(a));
}

void XMLNode::newText(XMLStr text, int position)
{
    if (!rec_ || text.isNull()) return;
    const int idx = InsertInOrder(rec_, XMLContentText, textCount(), position);
    rec_->texts.insert(rec_->texts.begin() + idx, std::string(text.view()));
}

// Changes the first attribute called `oldName`: a null value removes its value, and a null
// `newName` keeps its name. With no match a new attribute is added under `newName`, or under
// `oldName` when that is null.
void XMLNode::setAttribute(XMLStr value, XMLStr newName, XMLStr oldName)
{
    if (!rec_) return;
    if (!oldName.isNull()) {
        for (XMLAttrEntry& a : rec_->attributes) {
            if (a.name != oldName.view()) continue;
            if (value.isNull()) a.value.reset();
            else a.value.emplace(value.view());
            if (!newName.isNull()) a.name.assign(newName.view());
            return;
        }
    }
    newAttribute(newName.isNull() ? oldName : newName, value);
}

void XMLNode::setAttributeAt(XMLStr value, XMLStr name, int index)
{
    if (!rec_ || index < 0) return;
    // An index past the end appends at the next free place, not at the given index.
    if (index >= attributeCount()) {
        newAttribute(name, value);
        return;
    }
    XMLAttrEntry& a = rec_->attributes[static_cast<size_t>(index)];
    if (value.isNull()) a.value.reset();
    else a.value.emplace(value.view());
    if (!name.isNull()) a.name.assign(name.view());
}

void XMLNode::removeAttribute(XMLStr name)
{
    if (!rec_ || name.isNull()) return;
    auto& attrs = rec_->attributes;
    const auto it = std::find_if(attrs.begin(), attrs.end(), [&](const XMLAttrEntry& a) { return a.name == name.view(); });
    if (it != attrs.end()) attrs.erase(it);
}

void XMLNode::deleteSubtree()
{
    if (!rec_) return;
    // Detach drops the parent's reference, which may be the last one besides this handle, so an
    // extra handle holds the record until it has been emptied. This handle then refers to an empty
    // record and is not null.
    const XMLNode keep(*this);
    Detach(rec_);
    EmptyRecord(rec_);
}

XMLNode XMLNode::deepCopy() const
{
    if (!rec_) return XMLNode();
    return XMLNodeAccess::adopt(CopyTree(rec_));
}

// ---- writing ----

std::string XMLNode::renderText(int formatted) const
{
    std::string out;
    // Indenting needs both `formatted` and the calling thread's dropWhiteSpace; without the latter
    // the text comes out with no added tabs or line ends.
    if (rec_) Render(rec_, 0, formatted != 0 && XMLThreadOptions().dropWhiteSpace != 0, out);
    return out;
}

int XMLNode::saveFile(const std::filesystem::path& path, XMLStr encodingName, int formatted, std::string* error) const
{
    // An empty handle reports success without writing a file, so a caller for whom that is an
    // error must test isNull first, as SaveXmlFile does.
    if (!rec_) return XMLErrorNone;
    const int encoding = XMLThreadOptions().encoding;
    std::string text;
    const bool firstIsElement = !rec_->children.empty() && !rec_->children.front().rec_->isDeclaration;
    // A declaration is added only where the tree brings none: for a named element, or for a
    // document whose first child is an element.
    if (!rec_->isDeclaration && (rec_->hasName || firstIsElement)) {
        std::string name(encodingName.isNull() ? std::string_view("ISO-8859-1") : encodingName.view());
        // For these two encodings the name in the declaration follows the bytes written, whatever
        // the caller passed; for the others the caller must pass a fitting name.
        if (encoding == XMLEncodingUTF8) name = "utf-8";
        else if (encoding == XMLEncodingShiftJIS) name = "SHIFT-JIS";
        text = "<?xml version=\"1.0\" encoding=\"" + name + "\"?>\n";
    }
    text += renderText(formatted);

    std::string bytes;
    size_t replaced = 0;
    // The whole text is converted before the file is touched, so a failed conversion leaves an
    // existing file as it was.
    if (!EncodeFileText(text, encoding, bytes, replaced)) {
        if (error) *error = "no converter for the text encoding of " + PathText(path);
        LogLineF(2, "XMLNode::saveFile: no converter for encoding %d, %s not written", encoding, PathText(path).c_str());
        return XMLErrorCharConversion;
    }
    if (replaced > 0)
        LogLineF(3, "XMLNode::saveFile: %zu characters have no form in the file's encoding and were written as '?' in %s",
                 replaced, PathText(path).c_str());
    std::string why;
    if (WriteFileAtomic(path, bytes, &why)) return XMLErrorNone;
    if (error) *error = why;
    LogLineF(2, "XMLNode::saveFile: %s", why.c_str());
    // The write reports only a reason text, so the code is chosen by looking at the folder
    // afterwards: a writable folder gives "cannot write", a missing or read-only one "cannot
    // open". A bare file name is looked up in the current folder.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const QFileInfo folderInfo(QString::fromStdString(folder.string()));
    return folderInfo.isDir() && folderInfo.isWritable() ? XMLErrorCannotWriteFile : XMLErrorCannotOpenWriteFile;
}

// ---- the program's files ----

XMLNode MakeXmlFileTop()
{
    XMLNode top = XMLNode::makeTopNode("xml", 1);
    top.newAttribute("version", "1.0");
    top.newAttribute("encoding", "windows-1251");
    // The root is a child of the declaration, so saveFile finds a declaration at the top and adds
    // no second one.
    top.newChild("root");
    return top;
}

XMLNode LoadXmlFile(const std::filesystem::path& file)
{
    // These options stay set for the thread after the call and apply to its later reads and writes
    // too.
    XMLNode::setParserOptions(XMLEncodingSingleByte, 0, 1, 1);
    try {
        return XMLNode::loadFile(file, "root");
    } catch (const XMLException& e) {
        // "File not found" stands for every file that could not be opened: the system's reason
        // follows on a line of its own.
        if (e.code() != XMLErrorFileNotFound) throw;
        const std::string why = ReadFailureCause(file);
        // Without a cause to add, the original exception goes on unchanged; otherwise a new one
        // carries the same code, line and column.
        if (why.empty()) throw;
        throw XMLException(e.what() + why + "\n", e.code(), e.line(), e.column());
    }
}

void SaveXmlFile(const XMLNode& top, const std::filesystem::path& file)
{
    // dropWhiteSpace must be on here, or the formatted output asked for below would not be
    // indented.
    XMLNode::setParserOptions(XMLEncodingSingleByte, 0, 1, 1);
    std::string why;
    // This starting value is the code reported for an empty document; the other branches set their
    // own. The folder is made before saving, and a failure there skips the save.
    int code = XMLErrorCannotWriteFile;
    if (top.isNull()) why = "empty document";
    else if (file.has_parent_path() && !EnsureDirectory(file.parent_path(), &why)) code = XMLErrorCannotOpenWriteFile;
    else code = top.saveFile(file, "windows-1251", 1, &why);
    if (code == XMLErrorNone) return;
    throw XMLException("Cannot save file '" + PathText(file) + "'.\n" + XMLNode::errorText(code) + "\n" + why,
                       static_cast<XMLErrorCode>(code));
}
