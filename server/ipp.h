// The I++ DME wire format, platform-free: framing and tags (framing.cpp),
// command lines parsed into a method and its arguments (method_parser.cpp),
// the predefined errors and the formats of the response lines
// (responses.cpp). No windows.h here; the server's session builds on it.
#pragma once

#include <string>
#include <vector>

namespace ipp {

constexpr size_t kMaxLine = 65536;  // characters before the CR LF

enum class TagKind { Bad, Command, Event };

// "00001".."99999" or "E0001".."E9999"; 00000, E0000 and anything else Bad.
TagKind ReadTag(const std::string &line);

// Cuts the bytes a client sends into lines at LF. A line holds what came
// before its CR LF; a bare LF and a line longer than kMaxLine are flagged
// (the rest of a long line, up to its LF, is dropped unread). At most one
// line's worth plus what was fed is held.
class LineSplitter {
public:
    enum Problem { None, BareLf, TooLong };
    void Feed(const char *bytes, size_t n);
    // The next whole line; false when none is complete yet.
    bool Next(std::string *line, Problem *problem);
    // Whole lines waiting: the caller reads no more while there are.
    bool HasLine() const;
    void Clear();

private:
    std::string buffer_;
    size_t start_ = 0;
    bool dropping_ = false;  // inside a line already reported too long
};

// One argument of a method: String, Number, Property (Name(numbers) with
// its dotted name), ETag or a bare BasicName (an enumerator).
struct Argument {
    enum Kind { String, Number, Property, EventTag, Name } Type;
    std::string Text;             // the string's contents, the name, the tag
    double Value = 0;             // Number
    std::vector<double> Numbers;  // Property's arguments
};

struct Method {
    std::string Name;
    std::vector<Argument> Args;
};

// Parses the method after the tag and the space (column 7 on) by the
// grammar of the protocol; false when it does not match.
bool ParseMethod(const std::string &text, Method *method);

// The errors of the protocol's table this server reports, and its own.
struct ErrorInfo {
    int Number;
    int Class;
    const char *Text;
};
const ErrorInfo *FindError(int number);

// "TAG ! Error(C, NNNN, "Name", "Text")" with the table's text and the class
// given (the table's default unless the server adapts it).
// A text given replaces the table's (the server's own errors that carry
// what the controller said).
std::string ErrorLine(const std::string &tag, int number, const std::string &method, int errorClass = -1,
                      const std::string &text = std::string());

// Lengths in millimetres and unit vectors: fixed decimals, no exponent.
std::string Mm(double value);
std::string Unit(double value);

}  // namespace ipp
