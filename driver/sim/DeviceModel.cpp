/*
 * Turns a drive's XML description into the table of elements a simulated drive works from. Load
 * reads the root settings, then walks the children in file order, and Parser converts the
 * attributes of an element into its type word, scaling, limits and dynamics. References between
 * elements are kept as text or sub-index meanwhile, because the table is sorted by address
 * afterwards and positions settle with that sort. Then the lookup behind Find is filled, and
 * sources, bit-field words and the bootloader's objects are resolved through it, in that order.
 * The first error stops the work, and Load returns null with its message.
 */
#include "DeviceModel.h"

#include "SimBootloader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace codrv::sim {

namespace {

// 4 MiB, compared with the size on disk before the parser reads anything into memory.
constexpr size_t kMaxModelFile = 4u * 1024u * 1024u;

// Accepts decimal or 0x hexadecimal with an optional minus in front, so "-0x10" gives -16. The
// magnitude may reach 0xFFFFFFFF in either sign, wide enough for signed and unsigned 32-bit values
// alike; callers narrow it to their own range. On failure out keeps its old value.
bool ParseInt(const char* text, long long& out)
{
    if (!text || !*text) return false;
    // strtoull sets errno on overflow but does not clear it on success, so a stale value would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const bool negative = text[0] == '-';
    const char* digits = negative ? text + 1 : text;
    const bool hex = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    // The base is chosen here rather than left to strtoull, so a leading zero does not mean octal:
    // "010" is ten. The prefix is skipped by hand, which is why the empty-number test below
    // compares end with the same start.
    const unsigned long long v = std::strtoull(hex ? digits + 2 : digits, &end, hex ? 16 : 10);
    if (errno || !end || *end || end == (hex ? digits + 2 : digits) || v > 0xFFFFFFFFull) return false;
    out = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
    return true;
}

bool ParseAddress(const char* text, uint16_t& index, uint8_t& sub)
{
    // "0x2500.02": index and sub-index in hexadecimal.
    unsigned i = 0, s = 0;
    int used = 0;
    // %n stores how many characters were consumed and does not count towards the result of 2. If
    // text[used] is not the terminator something follows the address, so "0x2500.02z" is refused.
    if (!text || std::sscanf(text, "%x.%x%n", &i, &s, &used) != 2 || text[used] || i > 0xFFFF || s > 0xFF)
        return false;
    index = static_cast<uint16_t>(i);
    sub = static_cast<uint8_t>(s);
    return true;
}

// Gives the IEEE 754 single-precision pattern of the value, so floats and integers share the same
// 32-bit fields: 1.0 becomes 0x3F800000. memcpy copies the bits without breaking the aliasing
// rules.
int32_t FloatBits(double v)
{
    const float f = static_cast<float>(v);
    int32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// Carries the error state through one Load. The caller sets where before parsing, so that a
// message names the place it belongs to.
struct Parser {
    std::string error;
    std::string where;

    // Keeps the first message, so an outer caller may add a more general one without hiding the
    // precise cause. Returns false so that a failing check can report and leave in one statement.
    bool Fail(const std::string& what)
    {
        if (error.empty()) error = where + ": " + what;
        return false;
    }

    // A missing attribute yields dflt without a range check, which lets callers pass a default
    // outside lo..hi, such as -1, to tell "absent" from every legal value. A present but malformed
    // or out-of-range attribute is an error and does not fall back to the default.
    bool Int(const pugi::xml_node& n, const char* attr, long long lo, long long hi, long long& out, long long dflt)
    {
        const pugi::xml_attribute a = n.attribute(attr);
        if (!a) {
            out = dflt;
            return true;
        }
        if (!ParseInt(a.value(), out) || out < lo || out > hi)
            return Fail(std::string("attribute ") + attr + " is not a number in range");
        return true;
    }

    // A limit or value: a float for the float kinds, else an integer (kept as its 32-bit pattern).
    bool Value(const pugi::xml_node& n, const char* attr, bool isFloat, int32_t& out)
    {
        const pugi::xml_attribute a = n.attribute(attr);
        if (!a) {
            out = isFloat ? FloatBits(0.0) : 0;
            return true;
        }
        if (isFloat) {
            char* end = nullptr;
            const double v = std::strtod(a.value(), &end);
            // The whole text must be a number; isfinite also turns away "inf", "nan" and values
            // that overflow a double.
            if (!end || *end || end == a.value() || !std::isfinite(v)) return Fail(std::string("bad float in ") + attr);
            out = FloatBits(v);
            return true;
        }
        long long v;
        // No upper check is needed, since ParseInt stops at 0xFFFFFFFF. Values above INT32_MAX
        // wrap in the cast below: 4294967295 and -1 store the same pattern.
        if (!ParseInt(a.value(), v) || v < INT32_MIN) return Fail(std::string("bad number in ") + attr);
        out = static_cast<int32_t>(static_cast<uint32_t>(v));
        return true;
    }

    // Fills e from one XML node. The order matters: the type decides isFloat, which decides how
    // def, min, max and value are read, and the final type word decides writability and size.
    // inheritedGroup applies when the node has no group of its own.
    bool Element(const pugi::xml_node& n, uint16_t index, uint8_t sub, int inheritedGroup, ModelElement& e)
    {
        e.index = index;
        e.sub = sub;
        long long v;
        if (!Int(n, "text", 0, 0xFFFF, v, 0)) return false;
        e.text = static_cast<uint16_t>(v);
        if (!Int(n, "group", -126, 129, v, inheritedGroup)) return false;
        e.group = static_cast<int>(v);

        const std::string access = n.attribute("access").as_string("ro");
        // The access class sits in the top two bits of the type word, clear of the kind and format
        // bits assembled below.
        uint16_t accessBits = 0;
        if (access == "rw") accessBits = 0x4000;
        else if (access == "rw2") accessBits = 0x8000;
        else if (access == "master") accessBits = 0xC000;
        else if (access != "ro" && access != "cmd") return Fail("unknown access " + access);

        long long unit, prefix, dec, sq, sbase, q;
        // The ranges match the bit widths these values are packed into further down, so no field
        // can spill into its neighbour. They are checked for every type, even one that does not
        // use them.
        if (!Int(n, "unit", 0, 63, unit, 0) || !Int(n, "prefix", 0, 7, prefix, 0) || !Int(n, "dec", 0, 3, dec, 0) ||
            !Int(n, "sq", 0, 31, sq, 0) || !Int(n, "sbase", -32768, 32767, sbase, 0) || !Int(n, "q", 0, 31, q, 0))
            return false;

        const std::string type = n.attribute("type").as_string();
        uint16_t word = 0;
        bool scaled = true;
        static const struct { const char* name; uint16_t word; } ints[] = {
            {"U8", 0x0800}, {"I8", 0x0900}, {"U16", 0x0A00}, {"I16", 0x0B00}, {"I16S", 0x0B10},
            {"U32", 0x0C00}, {"I32", 0x0D00}, {"NONE", 0x0E00}, {"IQ16", 0x1000}, {"IQ32", 0x1400},
            {"IQ16W", 0x1800}, {"IQ32W", 0x1C00}};
        bool known = false;
        for (const auto& t : ints)
            if (type == t.name) {
                word = t.word;
                known = true;
            }
        // Bit 0x1000 is set in the IQ entries of the table and in no other, so q lands in the low
        // five bits of those alone: IQ16 with q=12 gives 0x100C.
        if (known && (word & 0x1000)) word = static_cast<uint16_t>(word | q);
        if (type == "BITS") {
            long long width, shift;
            if (!Int(n, "width", 1, 15, width, 1) || !Int(n, "shift", 0, 15, shift, 0)) return false;
            const std::string base = n.attribute("base").as_string("dec");
            const int b = base == "enum" ? 0 : base == "bin" ? 1 : base == "dec" ? 2 : base == "hex" ? 3 : -1;
            if (b < 0) return Fail("unknown bit-field base " + base);
            // Base in bits 8-9, width in bits 4-7, shift in bits 0-3. Width 3, shift 4, base hex
            // gives 0x2000 + 0x300 + 0x30 + 4 = 0x2334.
            word = static_cast<uint16_t>(0x2000 | (b << 8) | (width << 4) | shift);
            e.width = static_cast<int>(width);
            e.shift = static_cast<int>(shift);
            known = true;
        } else if (type == "FLOAT") {
            // A FLOAT carries decimals, prefix and unit inside the type word itself, so scaled is
            // cleared and the separate scale fields are left alone. At their largest the three
            // fill the bits below 0x0800, so the word cannot run into SFLOAT's 0x3800.
            word = static_cast<uint16_t>(0x3000 | (dec << 9) | (prefix << 6) | unit);
            e.isFloat = true;
            scaled = false;
            known = true;
        } else if (type == "SFLOAT") {
            word = 0x3800;
            e.isFloat = true;
            known = true;
        }
        if (!known) return Fail("unknown type '" + type + "'");
        if (!Int(n, "typeword", 0, 0xFFFF, v, -1)) return false;
        // An explicit typeword replaces the built word entirely, access bits included. The lines
        // below therefore read e.type and not the access attribute, except for "cmd".
        e.type = v >= 0 ? static_cast<uint16_t>(v) : static_cast<uint16_t>(word | accessBits);
        // A command or handshake object is listed as a controller lists such objects, in access
        // class 0 (no parameter: never offered for parameter sets), and still takes writes.
        e.writable = (e.type & 0xC000) != 0 || access == "cmd";
        e.size = WireSize(e.type);
        if (scaled) {
            // Unit in the top six bits, then three for the prefix, two for the decimals and five
            // for sq: 1, 2, 3 and 4 give 0x0400 + 0x0100 + 0x0060 + 0x0004 = 0x0564.
            e.scaleFormat = static_cast<uint16_t>((unit << 10) | (prefix << 7) | (dec << 5) | sq);
            e.scaleBase = static_cast<int16_t>(sbase);
        }

        if (!Value(n, "def", e.isFloat, e.def) || !Value(n, "min", e.isFloat, e.min) ||
            !Value(n, "max", e.isFloat, e.max) || !Value(n, "value", e.isFloat, e.value))
            return false;
        // Copied before the masking below, so an I16 with def="-1" starts at -1 while its def
        // becomes 0x0000FFFF.
        if (!n.attribute("value")) e.value = e.def;
        // The mask ignores the access bits and keeps bit 4, so I16 matches in any access class and
        // I16S does not.
        if ((e.type & 0x3F10) == 0x0B00) {
            // I16 without bit 4: the table carries the limits zero-extended from 16 bits.
            e.def &= 0xFFFF;
            e.min &= 0xFFFF;
            e.max &= 0xFFFF;
        }
        e.listed = n.attribute("listed").as_bool(true);
        // A drive refuses a value outside the limits an element has (both 0: none), as real drives
        // do; enforce="0" makes it take them.
        e.enforceLimits = n.attribute("enforce").as_bool(e.min != 0 || e.max != 0);

        const std::string dyn = n.attribute("dyn").as_string();
        if (dyn == "follow") e.dyn = ModelElement::Dyn::Follow;
        else if (dyn == "counter") e.dyn = ModelElement::Dyn::Counter;
        else if (dyn == "clock") e.dyn = ModelElement::Dyn::Clock;
        else if (!dyn.empty()) return Fail("unknown dynamics " + dyn);
        e.gain = n.attribute("gain").as_double(1.0);
        e.offset = n.attribute("offset").as_double(0.0);
        e.tau = n.attribute("tau").as_double(0.0);
        e.noise = n.attribute("noise").as_double(0.0);
        e.rate = n.attribute("rate").as_double(1.0);
        e.absSource = n.attribute("abs").as_bool(false);
        return true;
    }
};

}  // namespace

// Returns an empty node and sets error on failure. The returned node points into doc, so doc must
// outlive its use.
pugi::xml_node LoadXml(pugi::xml_document& doc, const std::string& path, const char* rootName, std::string& error)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        error = path + ": " + ec.message();
        return {};
    }
    if (size > kMaxModelFile) {
        error = path + ": file too large";
        return {};
    }
    const pugi::xml_parse_result parsed = doc.load_file(path.c_str());
    if (!parsed) {
        error = path + ": " + parsed.description();
        return {};
    }
    const pugi::xml_node root = doc.child(rootName);
    if (!root) error = path + ": no <" + std::string(rootName) + "> element";
    return root;
}

