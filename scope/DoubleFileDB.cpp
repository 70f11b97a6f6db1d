#include "scope/DoubleFileDB.h"

#include "canopen/ValueTexts.h"
#include "common/Helpers.h"
#include "common/Logger.h"
#include "common/Paths.h"

#include <QString>
#include <charconv>
#include <chrono>
#include <pugixml.hpp>
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace {

constexpr const char* kTimeFormat = "%Y-%m-%d %H:%M:%S";
// A scale store is a few kilobytes; anything this large is not one.
constexpr std::uintmax_t kMaxFileSize = 64u << 20;

int64_t SystemSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The digits after the first character of the element name, read until the first non-digit;
// beyond 32 bits the number wraps.
uint32_t KeyFromName(const char* name)
{
    uint32_t key = 0;
    if (!name || !*name) return 0;
    for (const char* p = name + 1; *p >= '0' && *p <= '9'; ++p) key = key * 10u + uint32_t(*p - '0');
    return key;
}

// A text that is no finite number ("inf", "nan", one beyond the range of a double) is no scale.
double ValueFromText(const char* text)
{
    const double v = WideStrToFloatDef(QString::fromUtf8(text).toStdWString().c_str(), 0.0);
    return std::isfinite(v) ? v : 0.0;
}

int64_t TimeFromText(const char* text)
{
    const int64_t t = ParseUtcTimeNarrow64(text, kTimeFormat);
    return t < 0 ? 0 : t;
}

// "%.17g" whatever the process locale.
std::string ValueText(double value)
{
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
    return std::string(buffer, r.ptr);
}

// The text holds an XML declaration and nothing else but white space.
bool IsDeclarationOnly(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (!text.starts_with("<?xml") || !text.ends_with("?>") || text.size() < 7) return false;
    const std::string_view inside = text.substr(5, text.size() - 7);
    if (inside.empty() || !blank(inside.front())) return false;
    return inside.find("?>") == std::string_view::npos &&
           std::none_of(inside.begin(), inside.end(), [](char c) { return c == '<' || c == '>' || c == '\0'; });
}

// Where the first NUL character stands, in the code units of the encoding the bytes declare by
// their byte-order mark or their first "<" (as the XML reader detects it); npos when none does.
size_t FirstNul(std::string_view bytes)
{
    const auto starts = [&](std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; };
    using namespace std::string_view_literals;
    size_t unit = 1;
    if (starts("\xEF\xBB\xBF"sv)) unit = 1;
    else if (starts("\x00\x00\xFE\xFF"sv) || starts("\xFF\xFE\x00\x00"sv) || starts("\x00\x00\x00<"sv) ||
             starts("<\x00\x00\x00"sv))
        unit = 4;
    else if (starts("\xFE\xFF"sv) || starts("\xFF\xFE"sv) || starts("\x00<"sv) || starts("<\x00"sv))
        unit = 2;
    if (unit == 1) return bytes.find('\0');
    for (size_t at = 0; at + unit <= bytes.size(); at += unit)
        if (bytes.substr(at, unit).find_first_not_of('\0') == std::string_view::npos) return at;
    return std::string_view::npos;
}

// Why a store that the XML reader takes is still no whole store (empty when it is one): every
// element of the top level is an entry with no element inside it, and nothing but white space
// follows the last one (a store cut or filled up by a power loss would read as a shorter one).
std::string DamageOfEntries(const pugi::xml_document& doc, std::string_view bytes)
{
    for (pugi::xml_node node : doc.children()) {
        if (node.type() != pugi::node_element) continue;
        for (pugi::xml_node child : node.children())
            if (child.type() == pugi::node_element)
                return std::string("the element ") + node.name() + " holds elements (entries inside a root element)";
    }
    // The reader drops text at the top level: read as a fragment, it keeps it.
    pugi::xml_document fragment;
    if (!fragment.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_fragment)) return {};
    bool afterLast = false;
    for (pugi::xml_node node = fragment.last_child(); node; node = node.previous_sibling()) {
        if (node.type() == pugi::node_element) break;
        afterLast = afterLast || node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
    }
    return afterLast ? "text after the last entry" : std::string();
}

