#include "shell/MonitorList.h"

#include "canopen/RequestLayer.h"

#include "common/Cp1251.h"
#include "common/Language.h"
#include "common/Numbers.h"
#include "common/xmlParser.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <tuple>
#include <unistd.h>
#include <unordered_set>

namespace {

constexpr const char* kItemName = "MonitorItem";

std::string Dec(int64_t n) { return std::to_string(n); }

// A number attribute; -1 when it is missing or not a number.
int32_t IntAttr(const XMLNode& item, const char* name)
{
    const char* text = item.findAttribute(name);
    return text ? StrToIntDef(text, -1) : -1;
}

// What names an element in a list file.
using ItemKey = std::tuple<int32_t, int32_t, int32_t, int32_t>;

ItemKey KeyOf(const TOdElement& e)
{
    return {e.index, e.subindex, static_cast<int16_t>(e.textNumber), static_cast<int16_t>(e.type)};
}

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace

bool WriteMonitorListFile(const fs::path& file, const TNodeRecord& record, const std::vector<int32_t>& elements,
                          std::string* error)
{
    XMLNode top = MakeXmlFileTop();
    XMLNode root = top.childAt(0);
    for (const int32_t a : elements) {
        const TOdElement* e = record.ElementAt(a);
        if (!e) continue;
        XMLNode item = root.newChild(kItemName);
        item.newAttribute("co_index", Dec(e->index));
        item.newAttribute("co_subindex", Dec(e->subindex));
        item.newAttribute("text_num", Dec(static_cast<int16_t>(e->textNumber)));
        item.newAttribute("format", Dec(static_cast<int16_t>(e->type)));
        item.newAttribute("text", e->displayName.str());
    }
    try {
        SaveXmlFile(top, file);
    } catch (const XMLException& ex) {
        if (error) *error = ex.what();
        return false;
    }
    return true;
}

MonitorListRead ReadMonitorListFile(const fs::path& file, const TNodeRecord& record)
{
    MonitorListRead result;
    // The document reader calls every file it cannot read missing: the user is told the reason.
    if (std::string why = UnreadableFileReason(file); !why.empty()) {
        result.error = std::move(why);
        return result;
    }
    XMLNode root;
    try {
        root = LoadXmlFile(file);
    } catch (const XMLException& ex) {
        result.error = ex.what();
        return result;
    }
    result.ok = true;

    // One pass over the dictionary, one over the file: a list of thousands of items against a
    // dictionary of thousands of elements stays quick. The first element of a key wins.
    std::map<ItemKey, int32_t> elementOf;
    for (int32_t s = 0; s < record.num_items; ++s)
        if (const TOdElement* e = record.ElementAt(s); e && OdElementStored(*e)) elementOf.emplace(KeyOf(*e), s);

    int cursor = 0;
    for (XMLNode item = root.findChild(kItemName, &cursor); !item.isNull(); item = root.findChild(kItemName, &cursor)) {
        ++result.items;
        const ItemKey key{IntAttr(item, "co_index"), IntAttr(item, "co_subindex"), IntAttr(item, "text_num"),
                          IntAttr(item, "format")};
        if (auto found = elementOf.find(key); found != elementOf.end()) result.elements.push_back(found->second);
    }
    return result;
}

int FillMonitorList(uint8_t node, const std::vector<int32_t>& elements)
{
    MUF_CLEAR_MONITOR_REQUEST_LIST(node);
    if (node >= MonitorRequestList.size()) return 0;
    const MUF_REQUEST_LIST& list = MonitorRequestList[node];
    std::unordered_set<int32_t> seen;
    int leftOut = 0;
    for (const int32_t a : elements) {
        if (a < 0 || !seen.insert(a).second) continue;
        if (list.count < kRequestListSize) MUF_ADD_ELEMENT_MONITOR_REQUEST_LIST(node, a);
        else ++leftOut;
    }
    return leftOut;
}

std::string CsvHeaderLine(const std::vector<std::string>& names)
{
    std::string line = TranslateText("\nВремя;").toStdString() + " TDateTime; ";
    for (const std::string& name : names) line += name + "; ";
    return line;
}

std::string CsvDataLine(TDateTime now, const std::vector<std::string>& values)
{
    std::string line = "\n" + FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", now) + "; " + FloatToStr(now) + "; ";
    for (const std::string& value : values) line += value + "; ";
    return line;
}

bool TCsvFile::Open(const fs::path& file, std::string* error)
{
    Close();
    // A second recorder (another window of this program, another program run) would interleave
    // its lines with ours: the file is opened under its exclusive lock.
    const int fd = OpenLocked(file, O_RDWR | O_CREAT | O_APPEND, 0644);
    if (fd < 0) {
        if (error) *error = errno == EWOULDBLOCK ? "the file is being written by another recording" : ErrnoText(errno);
        return false;
    }
    fd_ = fd;
    return true;
}

bool TCsvFile::Write(std::string_view utf8, std::string* error)
{
    if (fd_ < 0) {
        if (error) *error = "the file is not open";
        return false;
    }
    const std::string bytes = Utf8ToCp1251(utf8);
    const off_t start = lseek(fd_, 0, SEEK_END);
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int why = n < 0 ? errno : ENOSPC;
            // A line cut off in the middle would spoil the file for whoever reads it: it goes.
            if (start >= 0 && left != bytes.size()) {
                const int ignored = ftruncate(fd_, start);
                (void)ignored;
            }
            if (error) *error = ErrnoText(why);
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

void TCsvFile::Close()
{
    if (fd_ < 0) return;
    ::close(fd_);  // also releases the lock
    fd_ = -1;
}
