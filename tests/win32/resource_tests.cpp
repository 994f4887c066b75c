// The dialog templates and bitmaps as cmmarm.dll ships them, read from the
// built DLL as data: each DLGTEMPLATEEX is parsed here rather than shown, so
// a wrong id, text, style or rectangle fails with its control named.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "resources/ids.h"

namespace {

// ---- DLGTEMPLATEEX, parsed ---------------------------------------------------

enum Kind {
    // The order here is the order of the strings in KindName, which indexes its table by these
    // values without a bounds check. A new kind therefore needs its string at the same position
    // there, and Other stays last in both.
    DefPushButton, PushButton, AutoRadio, AutoCheck, GroupBox, Edit, Text, CentredText, BlackFrame, RightText, Other
};

// The tests compare kinds through these strings with EXPECT_STREQ, so a mismatch prints "auto
// check box" against "push button" instead of two enum numbers.
const char *KindName(Kind kind)
{
    static const char *const names[] = {"default push button", "push button", "auto radio button",
                                        "auto check box", "group box", "edit", "static text",
                                        "centred static text", "black frame", "right-aligned static text",
                                        "other"};
    return names[kind];
}

// One control as stored in the template, in dialog units and template order. A control whose class
// is BUTTON, EDIT or STATIC carries classAtom, however the template spelled it, and leaves
// className empty.
struct Control {
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    // The extended template stores a 32-bit id, kept signed here: 0xFFFFFFFF in the template reads
    // back as -1 and not as 65535.
    int32_t id = 0;
    WORD classAtom = 0; // 0x80 button, 0x81 edit, 0x82 static; 0 when named otherwise
    std::string className; // a class given by another name, or "#atom" of another atom
    std::string text;

    // The low bits of a button or static style hold a number, not separate flags, so they are
    // masked out and compared whole. Testing single bits would confuse them: BS_GROUPBOX is 7 and
    // contains all the bits of BS_AUTOCHECKBOX, 3. For example, a button with style 0x50010009
    // masks to 9, BS_AUTORADIOBUTTON, whatever WS_CHILD, WS_VISIBLE and WS_TABSTOP add above.
    Kind kind() const
    {
        if (classAtom == 0x0080) {
            switch (style & BS_TYPEMASK) {
            case BS_PUSHBUTTON: return PushButton;
            case BS_DEFPUSHBUTTON: return DefPushButton;
            case BS_AUTOCHECKBOX: return AutoCheck;
            case BS_AUTORADIOBUTTON: return AutoRadio;
            case BS_GROUPBOX: return GroupBox;
            }
        } else if (classAtom == 0x0081) {
            // All edit controls count as one kind; single-line, multi-line and read-only variants
            // are told apart by the tests through Has.
            return Edit;
        } else if (classAtom == 0x0082) {
            switch (style & SS_TYPEMASK) {
            case SS_LEFT: return Text;
            case SS_CENTER: return CentredText;
            case SS_BLACKFRAME: return BlackFrame;
            case SS_RIGHT: return RightText;
            }
        }
        // Reached for a class other than the three above, and also for a button or static type
        // without a case, such as an owner-drawn button.
        return Other;
    }
    // Demands all the given bits, not just one of them. WS_CAPTION, for instance, is WS_BORDER and
    // WS_DLGFRAME together, so a style with WS_BORDER alone does not have it. Has(0) is true for
    // any style, which lets a table row with style 0 ask for nothing.
    bool Has(DWORD bits) const { return (style & bits) == bits; }
};

struct DialogTemplate {
    // Set by ParseDialogEx as its last step. While it is false the other fields may be defaults or
    // half read, so the tests assert it before looking at them.
    bool parsed = false;
    DWORD style = 0;
    short cx = 0, cy = 0;
    std::string caption, typeface;
    WORD pointSize = 0;
    std::vector<Control> controls;

