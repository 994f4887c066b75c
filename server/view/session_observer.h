// What the live view hears from a client's session: the lines the client
// sent and how each ended, and every point taken. Called on the server's
// one thread, in the session's own order. Platform-free.
#pragma once

#include <string>

#include "server/csy.h"

namespace ipp {

// A point as the session reported it: the tip in machine coordinates and
// in the active system, its probing direction (IJK) in the active system.
struct TakenPoint {
    csy::Vec3 Machine, Active, Ijk;
    int Probe;
    double RadiusMm;
    std::string Source;  // "manual", or "PtMeas" and its tag
};

class SessionObserver {
public:
    virtual ~SessionObserver() = default;
    // Every line, command or not (tag E0000 when it has none).
    virtual void LineReceived(const std::string &tag, const std::string &text) = 0;
    virtual void Failed(const std::string &tag, int number, int errorClass) = 0;
    virtual void Completed(const std::string &tag) = 0;
    virtual void PointTaken(const TakenPoint &point) = 0;
};

}  // namespace ipp
