// What a client sent that the session has not taken yet: the bytes cut into
// lines, and the lines with a command tag that came while the normal queue
// was full, waiting unacknowledged (a busy server may delay the Ack) within
// a bound of bytes. A line with an event tag passes them at once: the fast
// queue is there to reach a full one (AbortE). Platform-free.
#pragma once

#include <deque>
#include <string>

#include "server/ipp.h"
#include "server/session.h"

namespace ipp {

class Intake {
public:
    static constexpr size_t kWaitingLimit = 64 * 1024;

    explicit Intake(Session &session) : session_(session) {}

    void Feed(const char *bytes, size_t n) { splitter_.Feed(bytes, n); }
    // Hands the session the lines it takes now, at most max; true when all
    // whole lines went or wait, and more bytes are wanted.
    bool Run(double now, int max);
    // The waiting lines have reached their bound: read no more bytes.
    bool Full() const { return waitingBytes_ >= kWaitingLimit; }
    // Waiting lines the session can take now.
    bool Ready() const { return !waiting_.empty() && session_.Accepting(); }
    size_t WaitingLines() const { return waiting_.size(); }
    // Nothing read is left over.
    bool Empty() const { return waiting_.empty() && !splitter_.HasLine(); }

private:
    struct Waiting {
        std::string Text;
        LineSplitter::Problem Problem;
    };
    Session &session_;
    LineSplitter splitter_;
    std::deque<Waiting> waiting_;
    size_t waitingBytes_ = 0;
};

}  // namespace ipp