    // Gives the first match in template order, or null. Labels and group boxes share IDC_STATIC,
    // so they can be told apart only by passing their text; a null text accepts any. The pointer
    // leads into controls and is good only as long as this template lives and its vector is
    // unchanged.
    const Control *Find(int32_t id, const char *text = nullptr) const
    {
        for (const Control &c : controls)
            if (c.id == id && (!text || c.text == text))
                return &c;
        return nullptr;
    }
};

// Reads the template's little-endian words one after the other, refusing to
// step past its end.
class Reader {
public:
    // Borrows the bytes without copying them, so the buffer must outlive the reader.
    Reader(const BYTE *data, size_t size) : data_(data), size_(size) {}
    bool ok() const { return ok_; }
    WORD Word()
    {
        // The zero matters: Bytes leaves its target untouched on failure, so a read past the end
        // yields 0. Callers can read many fields in a row and ask ok() once at the end.
        WORD w = 0;
        Bytes(&w, sizeof w);
        return w;
    }
    DWORD Dword()
    {
        DWORD d = 0;
        Bytes(&d, sizeof d);
        return d;
    }
    // The cast restores the sign, 0xFFFF becoming -1, so a control placed left of or above the
    // dialog's origin shows up as a negative coordinate.
    short Short() { return static_cast<short>(Word()); }
    // Rounds the offset from the start of the template, not the address in memory, up to a
    // multiple of four: 26 becomes 28, and 28 stays. It may pass the end by a few bytes; the next
    // read then fails.
    void AlignDword() { at_ = (at_ + 3) & ~size_t(3); }
    // Moves first and checks afterwards. Landing exactly on the end is allowed, since the last
    // control's creation data may finish there.
    void Skip(size_t n) { at_ += n; ok_ = ok_ && at_ <= size_; }
    std::string Text() // NUL-terminated UTF-16, as Windows-1252
    {
        std::wstring wide;
        // Ends at the terminating NUL, which is consumed, or at the first failed read, which also
        // gives 0. Text cut off by the end of the data therefore cannot loop on.
        for (WORD w; ok_ && (w = Word()) != 0;)
            wide.push_back(static_cast<wchar_t>(w));
        if (wide.empty())
            return {};
        // The length passed to the conversion excludes the NUL, so none is written; the zeroed
        // buffer with one byte held back terminates the result. Code page 1252 turns U+00B0 into
        // the single byte 0xB0, the form in which the expected temperature texts are written.
        char narrow[512] = {};
        WideCharToMultiByte(1252, 0, wide.c_str(), static_cast<int>(wide.size()), narrow, sizeof narrow - 1,
                            nullptr, nullptr);
        return narrow;
    }
    // sz_Or_Ord: nothing, an ordinal, or a name; for a class, names of the
    // predefined classes count as their atoms.
    WORD OrdinalOr(std::string *name, bool classNames = true)
    {
        // The first word decides. FFFF 0080 gives the atom 0x80, 0000 means nothing is there and
        // gives 0, and any other word is already the first character of a name. A result of 0 thus
        // means either absent or named, and *name is written only in the latter case, when no
        // predefined class matched.
        WORD first = Word();
        if (first == 0xFFFF)
            return Word();
        if (first == 0)
            return 0;
        // Steps back so that Text reads the name from its first character. This point is reached
        // only after a successful read, because a failed one returns 0 above, so the offset cannot
        // drop below zero.
        at_ -= sizeof first;
        std::string text = Text();
        static const struct { const char *name; WORD atom; } classes[] = {
            {"BUTTON", 0x80}, {"EDIT", 0x81}, {"STATIC", 0x82}};
        // Window class names ignore case, so "Button" and "BUTTON" both give 0x80.
        for (const auto &c : classes)
            if (classNames && lstrcmpiA(text.c_str(), c.name) == 0)
                return c.atom;
        if (name)
            *name = text;
        return 0;
    }

private:
    void Bytes(void *out, size_t n)
    {
        // Failure is sticky: after one read past the end, later reads do nothing, even small ones
        // that would still fit. This keeps fields from being filled out of step with the layout.
        if (!ok_ || at_ + n > size_) {
            ok_ = false;
            return;
        }
        std::memcpy(out, data_ + at_, n);
        at_ += n;
    }
    const BYTE *data_;
    size_t size_, at_ = 0;
    bool ok_ = true;
};

// Walks the template strictly in storage order. Many fields have variable length, so each one must
// be consumed even when its value is dropped, or everything after it shifts. A missing resource
// arrives as size 0, fails the version check and comes back with parsed false.
DialogTemplate ParseDialogEx(const BYTE *data, size_t size)
{
    DialogTemplate t;
    Reader r(data, size);
    // An older DLGTEMPLATE has no such header and begins with its style, so it is turned away here
    // instead of being misread.
    if (r.Word() != 1 || r.Word() != 0xFFFF) // dlgVer, signature: DLGTEMPLATEEX
        return t;
    r.Dword(); // helpID
    r.Dword(); // exStyle
    t.style = r.Dword();
    // The number of control entries that must follow; the two shorts after it are the dialog's own
    // x and y, read only to get to its size.
    WORD count = r.Word();
    r.Short();
    r.Short();
    t.cx = r.Short();
    t.cy = r.Short();
    r.OrdinalOr(nullptr); // menu
    r.OrdinalOr(nullptr); // window class
    t.caption = r.Text();
    // The font fields exist only if the style asks for a font. Reading them regardless would
    // swallow the start of the first control.
    if (t.style & (DS_SETFONT | DS_SHELLFONT)) {
        t.pointSize = r.Word();
        r.Word(); // weight
        r.Skip(2); // italic, charset
        t.typeface = r.Text();
    }
    // Stopping at the first failed read keeps a wrong count, up to 65535, from appending that many
    // empty controls.
    for (WORD i = 0; i < count && r.ok(); ++i) {
        Control c;
        // Each control entry starts on a DWORD boundary, while the texts and creation data before
        // it can end on any word, so this must come before the first field.
        r.AlignDword();
        r.Dword(); // helpID
        r.Dword(); // exStyle
        c.style = r.Dword();
        c.x = r.Short();
        c.y = r.Short();
        c.cx = r.Short();
        c.cy = r.Short();
        c.id = static_cast<int32_t>(r.Dword());
        c.classAtom = r.OrdinalOr(&c.className);
        // A class given by one of these atoms gets a readable name, so a test can compare
        // className whichever way the template states the class. kind() still says Other for them.
        static const struct { WORD atom; const char *name; } others[] = {
            {0x0083, "ListBox"}, {0x0084, "ScrollBar"}, {0x0085, "ComboBox"}};
        for (const auto &other : others)
            if (c.classAtom == other.atom)
                c.className = other.name;
        std::string text;
        // Passing false keeps a caption that happens to be a class name as text. The statistics
        // template has controls whose text is "Static"; looked up as a class, that would come back
        // as the atom 0x82 and be recorded as "#130".
        WORD ordinal = r.OrdinalOr(&text, false);
        c.text = ordinal ? "#" + std::to_string(ordinal) : text;
        // The inner call reads the byte count that precedes the creation data, and the outer one
        // steps over that many bytes. After a failed read the count is 0.
        r.Skip(r.Word()); // creation data
        t.controls.push_back(c);
    }
    // Both conditions matter: ok() catches a failure within the last control, when the number of
    // controls is already right, and the count catches a loop that ended early.
    t.parsed = r.ok() && t.controls.size() == count;
    return t;
}

// ---- the DLL, loaded as data -------------------------------------------------

class Resources : public ::testing::Test {
protected:
    // Loaded once, for every test of the program, and kept to its end.
    void SetUp() override
    {
        // Loading as a data file maps the DLL without running its entry point or resolving its
        // imports, so only its resources can be used.
        static const HMODULE module = LoadLibraryExA(CMMARM_DLL_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
        module_ = module;
        // A fatal failure in SetUp makes googletest skip the test body, so no test goes on with a
        // null module.
        ASSERT_NE(module_, nullptr) << CMMARM_DLL_PATH;
    }

    // The resource's bytes, empty when it is missing.
    std::string Resource(LPCSTR name, LPCSTR type) const
    {
        // Names may be strings or MAKEINTRESOURCE values, as FindResourceA accepts both.
        HRSRC found = FindResourceA(module_, name, type);
        if (!found)
            return {};
        HGLOBAL loaded = LoadResource(module_, found);
        const void *bytes = loaded ? LockResource(loaded) : nullptr;
        // The size is passed explicitly because resource data is full of zero bytes, at which a
        // string built from the pointer alone would stop. The result is a copy, independent of the
        // module.
        return bytes ? std::string(static_cast<const char *>(bytes), SizeofResource(module_, found)) : std::string();
    }

    DialogTemplate Dialog(LPCSTR name) const
    {
        // The ANSI form of the number matches FindResourceA in every build, while the type of
        // RT_DIALOG follows the UNICODE setting.
        std::string bytes = Resource(name, MAKEINTRESOURCEA(5)); // RT_DIALOG
        return ParseDialogEx(reinterpret_cast<const BYTE *>(bytes.data()), bytes.size());
    }

    HMODULE module_ = nullptr;
};

// ---- every template's frame ---------------------------------------------------

TEST_F(Resources, TemplatesHaveTheirSizeCaptionFontAndModalFrame)
{
    // The settings, diagnostics and statistics dialogs have frame checks of their own further
    // down. The settings dialog could not join this table, since its scroll bar, drop-down lists
    // and trackbar would fail the check against Other.
    struct Case {
        const char *name;
        short cx, cy;
        const char *caption;
    } const cases[] = {
        {IDD_PROBES, 207, 178, "Probes"},
        {IDD_LENGTH, 193, 59, "Remark"},
        {IDD_DIGITIZE, 212, 273, "Dialog"},
        {IDD_TEMP, 71, 130, "Temperature"},
        {IDD_TERMINAL, 358, 173, "Terminal"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DialogTemplate t = Dialog(c.name);
        ASSERT_TRUE(t.parsed);
        EXPECT_EQ(t.cx, c.cx);
        EXPECT_EQ(t.cy, c.cy);
        EXPECT_EQ(t.caption, c.caption);
        EXPECT_EQ(t.typeface, "System");
        EXPECT_EQ(t.pointSize, 10);
        // Only these four styles are compared; others the template may carry, such as the font
        // style, are masked away.
        EXPECT_TRUE((t.style & (DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU)) ==
                    DWORD(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU))
            << std::hex << t.style;
        for (const Control &control : t.controls) {
            SCOPED_TRACE(control.id);
            EXPECT_TRUE(control.Has(WS_CHILD | WS_VISIBLE)) << std::hex << control.style;
            EXPECT_NE(control.kind(), Other) << std::hex << control.style;
        }
    }
}

// ---- DIGITIZE_BOX: exactly the controller software's template ------------------

TEST_F(Resources, DigitizeTemplateHasEveryControlWhereItsUsersExpectIt)
{
    // Rows stand in template order and are matched by position, because several of them share
    // IDC_STATIC and could not be found by id. Template order is also the order in which Tab
    // moves, so moving a row changes behaviour. Cancel, not OK, is the default button here and
    // answers Enter.
    struct Case {
        int32_t id;
        Kind kind;
        const char *text;
        short x, y, cx, cy;
        bool disabled;
    } const cases[] = {
        {IDOK, PushButton, "OK", 22, 256, 50, 14, false},
        {IDCANCEL, DefPushButton, "Cancel", 81, 256, 50, 14, false},
        {IDHELP, PushButton, "Help", 139, 256, 50, 14, false},
        {IDC_DIGITIZE_DELETE_POINT, PushButton, "Delete Point", 22, 234, 50, 14, true},
        {IDC_DIGITIZE_MODE, PushButton, "Mode", 139, 234, 50, 14, true},
        {IDC_DIGITIZE_BACK_ARROW, PushButton, "<-B", 10, 100, 14, 46, true},
        {IDC_DIGITIZE_FRONT_ARROW, PushButton, " F->", 188, 100, 14, 46, true},
        {IDC_DIGITIZE_PICTURE, BlackFrame, "", 10, 5, 99, 91, false},
        {IDC_STATIC, GroupBox, "Overview", 112, 1, 90, 95, false},
        {IDC_DIGITIZE_OVERVIEW, Text, "", 113, 14, 85, 77, false},
        {IDC_STATIC, BlackFrame, "", 81, 234, 50, 14, false},
        {IDC_DIGITIZE_COUNT, CentredText, "0", 85, 237, 42, 7, false},
        {IDC_STATIC, GroupBox, "Instructions/Step", 24, 97, 164, 49, false},
        {IDC_DIGITIZE_STEP, CentredText, "", 26, 111, 160, 31, false},
        {IDC_STATIC, GroupBox, "Captured Point", 10, 190, 192, 39, false},
        {IDC_DIGITIZE_POINT_X, CentredText, "", 22, 205, 51, 8, false},
        {IDC_DIGITIZE_POINT_Y, CentredText, "", 80, 205, 51, 8, false},
        {IDC_DIGITIZE_POINT_Z, CentredText, "", 138, 205, 51, 8, false},
        {IDC_DIGITIZE_SECOND_X, CentredText, "", 22, 217, 51, 8, false},
        {IDC_DIGITIZE_SECOND_Y, CentredText, "", 80, 217, 51, 8, false},
        {IDC_DIGITIZE_SECOND_Z, CentredText, "", 138, 217, 51, 8, false},
        {IDC_STATIC, GroupBox, "Buttons", 10, 148, 192, 40, false},
        {IDC_DIGITIZE_BUTTONS, CentredText, "", 12, 162, 188, 21, false},
    };
    DialogTemplate t = Dialog(IDD_DIGITIZE);
    ASSERT_TRUE(t.parsed);
    // Must be fatal: the loop below indexes cases by the template's count, and an extra control
    // would read past the table.
    ASSERT_EQ(t.controls.size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < t.controls.size(); ++i) {
        const Case &c = cases[i];
        const Control &got = t.controls[i];
        SCOPED_TRACE(std::to_string(c.id) + " \"" + c.text + "\"");
        EXPECT_EQ(got.id, c.id);
        EXPECT_STREQ(KindName(got.kind()), KindName(c.kind));
        EXPECT_EQ(got.text, c.text);
        EXPECT_EQ(got.x, c.x);
        EXPECT_EQ(got.y, c.y);
        EXPECT_EQ(got.cx, c.cx);
        EXPECT_EQ(got.cy, c.cy);
        EXPECT_EQ((got.style & WS_DISABLED) != 0, c.disabled);
    }
}

// ---- DIAGTEMPERATURE_BOX and TERMINAL_BOX: the controller software's templates --

struct Exact {
    // Like the digitize rows, but with required style bits in place of the disabled flag, since no
    // control in these two dialogs may start disabled.
    int32_t id;
    Kind kind;
    const char *text;
    short x, y, cx, cy;
    DWORD style;  // bits that must be set besides the kind's
};

// In the temperature texts the literal is split after \xB0 because a hex escape takes every hex
// digit that follows, and the C would be read as one. The byte 0xB0 is the degree sign in
// Windows-1252, which Reader::Text produces.
const Exact kTemperatureControls[] = {
    {IDC_TEMP_TIME, CentredText, "TIME", 10, 7, 50, 8, 0},
    {IDC_STATIC, RightText, "Current:", 6, 29, 28, 8, 0},
    {IDC_TEMP_CURRENT, Text, "+00.00\xB0" "C", 37, 29, 30, 8, 0},
    {IDC_TEMP_VERDICT, CentredText, "Sampling", 6, 46, 58, 8, 0},
    {IDC_STATIC, RightText, "Min:", 6, 63, 23, 8, 0},
    {IDC_STATIC, RightText, "Max:", 8, 74, 23, 8, 0},
    {IDC_TEMP_MIN, Text, "+00.00\xB0" "C", 32, 63, 30, 8, 0},
    {IDC_TEMP_MAX, Text, "+00.00\xB0" "C", 32, 74, 30, 8, 0},
    {IDC_TEMP_RESTART, PushButton, "Restart", 10, 93, 50, 14, WS_TABSTOP},
    {IDCANCEL, DefPushButton, "Close", 10, 112, 50, 14, WS_TABSTOP},
};

const Exact kTerminalControls[] = {
    {IDC_STATIC, Text, "Send", 1, 15, 31, 7, 0},
    {IDC_TERMINAL_SEND_LENGTH, Text, "", 40, 15, 40, 8, 0},
    {IDC_TERMINAL_SEND_TEXT, Edit, "", 1, 26, 356, 12, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
    {IDC_STATIC, Text, "Receive", 1, 50, 30, 7, 0},
    {IDC_TERMINAL_RECEIVE_LENGTH, Text, "", 40, 50, 40, 8, 0},
    {IDC_TERMINAL_RECEIVE_TEXT, Edit, "", 1, 60, 356, 80,
     ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL | WS_HSCROLL | WS_BORDER | WS_TABSTOP},
    {IDOK, DefPushButton, "Send", 91, 154, 50, 14, WS_TABSTOP},
    {IDCANCEL, PushButton, "Close", 154, 154, 50, 14, WS_TABSTOP},
    {IDHELP, PushButton, "Help", 217, 154, 51, 14, WS_TABSTOP},
};

TEST_F(Resources, TemperatureAndTerminalTemplatesHaveEveryControlWhereItsUsersExpectIt)
{
    // The count travels with the pointer, since the two tables differ in length (ten rows and
    // nine) and an array passed as a pointer no longer knows its size.
    struct Layout {
        const char *name;
        const Exact *controls;
        size_t count;
    } const layouts[] = {
        {IDD_TEMP, kTemperatureControls, sizeof kTemperatureControls / sizeof kTemperatureControls[0]},
        {IDD_TERMINAL, kTerminalControls, sizeof kTerminalControls / sizeof kTerminalControls[0]},
    };
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.name);
        DialogTemplate t = Dialog(layout.name);
        ASSERT_TRUE(t.parsed);
        // Checked before indexing, so both the template and the table have an entry at every i
        // below.
        ASSERT_EQ(t.controls.size(), layout.count);
        for (size_t i = 0; i < layout.count; ++i) {
            const Exact &c = layout.controls[i];
            const Control &got = t.controls[i];
            SCOPED_TRACE(std::to_string(c.id) + " \"" + c.text + "\"");
            EXPECT_EQ(got.id, c.id);
            EXPECT_STREQ(KindName(got.kind()), KindName(c.kind));
            EXPECT_EQ(got.text, c.text);
            EXPECT_EQ(got.x, c.x);
            EXPECT_EQ(got.y, c.y);
            EXPECT_EQ(got.cx, c.cx);
            EXPECT_EQ(got.cy, c.cy);
            // Checks presence only: extra style bits pass, and a row with style 0 passes whatever
            // the style is.
            EXPECT_TRUE(got.Has(c.style)) << std::hex << got.style;
            EXPECT_FALSE(got.Has(WS_DISABLED));
        }
    }
    // The received text stays editable: the user may move the caret.
    DialogTemplate terminal = Dialog(IDD_TERMINAL);
    ASSERT_TRUE(terminal.parsed);
    const Control *received = terminal.Find(IDC_TERMINAL_RECEIVE_TEXT);
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(received, nullptr);
    EXPECT_FALSE(received->Has(ES_READONLY));
}

// ---- PROBES_BOX and REMARK_BOX: the controls are fixed, the layout is ours ---------

struct Expected {
    // No rectangle is given, so controls may be moved freely as long as the layout tests further
    // down still hold.
    int32_t id;
    Kind kind;
    const char *text; // nullptr: set at run time, anything goes
};

// Rows are looked up by id, so their order need not follow the template; the order of the radio
// buttons is checked by the tab test.
const Expected kProbesControls[] = {
    {IDOK, DefPushButton, "OK"},
    {IDCANCEL, PushButton, "Cancel"},
    {IDHELP, PushButton, "Help"},
    {IDC_PROBES_POINT, AutoRadio, "Point Probe"},
    {IDC_PROBES_BALL, AutoRadio, "Ball Probe"},
    {IDC_PROBES_CUSTOM1, AutoRadio, "Custom #1"},
    {IDC_PROBES_CUSTOM2, AutoRadio, "Custom #2"},
    {IDC_PROBES_DIAMETER, Edit, nullptr},
    {IDC_PROBES_SINGLE_HOLE, PushButton, "Single Hole"},
    {IDC_PROBES_SPHERE, PushButton, "1\"BALL"},
    {IDC_PROBES_ENTER_LENGTH, PushButton, "Enter Length"},
    {IDC_PROBES_OFFSET_X, Text, nullptr},
    {IDC_PROBES_OFFSET_Y, Text, nullptr},
    {IDC_PROBES_OFFSET_Z, Text, nullptr},
    {IDC_PROBES_CALIBRATION_ERROR, CentredText, nullptr},
    {IDC_PROBES_AUX_SWITCH, AutoCheck, "Aux Switch"},
};

const Expected kLengthControls[] = {
    {IDOK, DefPushButton, "OK"},
    {IDCANCEL, PushButton, "Cancel"},
    {IDHELP, PushButton, "Help"},
    {IDC_LENGTH_VALUE, Edit, nullptr},
};

// Shared by the three tests that cover both dialogs, so a dialog added to kLayouts is held to the
// content, placement and tab rules at once.
struct Layout {
    const char *name;
    const Expected *controls;
    size_t count;
};

const Layout kLayouts[] = {
    {IDD_PROBES, kProbesControls, sizeof kProbesControls / sizeof kProbesControls[0]},
    {IDD_LENGTH, kLengthControls, sizeof kLengthControls / sizeof kLengthControls[0]},
};

// Decides which controls must be tab stops. Labels, frames and group boxes are not among them, and
// neither is anything kind() reports as Other.
bool Interactive(Kind kind)
{
    return kind == DefPushButton || kind == PushButton || kind == AutoRadio || kind == AutoCheck || kind == Edit;
}

TEST_F(Resources, ProbesAndLengthTemplatesHaveEachControlOnceWithItsTextAndKind)
{
    for (const Layout &layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        DialogTemplate t = Dialog(layout.name);
        ASSERT_TRUE(t.parsed);
        for (size_t i = 0; i < layout.count; ++i) {
            const Expected &e = layout.controls[i];
            SCOPED_TRACE(e.id);
            int seen = 0;
            // Find stops at the first match and would hide a duplicate id, so the matches are
            // counted: each comparison adds 0 or 1.
            for (const Control &c : t.controls)
                seen += c.id == e.id;
            EXPECT_EQ(seen, 1);
            const Control *c = t.Find(e.id);
            ASSERT_NE(c, nullptr);
            EXPECT_STREQ(KindName(c->kind()), KindName(e.kind));
            // A null text marks a control whose template text is left open, such as the probe
            // offsets and the edit fields.
            if (e.text) {
                EXPECT_EQ(c->text, e.text);
            }
        }
        // Besides those, only labels and group boxes, which the code never
        // addresses.
        for (const Control &c : t.controls) {
            if (c.id == IDC_STATIC) {
                // Only left-aligned statics pass as labels; a centred or right-aligned one with
                // IDC_STATIC would fail here.
                EXPECT_TRUE(c.kind() == GroupBox || c.kind() == Text) << c.text;
            }
        }
    }
}

TEST_F(Resources, ProbesAndLengthTemplatesKeepControlsInsideAndApart)
{
    for (const Layout &layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        DialogTemplate t = Dialog(layout.name);
        ASSERT_TRUE(t.parsed);
        for (size_t i = 0; i < t.controls.size(); ++i) {
            const Control &a = t.controls[i];
            SCOPED_TRACE(std::to_string(a.id) + " \"" + a.text + "\"");
            EXPECT_GT(a.cx, 0);
            EXPECT_GT(a.cy, 0);
            EXPECT_GE(a.x, 0);
            EXPECT_GE(a.y, 0);
            // The sums are computed as int, so they cannot overflow a short. Touching the edge is
            // allowed: with a dialog width of 207, a control at x 157 and 50 wide ends exactly on
            // it.
            EXPECT_LE(a.x + a.cx, t.cx);
            EXPECT_LE(a.y + a.cy, t.cy);
            // Group boxes are meant to enclose other controls, so they are held to the dialog's
            // bounds but left out of the overlap check, here as the first of a pair and below as
            // the second.
            if (a.kind() == GroupBox)
                continue;
            // Starting after i compares each pair once and never a control with itself.
            for (size_t j = i + 1; j < t.controls.size(); ++j) {
                const Control &b = t.controls[j];
                if (b.kind() == GroupBox)
                    continue;
                // Two rectangles are apart if one ends before the other begins on either axis.
                // Shared edges count as apart: a control at x 10, 50 wide, clears a neighbour at x
                // 60, while one at x 59 overlaps it unless they are also separated vertically.
                bool apart = a.x + a.cx <= b.x || b.x + b.cx <= a.x || a.y + a.cy <= b.y || b.y + b.cy <= a.y;
                EXPECT_TRUE(apart) << "overlaps " << b.id << " \"" << b.text << "\"";
            }
        }
    }
}

TEST_F(Resources, ProbesGroupBoxesSurroundTheirControls)
{
    // With text left null, Find goes by id alone. The "Diameter" label needs its text, as
    // IDC_STATIC by itself would return whichever static comes first.
    struct Member {
        int32_t id;
        const char *text = nullptr; // for labels, which have no id of their own
    };
    struct Case {
        const char *group;
        std::vector<Member> members;
    } const cases[] = {
        {"Probes", {{IDC_PROBES_POINT}, {IDC_PROBES_BALL}, {IDC_PROBES_CUSTOM1}, {IDC_PROBES_CUSTOM2}}},
        {"Calibrate", {{IDC_PROBES_SINGLE_HOLE}, {IDC_PROBES_SPHERE}, {IDC_PROBES_ENTER_LENGTH}}},
        {"Current Probe Dimensions",
         {{IDC_PROBES_OFFSET_X}, {IDC_PROBES_OFFSET_Y}, {IDC_PROBES_OFFSET_Z}, {IDC_PROBES_DIAMETER},
          {IDC_STATIC, "Diameter"}}},
        {"Calibration Error", {{IDC_PROBES_CALIBRATION_ERROR}}},
        {"Accessories", {{IDC_PROBES_AUX_SWITCH}}},
    };
    DialogTemplate t = Dialog(IDD_PROBES);
    ASSERT_TRUE(t.parsed);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.group);
        const Control *box = t.Find(IDC_STATIC, c.group);
        ASSERT_NE(box, nullptr);
        // The box was found by text alone, so a plain label with the same words earlier in the
        // template would be returned instead; this exposes it.
        EXPECT_EQ(box->kind(), GroupBox);
        for (const Member &m : c.members) {
            SCOPED_TRACE(m.id);
            const Control *inner = t.Find(m.id, m.text);
            ASSERT_NE(inner, nullptr);
            // Below the group box's caption line, inside its frame.
            EXPECT_GE(inner->x, box->x + 2);
            // The top margin is 8 units and the other sides have 2. For a box at y 20 that is 60
            // high, a member must lie between 28 and 78.
            EXPECT_GE(inner->y, box->y + 8);
            EXPECT_LE(inner->x + inner->cx, box->x + box->cx - 2);
            EXPECT_LE(inner->y + inner->cy, box->y + box->cy - 2);
        }
    }
}

