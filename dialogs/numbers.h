// The text side of the dialogs' controls, without a window: numbers read
// from and written to edits, and the control maps' fields. Platform-free, so
// that the rules a user meets in every dialog are tested natively.
#pragma once

#include <cstddef>
#include <cstdint>

// --- numbers as typed -------------------------------------------------------

// Longest text read as a number. Edits are read into a buffer one longer, so
// that a longer text is refused rather than cut into another number.
constexpr size_t kNumberTextMax = 63;

// Why a text was taken or refused.
#define CMM_NUMBER_TEXTS(X)                                       \
    X(NumberOk, "a number")                                       \
    X(NumberEmpty, "empty")                                       \
    X(NumberNotANumber, "not a number")                           \
    X(NumberOutOfRange, "out of range")                           \
    X(NumberTooLong, "too long")

enum NumberText : int32_t {
#define CMM_NUMBER_TEXT_ENUM(name, text) name,
    CMM_NUMBER_TEXTS(CMM_NUMBER_TEXT_ENUM)
#undef CMM_NUMBER_TEXT_ENUM
};

// What a NumberText says, in words ("not a number").
const char *NumberTextName(NumberText status);

// The whole text must be one number; blanks (spaces and tabs) around it are
// allowed, nothing else is. A decimal number is an optional sign, digits with
// at most one decimal point (".5" and "5." included) and an optional exponent
// ("1e3", "1.5E-2"), always with a '.' whatever the C library's locale.
// Refused: an empty or blank text; a comma as decimal point; hexadecimal;
// "inf" and "nan"; a blank between sign and digits; two numbers; trailing
// letters; a text longer than kNumberTextMax; a magnitude beyond the type.
// A magnitude too small for the type reads as 0 (or the nearest value).
// value is written only when the result is NumberOk.
NumberText ParseDouble(const char *text, double *value);
// The same, then the value must fit a float (rounded to the nearest).
NumberText ParseFloat(const char *text, float *value);
// A whole number: an optional sign and decimal digits (leading zeros allowed,
// so "+000000042" reads as 42), within int32_t. "1.0" and "1e3" are refused.
NumberText ParseInt(const char *text, int32_t *value);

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

// --- control maps -----------------------------------------------------------

// How a field of a dialog's state is shown.
enum class FieldKind : int32_t {
    Int32,   // int32_t in an edit, through Format
    Flag,    // uint8_t as a check box: 0 unchecked, anything else checked
    Float,   // float in an edit, through Format (shown as a double)
    Double,  // double in an edit, through Format
    Text,    // char[Size] in an edit, always terminated; no Format
};

// One entry of a dialog's control map: which control shows which field of
// the state struct. Offset is offsetof(State, field).
struct ControlField {
    int32_t Control;
    uint32_t Offset;
    FieldKind Kind;
    uint32_t Size;       // Text: bytes of the field with its terminator; else 0
    const char *Format;  // Int32, Float, Double: the printf format of the edit
};

// Longest text a Text field may hold, its terminator included.
constexpr uint32_t kTextFieldMax = 512;

// The index of the first entry that cannot work for a state of stateSize
// bytes (field beyond the state, a format that does not take the field's
// kind, a Text size of 0 or above kTextFieldMax), or -1 when all can.
int32_t CheckControlTable(const ControlField *table, int32_t count, size_t stateSize);

// The text an edit shows for field of state; the length written, 0 when the
// field's format refuses (see FormatDouble) or the field is a Flag. A Text
// field's text is copied up to its first terminator, at most Size - 1 bytes.
int32_t FieldText(const ControlField &field, const void *state, char *buffer, size_t size);

// Reads text into field of state. Numbers follow the Parse functions and are
// stored only when NumberOk; with a null state the text is only checked. A
// Text field takes at most Size - 1 bytes, the rest zero-filled, and is
// always NumberOk. A Flag field is not read from text: NumberNotANumber.
NumberText ReadFieldText(const ControlField &field, const char *text, void *state);

// A Flag field's state as a check: 1 or 0; and storing a check into it.
int32_t FieldFlag(const ControlField &field, const void *state);
void StoreFieldFlag(const ControlField &field, int32_t checked, void *state);