// Gives the position in the sorted table, or -1. The key puts the sub-index in the low byte:
// 0x2701.03 is looked up as 0x270103. Nothing is found until Load has filled the lookup after
// sorting.
int DeviceModel::Find(uint16_t index, uint8_t sub) const
{
    const auto it = lookup.find((uint32_t(index) << 8) | sub);
    return it == lookup.end() ? -1 : it->second;
}

std::shared_ptr<const DeviceModel> DeviceModel::Load(const std::string& path, std::string& error)
{
    pugi::xml_document doc;
    const pugi::xml_node root = LoadXml(doc, path, "drive", error);
    if (!root) return nullptr;

    auto model = std::make_shared<DeviceModel>();
    model->name = root.attribute("name").as_string("drive");
    model->responseUs = root.attribute("response_us").as_uint(150);
    model->nvMs = root.attribute("nv_ms").as_uint(300);
    // Base 0 lets strtoul accept 0x notation as well as decimal.
    model->triggerIndex = static_cast<uint16_t>(std::strtoul(root.attribute("trigger").as_string("0"), nullptr, 0));
    const unsigned recorderBits = root.attribute("recorder_bits").as_uint(16);
    if (recorderBits != 16 && recorderBits != 32) {
        error = path + ": recorder_bits is 16 or 32";
        return nullptr;
    }
    model->recorder32 = recorderBits == 32;
    model->recorderBlock = root.attribute("recorder_block").as_bool(false);
    Parser p;
    // Sources of the dynamics are resolved once every element is known.
    std::vector<std::pair<size_t, std::string>> sources;
    // Both lists hold positions in file order, which newPos translates after the sort.
    std::vector<std::pair<size_t, long long>> parents;

    // Parses one element and appends it. elements.size() taken before push_back is the position
    // the element is about to get, so the references must be recorded first.
    auto add = [&](const pugi::xml_node& n, uint16_t index, uint8_t sub, int group) {
        ModelElement e;
        char where[64];
        std::snprintf(where, sizeof where, "%s: element %04X.%02X", path.c_str(), index, sub);
        p.where = where;
        if (!p.Element(n, index, sub, group, e)) return false;
        if (e.dyn == ModelElement::Dyn::Follow && n.attribute("src"))
            sources.emplace_back(model->elements.size(), n.attribute("src").value());
        // Tests the finished type word, so an element made a bit field by its typeword needs a
        // parent word too.
        if ((e.type & 0x3000) == 0x2000) {
            long long w;
            if (!p.Int(n, "word", 1, 254, w, -1)) return false;
            if (w < 0) return p.Fail("a bit field needs the sub-index of its word");
            parents.emplace_back(model->elements.size(), w);
        }
        model->elements.push_back(e);
        return true;
    };

    for (const pugi::xml_node& n : root.children()) {
        long long index;
        p.where = path;
        if (std::strcmp(n.name(), "e") == 0) {
            // With -1 as the default, the second test catches a missing index. For a malformed
            // one, Int has already recorded its message and Fail keeps that.
            if (!p.Int(n, "index", 0, 0xFFFF, index, -1) || index < 0) {
                p.Fail("element without index");
                break;
            }
            long long sub;
            // The range 0 to 0 accepts a missing sub or an explicit 0 and refuses anything else.
            if (!p.Int(n, "sub", 0, 0, sub, 0)) {
                p.Fail("an element outside an object has sub-index 0");
                break;
            }
            if (!add(n, static_cast<uint16_t>(index), 0, 0)) break;
        } else if (std::strcmp(n.name(), "object") == 0) {
            if (!p.Int(n, "index", 0, 0xFFFF, index, -1) || index < 0) {
                p.Fail("object without index");
                break;
            }
            long long group, text;
            if (!p.Int(n, "group", -126, 129, group, 0) || !p.Int(n, "text", 0, 0xFFFF, text, 0)) break;
            std::vector<pugi::xml_node> subs;
            for (const pugi::xml_node& c : n.children("e")) subs.push_back(c);
            if (subs.empty() || subs.size() > 254) {
                p.Fail("an object holds 1 to 254 sub-entries");
                break;
            }
            // The header: the count form, read-only, its value the number of sub-entries.
            ModelElement h;
            h.index = static_cast<uint16_t>(index);
            // At most 254, so the count stays in the low byte and the kind and access bits are
            // zero.
            h.type = static_cast<uint16_t>(subs.size());
            h.size = 1;
            h.value = h.def = h.max = static_cast<int32_t>(subs.size());
            h.text = static_cast<uint16_t>(text);
            h.group = static_cast<int>(group);
            model->elements.push_back(h);
            bool ok = true;
            for (size_t k = 0; k < subs.size() && ok; ++k) {
                long long sub;
                // The sub attribute is optional; when given it must equal the entry's place in the
                // file, so the third entry may carry sub="3" or none.
                ok = p.Int(subs[k], "sub", 1, 254, sub, static_cast<long long>(k + 1));
                if (ok && sub != static_cast<long long>(k + 1)) ok = p.Fail("sub-entries run 1, 2, 3 ... without gaps");
                ok = ok && add(subs[k], static_cast<uint16_t>(index), static_cast<uint8_t>(k + 1), static_cast<int>(group));
            }
            if (!ok) break;
        } else if (std::strcmp(n.name(), "bootloader") == 0) {
            auto settings = std::make_shared<BootloaderSettings>();
            std::string why;
            // The first test short-circuits, so a second bootloader node is refused without being
            // parsed and why stays empty; the message is chosen accordingly.
            if (model->bootloader || !BootloaderSettings::FromXml(n, *settings, why)) {
                p.Fail(model->bootloader ? "one bootloader per model" : why);
                break;
            }
            model->bootloader = std::move(settings);
        }
    }
    if (p.error.empty() && model->elements.size() > kMaxElements) p.Fail("too many elements");

    // Dynamics and bit fields refer to other elements by address; sort first, then resolve.
    std::vector<size_t> order(model->elements.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts positions rather than elements, to keep track of where each one came from.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const auto& x = model->elements[a];
        const auto& y = model->elements[b];
        return x.index != y.index ? x.index < y.index : x.sub < y.sub;
    });
    std::vector<int> newPos(order.size());
    std::vector<ModelElement> sorted;
    sorted.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        // newPos is the inverse of order. Elements 0x2600, 0x1000, 0x2500 in the file give order
        // {1, 2, 0} and newPos {2, 0, 1}: the first one in the file ends up at position 2.
        newPos[order[i]] = static_cast<int>(i);
        sorted.push_back(model->elements[order[i]]);
    }
    model->elements = std::move(sorted);
    for (size_t i = 0; i < model->elements.size() && p.error.empty(); ++i) {
        const auto& e = model->elements[i];
        // emplace leaves an existing key alone and reports false, which is how a repeated address
        // shows up. The stored positions refer to the sorted table, so it must not be reordered
        // after this.
        if (!model->lookup.emplace((uint32_t(e.index) << 8) | e.sub, static_cast<int>(i)).second) {
            char where[80];
            std::snprintf(where, sizeof where, "%s: element %04X.%02X", path.c_str(), e.index, e.sub);
            p.where = where;
            p.Fail("defined twice");
        }
    }
    for (const auto& [pos, text] : sources) {
        if (!p.error.empty()) break;
        ModelElement& e = model->elements[newPos[pos]];
        uint16_t i;
        uint8_t s;
        if (!ParseAddress(text.c_str(), i, s) || model->Find(i, s) < 0) {
            p.Fail("dynamics source " + text + " does not exist");
            break;
        }
        // Stored as a position, so following the source later needs no lookup.
        e.source = model->Find(i, s);
    }
    for (const auto& [pos, word] : parents) {
        if (!p.error.empty()) break;
        ModelElement& e = model->elements[newPos[pos]];
        const int w = model->Find(e.index, static_cast<uint8_t>(word));
        // The word may not be a bit field itself, so a parent reference is one step deep and
        // cannot form a chain or a loop.
        if (w < 0 || (model->elements[w].type & 0x3000) == 0x2000 || model->elements[w].size != 4) {
            p.Fail("the word of a bit field is a 32-bit element of the same object");
            break;
        }
        e.parent = w;
    }
    // Needs the complete lookup, hence its place after the loops above.
    if (p.error.empty() && model->bootloader) {
        bool complete = model->Find(0x2700, 0) >= 0;
        for (uint8_t sub = 1; sub <= 0x0F; ++sub) complete = complete && model->Find(0x2701, sub) >= 0;
        if (!complete) p.Fail("a bootloader needs the objects 0x2700.00 and 0x2701.01-.0F");
    }
    // The breaks above all lead here; the half-built model is dropped with its shared pointer.
    if (!p.error.empty()) {
        error = p.error;
        return nullptr;
    }
    return model;
}

}  // namespace codrv::sim
