// The I++ DME wire format: a hand-written reader of the protocol's grammar
// (a few productions, so no generator) and the error table as data.
#include "server/ipp.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ipp {

namespace {

// Plain ASCII ranges, so neither the locale nor a byte above 127 changes what counts as a digit or
// a letter.
bool Digit(char c) { return c >= '0' && c <= '9'; }
bool Alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A reader over the method text; each Read* consumes on success only.
class Reader {
public:
    explicit Reader(const std::string &text) : s_(text) {}
    bool End() const { return at_ == s_.size(); }
    // The end reads as NUL, which is no letter, digit or delimiter of the grammar, so callers
    // compare without testing the bounds first.
    char Peek() const { return at_ < s_.size() ? s_[at_] : '\0'; }
    void Spaces()
    {
        while (Peek() == ' ')
            ++at_;
    }
    bool Take(char c)
    {
        if (Peek() != c)
            return false;
        ++at_;
        return true;
    }

    bool BasicName(std::string *name)
    {
        if (!Alpha(Peek()))
            return false;
        size_t start = at_;
        while (Alpha(Peek()) || Digit(Peek()))
            ++at_;
        *name = s_.substr(start, at_ - start);
        return true;
    }

    // Name :== BasicName { "." BasicName }
    bool DottedName(std::string *name)
    {
        size_t start = at_;
        std::string part;
        if (!BasicName(&part))
            return false;
        // A dot belongs to the name if another BasicName follows. For "A.B." the last dot is given
        // back and the name is "A.B"; the caller then meets the dot.
        while (Peek() == '.') {
            size_t dot = at_++;
            if (!BasicName(&part)) {
                at_ = dot;
                break;
            }
        }
        *name = s_.substr(start, at_ - start);
        return true;
    }

    // Number :== ["+"|"-"]((Num{Num}["."]{Num}) | ("."Num{Num}))[Exponent],
    // at most 16 digits in all.
    bool Number(double *value)
    {
        // The scan runs on p, and at_ moves once everything has passed, so a refused number leaves
        // the text for the next kind of argument.
        size_t start = at_, p = at_;
        int digits = 0, mantissa = 0;
        if (p < s_.size() && (s_[p] == '+' || s_[p] == '-'))
            ++p;
        while (p < s_.size() && Digit(s_[p]))
            ++p, ++mantissa;
        if (p < s_.size() && s_[p] == '.') {
            ++p;
            while (p < s_.size() && Digit(s_[p]))
                ++p, ++mantissa;
        }
        // Digits on either side of the point are enough: "5." and ".5" pass, while "." or a lone
        // sign has none and is refused.
        if (mantissa == 0)
            return false;
        digits = mantissa;
        if (p < s_.size() && (s_[p] == 'E' || s_[p] == 'e')) {
            size_t q = p + 1;
            if (q < s_.size() && (s_[q] == '+' || s_[q] == '-'))
                ++q;
            int exponent = 0;
            // Stops at the fourth digit, which is enough to know that the exponent is too long.
            // One to three are allowed; "1E" is refused as a whole, not read as 1 with a name
            // after it.
            while (q < s_.size() && Digit(s_[q]) && exponent < 4)
                ++q, ++exponent;
            if (exponent < 1 || exponent > 3)
                return false;
            p = q;
            digits += exponent;
        }
        // Leading zeros and exponent digits count, signs and the point do not: "-12.5E+03" has 3 +
        // 2 = 5.
        if (digits > 16)
            return false;
        *value = std::strtod(s_.substr(start, p - start).c_str(), nullptr);
        if (!std::isfinite(*value))
            return false;  // 1e999: no number a reply could carry back
        at_ = p;
        return true;
    }

    // String :== q Char {Char} q, no quote inside.
    bool QuotedString(std::string *text)
    {
        if (Peek() != '"')
            return false;
        size_t close = s_.find('"', at_ + 1);
        // No closing quote, or nothing between the two: an empty string is refused.
        if (close == std::string::npos || close == at_ + 1)
            return false;
        *text = s_.substr(at_ + 1, close - at_ - 1);
        at_ = close + 1;
        return true;
    }

    bool ETag(std::string *tag)
    {
        if (Peek() != 'E' || at_ + 5 > s_.size())
            return false;
        for (size_t i = 1; i < 5; ++i)
            if (!Digit(s_[at_ + i]))
                return false;
        if (at_ + 5 < s_.size() && (Alpha(s_[at_ + 5]) || Digit(s_[at_ + 5]) || s_[at_ + 5] == '.'))
            return false;  // a name that starts like a tag
        *tag = s_.substr(at_, 5);
        if (*tag == "E0000")
            return false;
        at_ += 5;
        return true;
    }

