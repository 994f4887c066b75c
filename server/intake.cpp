// The intake: lines in order, fast-queue lines past a full queue.
#include "server/intake.h"

namespace ipp {

bool Intake::Run(double now, int max)
{
    for (int lines = 0; lines < max; ++lines) {
        // Waiting lines go first, which keeps commands in order. Past this branch, an accepting
        // session means that none wait, so a new line may go straight in below.
        if (!waiting_.empty() && session_.Accepting()) {
            session_.Received(waiting_.front().Text, waiting_.front().Problem, now);
            waitingBytes_ -= waiting_.front().Text.size();
            waiting_.pop_front();
            continue;
        }
        if (Full())
            return false;
        std::string line;
        LineSplitter::Problem problem;
        if (!splitter_.Next(&line, &problem))
            return true;
        if (session_.Accepting() || ReadTag(line) == TagKind::Event) {
            session_.Received(line, problem, now);
        } else {
            // Full was tested before this line was read, so the total can pass the limit by one
            // line.
            waitingBytes_ += line.size();
            waiting_.push_back({line, problem});
        }
    }
    return false;
}

}  // namespace ipp
