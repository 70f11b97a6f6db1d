// The program's own XML document library: settings, adapter parameters, text bases, monitor lists,
// parameter sets, channel sets and profiles are read and written through it. A file is parsed into
// a tree of reference-counted nodes that callers walk by name and index, build in memory and write
// back as tab-indented text. The grammar is a lenient, non-validating subset of XML 1.0.
//
// Texts inside the tree are UTF-8. A file's bytes are decoded when it is read (windows-1251 through
// the program's codec, UTF-8 with stray windows-1251 bytes repaired) and encoded again when it is
// written, as the encoding option says; the parser itself only ever sees UTF-8.
//
// Loading and saving a file the way the whole program does it:
//
//     XMLNode root = LoadXmlFile(AppPath("settings\\Settings.xml"));      // throws XMLException
//     std::string v = root.findChild("ProgLanguage").attributeText("value", "0");
//
//     XMLNode top = MakeXmlFileTop();            // <?xml version="1.0" encoding="windows-1251"?>
//     XMLNode out = top.childAt(0);              // <root>
//     out.newChild("ProgLanguage").newAttribute("value", "1");
//     SaveXmlFile(top, AppPath("settings\\Settings.xml"));                // throws XMLException
//
// Threads: the parser options are kept per thread (each thread starts with the initial values and
// sets its own), the empty node is a null handle that no thread ever writes, and reference counts
// are atomic, so handles may be passed between threads. One tree is still used by one thread at a
// time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

struct XMLNodeRecord;

// Error codes; XMLNode::errorText gives their texts.
enum XMLErrorCode : int {
    XMLErrorNone = 0,
    XMLWarningUnmatchedEndTag = 1,      // an end tag closes another element, or the text ends inside one
    XMLWarningNoXmlTag = 2,             // the document got no element
    XMLErrorNoXmlData = 3,              // the file is empty
    XMLErrorMissingStartTagName = 4,
    XMLErrorMissingEndTagName = 5,
    XMLErrorUnmatchedEndTag = 6,        // an end tag that closes no open element
    XMLErrorUnmatchedClearTagEnd = 7,   // CDATA, DOCTYPE, comment or PRE section without its end
    XMLErrorUnexpectedToken = 8,
    XMLErrorNoElements = 9,             // parseFromString got no text
    XMLErrorFileNotFound = 10,
    XMLErrorFirstTagNotFound = 11,
    XMLErrorUnknownCharacterEntity = 12,
    XMLErrorCharCodeAbove255 = 13,
    XMLErrorCharConversion = 14,        // the file's encoding has no converter on this system
    XMLErrorCannotOpenWriteFile = 15,
    XMLErrorCannotWriteFile = 16,
    XMLWarningBase64DataSize = 17,
    XMLErrorBase64IllegalChar = 18,
    XMLWarningBase64Truncated = 19,
    XMLErrorBase64BufferTooSmall = 20,
    XMLErrorTooDeep = 21,               // elements nested deeper than XMLMaxDepth
    XMLErrorTooLarge = 22,              // file above XMLMaxFileBytes or more than XMLMaxItems items
    XMLErrorNotRegularFile = 23,        // a named pipe, a device or a folder where a file was expected
};

// Encodings of the text in files (the encoding option).
enum XMLTextEncoding : int {
    XMLEncodingUTF8 = 1,
    XMLEncodingSingleByte = 2,  // windows-1251, the program's own files
    XMLEncodingShiftJIS = 3,
    XMLEncodingGB2312 = 4,
    XMLEncodingBig5 = 5,
    XMLEncodingGBK = 6,
};

// Bounds that keep a hostile file from exhausting the stack or the memory.
inline constexpr int XMLMaxDepth = 256;                        // nested elements
inline constexpr size_t XMLMaxFileBytes = 64u * 1024u * 1024u;  // bytes of one file
inline constexpr size_t XMLMaxItems = 4u * 1000u * 1000u;       // elements, attributes, texts, sections

struct XMLParserOptions {
    int encoding = XMLEncodingUTF8;  // of files: decoding at load, encoding and byte-order mark at save
    int guessWideChars = 1;          // 1: parseFromFile skips a leading UTF-8 byte-order mark
    int dropWhiteSpace = 1;          // 1: texts trimmed, blank texts dropped; renderText indents
    int removeCommentsInText = 1;    // 1: a comment between two texts of one element is dropped
};

// Outcome of a parse. Line and column count from 1 (characters, not bytes) and point at the fault;
// both are 0 for the codes that concern the whole text (3, 9, 10, 11, 14, 23, and 22 for a file's size).
struct XMLParseResult {
    XMLErrorCode error = XMLErrorNone;
    int line = 0;
    int column = 0;
};