    // SLeftParenS ... SRightParen around a list; each item read by item().
    template <typename Item>
    bool List(Item item)
    {
        // Unlike the readers above, a list that fails does not put at_ back. That holds because a
        // failure here passes up through Arg to ParseMethod, which gives up the whole text.
        Spaces();
        if (!Take('('))
            return false;
        Spaces();
        if (Take(')'))
            return true;
        for (;;) {
            // An item must follow each comma: "()" was accepted above, but "(1,)" fails here.
            if (!item())
                return false;
            Spaces();
            if (Take(')'))
                return true;
            if (!Take(','))
                return false;
            Spaces();
        }
    }

    bool Arg(Argument *arg)
    {
        if (QuotedString(&arg->Text)) {
            arg->Type = Argument::String;
            return true;
        }
        if (Number(&arg->Value)) {
            arg->Type = Argument::Number;
            return true;
        }
        // Tried before the names, since E0001 is a valid BasicName too and would otherwise come
        // out as a Name.
        if (ETag(&arg->Text)) {
            arg->Type = Argument::EventTag;
            return true;
        }
        if (!DottedName(&arg->Text))
            return false;
        // Spaces may stand between a property and its list, so "X (1)" is a Property. Without a
        // parenthesis they are given back and the name ends where it did.
        size_t afterName = at_;
        Spaces();
        if (Peek() != '(') {
            at_ = afterName;
            // A bare name is a BasicName: no dots.
            if (arg->Text.find('.') != std::string::npos)
                return false;
            arg->Type = Argument::Name;
            return true;
        }
        arg->Type = Argument::Property;
        // The values are numbers, with no nesting. "X()" passes with Numbers empty, so whoever
        // uses the property must check the count, as DoPtMeas does.
        return List([&] {
            double v;
            if (!Number(&v))
                return false;
            arg->Numbers.push_back(v);
            return true;
        });
    }

private:
    // A reference, not a copy: the text must outlive the reader.
    const std::string &s_;
    size_t at_ = 0;
};

// The table of the protocol's predefined errors (default classes), then the
// server's own in 8000-8999.
const ErrorInfo kErrors[] = {
    {0, 0, "Buffer full"},
    {1, 2, "Illegal tag"},
    {2, 2, "No space at pos. 6"},
    {6, 2, "Transaction aborted (Use ClearAllErrors To Continue)"},
    {7, 3, "Illegal character"},
    {8, 3, "Protocol error"},
    {500, 3, "Emergency stop"},
    {501, 3, "Unsupported command"},
    {502, 3, "Incorrect arguments"},
    {503, 9, "Controller communications failure"},
    {504, 1, "Argument out of range"},
    {505, 3, "Argument not recognized"},
    {506, 3, "Argument not supported"},
    {507, 3, "Illegal command"},
    {508, 3, "Bad context"},
    {509, 3, "Bad argument"},
    {510, 3, "Bad property"},
    {511, 3, "Error processing method"},
    {512, 1, "No daemons are active"},
    {513, 2, "Daemon does not exist"},
    {514, 2, "Use ClearAllErrors to continue"},
    {515, 2, "Daemon already exists"},
    {1000, 3, "Machine in error state"},
    {1001, 2, "Illegal touch"},
    {1002, 9, "Axis does not exist"},
    {1003, 2, "No touch"},
    {1004, 9, "Number of angles not supported on current device"},
    {1005, 3, "Error during home"},
    {1006, 2, "Surface not found"},
    {1007, 3, "Theta out of range"},
    {1008, 3, "Target position out of machine volume"},
    {1009, 3, "Air pressure out of range"},
    {1010, 2, "Vector has no norm"},
    {1011, 2, "Unable to move"},
    {1012, 2, "Bad lock combinations"},
    {1500, 3, "Failed to re-seat head"},
    {1501, 3, "Probe not armed"},
    {1502, 3, "Tool not found"},
    {1503, 3, "Tool not defined"},
    {2000, 3, "Tool not calibrated"},
    {2001, 2, "Head error excessive force"},
    {2002, 3, "Type of probe does not allow this operation"},
    {2500, 3, "Machine limit encountered [Move Out Of Limits]"},
    {2501, 3, "Axis not active"},
    {2502, 3, "Axis position error"},
    {2503, 9, "Scale read head failure"},
    {2504, 3, "Collision"},
    {2505, 2, "Specified angle out of range"},
    {2506, 2, "Part not aligned"},
    {8000, 3, "Server busy: another client is connected"},
    {8001, 0, "Controller communications restored"},
    {8002, 3, "Controller fault"},
};

}  // namespace

void LineSplitter::Feed(const char *bytes, size_t n)
{
    // Once every byte is consumed the buffer is emptied without moving anything.
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    buffer_.append(bytes, n);
}

bool LineSplitter::HasLine() const
{
    // The same margin as in Next: one byte past the limit may be the CR of a line that just fits.
    return buffer_.find('\n', start_) != std::string::npos || buffer_.size() - start_ > kMaxLine + 1;
}

void LineSplitter::Clear()
{
    buffer_.clear();
    start_ = 0;
    dropping_ = false;
}

