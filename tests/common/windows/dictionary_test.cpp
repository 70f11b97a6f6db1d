// The shipped "lang_dict.xml" has an English entry for every Russian text the program shows: every
// literal passed to TranslateText (or marked TRANSLATABLE) in the sources, and every text of the
// window forms, found by component path. A failure lists each missing text as a line ready to
// append to the file; only the English is left to write.
#include "common/Cp1251.h"
#include "common/Language.h"
#include "common/windows/FormTexts.h"
#include "common/Paths.h"
#include "support/TestDirs.h"

#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <pugixml.hpp>
#include <set>

// Compares the Russian texts the program shows with the dictionary it ships. For the sources, a
// small lexer turns each file into tokens, a finder picks the literals handed to the translation
// functions, and each text is looked up under a key made from its hash. For the windows, the forms
// are built and translated, and the misses the translator recorded are collected. Both ways end in
// a report of entry lines with the English left empty. A further test checks the dictionary's own
// entries, and the last one checks the finder on a sample.
struct FormFactory {
    const char* file;
    std::function<QWidget*()> make;
};
// Stays outside the unnamed namespace, like FormFactory, so that the definition can live in
// another source file.
std::vector<FormFactory> AllForms();

namespace {

const fs::path kSourceDir = MOVARA_SOURCE_DIR;
const fs::path kShippedDictionary = kSourceDir / "resources" / "data" / "lang_dict.xml";
// The tests folder is not in the list, so the sample calls in this file's own strings are not
// taken for texts of the program.
const char* const kSourceFolders[] = {"canopen", "common", "shell",    "paramsets", "scope",
                                      "panels",  "firmware", "service", "driver",    "tools"};

// ---- a small C++ lexer: enough to find string literals outside comments ----

struct Token {
    enum Kind { Identifier, String, Punct } kind;
    std::string text;  // identifier, decoded literal (UTF-8 bytes) or the punctuation character
    int line;
};

// Appends one code point as one to four bytes. U+0411 takes the two-byte branch: 0xC0 | 0x10 and
// 0x80 | 0x11 give D0 91.
void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

class Lexer {
public:
    explicit Lexer(const std::string& src) : s_(src) {}

    // The first character decides which branch runs, and that branch moves i_ past what it has
    // read. Comments are tested before punctuation, or their slashes would come out as tokens and
    // quotes inside them would open literals. Blanks give no token, so adjacent literals end up as
    // neighbours in the result.
    std::vector<Token> Run()
    {
        std::vector<Token> out;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '\n') {
                ++line_, ++i_;
            } else if (c == '/' && Peek(1) == '/') {
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;
            } else if (c == '/' && Peek(1) == '*') {
                i_ += 2;
                while (i_ < s_.size() && !(s_[i_] == '*' && Peek(1) == '/')) line_ += s_[i_++] == '\n';
                i_ += 2;
            } else if (c == '"') {
                out.push_back({Token::String, Quoted('"'), line_});
            } else if (c == '\'') {
                // The result is dropped, but the literal must still be read as a whole: the quote
                // in '"' would otherwise open a string and shift all that follows.
                Quoted('\'');
            } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
                const size_t start = i_;
                while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) ++i_;
                const std::string id = s_.substr(start, i_ - start);
                // A prefix counts only when the quote follows it directly. Raw literals need their
                // own reader because backslashes and quotes are plain text in them.
                if (Peek(0) == '"' && (id == "R" || id == "u8R" || id == "uR" || id == "UR" || id == "LR"))
                    out.push_back({Token::String, Raw(), line_});
                else if (Peek(0) == '"' && (id == "u8" || id == "u" || id == "U" || id == "L"))
                    out.push_back({Token::String, Quoted('"'), line_});
                else
                    out.push_back({Token::Identifier, id, line_});
            } else if (std::isdigit(static_cast<unsigned char>(c))) {
                // Digit separators (1'000) are no character literals.
                while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '\'' ||
                                          s_[i_] == '.'))
                    ++i_;
            } else {
                if (!std::isspace(static_cast<unsigned char>(c))) out.push_back({Token::Punct, std::string(1, c), line_});
                ++i_;
            }
        }
        return out;
    }