// Thrown by loadFile (and the file helpers below) on every problem, warnings included. what() is
// the whole user-readable message (UTF-8).
class XMLException : public std::runtime_error {
public:
    XMLException(const std::string& message, XMLErrorCode code, int line = 0, int column = 0)
        : std::runtime_error(message), code_(code), line_(line), column_(column) {}
    XMLErrorCode code() const { return code_; }
    int line() const { return line_; }
    int column() const { return column_; }

private:
    XMLErrorCode code_;
    int line_;
    int column_;
};

// A string argument that may be absent ("none"): nullptr, a C string, a std::string or a view.
// Every string handed to the library is copied, up to its first NUL.
class XMLStr {
public:
    XMLStr() = default;
    XMLStr(std::nullptr_t) {}
    XMLStr(const char* s) : p_(s), n_(s ? std::char_traits<char>::length(s) : 0) {}
    XMLStr(const std::string& s) : p_(s.c_str()), n_(s.size()) {}
    XMLStr(std::string_view s) : p_(s.data() ? s.data() : ""), n_(s.size()) {}
    bool isNull() const { return p_ == nullptr; }
    std::string_view view() const;  // up to the first NUL; empty when absent

private:
    const char* p_ = nullptr;
    size_t n_ = 0;
};

// Handle of one node. Copies share the node; the node lives while a handle or its parent holds it.
// A default handle is the empty node: every lookup that finds nothing returns one, every reading
// operation accepts one, and building on one adds nothing. Returned `const char*` texts stay valid
// while the node lives and is not changed; nullptr stands for "none".
class XMLNode {
public:
    XMLNode() noexcept = default;
    XMLNode(const XMLNode& other) noexcept;
    XMLNode(XMLNode&& other) noexcept;
    XMLNode& operator=(const XMLNode& other) noexcept;
    XMLNode& operator=(XMLNode&& other) noexcept;
    ~XMLNode();

    // The same node (or both empty).
    bool operator==(const XMLNode& other) const { return rec_ == other.rec_; }
    bool operator!=(const XMLNode& other) const { return rec_ != other.rec_; }

    // The shared empty node; immutable, so any thread may use it.
    static const XMLNode& emptyNode();

    // Options of the calling thread. Stores the three flags; stores the encoding and returns 0 when
    // it is 1 to 6, else keeps the encoding and returns 1. The program's files use (2, 0, 1, 1).
    static int setParserOptions(int encoding, int guessWideChars = 1, int dropWhiteSpace = 1,
                                int removeCommentsInText = 1);
    static XMLParserOptions parserOptions();
    // "No error", "Error: File not found", ...; "Unknown" for other codes.
    static const char* errorText(int code);

    // Loading. loadFile guesses the encoding from the first 200 bytes (a declared encoding wins),
    // keeps it as this thread's encoding option, parses, and throws XMLException with the message
    // "XML Parsing error inside file '<path>'.\n<error text>\nAt line L, column C.\n" (plus
    // "First Tag should be '<firstTag>'.\n" for code 11) on any code but 0. The parse functions
    // never throw: they return the empty node except for codes 0, 1 and 2.
    static XMLNode loadFile(const std::filesystem::path& path, XMLStr firstTag = nullptr);
    static XMLNode parseFromFile(const std::filesystem::path& path, XMLStr firstTag = nullptr,
                                 XMLParseResult* result = nullptr);
    // The text is UTF-8 (the program's own strings). A character reference "&#N;" (N below 256)
    // names a windows-1251 byte while the encoding option is 2, else the code point N.
    static XMLNode parseFromString(XMLStr text, XMLStr firstTag = nullptr, XMLParseResult* result = nullptr);
    // 1 to 6 from a byte-order mark, a UTF-8 check and the declared encoding; 0 below 25 bytes.
    static int detectEncoding(const void* bytes, size_t length, int useDeclaration = 1);

    // Reading.
    bool isNull() const { return rec_ == nullptr; }
    const char* nodeName() const;  // none for the empty node and a document node
    bool isDeclaration() const;
    XMLNode parentNode() const;
    int childCount() const;
    int countChildrenNamed(XMLStr name) const;  // names compare case-sensitively everywhere
    XMLNode childAt(int i) const;
    // The first child from index *position on whose name is `name`; stores its index + 1 in
    // *position. Calling again with the same cursor walks every child of that name.
    XMLNode findChild(XMLStr name, int* position = nullptr) const;
    // The same over the attributes; none when nothing matches or the attribute has no value.
    const char* findAttribute(XMLStr name, int* position = nullptr) const;
    // The first attribute's value as a string; `fallback` when it is missing or has no value.
    std::string attributeText(XMLStr name, std::string_view fallback = {}) const;
    int attributeCount() const;
    const char* attributeNameAt(int i) const;
    const char* attributeValueAt(int i) const;
    int textCount() const;
    const char* textAt(int i) const;
    int clearCount() const;        // CDATA, DOCTYPE, comment and PRE sections
    const char* clearAt(int i) const;  // the raw text between the section's opening and closing

