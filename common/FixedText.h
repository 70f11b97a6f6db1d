// Text fields of a fixed size, as the program's records and files have them.
#pragma once

#include "common/Cp1251.h"

#include <ostream>
#include <string>
#include <string_view>

// A text field of a fixed number of characters (not bytes: texts are UTF-8). Whatever is stored is
// cut to fit, so no writer can make a field longer than the files and grids expect.
template <size_t MaxChars>
class FixedText {
public:
    static constexpr size_t kMaxChars = MaxChars;

    FixedText() = default;
    FixedText(std::string_view text) { assign(text); }
    FixedText(const char* text) { assign(text ? std::string_view(text) : std::string_view()); }
    FixedText(const std::string& text) { assign(text); }

    FixedText& operator=(std::string_view text)
    {
        assign(text);
        return *this;
    }
    FixedText& operator=(const char* text) { return *this = (text ? std::string_view(text) : std::string_view()); }
    FixedText& operator=(const std::string& text) { return *this = std::string_view(text); }

    const std::string& str() const { return text_; }
    const char* c_str() const { return text_.c_str(); }
    operator const std::string&() const { return text_; }
    bool empty() const { return text_.empty(); }
    void clear() { text_.clear(); }

    friend bool operator==(const FixedText& a, std::string_view b) { return a.text_ == b; }
    friend bool operator==(const FixedText& a, const std::string& b) { return a.text_ == b; }
    friend bool operator==(const FixedText& a, const char* b) { return a.text_ == std::string_view(b); }
    friend bool operator==(const FixedText& a, const FixedText& b) { return a.text_ == b.text_; }
    friend std::ostream& operator<<(std::ostream& os, const FixedText& t) { return os << t.text_; }

private:
    void assign(std::string_view text)
    {
        // A text of at most MaxChars bytes has at most MaxChars characters: no scan needed.
        if (text.size() <= MaxChars) text_.assign(text);
        else text_ = Utf8Left(text, MaxChars);
    }

    std::string text_;
};