// Tab walks the interactive controls; the four radio buttons are one stop and
// one group, which the arrow keys move through.
TEST_F(Resources, ProbesAndLengthTemplatesTabThroughTheirControls)
{
    for (const Layout &layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        DialogTemplate t = Dialog(layout.name);
        ASSERT_TRUE(t.parsed);
        for (const Control &c : t.controls) {
            SCOPED_TRACE(c.id);
            // Radio buttons are left out because only the first of a group should be a tab stop,
            // which is checked after the loop.
            if (Interactive(c.kind()) && c.kind() != AutoRadio) {
                EXPECT_TRUE(c.Has(WS_TABSTOP));
            }
            if (c.kind() == Edit) {
                EXPECT_TRUE(c.Has(WS_BORDER | ES_AUTOHSCROLL)) << std::hex << c.style;
            }
        }
    }

    DialogTemplate t = Dialog(IDD_PROBES);
    ASSERT_TRUE(t.parsed);
    size_t first = 0;
    // Finds where the radio buttons start; the checks below depend on their positions, not just
    // their ids.
    while (first < t.controls.size() && t.controls[first].id != IDC_PROBES_POINT)
        ++first;
    // first + 4 is the highest index used below. With 20 controls, the first radio button may
    // stand at index 15 at the latest.
    ASSERT_LE(first + 4, t.controls.size() - 1) << "the radio buttons and a control after them";
    for (int p = 0; p < 4; ++p) {
        const Control &radio = t.controls[first + p];
        SCOPED_TRACE(p);
        // This relies on the four probes having consecutive ids starting at IDC_PROBES_POINT, so
        // renumbering one of them fails here.
        EXPECT_EQ(radio.id, IDC_PROBES_POINT + p) << "the radio buttons follow each other in probe order";
        // WS_GROUP opens a group that runs until the next control with that style. On a later
        // radio button it would split the four, and choosing in one part would no longer clear the
        // other.
        EXPECT_EQ(radio.Has(WS_GROUP), p == 0);
        EXPECT_EQ(radio.Has(WS_TABSTOP), p == 0);
    }
    // Without this the group would run on, and the arrow keys would move from the radio buttons
    // into the controls after them.
    EXPECT_TRUE(t.controls[first + 4].Has(WS_GROUP)) << "the control after Custom #2 ends the group";
}

