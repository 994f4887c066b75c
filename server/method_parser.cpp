// The method after a command's tag, read by the protocol's grammar: a
// hand-written reader of its few productions, so no generator. Numbers are
// read through the tree's one number reader, whatever the C library's
// locale.
#include "protocol/numbers.h"
#include "server/ipp.h"

namespace ipp {

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }
bool Alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A reader over the method text; each Read* consumes on success only.
class Reader {
public:
    explicit Reader(const std::string &text) : s_(text) {}
    bool End() const { return at_ == s_.size(); }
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

    // Number :== ["+"|"-"]((Num{Num}["."]{Num}) | ("."Num{Num}))[Exponent].
    // The 16 digits the grammar allows are the mantissa's: a CAD-driven
    // client writes 3.099560660275105E+001, and the exponent's one to three
    // digits come on top.
    bool Number(double *value)
    {
        size_t p = at_;
        int mantissa = 0;
        if (p < s_.size() && (s_[p] == '+' || s_[p] == '-'))
            ++p;
        while (p < s_.size() && Digit(s_[p]))
            ++p, ++mantissa;
        if (p < s_.size() && s_[p] == '.') {
            ++p;
            while (p < s_.size() && Digit(s_[p]))
                ++p, ++mantissa;
        }
        if (mantissa == 0 || mantissa > 16)
            return false;
        if (p < s_.size() && (s_[p] == 'E' || s_[p] == 'e')) {
            size_t q = p + 1;
            if (q < s_.size() && (s_[q] == '+' || s_[q] == '-'))
                ++q;
            int exponent = 0;
            while (q < s_.size() && Digit(s_[q]) && exponent < 4)
                ++q, ++exponent;
            if (exponent < 1 || exponent > 3)
                return false;
            p = q;
        }
        // 1e999 is out of a double's range: no number a reply could carry back.
        if (cmm::ReadDouble(s_.substr(at_, p - at_).c_str(), cmm::NumberRule::Whole, value) != cmm::NumberOk)
            return false;
        at_ = p;
        return true;
    }

    // String :== q Char {Char} q, no quote inside.
    bool QuotedString(std::string *text)
    {
        if (Peek() != '"')
            return false;
        size_t close = s_.find('"', at_ + 1);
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
        Spaces();
        if (!Take('('))
            return false;
        Spaces();
        if (Take(')'))
            return true;
        for (;;) {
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
        if (ETag(&arg->Text)) {
            arg->Type = Argument::EventTag;
            return true;
        }
        if (!DottedName(&arg->Text))
            return false;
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
        return List([&] {
            double v;
            if (!Number(&v))
                return false;
            arg->Numbers.push_back(v);
            return true;
        });
    }

private:
    const std::string &s_;
    size_t at_ = 0;
};

}  // namespace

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
    return r.End();
}

}  // namespace ipp