    // Building. Positions count children, texts and sections together in document order; -1 (or
    // any position outside them) appends.
    static XMLNode makeTopNode(XMLStr name, int isDeclaration = 0);
    XMLNode newChild(XMLStr name, int isDeclaration = 0, int position = -1);
    // Moves `node` (from its old parent, if any) under this node; a nameless document node gives
    // up its children instead. Refuses (returns the empty node) to put a node under itself or under
    // one of its own descendants.
    XMLNode attachChild(const XMLNode& node, int position = -1);
    void newAttribute(XMLStr name, XMLStr value);
    void newText(XMLStr text, int position = -1);
    // The first attribute named oldName gets value (and newName, when given); without one, an
    // attribute named newName (or oldName) is appended.
    void setAttribute(XMLStr value, XMLStr newName = nullptr, XMLStr oldName = nullptr);
    // The attribute at index gets value (and name, when given); an index at or past the end
    // appends one when a name is given.
    void setAttributeAt(XMLStr value, XMLStr name, int index);
    void removeAttribute(XMLStr name);
    // Detaches this node from its parent and empties it and everything below it, even where other
    // handles still hold those nodes (they keep a nameless, empty node).
    void deleteSubtree();
    // A new, parentless tree equal to this node and everything below it (names, attributes, texts,
    // sections and their order); later changes to either tree leave the other alone. The empty node
    // copies as the empty node.
    XMLNode deepCopy() const;

    // Writing. The text is UTF-8; indented with tabs when formatted and the drop-white-space option
    // is on. saveFile writes through a temporary file renamed over the target, in the encoding of
    // the option (UTF-8 with a byte-order mark, or windows-1251 for 2), with a declaration line of
    // its own unless the node is a declaration; returns 0, 15 (file cannot be created) or 16 (write
    // failed), or 14 (no converter for the encoding), with the reason in *error.
    std::string renderText(int formatted = 1) const;
    int saveFile(const std::filesystem::path& path, XMLStr encodingName = nullptr, int formatted = 1,
                 std::string* error = nullptr) const;

private:
    explicit XMLNode(XMLNodeRecord* rec) noexcept : rec_(rec) {}  // takes one reference
    XMLNodeRecord* rec_ = nullptr;
    friend struct XMLNodeAccess;
};

// The program's XML files: windows-1251 text with the declaration `xml` (version "1.0", encoding
// "windows-1251"), the element `root`, one tab per level.
// A new document: the declaration node, holding an empty `root` as its only child.
XMLNode MakeXmlFileTop();
// Sets this thread's options to the program's (2, 0, 1, 1) and loads the file; returns `root`.
// Throws XMLException (missing file, damaged file, no `root`); for a file that could not be opened
// (code 10) the message ends with the system's reason on a line of its own ("нет доступа" for a file
// closed to the user).
XMLNode LoadXmlFile(const std::filesystem::path& file);
// Sets the program's options and writes the document (its declaration node, or `root` alone, which
// then gets the same declaration line) atomically, making a missing folder. Throws XMLException
// naming the file on failure.
void SaveXmlFile(const XMLNode& top, const std::filesystem::path& file);

// Base64 (RFC 4648, standard alphabet, "=" padding); background pictures of control panels.
class XMLParserBase64Tool {
public:
    XMLParserBase64Tool() = default;
    ~XMLParserBase64Tool();
    XMLParserBase64Tool(const XMLParserBase64Tool&) = delete;
    XMLParserBase64Tool& operator=(const XMLParserBase64Tool&) = delete;

    // The text, NUL-terminated, in the tool's buffer until the next encoding or the tool's end.
    // Formatted: a line feed after every 72 characters of complete groups.
    const char* encodeBytes(const void* bytes, size_t length, int formatted = 0);
    // The buffer size encodeBytes needs: (length - 1) / 3 * 4 + 5 (5 for 0), + length / 54 formatted.
    static size_t encodedLength(size_t length, int formatted = 0);
    // Bytes the text decodes to; white space is ignored. *error: 18 (illegal character, gives 0),
    // 17 (length not a multiple of 4, size still given) or 0.
    static size_t decodedSize(const char* text, XMLErrorCode* error = nullptr);
    // Decodes into the caller's buffer: 0 failed (18, 20), 1 decoded with a warning (19), 2 complete.
    static int decodeInto(const char* text, void* buffer, size_t size, XMLErrorCode* error = nullptr);
    void reserveBuffer(size_t n);  // never shrinks
    void releaseBuffer();

    // The same for std::string: encoding without line feeds, decoding that fails on any error.
    static std::string encode(std::string_view bytes);
    static bool decode(const char* text, std::string& bytes, XMLErrorCode* error = nullptr);

private:
    char* buf_ = nullptr;
    size_t size_ = 0;
};