private:
    // Gives '\0' past the end, so callers can look ahead without a bounds check.
    char Peek(size_t k) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }

    // Starts on the opening quote and leaves i_ behind the closing one. Escapes are decoded, since
    // the dictionary key is the hash of the text as the program sees it, not as it is spelled in
    // the source.
    std::string Quoted(char quote)
    {
        std::string out;
        ++i_;
        while (i_ < s_.size() && s_[i_] != quote && s_[i_] != '\n') {
            if (s_[i_] != '\\') {
                out += s_[i_++];
                continue;
            }
            const char e = Peek(1);
            i_ += 2;
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            case 'x': {
                // Takes as many hex digits as follow, as C++ does, and adds a single byte, not a
                // code point.
                unsigned v = 0;
                while (std::isxdigit(static_cast<unsigned char>(Peek(0)))) v = v * 16 + std::stoi(std::string(1, s_[i_++]), nullptr, 16);
                out += char(v);
                break;
            }
            case 'u':
            case 'U': {
                const size_t n = e == 'u' ? 4 : 8;
                AppendUtf8(out, static_cast<uint32_t>(std::stoul(s_.substr(i_, n), nullptr, 16)));
                i_ += n;
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    unsigned v = unsigned(e - '0');
                    // The first octal digit is already in v, so at most two more belong to the
                    // escape: \101 gives 64 + 0 + 1 = 65, the letter A.
                    for (int k = 0; k < 2 && Peek(0) >= '0' && Peek(0) <= '7'; ++k) v = v * 8 + unsigned(s_[i_++] - '0');
                    out += char(v);
                } else {
                    out += e;  // \" \' \\ \?
                }
            }
        }
        ++i_;
        return out;
    }

    std::string Raw()
    {
        const size_t open = s_.find('(', i_);
        // The text between the quote and the parenthesis is the delimiter: R"src( is closed by
        // )src". A plain )" inside such a literal does not end it.
        const std::string end = ")" + s_.substr(i_ + 1, open - i_ - 1) + "\"";
        const size_t close = s_.find(end, open);
        const std::string body = s_.substr(open + 1, close - open - 1);
        // A raw literal can span lines, so its line breaks are counted here to keep later line
        // numbers right.
        for (char c : body) line_ += c == '\n';
        i_ = close == std::string::npos ? s_.size() : close + end.size();
        return body;
    }

    // Only a reference: the source text must outlive the lexer.
    const std::string& s_;
    size_t i_ = 0;
    int line_ = 1;
};

struct SourceText {
    std::string text;
    std::string where;  // file:line
};

// Literals (adjacent ones joined) that are the whole argument of TranslateText, TRANSLATABLE or of a
// file's own short hand T for TranslateText, or the format of FormatTranslated.
std::vector<SourceText> TranslatedLiterals(const std::string& source, const std::string& file)
{
    std::vector<SourceText> out;
    const std::vector<Token> t = Lexer(source).Run();
    for (size_t i = 0; i + 2 < t.size(); ++i) {
        // FormatTranslated takes further arguments, so its literal may be followed by a comma. The
        // other names, TranslatedFormat among them, need the closing parenthesis right after it.
        const bool format = t[i].text == "FormatTranslated";
        if (t[i].kind != Token::Identifier ||
            (!format && t[i].text != "TranslateText" && t[i].text != "TranslatedFormat" && t[i].text != "TRANSLATABLE" &&
             t[i].text != "T"))
            continue;
        if (t[i + 1].text != "(" || t[i + 2].kind != Token::String) continue;
        std::string text;
        size_t k = i + 2;
        for (; k < t.size() && t[k].kind == Token::String; ++k) text += t[k].text;
        // The token after the last literal decides. In TranslateText("Начало " + name) it is a
        // plus sign: the literal is only part of the text, and its hash would not be the key
        // looked up at run time.
        if (k < t.size() && t[k].kind == Token::Punct && (t[k].text == ")" || (format && t[k].text == ",")))
            out.push_back({text, file + ":" + std::to_string(t[i].line)});
    }
    return out;
}

std::vector<SourceText> AllTranslatedLiterals()
{
    std::vector<SourceText> out;
    for (const char* folder : kSourceFolders) {
        const fs::path dir = kSourceDir / folder;
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c")) continue;
            std::string source;
            ReadFileBytes(entry.path(), source);
            for (auto& t : TranslatedLiterals(source, fs::relative(entry.path(), kSourceDir).string()))
                out.push_back(std::move(t));
        }
    }
    return out;
}

// The English entries of the shipped file.
struct ShippedDictionary {
    ShippedDictionary()
    {
        result = doc.load_file(kShippedDictionary.c_str(), pugi::parse_default | pugi::parse_comments);
        for (pugi::xml_node e : doc.children()) {
            // Comments are parsed too and appear as nodes beside the entries, so they have to be
            // passed over.
            if (e.type() != pugi::node_element) continue;
            // A missing ENG element and an empty one both read as "", so an entry still waiting
            // for its English counts as absent.
            const std::string english = e.child_value("ENG");
            if (english.empty()) continue;
            // A leading underscore marks the key of a text, "_" plus its hash; other names are
            // component paths.
            if (e.name()[0] == '_')
                texts.insert(std::string(e.name()));
            else
                components.insert(e.name());
        }
    }
    // A file of comments only holds no entries yet, which is no error.
    bool Loaded() const { return result || result.status == pugi::status_no_document_element; }
    pugi::xml_document doc;
    pugi::xml_parse_result result;
    std::set<std::string> texts, components;
};

std::string Report(const std::vector<std::string>& lines)
{
    std::string out = "\nAppend these lines to resources/data/lang_dict.xml and write the English between <ENG> and </ENG>:\n\n";
    for (const auto& l : lines) out += l + "\n";
    return out;
}

