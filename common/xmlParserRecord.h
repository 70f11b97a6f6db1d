// Inside of the XML document library: the node record, shared by the tree operations and the
// parser. Not for use outside the library.
#pragma once

#include "common/xmlParser.h"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

// Kinds in a record's content order (index * 4 + kind).
enum XMLContentKind : int { XMLContentChild = 0, XMLContentText = 2, XMLContentClear = 3 };

struct XMLClearKind {
    const char* opening;
    const char* closing;
};
// Tried in this order at every token; DOCTYPE closes with "]>" when a "<" comes before the first ">".
inline constexpr XMLClearKind XMLClearKinds[] = {
    {"<![CDATA[", "]]>"}, {"<!DOCTYPE", ">"}, {"<!--", "-->"}, {"<PRE>", "</PRE>"}};
inline constexpr int XMLClearComment = 2;

struct XMLAttrEntry {
    std::string name;
    std::optional<std::string> value;  // none: written without "="
};

struct XMLClearEntry {
    std::string value;
    int kind = 0;  // index in XMLClearKinds
};

struct XMLNodeRecord {
    std::string name;
    bool hasName = false;  // a document node and an emptied node have none
    bool isDeclaration = false;
    XMLNodeRecord* parent = nullptr;
    std::vector<XMLNode> children;  // each entry holds one reference on its child
    std::vector<std::string> texts;
    std::vector<XMLClearEntry> clears;
    std::vector<XMLAttrEntry> attributes;
    std::vector<int32_t> order;
    std::atomic<int32_t> refCount{0};
};

struct XMLNodeAccess {
    static XMLNodeRecord* rec(const XMLNode& n) { return n.rec_; }
    // A handle on a new record (count 1).
    static XMLNode adopt(XMLNodeRecord* r) { r->refCount.store(1, std::memory_order_relaxed); return XMLNode(r); }
    // Appends a new child, text or section at the end of the content.
    static XMLNodeRecord* appendChild(XMLNodeRecord* parent, std::string_view name, bool isDeclaration);
    static void appendText(XMLNodeRecord* r, std::string text);
    static void appendClear(XMLNodeRecord* r, std::string value, int kind);
    static void removeLastClear(XMLNodeRecord* r);
};

// Per-thread options.
XMLParserOptions& XMLThreadOptions();

// A file's bytes as UTF-8, decoded as the encoding option says; false when this system has no
// converter for it.
bool XMLDecodeFileText(std::string_view bytes, int encoding, std::string& utf8);
