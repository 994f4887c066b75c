// The productions of 6.1.4.2, one function each, over one line. Greedy
// reading is exact for this grammar: whatever may follow a Number, a Name,
// a BasicName or a run of optional spaces can never continue it, and the
// alternatives of Argument and DataData differ in their first character,
// except Method and PropertyList, which are both tried.
#include "tests/native/ipp_grammar.h"

#include <cstdio>

namespace ipp_grammar {

namespace {

constexpr size_t kMaxLine = 65536;  // characters before the CR LF (6.2)
constexpr int kMaxDigits = 16;      // a Number's digits, its exponent's included

bool IsNum(char c) { return c >= '0' && c <= '9'; }
bool IsAlp(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Char :== s | "!" | "#" | .. | "~"
bool IsChar(char c) { return c >= ' ' && c <= '~' && c != '"'; }

// Each production takes the position it starts at and, when it matches,
// moves it past what it read; when it does not, it leaves the position
// where it was and notes where and what it expected.
class Line {
public:
    explicit Line(const std::string &text) : s_(text) {}

    char At(size_t p) const { return p < s_.size() ? s_[p] : '\0'; }
    bool End(size_t p) { return p == s_.size() || Expected(p, "the end of the line"); }

    // The furthest point any production reached before it failed, and
    // what it expected there: the column the reader would complain of.
    bool Expected(size_t at, const char *what)
    {
        if (!failed_ || at > failAt_) {
            failed_ = true;
            failAt_ = at;
            expected_ = what;
        } else if (at == failAt_ && expected_.find(what) == std::string::npos) {
            expected_ += std::string(" or ") + what;
        }
        return false;
    }
    std::string Why() const
    {
        char head[64];
        std::snprintf(head, sizeof head, "column %zu: ", failAt_ + 1);
        std::string found = failAt_ < s_.size() ? std::string("'") + s_[failAt_] + "'" : "the end of the line";
        return head + std::string("expected ") + expected_ + ", found " + found;
    }

    bool Literal(size_t &p, char c, const char *what)
    {
        if (At(p) != c)
            return Expected(p, what);
        ++p;
        return true;
    }
    bool S(size_t &p) { return Literal(p, ' ', "a space"); }
    void Spaces(size_t &p)
    {
        while (At(p) == ' ')
            ++p;
    }

    // UnsInt :== Num Num Num Num
    bool UnsInt(size_t &p)
    {
        for (size_t i = 0; i < 4; ++i)
            if (!IsNum(At(p + i)))
                return Expected(p + i, "a digit");
        p += 4;
        return true;
    }
    // Tag :== Num UnsInt, except 00000.
    bool Tag(size_t &p)
    {
        if (!IsNum(At(p)))
            return Expected(p, "a tag");
        size_t q = p + 1;
        if (!UnsInt(q))
            return false;
        if (s_.compare(p, 5, "00000") == 0)
            return Expected(p, "a tag other than 00000");
        p = q;
        return true;
    }
    // ETag :== "E" UnsInt, except E0000 (ETag0); with0 takes ETag0 too.
    bool ETag(size_t &p, bool with0)
    {
        if (At(p) != 'E')
            return Expected(p, "a tag");
        size_t q = p + 1;
        if (!UnsInt(q))
            return false;
        if (!with0 && s_.compare(p, 5, "E0000") == 0)
            return Expected(p, "an event tag other than E0000");
        p = q;
        return true;
    }
    bool AnyTag(size_t &p, bool with0) { return At(p) == 'E' ? ETag(p, with0) : Tag(p); }

    // String :== q Char {Char} q
    bool String(size_t &p)
    {
        if (At(p) != '"')
            return Expected(p, "a String");
        size_t q = p + 1;
        while (IsChar(At(q)))
            ++q;
        if (q == p + 1)
            return Expected(q, "a character of the String");
        if (At(q) != '"')
            return Expected(q, "a printable character or the String's closing quote");
        p = q + 1;
        return true;
    }

    // BasicName :== Alp {Alp | Num}
    bool BasicName(size_t &p)
    {
        if (!IsAlp(At(p)))
            return Expected(p, "a name");
        ++p;
        while (IsAlp(At(p)) || IsNum(At(p)))
            ++p;
        return true;
    }
    // Name :== BasicName {"." BasicName}; dots says whether it has any.
    bool Name(size_t &p, bool *dots)
    {
        if (!BasicName(p))
            return false;
        *dots = false;
        for (;;) {
            size_t q = p;
            if (At(q) != '.')
                return true;
            ++q;
            if (!BasicName(q))
                return true;  // the dot is not the Name's: what follows will say
            p = q;
            *dots = true;
        }
    }

    // Number :== ["+"|"-"]((Num{Num}["."]{Num}) | ("."Num{Num}))[Exponent],
    // with at most 16 digits in all; Exponent :== ("E"|"e")["+"|"-"]Num[Num[Num]].
    bool Number(size_t &p)
    {
        size_t q = p;
        int digits = 0;
        if (At(q) == '+' || At(q) == '-')
            ++q;
        const bool leading = IsNum(At(q));
        while (IsNum(At(q)))
            ++q, ++digits;
        if (At(q) == '.') {
            ++q;
            const int before = digits;
            while (IsNum(At(q)))
                ++q, ++digits;
            if (!leading && digits == before)
                return Expected(q, "a digit of the Number");
        } else if (!leading) {
            return Expected(q, "a Number");
        }
        if (At(q) == 'E' || At(q) == 'e') {
            size_t e = q + 1;
            if (At(e) == '+' || At(e) == '-')
                ++e;
            int exponent = 0;
            while (exponent < 3 && IsNum(At(e)))
                ++e, ++exponent;
            // Without a digit the letter is no exponent; what follows the
            // Number then refuses it. A fourth digit does the same.
            if (exponent > 0) {
                q = e;
                digits += exponent;
            }
        }
        if (digits > kMaxDigits)
            return Expected(p, "a Number of at most 16 digits");
        p = q;
        return true;
    }

    // SCommaS :== {s} "," {s}
    bool SCommaS(size_t &p)
    {
        size_t q = p;
        Spaces(q);
        if (!Literal(q, ',', "','"))
            return false;
        Spaces(q);
        p = q;
        return true;
    }
    // SLeftParenS :== {s} "(" {s}
    bool SLeftParenS(size_t &p)
    {
        size_t q = p;
        Spaces(q);
        if (!Literal(q, '(', "'('"))
            return false;
        Spaces(q);
        p = q;
        return true;
    }
    // SRightParen :== {s} ")"
    bool SRightParen(size_t &p)
    {
        size_t q = p;
        Spaces(q);
        if (!Literal(q, ')', "')'"))
            return false;
        p = q;
        return true;
    }

    // item {SCommaS item}: once a comma is read an item must follow.
    template <typename Item>
    bool Separated(size_t &p, Item item)
    {
        size_t q = p;
        if (!item(q))
            return false;
        for (;;) {
            size_t r = q;
            if (!SCommaS(r))
                break;
            if (!item(r))
                return false;
            q = r;
        }
        p = q;
        return true;
    }
    bool StartsNumber(size_t p) const
    {
        const char c = At(p);
        return IsNum(c) || c == '+' || c == '-' || c == '.';
    }

    // PropertyArgList :== [Number {SCommaS Number}]
    bool PropertyArgList(size_t &p)
    {
        if (!StartsNumber(p)) {
            Expected(p, "a Number");  // named only if ')' fails as well
            return true;
        }
        return Separated(p, [&](size_t &q) { return Number(q); });
    }
    // Property :== Name SLeftParenS PropertyArgList SRightParen
    bool Property(size_t &p)
    {
        size_t q = p;
        bool dots;
        if (!Name(q, &dots) || !SLeftParenS(q) || !PropertyArgList(q) || !SRightParen(q))
            return false;
        p = q;
        return true;
    }
    // Argument :== String | Number | Property | ETag | BasicName; an ETag
    // is a BasicName too, so a name not followed by "(" is either.
    bool Argument(size_t &p)
    {
        if (At(p) == '"')
            return String(p);
        if (StartsNumber(p))
            return Number(p);
        size_t q = p;
        bool dots;
        if (!Name(q, &dots))
            return Expected(p, "an Argument");
        size_t r = q;
        Spaces(r);
        if (At(r) == '(')
            return Property(p);
        if (dots)
            return Expected(r, "'(' of a Property");  // a dotted name is no BasicName
        p = q;
        return true;
    }
    // MethodArgList :== [Argument {SCommaS Argument}]
    bool MethodArgList(size_t &p)
    {
        const char c = At(p);
        if (c != '"' && !StartsNumber(p) && !IsAlp(c)) {
            Expected(p, "an Argument");
            return true;
        }
        return Separated(p, [&](size_t &q) { return Argument(q); });
    }
    // Method :== BasicName SLeftParenS MethodArgList SRightParen
    bool Method(size_t &p)
    {
        size_t q = p;
        if (!BasicName(q) || !SLeftParenS(q) || !MethodArgList(q) || !SRightParen(q))
            return false;
        p = q;
        return true;
    }

    // DataData :== NumData | PropData | Method | PropertyList, to the end
    // of the line. A lone String is none of them.
    bool DataData(size_t p)
    {
        if (StartsNumber(p)) {
            // NumData :== Number {SCommaS Number}
            return Separated(p, [&](size_t &q) { return Number(q); }) && End(p);
        }
        if (At(p) == '"') {
            // PropData :== String SCommaS String
            return String(p) && SCommaS(p) && String(p) && End(p);
        }
        if (!IsAlp(At(p)))
            return Expected(p, "a Number, a String, a Method or a Property");
        size_t m = p;
        if (Method(m) && End(m))
            return true;
        // PropertyList :== Property {SCommaS Property}
        size_t l = p;
        return Separated(l, [&](size_t &q) { return Property(q); }) && End(l);
    }

    // ErrorResponse's part after the tag and the space:
    // "!" s "Error" SLeftParenS F1 SCommaS F2 SCommaS F3 SCommaS Text SRightParen
    // with F1 :== Num, F2 :== UnsInt, F3 :== String, Text :== String.
    bool ErrorPart(size_t p)
    {
        ++p;  // the "!"
        if (!S(p))
            return false;
        for (const char *c = "Error"; *c; ++c)
            if (!Literal(p, *c, "\"Error\""))
                return false;
        if (!SLeftParenS(p))
            return false;
        if (!IsNum(At(p)))
            return Expected(p, "the error's class, one digit (F1)");
        ++p;
        if (!SCommaS(p) || !UnsInt(p) || !SCommaS(p))
            return false;
        if (At(p) != '"')
            return Expected(p, "the method as a String (F3)");
        return String(p) && SCommaS(p) && String(p) && SRightParen(p) && End(p);
    }

    bool Response()
    {
        if (s_.size() > kMaxLine)
            return Expected(kMaxLine, "the end of a line of at most 65536 characters");
        size_t p = 0;
        // E0000 is read here and judged by the kind of line below.
        if (!AnyTag(p, true) || !S(p))
            return false;
        const bool event0 = s_.compare(0, 5, "E0000") == 0;
        const char kind = At(p);
        if (kind == '&' || kind == '%') {
            if (event0)
                return Expected(0, "a tag other than E0000 (no transaction to acknowledge or complete)");
            return End(p + 1);
        }
        if (kind == '#') {
            ++p;
            return S(p) && DataData(p);
        }
        if (kind == '!')
            return ErrorPart(p);
        return Expected(p, "'&', '%', '#' or '!'");
    }

    bool Command()
    {
        if (s_.size() > kMaxLine)
            return Expected(kMaxLine, "the end of a line of at most 65536 characters");
        size_t p = 0;
        return AnyTag(p, false) && S(p) && Method(p) && End(p);
    }

private:
    const std::string &s_;
    bool failed_ = false;
    size_t failAt_ = 0;
    std::string expected_;
};

bool Judge(const std::string &line, std::string *why, bool (Line::*production)())
{
    Line l(line);
    if ((l.*production)())
        return true;
    if (why)
        *why = l.Why();
    return false;
}

}  // namespace

bool IsResponse(const std::string &line, std::string *why) { return Judge(line, why, &Line::Response); }

bool IsCommand(const std::string &line, std::string *why) { return Judge(line, why, &Line::Command); }

}  // namespace ipp_grammar