TEST(ShippedDictionary, EveryEntryIsWellFormedAndTranslated)
{
    ShippedDictionary dict;
    ASSERT_TRUE(dict.Loaded()) << dict.result.description() << " at byte " << dict.result.offset;
    // Problems are gathered rather than asserted one by one, so a single run shows them all.
    std::vector<std::string> problems;
    std::set<std::string> seen;
    for (pugi::xml_node e : dict.doc.children()) {
        if (e.type() != pugi::node_element) continue;
        const std::string name = e.name();
        // Entries appended on two branches meet in one file: a second entry of a key would make
        // the translation depend on the order of the lines.
        if (!seen.insert(name).second) problems.push_back(name + ": the entry appears more than once");
        const std::string russian = e.child_value("RUS");
        const std::string english = e.child_value("ENG");
        if (russian.empty()) problems.push_back(name + ": no Russian text");
        if (english.empty()) problems.push_back(name + ": no English text");
        if (NeedsTranslation(english)) problems.push_back(name + ": the English text holds Cyrillic letters");
        if (name[0] == '_' && !russian.empty()) {
            // Editing the Russian text changes its hash and leaves the old key behind, under which
            // the new text would not be found. The message therefore prints the entry with the
            // right key and the English kept.
            const std::string key = "_" + std::to_string(TextHashUtf8(russian));
            if (key != name)
                problems.push_back(name + ": the Russian text has the key " + key + "; the entry should read\n" +
                                   DictionaryEntryLine(key, russian, english));
        }
    }
    std::string all;
    for (const auto& p : problems) all += p + "\n";
    EXPECT_TRUE(problems.empty()) << all;
}

TEST(ShippedDictionary, HasEnglishForEveryTextOfTheSources)
{
    ShippedDictionary dict;
    ASSERT_TRUE(dict.Loaded());
    std::vector<std::string> lines;
    std::set<std::string> reported;
    for (const SourceText& t : AllTranslatedLiterals()) {
        if (!NeedsTranslation(t.text)) continue;
        const std::string key = "_" + std::to_string(TextHashUtf8(t.text));
        // A text used in several places is reported once, with the first place found. The insert
        // runs only for keys the dictionary lacks.
        if (dict.texts.count(key) || !reported.insert(key).second) continue;
        lines.push_back("<!-- " + t.where + " -->\n" + DictionaryEntryLine(key, t.text, ""));
    }
    EXPECT_TRUE(lines.empty()) << Report(lines);
}

TEST(ShippedDictionary, HasEnglishForEveryTextOfTheWindowForms)
{
    ScratchExeDir scratch;
    // Works on a copy, so the shipped file is not the one handed to LoadDictionary.
    fs::copy_file(kShippedDictionary, scratch / "lang_dict.xml");
    LoadDictionary((scratch / "lang_dict.xml").string(), 1);
    std::vector<std::string> lines;
    for (const FormFactory& f : AllForms()) {
        // The list of misses is shared between forms. Emptying it before each form is built ties
        // what it then holds to that form's file.
        ClearMissingTranslations();
        std::unique_ptr<QWidget> form(f.make());
        TranslateForm(form.get());
        for (const MissingTranslation& m : MissingTranslations())
            lines.push_back("<!-- " + std::string(f.file) + " -->\n" + DictionaryEntryLine(m.entry, m.russian, ""));
    }
    // The loaded dictionary is held by no object of this test and would outlast it, so it is
    // replaced before other tests run.
    LoadDictionary("", 0);
    EXPECT_TRUE(lines.empty()) << Report(lines);
}

// The finder itself: what counts as a translated literal.
TEST(SourceScan, FindsLiteralArgumentsOnly)
{
    const std::string source = R"src(
        // TranslateText("в комментарии")
        /* TranslateText("в блоке") */
        auto a = TranslateText("Первый " "второй");
        auto b = TranslateText(u8"Кавычка \" и\nперевод");
        auto c = TranslateText("Начало " + name);
        auto d = TranslateText(variable);
        const char* e[] = {TRANSLATABLE("Из таблицы"), "не отмечено"};
        auto f = TranslateText(R"(Сырой "текст")");
        auto g = MyTranslateText("другое");
        char q = '"'; auto h = TranslateText("\x41\101\u0411");
        Line(T("Через сокращение")); auto i = T(text); auto j = MyT("не то");
    )src";
    std::vector<std::string> found;
    for (const auto& t : TranslatedLiterals(source, "x.cpp")) found.push_back(t.text + "@" + t.where);
    const std::vector<std::string> expected = {"Первый второй@x.cpp:4", "Кавычка \" и\nперевод@x.cpp:5",
                                               "Из таблицы@x.cpp:8", "Сырой \"текст\"@x.cpp:9", "AAБ@x.cpp:11",
                                               "Через сокращение@x.cpp:12"};
    EXPECT_EQ(found, expected);
}

}  // namespace
