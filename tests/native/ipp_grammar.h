// A checker of I++ DME lines written from the productions of 6.1.4 alone,
// with nothing shared with the server's own reader: the tests judge what
// the server sends by the protocol, not by the server's idea of it.
// Platform-free; the native tests, the Win32 server tests and the session
// fuzz target compile it.
//
// E0000 (ETag0): the productions give AckResponse, DoneResponse,
// DataResponse and ErrorResponse only (Tag | ETag), and ETag excludes
// E0000, yet 6.2.1, 6.2.4 and 9.5 make E0000 the tag of the server's
// unsolicited lines: events (KeyPress, a manual point, a tool change) and
// errors ("Illegal tag", "E0000 ! Error(3, 500, ...)"). So E0000 is taken
// for DataResponse and ErrorResponse, the two forms those lines have, and
// refused for AckResponse and DoneResponse: it names no transaction, so
// there is nothing to acknowledge or complete. A command tagged E0000 is
// no Command.
#pragma once

#include <string>

namespace ipp_grammar {

// Response :== AckResponse | DoneResponse | DataResponse | ErrorResponse,
// for one line without its CR LF (at most 65536 characters, 6.2). When it
// does not match, *why (if given) says at which column the line leaves
// the grammar and what could have come there.
bool IsResponse(const std::string &line, std::string *why = nullptr);

// Command :== (Tag | ETag) s Method, the same way.
bool IsCommand(const std::string &line, std::string *why = nullptr);

}  // namespace ipp_grammar