// ---- GENERALSETBOX: exactly the controller software's template -----------------

TEST_F(Resources, SettingsTemplateHasEveryControlWhereItsUsersExpectIt)
{
    // Kinds beyond the ones above: a scroll bar, a drop-down list, a trackbar.
    enum Extra { Plain, ScrollBar, DropDown, Trackbar };
    // Rows with an Extra other than Plain have the kind Other, which says little by itself; the
    // switch below then checks the class name and its particular styles.
    struct Case {
        int32_t id;
        Kind kind;
        Extra extra;
        const char *text;
        short x, y, cx, cy;
        bool tabStop;
    } const cases[] = {
        {IDOK, DefPushButton, Plain, "OK", 26, 254, 50, 14, true},
        {IDCANCEL, PushButton, Plain, "Cancel", 85, 254, 50, 14, true},
        {IDC_SETTINGS_BEEPS, AutoCheck, Plain, "controller beeps", 14, 29, 66, 10, true},
        {IDC_SETTINGS_END_STOP_WARNING, AutoCheck, Plain, "end-stop warning", 14, 52, 71, 10, true},
        {IDC_SETTINGS_FRONT_TONE, Edit, Plain, "", 91, 29, 40, 12, true},
        {IDC_SETTINGS_BACK_TONE, Edit, Plain, "", 91, 52, 40, 12, true},
        {IDC_STATIC, GroupBox, Plain, "Sounds", 7, 7, 140, 63, false},
        {IDC_SETTINGS_FRONT_TONE_LABEL, Text, Plain, "front button (Hz)", 91, 18, 55, 9, false},
        {IDC_SETTINGS_BACK_TONE_LABEL, Text, Plain, "back button (Hz)", 91, 42, 55, 9, false},
        {IDHELP, PushButton, Plain, "Help", 144, 254, 50, 14, true},
        {IDC_SETTINGS_FLIP_HORIZONTAL, AutoCheck, Plain, "flip horizontal", 32, 114, 60, 10, true},
        {IDC_SETTINGS_FLIP_VERTICAL, AutoCheck, Plain, "flip vertical", 32, 132, 60, 10, true},
        {IDC_SETTINGS_SET_ORIENTATION, PushButton, Plain, "Set Orientation", 33, 153, 55, 14, true},
        {IDC_STATIC, GroupBox, Plain, " Arm Controlled Mouse", 7, 90, 211, 156, false},
        {IDC_STATIC, GroupBox, Plain, "Axis", 20, 101, 80, 67, false},
        {IDC_STATIC, GroupBox, Plain, "Back Button", 105, 101, 99, 67, false},
        {IDC_SETTINGS_BACK_CENTERS, AutoRadio, Plain, "centers cursor", 111, 114, 90, 10, false},
        {IDC_SETTINGS_BACK_RIGHT, AutoRadio, Plain, "as right mouse button", 111, 132, 90, 10, false},
        {IDC_SETTINGS_BACK_MIDDLE, AutoRadio, Plain, "as center mouse button", 111, 150, 90, 10, false},
        {IDC_SETTINGS_TRACKING_SPEED, Other, ScrollBar, "", 48, 184, 128, 11, false},
        {IDC_STATIC, CentredText, Plain, "Tracking Speed", 70, 173, 84, 8, false},
        {IDC_STATIC, CentredText, Plain, "slow", 18, 185, 30, 8, false},
        {IDC_STATIC, CentredText, Plain, "fast", 176, 185, 30, 8, false},
        {IDC_SETTINGS_SWAP_AXES, AutoCheck, Plain, "swap horz/vert", 32, 150, 60, 10, true},
        {IDC_STATIC, GroupBox, Plain, "Communications", 152, 7, 66, 63, false},
        {IDC_SETTINGS_BAUD_RATE, Other, DropDown, "", 159, 29, 50, 70, true},
        {IDC_SETTINGS_PARAMETERS, Other, DropDown, "", 159, 52, 50, 38, true},
        {IDC_STATIC, Text, Plain, "baud rate", 159, 18, 36, 8, false},
        {IDC_STATIC, Text, Plain, "parameters", 159, 43, 36, 8, false},
        {IDC_SETTINGS_RESET, PushButton, Plain, "Reset", 7, 73, 50, 14, true},
        {IDC_SETTINGS_VOLUME, Other, Trackbar, "Slider1", 47, 208, 128, 14, true},
        {IDC_STATIC, CentredText, Plain, "Volume", 70, 198, 84, 8, false},
        {IDC_SETTINGS_SET_VOLUME, PushButton, Plain, "Set Volume", 58, 226, 50, 14, true},
        {IDC_SETTINGS_TEST, PushButton, Plain, "Test", 117, 226, 50, 14, true},
    };
    DialogTemplate t = Dialog(IDD_SETTINGS);
    ASSERT_TRUE(t.parsed);
    EXPECT_EQ(t.cx, 225);
    EXPECT_EQ(t.cy, 275);
    EXPECT_EQ(t.caption, "General Hardware Settings");
    EXPECT_EQ(t.typeface, "System");
    EXPECT_EQ(t.pointSize, 10);
    EXPECT_TRUE((t.style & (DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU)) ==
                DWORD(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU))
        << std::hex << t.style;
    // Fatal for the same reason as in the digitize test: the loop indexes cases by the template's
    // count.
    ASSERT_EQ(t.controls.size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < t.controls.size(); ++i) {
        const Case &c = cases[i];
        const Control &got = t.controls[i];
        SCOPED_TRACE(std::to_string(c.id) + " \"" + c.text + "\"");
        EXPECT_EQ(got.id, c.id);
        EXPECT_STREQ(KindName(got.kind()), KindName(c.kind));
        switch (c.extra) {
        case ScrollBar:
            EXPECT_EQ(got.className, "ScrollBar");
            // SBS_HORZ is 0 and cannot be tested for, so horizontal shows only as the absence of
            // SBS_VERT.
            EXPECT_EQ(got.style & SBS_VERT, 0u) << "horizontal";
            break;
        // For a combo box the template's height includes the open list, hence the rows 70 and 38
        // units high for boxes that look far lower when closed.
        case DropDown:
            EXPECT_EQ(got.className, "ComboBox");
            // CBS_DROPDOWNLIST is 3, the bits of CBS_SIMPLE and CBS_DROPDOWN together. Has
            // requires both, so a drop-down with an editable field, value 2, fails.
            EXPECT_TRUE(got.Has(CBS_DROPDOWNLIST | WS_VSCROLL)) << std::hex << got.style;
            // A sorted list would arrange its strings alphabetically instead of keeping the order
            // in which they are added.
            EXPECT_FALSE(got.Has(CBS_SORT));
            break;
        case Trackbar:
            // The trackbar has no predefined atom, so its class is stored by name and compared
            // without regard to case, as Windows itself does.
            EXPECT_EQ(lstrcmpiA(got.className.c_str(), "msctls_trackbar32"), 0) << got.className;
            break;
        case Plain:
            break;
        }
        EXPECT_EQ(got.text, c.text);
        EXPECT_EQ(got.x, c.x);
        EXPECT_EQ(got.y, c.y);
        EXPECT_EQ(got.cx, c.cx);
        EXPECT_EQ(got.cy, c.cy);
        // Compared both ways, so an unwanted tab stop fails as well as a missing one. The three
        // back-button radios and the scroll bar are expected to have none.
        EXPECT_EQ(got.Has(WS_TABSTOP), c.tabStop) << std::hex << got.style;
        if (c.kind == Edit) {
            EXPECT_TRUE(got.Has(WS_BORDER | ES_AUTOHSCROLL)) << std::hex << got.style;
        }
        // Only "Set Orientation" is created hidden and disabled.
        const bool orientation = c.id == IDC_SETTINGS_SET_ORIENTATION;
        EXPECT_EQ(got.Has(WS_VISIBLE), !orientation);
        EXPECT_EQ(got.Has(WS_DISABLED), orientation);
    }
}

