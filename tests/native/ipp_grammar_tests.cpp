// The response and command checker against lines of the protocol's text
// (6.2.3.1, 6.2.4, 7.x) and lines at each production's edges.
#include <gtest/gtest.h>

#include <string>

#include "tests/native/ipp_grammar.h"

namespace {

// Tables of lines with their expected verdicts drive the checker's two entry points, responses in
// one and commands in the other, while two further tests pin the length limit and the exact
// wording of a refusal. Each row is judged by a reader built for that call alone, so rows share no
// state and their order does not matter.
struct Case {
    const char *What;
    // Held without its CR LF: a CR left at the end would itself be refused, as the reader wants
    // nothing after the last production.
    std::string Line;
    // The verdict on the whole line, not on a prefix: "00001 # X(1) " holds a complete Property
    // and is still false for its trailing space.
    bool Valid;
};

// The character after the tag picks the production, so the same text can pass in one place and
// fail in another: a bare third argument of Error is refused after "!" but accepted after "#",
// where the line is read as an ordinary Method. In the digit rows, 1234567890.123e-100 counts 10 +
// 3 + 3 = 16 and passes; one more decimal makes 17 and fails.
const Case kResponses[] = {
    // 6.2.3.1 and 6.2.4.1, with straight quotes.
    {"an Ack", "00001 &", true},
    {"a Transaction complete", "00001 %", true},
    {"an error of 6.2.3.1",
     "00003 ! Error(3, 2500, \"GoTo\", \"Machine limit encountered (Move Out Of Limits)\")", true},
    {"a PropertyList", "00005 # X(99.93), Y(17.148)", true},
    {"a daemon's report", "E0553 # X(50), Y(433), Z(520)", true},
    {"an event tag's Ack and complete", "E0553 &", true},
    {"6.2.4.1's unsolicited error as printed: F2 of three digits, F3 bare",
     "E0000 ! Error(3, 500, HealthCheck, \"Emergency Stop\")", false},
    {"the same with F2 of four digits and F3 quoted", "E0000 ! Error(3, 0500, \"HealthCheck\", \"Emergency Stop\")",
     true},
    {"a KeyPress event (9.5.1)", "E0000 # KeyPress(\"Done\")", true},
    {"a manual point event", "E0000 # PtMeas(X(1.5), Y(-2), Z(3), IJK(0, 0, 1))", true},
    // 7.3, 7.5, 7.7.
    {"a probing result without spaces", "00015 # X(199.998),Y(250.123),Z(300.002),Tool.A(45)", true},
    {"tool parameters", "00015 # Tool.PtMeasPar.Speed(100), Tool.PtMeasPar.Retract(2.0)", true},
    {"a found tool's parameter", "00017 # FoundTool.PtMeasPar.Speed(100)", true},
    {"a property listed", "00014 # \"Speed\", \"Property\"", true},
    {"E0000 acknowledges nothing", "E0000 &", false},
    {"E0000 completes nothing", "E0000 %", false},

    // F3 is a String.
    {"F3 bare", "00001 ! Error(3, 0008, GetDMEVersion, \"x\")", false},
    {"F3 quoted", "00001 ! Error(3, 0008, \"GetDMEVersion\", \"x\")", true},
    {"F1 of two digits", "00001 ! Error(10, 0008, \"Get\", \"x\")", false},
    {"F2 of three digits", "00001 ! Error(3, 008, \"Get\", \"x\")", false},
    {"Text missing", "00001 ! Error(3, 0008, \"Get\")", false},
    {"Text empty: a String holds a character", "00001 ! Error(3, 0008, \"Get\", \"\")", false},
    {"Error misspelt", "00001 ! error(3, 0008, \"Get\", \"x\")", false},
    {"an error's Text with every Char", "00001 ! Error(0, 9999, \"A\", \" !#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~\")",
     true},

    // DataData: NumData | PropData | Method | PropertyList, nothing else.
    {"a lone String", "00001 # \"Probe0\"", false},
    {"PropData", "00001 # \"Name\", \"String\"", true},
    {"three Strings", "00001 # \"a\", \"b\", \"c\"", false},
    {"NumData", "00001 # 1, -2.5, +.5, 6., 7e1, 8E-123", true},
    {"a Method with every kind of Argument",
     "00001 # ChangeToolAction(Switch, \"s\", 1, X(1, 2), Tool.Radius(3), E0001)", true},
    {"a Method without arguments", "00001 # Done()", true},
    {"a Method of a dotted name", "00001 # Tool.Name(\"Probe0\")", false},
    {"a String inside a Property", "00001 # X(1), Name(\"Probe0\")", false},
    {"a Property of a dotted name", "00001 # Tool.GoToPar.Speed(5.5)", true},
    {"a Property without numbers", "00001 # X()", true},
    {"a dotted bare name as an Argument", "00001 # A(Tool.Name)", false},
    {"a bare name as data", "00001 # CartCMM", false},
    {"no data", "00001 # ", false},
    {"a Method between Properties", "00001 # X(1), M(\"a\")", false},
    {"GetXtdErrStatus's Error as data, its method bare", "00004 # Error(3, 0008, StartSession, \"Protocol error\")",
     true},

    // Numbers: at most 16 digits, the exponent's counted.
    {"16 digits", "00001 # X(1234567890.123456)", true},
    {"17 digits", "00001 # X(1234567890.1234567)", false},
    {"13 digits and a 3-digit exponent", "00001 # X(1234567890.123e-100)", true},
    {"14 digits and a 3-digit exponent", "00001 # X(1234567890.1234e-100)", false},
    {"an exponent of four digits", "00001 # X(1e1000)", false},
    {"an exponent without digits", "00001 # X(1e)", false},
    {"a point alone", "00001 # X(.)", false},
    {"a sign alone", "00001 # X(-)", false},
    {"two points", "00001 # X(1.2.3)", false},
    {"two signs", "00001 # X(+-1)", false},
    {"a sign after the number", "00001 # X(1-)", false},

    // Optional spaces only before and after "," and "(", and before ")".
    {"spaces where they may be", "00001 # X  (  1  ,  2  )  ,  Y( 3 )", true},
    {"spaces in a Method", "00001 # M ( \"a\" , 1 , B )", true},
    {"spaces in an error", "00001 ! Error ( 3 , 0008 , \"Get\" , \"x\" )", true},
    {"a space inside a Number", "00001 # X(1 2)", false},
    {"a space inside a name", "00001 # Ab c(1)", false},
    {"a space around a dot", "00001 # Tool .Radius(1)", false},
    {"a space after the last ')'", "00001 # X(1) ", false},
    {"a space after '&'", "00001 & ", false},
    {"two spaces after the tag", "00001  &", false},
    {"two spaces after '#'", "00001 #  X(1)", false},
    {"a space before the first number of NumData", "00001 #  1", false},
    {"no space after '!'", "00001 !Error(3, 0008, \"Get\", \"x\")", false},

    // Tags.
    {"tag 00000", "00000 &", false},
    {"a short tag", "0001 &", false},
    {"a letter in the tag", "0a001 &", false},
    {"another letter than E", "A4711 &", false},
    {"E9999", "E9999 %", true},
    {"99999", "99999 %", true},
    {"no space at column 6", "00001&", false},
    {"another character at column 7", "00001 ?", false},

    // Characters: a String holds no quote, no control or non-ASCII byte.
    {"a tab inside a String", "00001 # M(\"a\tb\")", false},
    {"a byte above 126 inside a String", "00001 # M(\"\xb0\")", false},
    {"an unclosed String", "00001 # M(\"a)", false},
};

TEST(IppGrammar, ResponseTable)
{
    for (const Case &c : kResponses) {
        // Fresh for each row, because the checker leaves it untouched on a match; a shared string
        // could carry an earlier row's reason into the check below.
        std::string why;
        // EXPECT lets the loop go on after a mismatch, and the row's name and text are printed
        // because the source line is the same for every row.
        EXPECT_EQ(ipp_grammar::IsResponse(c.Line, &why), c.Valid) << c.What << ": " << c.Line;
        // Chosen by the table, not by the result: an invalid line that is wrongly accepted leaves
        // the reason empty and so fails here a second time.
        if (!c.Valid) {
            EXPECT_FALSE(why.empty()) << c.What;
        }
    }
}

TEST(IppGrammar, ALineOfAtMost65536Characters)
{
    // Blanks before the ")" are allowed: a line of exactly the limit, then one over it.
    std::string line = "00001 # M(";
    // The prefix has 10 characters, so 65536 - 10 - 1 = 65525 blanks and the ")" fill the line
    // exactly. The blanks are read along with the "(", which leaves an empty argument list.
    line += std::string(65536 - line.size() - 1, ' ') + ")";
    // With any other length the two verdicts below would say nothing about the limit.
    ASSERT_EQ(line.size(), 65536u);
    EXPECT_TRUE(ipp_grammar::IsResponse(line));
    // Index 10 is just behind the "(", so the blank joins the run and the line stays grammatical;
    // length alone can now refuse it.
    line.insert(10, " ");
    EXPECT_FALSE(ipp_grammar::IsResponse(line));
}

// The reason comes from the furthest point reached, counted from column 1, and expectations noted
// at that same point are joined with "or" in the order they were tried. The texts are compared
// whole, so rewording an expectation in the checker means changing them here.
TEST(IppGrammar, WhyNamesTheColumnAndWhatCouldComeThere)
{
    std::string why;
    // ASSERT, since a reason is written only on refusal.
    ASSERT_FALSE(ipp_grammar::IsResponse("00001 ! Error(3, 0008, GetDMEVersion, \"x\")", &why));
    EXPECT_EQ(why, "column 24: expected the method as a String (F3), found 'G'");
    ASSERT_FALSE(ipp_grammar::IsResponse("00001 # X(1), Y(2", &why));
    // The line is tried as a Method first, which stops at column 13 behind "X(1)". The
    // PropertyList attempt then gets to column 18, where another number or the closing parenthesis
    // could follow, and that further point replaces the earlier one.
    EXPECT_EQ(why, "column 18: expected ',' or ')', found the end of the line");
}

// After the tag only a single Method may follow. Its own name takes no dots, while a dotted name
// among its arguments must be a Property, whose parentheses hold nothing but Numbers; that is why
// Tool.Name("x") fails inside SetProp.
const Case kCommands[] = {
    {"6.2.3.1's Home", "00001 Home()", true},
    {"6.2.3.1's Get", "00005 Get(X(), Y())", true},
    {"7.4's transformation", "00009 SetCsyTransformation(PartCsy,10,20,30, 0, 0, 0)", true},
    {"7.7's GetProp", "00015 GetProp(Tool.PtMeasPar.Speed(), Tool.PtMeasPar.Retract())", true},
    {"a daemon with an event tag", "E0553 OnMoveReportE(Time(1), Dis(20), X(), Y(), Z())", true},
    {"StopDaemon of an event tag", "00049 StopDaemon(E0553)", true},
    {"a dotted Property without numbers", "00001 GetProp(Tool.PtMeasPar.Speed())", true},
    {"a String and bare names", "00001 SetCoordSystem(MachineCsy)", true},
    {"E0000 from a client", "E0000 GetErrStatusE()", false},
    {"no parentheses", "00001 Home", false},
    {"a response", "00001 &", false},
    {"a String in a Property", "00001 SetProp(Tool.Name(\"x\"))", false},
    {"a dotted Method", "00001 Tool.Name()", false},
    {"17 digits", "00001 GoTo(X(12345678901234567))", false},
};

TEST(IppGrammar, CommandTable)
{
    // Called without a reason string, which also exercises the default null pointer: the verdict
    // must come back without one.
    for (const Case &c : kCommands)
        EXPECT_EQ(ipp_grammar::IsCommand(c.Line), c.Valid) << c.What << ": " << c.Line;
}

}  // namespace
