// Framing: the bytes a client sends cut into lines at LF, each line's
// trouble (a bare LF, too long) said, and the tag at its head.
#include "server/ipp.h"

namespace ipp {

void LineSplitter::Feed(const char *bytes, size_t n)
{
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    buffer_.append(bytes, n);
}

bool LineSplitter::HasLine() const
{
    return buffer_.find('\n', start_) != std::string::npos || buffer_.size() - start_ > kMaxLine + 1;
}

void LineSplitter::Clear()
{
    buffer_.clear();
    start_ = 0;
    dropping_ = false;
}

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
            line->assign(buffer_, start_, 5);
            *problem = TooLong;
            dropping_ = true;
            buffer_.clear();
            start_ = 0;
            return true;
        }
        size_t end = lf;
        *problem = None;
        if (end > start_ && buffer_[end - 1] == '\r')
            --end;
        else
            *problem = BareLf;
        if (end - start_ > kMaxLine) {
            line->assign(buffer_, start_, 5);
            *problem = TooLong;
        } else {
            line->assign(buffer_, start_, end - start_);
        }
        start_ = lf + 1;
        if (start_ > 65536) {
            buffer_.erase(0, start_);
            start_ = 0;
        }
        return true;
    }
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    return false;
}

namespace {
bool Digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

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

}  // namespace ipp