// ---- bitmaps 113, 114 and 116 ------------------------------------------------------

// ---- DIAGDISPLAY_BOX and STATSDISPLAY_BOX: the controller software's templates ----

struct Placed {
    // Adds a hidden flag to the disabled one, because the diagnostics template has controls that
    // start in either state or in both.
    int32_t id;
    Kind kind;
    const char *text;
    short x, y, cx, cy;
    bool disabled, hidden;
};

// An ASSERT in here returns from this function only, and the calling test carries on. Both helpers
// therefore check parsed for themselves, and this one checks the count before it indexes either
// list.
void ExpectControls(const DialogTemplate &t, const Placed *cases, size_t count)
{
    ASSERT_TRUE(t.parsed);
    ASSERT_EQ(t.controls.size(), count);
    for (size_t i = 0; i < count; ++i) {
        const Placed &c = cases[i];
        const Control &got = t.controls[i];
        SCOPED_TRACE(std::to_string(c.id) + " \"" + c.text + "\"");
        EXPECT_EQ(got.id, c.id);
        EXPECT_STREQ(KindName(got.kind()), KindName(c.kind));
        EXPECT_EQ(got.text, c.text);
        EXPECT_EQ(got.x, c.x);
        EXPECT_EQ(got.y, c.y);
        EXPECT_EQ(got.cx, c.cx);
        EXPECT_EQ(got.cy, c.cy);
        EXPECT_EQ((got.style & WS_DISABLED) != 0, c.disabled);
        // Visibility is a style bit that must be present, so a hidden control is recognised by its
        // absence.
        EXPECT_EQ((got.style & WS_VISIBLE) == 0, c.hidden);
        EXPECT_TRUE(got.Has(WS_CHILD));
    }
}

