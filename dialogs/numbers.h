// Numbers as the dialogs' edits show them, written through a printf format,
// without a window. Platform-free, so that the texts a user meets in every
// dialog are tested natively.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/numbers.h"

// Numbers are read by protocol/numbers.h (the dialogs' edits by its AsC
// rule); this side writes them.

// Longest text an edit is given as a number.
constexpr size_t kNumberTextMax = cmm::kNumberTextMax;

// --- printf formats ---------------------------------------------------------

enum class FormatArgument : int32_t {
    Invalid,  // not exactly one conversion we allow
    Int,      // d i u x X o, no length modifier
    Double,   // f F e E g G a A, optionally with 'l' ("%lf")
};

// What one conversion of format takes. Flags "-+ #0", a width and a
// precision of at most two digits each, literal text and "%%" around it are
// allowed; '*', 'n', 's', 'c' and the other length modifiers are not.
FormatArgument NumberFormatArgument(const char *format);

// Writes value through format into buffer (size bytes with the terminator)
// and returns the length written. A format that does not take this kind of
// argument, or a result that does not fit, writes an empty text and returns
// 0: a number cut short would show a different number. The decimal point is
// always '.', whatever the C library's locale.
int32_t FormatDouble(char *buffer, size_t size, const char *format, double value);
int32_t FormatInt(char *buffer, size_t size, const char *format, int32_t value);