// Lines are cut by moving start_ forward, and the bytes before it are erased later. False means
// more bytes are needed, with line and problem left untouched.
bool LineSplitter::Next(std::string *line, Problem *problem)
{
    for (;;) {
        const size_t lf = buffer_.find('\n', start_);
        if (dropping_) {
            if (lf == std::string::npos) {
                buffer_.clear();
                start_ = 0;
                return false;
            }
            start_ = lf + 1;
            dropping_ = false;
            continue;
        }
        if (lf == std::string::npos) {
            // The CR of the CR LF may still come: a line is too long only
            // past the limit and its CR.
            if (buffer_.size() - start_ <= kMaxLine + 1)
                break;
            // The first five characters are what ReadTag looks at, so the error can still be
            // answered under the line's own tag.
            line->assign(buffer_, start_, 5);
            *problem = TooLong;
            // The line is reported before its LF has come. What follows up to that LF is thrown
            // away, so one long line gives one report.
            dropping_ = true;
            buffer_.clear();
            start_ = 0;
            return true;
        }
        size_t end = lf;
        *problem = None;
        // The test of end keeps an empty line from looking at the byte before its start. "\r\n"
        // gives an empty line with no problem, a lone "\n" an empty one with BareLf.
        if (end > start_ && buffer_[end - 1] == '\r')
            --end;
        else
            *problem = BareLf;
        // Being too long replaces a BareLf noted just above; one problem is reported per line.
        if (end - start_ > kMaxLine) {
            line->assign(buffer_, start_, 5);
            *problem = TooLong;
        } else {
            line->assign(buffer_, start_, end - start_);
        }
        start_ = lf + 1;
        // Erasing moves the rest of the buffer, so it waits for 64 KiB of consumed bytes instead
        // of happening at each line.
        if (start_ > 65536) {
            buffer_.erase(0, start_);
            start_ = 0;
        }
        return true;
    }
    // Just an unfinished line is left: it moves to the front to wait for its end.
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    return false;
}

// Judges the first five characters alone: "00012" is a command, "E0012" an event. All zeros is bad
// in both forms, and what follows the tag is not looked at.
TagKind ReadTag(const std::string &line)
{
    if (line.size() < 5)
        return TagKind::Bad;
    const bool event = line[0] == 'E';
    for (size_t i = event ? 1 : 0; i < 5; ++i)
        if (!Digit(line[i]))
            return TagKind::Bad;
    if (line.compare(0, 5, event ? "E0000" : "00000") == 0)
        return TagKind::Bad;
    return event ? TagKind::Event : TagKind::Command;
}

// The text starts at the method's name, without its tag. GoTo(X(1), Y(2)) gives the name GoTo and
// two Property arguments; a name without parentheses fails. After a failure, method may hold the
// name and the arguments read so far.
bool ParseMethod(const std::string &text, Method *method)
{
    Reader r(text);
    method->Args.clear();
    if (!r.BasicName(&method->Name))
        return false;
    if (!r.List([&] {
            Argument arg;
            if (!r.Arg(&arg))
                return false;
            method->Args.push_back(arg);
            return true;
        }))
        return false;
    // Anything after the closing parenthesis, even a space, makes the text invalid.
    return r.End();
}

const ErrorInfo *FindError(int number)
{
    for (const ErrorInfo &e : kErrors)
        if (e.Number == number)
            return &e;
    return nullptr;
}

// A negative errorClass takes the class from the table, or 3 for a number not in it; 0 is a real
// class and cannot serve as the mark. Tag 00012, number 502, method GoTo, class -1 and no text
// give: 00012 ! Error(3, 0502, "GoTo", "Incorrect arguments").
std::string ErrorLine(const std::string &tag, int number, const std::string &method, int errorClass,
                      const std::string &text)
{
    const ErrorInfo *e = FindError(number);
    char head[64];
    std::snprintf(head, sizeof head, "%s ! Error(%d, %04d, ", tag.c_str(),
                  errorClass >= 0 ? errorClass : (e ? e->Class : 3), number);
    // F3 is a String in the grammar, though the prose shows it bare: quoted,
    // a grammar-built client reads it and one written from the examples
    // reads the same name.
    return head + "\"" + method + "\", \"" + (!text.empty() ? text : e ? e->Text : "") + "\")";
}

std::string Mm(double value)
{
    char text[64];
    // Anything under half of the last decimal becomes a plain zero, so -0.00003 prints as 0.0000
    // and not as -0.0000.
    std::snprintf(text, sizeof text, "%.4f", std::fabs(value) < 5e-5 ? 0.0 : value);
    return text;
}

std::string Unit(double value)
{
    char text[64];
    // The same guard for six decimals: -0.0000004 prints as 0.000000.
    std::snprintf(text, sizeof text, "%.6f", std::fabs(value) < 5e-7 ? 0.0 : value);
    return text;
}

}  // namespace ipp