// Separate from the controls check so that a wrong size, caption or font is reported even when the
// list of controls differs, and the other way round.
void ExpectFrame(const DialogTemplate &t, short cx, short cy, const char *caption)
{
    ASSERT_TRUE(t.parsed);
    EXPECT_EQ(t.cx, cx);
    EXPECT_EQ(t.cy, cy);
    EXPECT_EQ(t.caption, caption);
    EXPECT_EQ(t.typeface, "System");
    EXPECT_EQ(t.pointSize, 10);
    EXPECT_EQ(t.style & (DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU),
              DWORD(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU));
}

TEST_F(Resources, DiagnosticsTemplateHasEveryControlWhereItsUsersExpectIt)
{
    // The coordinates are not evenly spaced and cannot be derived from a row height: the ANG5
    // label is at y 93 but its figure at 95. The ANG7 pair starts hidden and disabled, while FRONT
    // and BACK are visible but disabled.
    const Placed cases[] = {
        {IDC_STATIC, GroupBox, "Angles", 5, 11, 94, 131, false, false},
        {IDC_STATIC, Text, "ANG1:", 15, 33, 22, 8, false, false},
        {IDC_STATIC, Text, "ANG2:", 15, 48, 22, 8, false, false},
        {IDC_STATIC, Text, "ANG3:", 15, 63, 22, 8, false, false},
        {IDC_STATIC, Text, "ANG4:", 15, 78, 22, 8, false, false},
        {IDC_STATIC, Text, "ANG5:", 15, 93, 22, 8, false, false},
        {IDC_STATIC, Text, "ANG6:", 15, 110, 22, 8, false, false},
        {IDC_DIAG_ANGLE1, Text, "", 46, 33, 39, 8, false, false},
        {IDC_DIAG_ANGLE2, Text, "", 46, 48, 39, 8, false, false},
        {IDC_DIAG_ANGLE3, Text, "", 46, 63, 39, 8, false, false},
        {IDC_DIAG_ANGLE4, Text, "", 46, 78, 39, 8, false, false},
        {IDC_DIAG_ANGLE5, Text, "", 46, 95, 39, 8, false, false},
        {IDC_DIAG_ANGLE6, Text, "", 46, 110, 39, 8, false, false},
        {IDC_DIAG_ANGLE7_LABEL, Text, "ANG7:", 15, 126, 22, 8, true, true},
        {IDC_DIAG_ANGLE7, Text, "", 46, 126, 39, 8, true, true},
        {IDC_STATIC, GroupBox, "Machine Coordinates", 106, 11, 94, 60, false, false},
        {IDC_STATIC, Text, "X:", 123, 30, 13, 8, false, false},
        {IDC_STATIC, Text, "Y:", 123, 43, 13, 8, false, false},
        {IDC_STATIC, Text, "Z:", 123, 56, 13, 8, false, false},
        {IDC_DIAG_X, Text, "", 140, 29, 49, 8, false, false},
        {IDC_DIAG_Y, Text, "", 140, 42, 49, 8, false, false},
        {IDC_DIAG_Z, Text, "", 140, 55, 49, 8, false, false},
        {IDC_STATIC, GroupBox, "Temperature", 107, 73, 94, 24, false, false},
        {IDC_DIAG_TEMPERATURE, CentredText, "", 130, 86, 50, 8, false, false},
        {IDC_STATIC, GroupBox, "Buttons", 106, 99, 94, 42, false, false},
        {IDC_DIAG_FRONT, CentredText, "FRONT", 142, 112, 24, 9, true, false},
        {IDC_DIAG_BACK, CentredText, "BACK", 142, 128, 24, 8, true, false},
        {IDC_DIAG_STATISTICS, PushButton, "Statistics", 5, 161, 195, 14, false, false},
        {IDCANCEL, DefPushButton, "Close", 48, 183, 50, 14, false, false},
        {IDHELP, PushButton, "Help", 106, 183, 50, 14, false, false},
    };
    DialogTemplate t = Dialog(IDD_DIAG);
    ExpectFrame(t, 206, 202, "Diagnostic Angles *");
    ExpectControls(t, cases, sizeof cases / sizeof cases[0]);
}

