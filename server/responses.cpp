// The response lines' formats: the protocol's error table as data (then
// the server's own errors in 8000-8999), error lines, and lengths and unit
// vectors in fixed decimals.
#include <cmath>
#include <cstdio>

#include "server/ipp.h"

namespace ipp {

namespace {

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
    {8003, 1, "No point can be taken while the probe changes"},
};

}  // namespace

const ErrorInfo *FindError(int number)
{
    for (const ErrorInfo &e : kErrors)
        if (e.Number == number)
            return &e;
    return nullptr;
}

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
    return std::string(head) + "\"" + method + "\", \"" + (!text.empty() ? text : e ? e->Text : "") + "\")";
}

namespace {

// Fixed decimals while the number has room for them in the grammar's 16
// digits; beyond, ten digits and an exponent.
std::string Fixed(double value, int decimals)
{
    char text[64];
    const double tiny = 0.5 * std::pow(10.0, -decimals);
    if (std::fabs(value) < std::pow(10.0, 15 - decimals))
        std::snprintf(text, sizeof text, "%.*f", decimals, std::fabs(value) < tiny ? 0.0 : value);
    else
        std::snprintf(text, sizeof text, "%.9E", value);
    return text;
}

}  // namespace

std::string Mm(double value) { return Fixed(value, 4); }
std::string Unit(double value) { return Fixed(value, 6); }

}  // namespace ipp