std::string TimeText(int64_t seconds)
{
    const std::wstring w = GmTimeToWideText(seconds, L"%Y-%m-%d %H:%M:%S");
    return QString::fromStdWString(w).toStdString();
}

}  // namespace

TDoubleFileDB::TDoubleFileDB(Clock clock) : clock_(clock ? std::move(clock) : Clock(SystemSeconds)) {}

TDoubleFileDB::~TDoubleFileDB() { Save(); }

bool TDoubleFileDB::Load(const std::filesystem::path& path)
{
    fileName_ = path;
    keptInPlace_ = false;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return false;
    const auto size = std::filesystem::file_size(path, ec);
    pugi::xml_document doc;
    std::string bytes, damage;
    if (!IsRegularFileOrMissing(path)) {
        damage = "not a regular file";  // a named pipe would keep the reader waiting for a writer
    } else if (ec || size > kMaxFileSize) {
        damage = ec ? "its size cannot be had: " + ec.message() : "too large for a store (" + std::to_string(size) + " bytes)";
    } else if (!ReadFileBytes(path, bytes, nullptr, kMaxFileSize)) {
        return false;  // cannot be read now: nothing is known of it
    } else if (const size_t nul = FirstNul(bytes); nul != std::string::npos) {
        // A block zeroed by a power loss: the reader would stop there and take what came before it
        // for the whole store.
        damage = "a NUL character at byte " + std::to_string(nul);
    } else if (const pugi::xml_parse_result result = doc.load_buffer(bytes.data(), bytes.size());
               result.status == pugi::status_no_document_element) {
        // A store without entries is written as the declaration alone, which pugixml calls a
        // document without an element. So is a file cut before its first element: only the
        // declaration (and white space) is the empty store.
        if (IsDeclarationOnly(bytes)) {
            map_.clear();
            return true;
        }
        damage = "no entry and not an empty store";
    } else if (!result) {
        damage = result.description();
    } else {
        damage = DamageOfEntries(doc, bytes);
    }
    if (!damage.empty()) {
        const std::filesystem::path kept = KeepDamagedFile(path);
        // Left where it is, the file is never written over: the store stays in memory only.
        keptInPlace_ = kept.empty();
        LogLine(2, "TDoubleFileDB: " + PathText(path) + ": " + damage +
                       (kept.empty() ? std::string(", could not be kept aside, it is not overwritten")
                                     : ", kept as " + PathText(kept)));
        return false;
    }
    map_.clear();
    for (pugi::xml_node node : doc.children()) {
        if (node.type() != pugi::node_element) continue;
        TDoubleValue v;
        v.value = ValueFromText(node.attribute("value").value());
        v.updateTime = TimeFromText(node.attribute("updateTime").value());
        map_[KeyFromName(node.name())] = v;
    }
    return true;
}

bool TDoubleFileDB::Save(const std::filesystem::path& path)
{
    if (!path.empty() && path != fileName_) {
        fileName_ = path;
        keptInPlace_ = false;
    }
    if (fileName_.empty()) return false;
    if (keptInPlace_) {
        LogLine(2, "TDoubleFileDB: " + PathText(fileName_) + " is damaged and could not be kept aside: not overwritten");
        return false;
    }
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    for (const auto& [key, v] : map_) {
        pugi::xml_node node = doc.append_child(("_" + std::to_string(key)).c_str());
        node.append_attribute("value") = ValueText(v.value).c_str();
        node.append_attribute("updateTime") = TimeText(v.updateTime).c_str();
    }
    std::ostringstream out;
    doc.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
    std::string error;
    if (WriteFileAtomic(fileName_, out.str(), &error)) return true;
    LogLine(2, "TDoubleFileDB: " + error);
    return false;
}

void TDoubleFileDB::Prune(int days)
{
    const int64_t limit = clock_() - int64_t(days) * 86400;
    std::erase_if(map_, [&](const auto& entry) { return entry.second.updateTime <= limit; });
}

void TDoubleFileDB::Set(uint32_t key, double value) { map_[key] = TDoubleValue{value, clock_()}; }

double TDoubleFileDB::Get(uint32_t key) { return map_[key].value; }
