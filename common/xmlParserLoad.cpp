// The loading side of the XML library: encoding guess, tokenizer, parser and file loading.
#include "common/Cp1251.h"
#include "common/Logger.h"
#include "common/Paths.h"
#include "common/xmlParser.h"
#include "common/xmlParserRecord.h"

#include <algorithm>
#include <cstdio>

namespace {

using Rec = XMLNodeRecord;

// Only these four characters count as white space. A no-break space or any other Unicode blank is
// ordinary text, so it is neither trimmed nor a token boundary.
bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Folds ASCII only and ignores the locale, so the bytes of a UTF-8 letter pass through unchanged
// and Cyrillic names compare with their case.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (Lower(s[i]) != Lower(prefix[i])) return false;
    return true;
}

// Length of the UTF-8 character a byte begins; 0 for the end of the text.
int Utf8CharLength(unsigned char b)
{
    // The zero length is a stop signal for detectEncoding, which would otherwise not advance.
    // Bytes that cannot begin a longer sequence, such as 0x80 to 0xC1, count as one-byte
    // characters.
    if (b == 0) return 0;
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 1;
}

// Handles one and two bytes only, which is enough because Decode refuses references above 255.
// Example: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
void AppendCodePoint(std::string& out, unsigned cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

enum class Tok { Clear, Quoted, Text, Equals, Close, ShortClose, EndTagStart, DeclStart, TagStart, End };

// A half-open byte range [start, end) of the parser's text. The default is the End token; clear is
// an index into XMLClearKinds and stays -1 for every kind but Clear.
struct Token {
    Tok kind = Tok::End;
    size_t start = 0;
    size_t end = 0;
    int clear = -1;
};

// How an element's parse ended: closed, closed by an end tag naming another element (which its
// ancestors must settle), or the whole parse stopped (end of text or an error).
enum class Outcome { Ended, EndTag, Stop };

// A recursive-descent parser for one run: Element calls Attributes for the start tag and itself
// for each child, and both pull tokens from Next. Position, item count and error state are never
// reset, so each text needs its own object. The text is only viewed and must outlive the parser.
class Parser {
public:
    Parser(std::string_view text, const XMLParserOptions& options)
        : s_(text), options_(options), cp1251Refs_(options.encoding == XMLEncodingSingleByte) {}

    // The record must be nameless, since Element takes a missing name as the sign of the document
    // node. The outcome is dropped because a normal end of text also gives Stop; success is read
    // from code.
    void Run(Rec* document) { Element(document, 0); }

    // Holds the first warning until a Fail replaces it. A Fail ends the parse, so nothing
    // overwrites an error afterwards.
    XMLErrorCode code = XMLErrorNone;
    size_t errorPos = 0;

private:
    Token Next()
    {
        while (pos_ < s_.size() && IsWhite(s_[pos_])) ++pos_;
        Token t;
        t.start = pos_;
        t.end = pos_;
        if (pos_ >= s_.size()) return t;
        const std::string_view rest = s_.substr(pos_);
        // Sections are tried before the one- and two-character tokens, because "<!DOCTYPE" would
        // otherwise come out as a plain TagStart. Only the opening is consumed here; Element looks
        // for the end.
        for (int k = 0; k < static_cast<int>(std::size(XMLClearKinds)); ++k) {
            if (rest.starts_with(XMLClearKinds[k].opening)) {
                t.kind = Tok::Clear;
                t.clear = k;
                t.end = pos_ + std::char_traits<char>::length(XMLClearKinds[k].opening);
                pos_ = t.end;
                return t;
            }
        }
        const char c = rest[0];
        const char c1 = rest.size() > 1 ? rest[1] : '\0';
        t.end = pos_ + 1;
        if (c == '"' || c == '\'') {
            // A quote that meets "<" or the end of the text before its partner is an ordinary
            // character.
            const size_t q = rest.find_first_of(c == '"' ? "\"<" : "'<", 1);
            if (q != std::string_view::npos && rest[q] == c) {
                // The token keeps both quotes; Attributes strips them. White space, "=" and ">"
                // between the quotes do not split it.
                t.kind = Tok::Quoted;
                t.end = pos_ + q + 1;
                pos_ = t.end;
                return t;
            }
        }
        if (c == '=') t.kind = Tok::Equals;
        else if (c == '>') t.kind = Tok::Close;
        else if (c == '/' && c1 == '>') t.kind = Tok::ShortClose, t.end = pos_ + 2;
        else if (c == '<' && c1 == '/') t.kind = Tok::EndTagStart, t.end = pos_ + 2;
        else if (c == '<' && c1 == '?') t.kind = Tok::DeclStart, t.end = pos_ + 2;
        else if (c == '<') t.kind = Tok::TagStart;
        else {
            // The characters that end this loop at once were all taken by the branches above, so a
            // Text token has at least one byte and the parser always moves on. A "/" ends the word
            // only before ">": "a/b" is one token, while "br/>" gives "br" and a ShortClose.
            t.kind = Tok::Text;
            size_t j = pos_;
            while (j < s_.size()) {
                const char d = s_[j];
                if (IsWhite(d) || d == '<' || d == '=' || d == '>') break;
                if (d == '/' && j + 1 < s_.size() && s_[j + 1] == '>') break;
                ++j;
            }
            t.end = j;
        }
        pos_ = t.end;
        return t;
    }

    std::string_view Slice(const Token& t) const { return s_.substr(t.start, t.end - t.start); }

    // Returns Stop so that a caller can record the error and leave in one statement. It overwrites
    // an earlier warning, as an error discards the tree and a warning does not.
    Outcome Fail(XMLErrorCode c, size_t at)
    {
        code = c;
        errorPos = at;
        return Outcome::Stop;
    }

    void Warn(size_t at)
    {
        if (code != XMLErrorNone) return;  // the first mismatch is the one worth showing
        code = XMLWarningUnmatchedEndTag;
        errorPos = at;
    }

    // Called before an item is stored, so the item that passes the cap is never built. The count
    // runs over the whole text, not per element.
    bool Count(size_t at)
    {
        if (++items_ <= XMLMaxItems) return true;
        Fail(XMLErrorTooLarge, at);
        return false;
    }

    // Entities and character references of a text or attribute value.
    bool Decode(std::string_view raw, size_t base, std::string& out)
    {
        // The names include the semicolon, so "&amp" without one is an error. They are matched
        // without regard to ASCII case: "&AMP;" works too.
        static constexpr std::pair<std::string_view, char> kEntities[] = {
            {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
        // Makes one pass and never rereads its own output: "&amp;lt;" becomes the text "&lt;", not
        // "<". The base is the offset of raw in the whole text, which turns a local index into an
        // error position.
        out.clear();
        out.reserve(raw.size());
        size_t i = 0;
        while (i < raw.size()) {
            const size_t amp = raw.find('&', i);
            out.append(raw.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i));
            if (amp == std::string_view::npos) break;
            i = amp;
            const std::string_view rest = raw.substr(i + 1);
            if (rest.starts_with('#')) {
                // Only a lowercase x marks a hexadecimal reference. "&#X41;" is read as decimal,
                // finds no digit and fails.
                const bool hex = rest.starts_with("#x");
                size_t j = hex ? 2 : 1;
                const size_t first = j;
                unsigned value = 0;
                for (; j < rest.size(); ++j) {
                    const char d = rest[j];
                    int digit = -1;
                    if (d >= '0' && d <= '9') digit = d - '0';
                    else if (hex && Lower(d) >= 'a' && Lower(d) <= 'f') digit = Lower(d) - 'a' + 10;
                    if (digit < 0) break;
                    // The value sticks at 256, so a long run of digits cannot overflow yet is
                    // still seen as too large. In "&#1000;" it goes 1, 10, 100, 256 and ends as
                    // error 13.
                    value = std::min(value * (hex ? 16u : 10u) + static_cast<unsigned>(digit), 256u);
                }
                // A reference to 0 would cut the text short wherever it is handed on as a C string.
                if (j == first || j >= rest.size() || rest[j] != ';' || value == 0) {
                    Fail(XMLErrorUnknownCharacterEntity, base + i);
                    return false;
                }
                if (value > 255) {
                    Fail(XMLErrorCharCodeAbove255, base + i);
                    return false;
                }
                // The same number can mean two letters: 192 is the Cyrillic capital А as a
                // windows-1251 byte, but À as a code point.
                if (cp1251Refs_) out += Cp1251ToUtf8(std::string(1, static_cast<char>(value)));
                else AppendCodePoint(out, value);
                // Skips the "&", the j characters up to the semicolon and the semicolon itself.
                // For "&#65;" j is 3 and i moves by 5.
                i += j + 2;
                continue;
            }
            bool known = false;
            for (const auto& [name, ch] : kEntities) {
                if (StartsWithNoCase(rest, name)) {
                    out.push_back(ch);
                    i += name.size() + 1;
                    known = true;
                    break;
                }
            }
            // A bare ampersand, as in "a & b", also ends here and stops the whole parse.
            if (!known) {
                Fail(XMLErrorUnknownCharacterEntity, base + i);
                return false;
            }
        }
        return true;
    }

    bool AddAttribute(Rec* e, std::string_view name, std::optional<std::string> value, size_t at)
    {
        // A missing value (nullopt) is kept apart from an empty one. The name is stored as
        // written, without decoding, and a repeated name is simply added again.
        if (!Count(at)) return false;
        e->attributes.push_back({std::string(name), std::move(value)});
        return true;
    }

    // The text between two markup tokens.
    bool AddText(Rec* e, size_t from, size_t to)
    {
        std::string_view raw = s_.substr(from, to - from);
        // Trimming comes before decoding, so a blank written as "&#32;" survives at the edge of a
        // text. The start moves along with it to keep error positions exact.
        if (options_.dropWhiteSpace) {
            while (!raw.empty() && IsWhite(raw.front())) raw.remove_prefix(1), ++from;
            while (!raw.empty() && IsWhite(raw.back())) raw.remove_suffix(1);
        }
        // With trimming off, only a zero-length gap is dropped here, and line breaks between tags
        // become texts.
        if (raw.empty()) return true;
        std::string text;
        if (!Decode(raw, from, text)) return false;
        // Each entry of order packs a content kind (entry % 4) and an index into the list of that
        // kind (entry / 4). When the last two entries are a text and a comment, the comment is
        // removed and the new text joins the earlier one: "a<!--x-->b" gives the single text "ab".
        const auto& order = e->order;
        if (options_.removeCommentsInText && order.size() >= 2 && order.back() % 4 == XMLContentClear &&
            e->clears.back().kind == XMLClearComment && order[order.size() - 2] % 4 == XMLContentText) {
            // The index is read first because order refers to the element's live list, which the
            // removal of the comment changes.
            const auto joined = static_cast<size_t>(order[order.size() - 2] / 4);
            XMLNodeAccess::removeLastClear(e);
            e->texts[joined] += text;
            return true;
        }
        if (!Count(from)) return false;
        XMLNodeAccess::appendText(e, std::move(text));
        return true;
    }

    // An end tag closes the element when it names it (ASCII case ignored); a "/" may follow the name.
    static bool Closes(const Rec* e, std::string_view endName)
    {
        // The character after the matched prefix is checked as well, so "</items>" does not close
        // "item". The document node has no name and is closed by no end tag.
        if (!e->hasName || endName.size() < e->name.size() || !StartsWithNoCase(endName, e->name)) return false;
        return endName.size() == e->name.size() || endName[e->name.size()] == '/';
    }

    // The attributes of a start tag; false when the element ends with its tag.
    bool Attributes(Rec* e, Outcome& outcome)
    {
        // Returns true when content follows the tag and Element must go on reading. On false,
        // outcome says whether the element is complete (Ended) or the parse is over (Stop).
        const bool declaration = e->isDeclaration;
        // Only the declaration of the file holds the elements after it.
        const bool closesAtTag = declaration && e->parent && e->parent->parent;
        // ExpectName waits for a name or the end of the tag, NameSeen holds a name whose value may
        // still follow, and ExpectValue has passed the "=". A token that fits no state falls out
        // of the branches to the error at the bottom of the loop.
        enum { ExpectName, NameSeen, ExpectValue } state = ExpectName;
        std::string_view pending;
        size_t pendingAt = 0;
        for (;;) {
            const Token t = Next();
            if (state == ExpectName) {
                if (t.kind == Tok::Text) {
                    pending = Slice(t), pendingAt = t.start, state = NameSeen;
                    continue;
                }
                if (t.kind == Tok::Close && !closesAtTag) return true;
                if (t.kind == Tok::Close || t.kind == Tok::ShortClose) break;
            } else if (state == NameSeen) {
                if (t.kind == Tok::Text) {
                    // A second name in a row shows that the first has no value, as in "<a checked
                    // disabled>".
                    if (!AddAttribute(e, pending, std::nullopt, pendingAt)) return outcome = Outcome::Stop, false;
                    pending = Slice(t), pendingAt = t.start;
                    continue;
                }
                if (t.kind == Tok::Equals) {
                    state = ExpectValue;
                    continue;
                }
                if (t.kind == Tok::Close || t.kind == Tok::ShortClose) {
                    // The "?" of a closing "?>" arrives as a word of its own after a quoted value.
                    // In <?xml version="1.0"?> the pending name is just "?", becomes empty here
                    // and is not stored.
                    if (declaration && pending.ends_with('?')) pending.remove_suffix(1);
                    if (!pending.empty() && !AddAttribute(e, pending, std::nullopt, pendingAt))
                        return outcome = Outcome::Stop, false;
                    if (t.kind == Tok::Close && !closesAtTag) return true;
                    break;
                }
            } else if (t.kind == Tok::Text || t.kind == Tok::Quoted) {
                std::string_view raw = Slice(t);
                size_t rawAt = t.start;
                // Moving rawAt past the opening quote keeps the position of a faulty entity exact.
                if (t.kind == Tok::Quoted) raw = raw.substr(1, raw.size() - 2), ++rawAt;
                // An unquoted last value takes the "?" of "?>" with it: in "<?x a=1?>" the token
                // is "1?" and the value "1".
                if (declaration && raw.ends_with('?')) raw.remove_suffix(1);
                std::string value;
                if (!Decode(raw, rawAt, value)) return outcome = Outcome::Stop, false;
                if (!pending.empty() && !AddAttribute(e, pending, std::move(value), pendingAt))
                    return outcome = Outcome::Stop, false;
                state = ExpectName;
                continue;
            }
            // Also reached when the text ends inside a start tag, so a file cut off there is an
            // error, while one cut off in an element's content gives only a warning.
            outcome = Fail(XMLErrorUnexpectedToken, t.start);
            return false;
        }
        outcome = Outcome::Ended;
        return false;
    }

    // One element: the document node from the first byte, any other right after its name.
    Outcome Element(Rec* e, int depth)
    {
        const bool document = !e->hasName;
        Outcome outcome = Outcome::Ended;
        if (!document && !Attributes(e, outcome)) return outcome;
        // Marks where the pending text begins. Word, quote and "=" tokens in content are only
        // stepped over, and AddText later cuts the whole range from the source, so inner spacing
        // and quotes stay as written.
        size_t textStart = pos_;
        for (;;) {
            const Token t = Next();
            switch (t.kind) {
            case Tok::TagStart:
            case Tok::DeclStart: {
                if (!AddText(e, textStart, t.start)) return Outcome::Stop;
                const Token nameToken = Next();
                if (nameToken.kind != Tok::Text) return Fail(XMLErrorMissingStartTagName, nameToken.start);
                // Bounds the recursion of Element. The document is depth 0, so 256 nested elements
                // pass and the next one fails. A leading declaration uses up one level, because
                // the root is its child.
                if (depth >= XMLMaxDepth) return Fail(XMLErrorTooDeep, t.start);
                if (!Count(t.start)) return Outcome::Stop;
                const bool declaration = t.kind == Tok::DeclStart;
                std::string_view name = Slice(nameToken);
                // Turns the "xml?" of "<?xml?>" into "xml"; a lone "?" is kept so that the name is
                // never empty.
                if (declaration && name.size() > 1 && name.ends_with('?')) name.remove_suffix(1);
                Rec* child = XMLNodeAccess::appendChild(e, name, declaration);
                const Outcome o = Element(child, depth + 1);
                if (o == Outcome::Stop) return o;
                // A descendant met an end tag that was not its own. Each ancestor compares the
                // name and either closes or passes it up: in "<a><b>text</a>" the tag ends b with
                // a warning and then closes a. If it reaches the document, as in "<a></b>", the
                // warning becomes error 6 at that tag.
                if (o == Outcome::EndTag) {
                    if (document) return Fail(XMLErrorUnmatchedEndTag, endTagAt_);
                    return Closes(e, endTagName_) ? Outcome::Ended : Outcome::EndTag;
                }
                textStart = pos_;
                break;
            }
            case Tok::EndTagStart: {
                if (!AddText(e, textStart, t.start)) return Outcome::Stop;
                const Token nameToken = Next();
                if (nameToken.kind != Tok::Text) return Fail(XMLErrorMissingEndTagName, nameToken.start);
                const Token close = Next();
                // White space before ">" is fine, as Next skips it, but anything else there, as in
                // "</a b>", is an error.
                if (close.kind != Tok::Close) return Fail(XMLErrorMissingEndTagName, close.start);
                const std::string_view name = Slice(nameToken);
                if (Closes(e, name)) return Outcome::Ended;
                if (document) return Fail(XMLErrorUnmatchedEndTag, t.start);
                Warn(t.start);
                endTagName_ = name;
                endTagAt_ = t.start;
                return Outcome::EndTag;
            }
            case Tok::Clear: {
                if (!AddText(e, textStart, t.start)) return Outcome::Stop;
                std::string_view closing = XMLClearKinds[t.clear].closing;
                // A "<" before the next ">" means the DOCTYPE has declarations of its own in
                // brackets, so the first ">" would end it too early. In "<!DOCTYPE r [<!ELEMENT r
                // ANY>]>" the section runs to "]>"; "<!DOCTYPE r>" ends at its ">".
                if (std::string_view(XMLClearKinds[t.clear].opening) == "<!DOCTYPE" &&
                    s_.find('<', pos_) < s_.find('>', pos_))
                    closing = "]>";
                const size_t end = s_.find(closing, pos_);
                if (end == std::string_view::npos) return Fail(XMLErrorUnmatchedClearTagEnd, t.start);
                if (!Count(t.start)) return Outcome::Stop;
                // The section's content is stored raw, so entities in it stay undecoded.
                XMLNodeAccess::appendClear(e, std::string(s_.substr(pos_, end - pos_)), t.clear);
                pos_ = end + closing.size();
                textStart = pos_;
                break;
            }
            case Tok::End:
                // Only an ordinary element needs an end tag; the document and the leading
                // declaration end with the text. The Stop below unwinds all open elements at once,
                // so this is reported just for the innermost.
                if (!e->isDeclaration && e->parent) Warn(t.start);
                // The remaining text still goes into the open element. The result can be ignored,
                // since both cases stop and a failure has already set code.
                AddText(e, textStart, t.start);
                return Outcome::Stop;
            default:
                break;  // part of the pending text
            }
        }
    }

    std::string_view s_;
    // The next unread byte. Next moves it token by token, and Element jumps it over the body of a
    // section.
    size_t pos_ = 0;
    XMLParserOptions options_;
    bool cp1251Refs_;  // a character reference names a windows-1251 byte, else a code point
    size_t items_ = 0;
    // Set just before Element returns EndTag and meaningful only while the ancestors settle that
    // tag. It is a view into the text, not a copy.
    std::string_view endTagName_;
    size_t endTagAt_ = 0;
};

void LineAndColumn(std::string_view text, size_t pos, XMLParseResult& r)
{
    r.line = 1;
    r.column = 1;
    for (size_t i = 0; i < pos && i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') ++r.line, r.column = 1;
        else if ((c & 0xC0) != 0x80) ++r.column;
    }
}

// Clears the position and hands back the empty node. parseFromFile ignores the returned node, as
// its own is still empty.
XMLNode Finish(XMLParseResult& r, XMLErrorCode code)
{
    r = {code, 0, 0};
    return XMLNode();
}

// A lower bound of the items a text would build: every "<" followed by a name starts an element.
// One pass over the bytes, so a text far above the cap is refused before any of it is built.
bool SurelyAboveItemCap(std::string_view text)
{
    size_t elements = 0;
    for (size_t at = text.find('<'); at != std::string_view::npos && at + 1 < text.size(); at = text.find('<', at + 1)) {
        // End tags, declarations and sections have "/", "?" or "!" after the "<" and are not
        // counted. Bytes from 0x80 up are accepted because a name may begin with a UTF-8 letter.
        const auto c = static_cast<unsigned char>(text[at + 1]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80)
            if (++elements > XMLMaxItems) return true;
    }
    return false;
}

XMLNode ParseText(std::string_view text, XMLStr firstTag, XMLParseResult& r)
{
    text = text.substr(0, text.find('\0'));
    if (SurelyAboveItemCap(text)) return Finish(r, XMLErrorTooLarge);
    XMLNode document = XMLNode::makeTopNode(nullptr);
    Rec* doc = XMLNodeAccess::rec(document);
    Parser parser(text, XMLThreadOptions());
    parser.Run(doc);
    r = {parser.code, 0, 0};
    size_t at = parser.errorPos;
    // An earlier warning is not replaced. With no element in the text, the position is its end.
    if (doc->children.empty() && r.error == XMLErrorNone) r.error = XMLWarningNoXmlTag, at = text.size();

    XMLNode result = document;
    // A lone element is returned without its wrapper. With anything beside it, such as a comment
    // ahead of the root, the caller gets the nameless document node, because the extra content
    // would be lost otherwise.
    if (doc->children.size() == 1 && doc->texts.empty() && doc->clears.empty() && doc->attributes.empty())
        result = doc->children.front();
    // The result holds its own reference, so a child taken out of the document survives this. The
    // doc pointer must not be used from here on.
    document = XMLNode();
    // Relies on the numbering of the codes: 1 and 2 are warnings that keep the tree, everything
    // above discards it.
    if (r.error > XMLWarningNoXmlTag) result = XMLNode();
    else if (!firstTag.view().empty()) {
        // The wanted element may be the result or one of its direct children. For a file that
        // starts with a declaration the result is the "xml" node, and "root" is found one level
        // down. A miss replaces any warning with code 11 and no position.
        const char* name = result.nodeName();
        if (!name || firstTag.view() != name) result = result.findChild(firstTag);
        if (result.isNull()) return Finish(r, XMLErrorFirstTagNotFound);
    }
    if (r.error != XMLErrorNone) LineAndColumn(text, at, r);
    return result;
}

}  // namespace

XMLNode XMLNode::parseFromString(XMLStr text, XMLStr firstTag, XMLParseResult* result)
{
    XMLParseResult r;
    // An absent text gives code 9, while one that is present but empty is parsed and gives code 2.
    XMLNode node = text.isNull() ? Finish(r, XMLErrorNoElements) : ParseText(text.view(), firstTag, r);
    if (result) *result = r;
    return node;
}

XMLNode XMLNode::parseFromFile(const std::filesystem::path& path, XMLStr firstTag, XMLParseResult* result)
{
    XMLParseResult r;
    XMLNode node;
    std::error_code ec;
    std::string bytes, text;
    const XMLParserOptions& options = XMLThreadOptions();
    // Only a regular file is read: a named pipe in its place would wait for a writer for ever.
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    const bool regular = std::filesystem::is_regular_file(status);
    // For anything but a regular file ec keeps the error from status, and the size is not asked
    // for. A path whose status cannot be read does not count as existing, so it is reported as
    // code 10.
    const auto size = regular ? std::filesystem::file_size(path, ec) : 0;
    if (!regular && std::filesystem::exists(status)) Finish(r, XMLErrorNotRegularFile);
    else if (!regular || ec) Finish(r, XMLErrorFileNotFound);
    else if (size == 0) Finish(r, XMLErrorNoXmlData);
    else if (size > XMLMaxFileBytes) Finish(r, XMLErrorTooLarge);
    else if (!ReadFileBytes(path, bytes, nullptr, XMLMaxFileBytes)) Finish(r, XMLErrorFileNotFound);
    else {
        std::string_view view(bytes);
        // The mark is cut off before decoding so that it does not count as text ahead of the first
        // element.
        if (options.guessWideChars && view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);
        if (!XMLDecodeFileText(view, options.encoding, text)) Finish(r, XMLErrorCharConversion);
        else node = ParseText(text, firstTag, r);
    }
    if (result) *result = r;
    return node;
}

int XMLNode::detectEncoding(const void* data, size_t n, int useDeclaration)
{
    const auto* b = static_cast<const unsigned char*>(data);
    // For 0 setParserOptions keeps the thread's present encoding, so a very short file is read
    // with whatever was set before.
    if (!b || n < 25) return 0;
    if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return XMLEncodingUTF8;
    int guess = XMLEncodingUTF8;
    for (size_t i = 0; i < n;) {
        const int len = Utf8CharLength(b[i]);
        if (len == 0) break;
        bool broken = false;
        // A character cut off by the end of the buffer is not judged, which matters because
        // loadFile passes only the head of the file. In windows-1251 "Пр" is CF F0: CF announces a
        // second byte, F0 is no continuation byte, and the guess becomes 2.
        for (int k = 1; k < len && i + k < n; ++k) broken = broken || (b[i + k] & 0xC0) != 0x80;
        if (broken) {
            guess = XMLEncodingSingleByte;
            break;
        }
        i += static_cast<size_t>(len);
    }
    if (!useDeclaration) return guess;

    const std::string_view head(reinterpret_cast<const char*>(b), std::min<size_t>(n, 200));
    // Finds the first "encoding" in the head, case-sensitively. If no "=" and quote follow it, the
    // guess from the bytes stands.
    size_t p = head.find("encoding");
    if (p == std::string_view::npos) return guess;
    p += 8;
    const auto skipWhite = [&] { while (p < head.size() && IsWhite(head[p])) ++p; };
    skipWhite();
    if (p >= head.size() || head[p] != '=') return guess;
    ++p;
    skipWhite();
    if (p >= head.size() || (head[p] != '"' && head[p] != '\'')) return guess;
    ++p;
    skipWhite();
    const std::string_view value = head.substr(p);
    // A UTF-8 declaration contradicted by the bytes gives 0, so the caller's present encoding
    // decides.
    if (StartsWithNoCase(value, "utf-8") || StartsWithNoCase(value, "utf8"))
        return guess == XMLEncodingUTF8 ? XMLEncodingUTF8 : 0;
    for (const char* sjis : {"shiftjis", "shift-jis", "sjis"})
        if (StartsWithNoCase(value, sjis)) return XMLEncodingShiftJIS;
    if (StartsWithNoCase(value, "gb2312")) return XMLEncodingGB2312;
    if (StartsWithNoCase(value, "big5")) return XMLEncodingBig5;
    if (StartsWithNoCase(value, "gbk")) return XMLEncodingGBK;
    // Reached for every other declared name, windows-1251 among them.
    return XMLEncodingSingleByte;
}

XMLNode XMLNode::loadFile(const std::filesystem::path& path, XMLStr firstTag)
{
    // If the head cannot be read, the options stay as they are and parseFromFile reports the
    // failure. The encoding set here outlasts the call, so a later saveFile on this thread uses
    // it.
    if (std::string head; ReadFileHead(path, 200, head)) {
        const int encoding = detectEncoding(head.data(), head.size(), 1);
        const XMLParserOptions o = XMLThreadOptions();
        setParserOptions(encoding, o.guessWideChars, o.dropWhiteSpace, o.removeCommentsInText);
    }
    XMLParseResult r;
    XMLNode node = parseFromFile(path, firstTag, &r);
    // Warnings go on to the throw as well, so the tree that parseFromFile returns for codes 1 and
    // 2 is dropped.
    if (r.error == XMLErrorNone) return node;

    std::string message = "XML Parsing error inside file '" + PathText(path) + "'.\n" + errorText(r.error) +
                          "\nAt line " + std::to_string(r.line) + ", column " + std::to_string(r.column) + ".\n";
    if (r.error == XMLErrorFirstTagNotFound)
        message += "First Tag should be '" + std::string(firstTag.view()) + "'.\n";
    if (message.size() > 2000) {
        // Here message[cut] is the first byte to go. While it is a continuation byte the cut moves
        // back to the start of that character: a two-byte letter at 1999 and 2000 is dropped
        // whole, leaving 1999 bytes.
        size_t cut = 2000;
        while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
        message.resize(cut);
    }
    // A copy is flattened so that the log entry stays on one line; the exception keeps the line
    // feeds.
    std::string logged = message;
    std::replace(logged.begin(), logged.end(), '\n', ' ');
    LogLine(2, "XMLNode::loadFile: " + logged);
    throw XMLException(message, r.error, r.line, r.column);
}