TEST_F(Resources, StatisticsTemplateLabelsEachCounterBesideItsFigure)
{
    const char *const labels[] = {"Capture Count", "Async Capture Count", "CRC Errors",
                                  "Stall Count", "Retry Count", "Bounce count",
                                  "Uart Error Count", "Points Per Second", "Address errors"};
    // Written out because the step between rows varies from 24 to 26 units.
    const short rows[] = {7, 31, 57, 81, 106, 132, 156, 182, 207};
    std::vector<Placed> cases;
    // Each pass adds a label and then its figure, in template order. For k = 2 that is "CRC
    // Errors" at 7, 57 and its figure at 95, 57. Both runs of ids must be consecutive and in the
    // order of labels; with the OK button added afterwards, the list has 19 entries.
    for (int k = 0; k < 9; ++k) {
        cases.push_back({IDC_STATS_CAPTURE_COUNT_LABEL + k, Text, labels[k], 7, rows[k], 76, 11, false, false});
        cases.push_back({IDC_STATS_CAPTURE_COUNT + k, Text, "Static", 95, rows[k], 76, 11, false, false});
    }
    cases.push_back({IDOK, DefPushButton, "OK", 7, 230, 50, 14, false, false});
    DialogTemplate t = Dialog(IDD_STATS);
    ExpectFrame(t, 186, 250, "Diagnostics *");
    ExpectControls(t, cases.data(), cases.size());
}

TEST_F(Resources, BitmapsAre144By144With16Colours)
{
    const int ids[] = {IDB_SPHERE_CALIBRATION, IDB_HOLE_FIRST_SIDE, IDB_HOLE_SWIVELLED};
    // Four bits a pixel put two pixels in a byte, so a row takes 72 bytes. That is already a
    // multiple of four, and no padding follows a row.
    const size_t rowBytes = 144 / 2;
    std::vector<std::string> pixels;
    for (int id : ids) {
        SCOPED_TRACE(id);
        std::string bytes = Resource(MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2)); // RT_BITMAP
        // A missing bitmap comes back empty and stops here, before the header is copied out of it.
        ASSERT_GE(bytes.size(), sizeof(BITMAPINFOHEADER));
        BITMAPINFOHEADER info;
        std::memcpy(&info, bytes.data(), sizeof info);
        EXPECT_EQ(info.biSize, sizeof info);
        EXPECT_EQ(info.biWidth, 144);
        // A negative height marks a bitmap stored from the top row down; either orientation is
        // accepted.
        EXPECT_TRUE(info.biHeight == 144 || info.biHeight == -144) << info.biHeight;
        EXPECT_EQ(info.biPlanes, 1);
        EXPECT_EQ(info.biBitCount, 4);
        EXPECT_EQ(info.biCompression, DWORD(BI_RGB));
        EXPECT_LE(info.biClrUsed, 16u);
        // A biClrUsed of 0 stands for the full palette, which is 16 entries at four bits a pixel.
        size_t colours = info.biClrUsed ? info.biClrUsed : 16;
        // A bitmap resource has no file header, so the palette directly follows the info header
        // and the pixels follow the palette. With 16 colours they start at 40 + 16 * 4 = 104, and
        // the resource must hold at least 104 + 72 * 144 = 10472 bytes.
        size_t offset = info.biSize + colours * sizeof(RGBQUAD);
        ASSERT_GE(bytes.size(), offset + rowBytes * 144);
        std::string image = bytes.substr(offset, rowBytes * 144);
        // A picture, not a blank: several palette entries in use.
        std::set<int> used;
        // Each byte holds two palette indices: 0x3A gives 3 and 10. The loop variable is unsigned
        // so that the shift of a byte above 0x7F cannot bring in sign bits and yield a negative
        // index.
        for (unsigned char b : image) {
            used.insert(b >> 4);
            used.insert(b & 15);
        }
        EXPECT_GE(used.size(), 4u);
        pixels.push_back(image);

        // As the dialog draws it: loaded from the module by its id.
        HBITMAP bitmap = LoadBitmapA(module_, MAKEINTRESOURCEA(id));
        ASSERT_NE(bitmap, nullptr);
        BITMAP shape = {};
        // GetObjectA returns the number of bytes it stored, so a full structure confirms that the
        // handle is a bitmap and that shape is filled in.
        EXPECT_EQ(GetObjectA(bitmap, sizeof shape, &shape), int(sizeof shape));
        EXPECT_EQ(shape.bmWidth, 144);
        EXPECT_EQ(shape.bmHeight, 144);
        // LoadBitmapA hands ownership to the caller, so each bitmap is released before the next is
        // loaded.
        DeleteObject(bitmap);
    }
    // The positions follow ids: 0 is the sphere, 1 the first side of the hole and 2 the swivelled
    // probe. The comparisons cover the pixels alone, so pictures that differ only in their
    // palettes would count as equal.
    ASSERT_EQ(pixels.size(), 3u);
    EXPECT_NE(pixels[1], pixels[2]) << "the swivelled probe is a picture of its own";
    EXPECT_NE(pixels[0], pixels[1]);
}

} // namespace
