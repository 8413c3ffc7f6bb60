#include "sheet-model/numfmt.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "sheet-model/sheet_model.hpp"

namespace sheet_model::numfmt {
namespace {

using format::Rgb;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr Rgb kRed{0xFF, 0x00, 0x00};
constexpr Rgb kGreen{0x00, 0x80, 0x00};
constexpr Rgb kBlue{0x00, 0x00, 0xFF};
constexpr Rgb kGrey{0x59, 0x59, 0x59};

struct Case {
    std::string code;
    double value;
    std::string text;
    std::optional<Rgb> colour = std::nullopt;
};

void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const auto [text, colour] = format_value(c.code, c.value);
        EXPECT_EQ(text, c.text) << "code " << c.code << " value " << c.value;
        EXPECT_EQ(colour, c.colour) << "code " << c.code << " value " << c.value;
        // A second call is served from the cache and must agree.
        EXPECT_EQ(format_value(c.code, c.value), std::pair(text, colour)) << c.code;
    }
}

double hms(double h, double m, double s) {
    return (h * 3600 + m * 60 + s) / 86400;
}

// Texts that other spreadsheet programs show for these codes, and that their
// users expect to see here too.
TEST(FormatValue, ShownAsOtherProgramsShowThem) {
    double six_shifts = 0;
    for (int k = 0; k < 6; ++k) six_shifts += 8.0 / 24;  // 1.9999999999999998
    check({
        {"0.0,,", 1234567890, "1234.6"},
        {"000-00-0000", 123456789, "123-45-6789"},
        {"(000) 000-0000", 5551234567, "(555) 123-4567"},
        {"\"Yes\";\"Yes\";\"No\"", 1, "Yes"},
        {"[Red]General", 0.1 + 0.2, "0.3", kRed},
        {"general", 0.1 + 0.2, "0.3"},
        {"General;[Red]-General", -(0.1 + 0.2), "-0.3", kRed},
        {"@", 0.1 + 0.2, "0.3"},
        {"[m]", 13.0 / 1440, "13"},
        {"[h]:mm", six_shifts, "48:00"},
        {"h.mm", 0.75, "18.00"},
        {"[<1]0.00;0", -5, "-5.00"},
        {"0.00E+00", 9.999, "1.00E+01"},
        {"# ?/?", 0.01, "0"},
        {"0", 2.5, "3"},
        {"0.0", 0.25, "0.3"},
        {"0.00", 1.005, "1.01"},
        {"ss.0 ss.000", hms(0, 0, 5.96), "06.0 05.960"},
    });
}

// ---- sections, conditions and colours ----

TEST(FormatValue, GeneralAndSignHandling) {
    check({
        {"general", -2.5, "-2.5"},
        {"GENERAL", 3, "3"},
        {"   ", 1.5, "1.5"},
        {"", -7, "-7"},
        {"0;General", -0.5, "0.5"},
        {"[Red]General", -0.5, "-0.5", kRed},
        // General inside a section is the General text among the literals.
        {"\"Total: \"General", 0.1 + 0.2, "Total: 0.3"},
        {"General\" kg\";\"minus \"General", -2.5, "minus 2.5"},
        {"\"General\"", 4, "General"},
        {"0;(0)", -3, "(3)"},
        {"0", -3, "-3"},
        {"[Red]0", -3, "-3", kRed},
        {"0.0;-0.0;\"zero\"", 0, "zero"},
        {"0.0;-0.0;\"zero\"", -0.0, "zero"},
        {"0.0;-0.0;\"zero\"", 2, "2.0"},
        {"0;;", -1, ""},
        {"0;;", 0, ""},
        {"0;;", 1, "1"},
        // A fourth section is never chosen for a number.
        {"0;0;0;\"text\"", 0, "0"},
    });
}

TEST(FormatValue, Conditions) {
    check({
        // Sections are chosen by condition, not by sign: a negative number
        // keeps its minus sign unless the condition admits only negatives.
        {"[>=100]0;0", -5, "-5"},
        {"[>=100]0;0", 150, "150"},
        {"[<0]0;[<-10]0", 5, "5"},
        {"[<0]\"a\"0;[<-10]\"b\"0", -20, "a20"},
        {"[<=-1](0);0", -20, "(20)"},
        {"[=-1]\"minus one\";0", -1, "minus one"},
        {"[<=0]0;0", -3, "-3"},
        {"[<1]0;0", -3, "-3"},
        {"[>0]0;[>10]0", -3, "-3"},
        {"[Blue][<=10]0;[Green]0", 10, "10", kBlue},
        {"[Blue][<=10]0;[Green]0", 11, "11", kGreen},
        {"[=1]\"one\";\"other\"", 1, "one"},
        {"[=1]\"one\";\"other\"", 2, "other"},
        {"[<>1]\"a\";\"b\"", 1, "b"},
        {"[< 1e3 ]\"small \"0;\"big \"0", 999, "small 999"},
        {"[>+5]\"big \"0;\"small \"0", 6, "big 6"},
        {"[>-5]\"above \"0;\"below \"0", -6, "-below 6"},
        // Not-a-number: = never holds, <> always does, order tests fail.
        {"[=1]0;[Blue]0", kNaN, "NaN", kBlue},
        {"[<>1][Red]0;0", kNaN, "NaN", kRed},
        {"[<1][Red]0;[>=1][Green]0", kNaN, "NaN", kRed},
        // => is no operator: the bracket stays and the renderer drops it.
        {"[=>1]0", 4, "4"},
    });
}

TEST(FormatValue, Colours) {
    check({
        {"[Color10]0", 1, "1", kGreen},
        {"[color 3]0", 1, "1", kRed},
        {"[Color+5]0", 1, "1", kBlue},
        {"[Color13]0", 1, "1", kGrey},
        {"[Color0]0", 1, "1", kGrey},
        {"[Color4294967295]0", 1, "1", kGrey},
        {"[Color4294967296]0", 1, "1"},
        {"[Color-1]0", 5, "5"},
        {"[Color]0", 5, "5"},
        {"[ RED ]0", 1, "1", kRed},
        {"[Cyan]0", 1, "1", Rgb{0x00, 0xFF, 0xFF}},
        {"[Magenta]0", 1, "1", Rgb{0xFF, 0x00, 0xFF}},
        {"[Red][Blue]0", 1, "1", kBlue},
        {"[Red]", 5, "5", kRed},
        {"[Red]", 0, "", kRed},
    });
}

TEST(FormatValue, SemicolonsThatDoNotSplit) {
    check({
        {"0\"a;b\"", 5, "5a;b"},
        {"0\\;0", 5, "0;5"},
        {"0[x;y]", 5, "5"},
    });
}

TEST(FormatValue, TextPlaceholderShowsTheNumber) {
    check({
        {"@", 5, "5"},
        {"@", 0, "0"},
        {"@", -2.5, "-2.5"},
        {"\"Total: \"@", 1234.5, "Total: 1234.5"},
    });
}

TEST(FormatValue, NonFiniteNumbers) {
    check({
        {"0.00", kInf, "inf"},
        {"0.00", -kInf, "-inf"},
        {"#,##0;(#,##0)", -kInf, "(inf)"},
        {"0%", kNaN, "NaN%"},
        {"0.00E+00", kInf, "inf"},
        {"# ?/?", kInf, "inf"},
        {"\"x\"0.00\"y\"", kInf, "xinfy"},
        // Scaling that overflows.
        {"0%%", 1e307, "inf%%"},
    });
}

TEST(Sections, TagsAreReadAndOtherBracketsStay) {
    const Section s = read_section("[Red][>=100]0.0[h][$€-407]\"[Blue]\"\\[");
    EXPECT_EQ(s.text, "0.0[h][$€-407]\"[Blue]\"\\[");
    EXPECT_EQ(s.colour, kRed);
    EXPECT_EQ(s.condition, (std::pair{Cmp::Ge, 100.0}));

    EXPECT_EQ(read_section("[<=-1.5]0").condition, (std::pair{Cmp::Le, -1.5}));
    EXPECT_EQ(read_section("[<>0]0").condition, (std::pair{Cmp::Ne, 0.0}));
    EXPECT_EQ(read_section("[=<5]0").text, "[=<5]0");
    EXPECT_EQ(read_section("[>5x]0").text, "[>5x]0");
    EXPECT_EQ(read_section("[]0").text, "[]0");
    EXPECT_EQ(read_section("[<1][>2]0").condition, (std::pair{Cmp::Gt, 2.0}));
    EXPECT_EQ(read_section("0[Red").colour, kRed);
}

TEST(Sections, Classification) {
    struct C {
        const char* text;
        bool date;
    };
    for (const C& c : std::vector<C>{{"0.00", false},
                                     {"m/d/yyyy", true},
                                     {"mm", true},
                                     {"0 mm", false},
                                     {"0 s", true},
                                     {"[h]", true},
                                     {"[MM]", true},
                                     {"[hhh]", false},
                                     {"[$-409]0", false},
                                     {"\"day\"0", false},
                                     {"\\d0", false},
                                     {"_d0", false},
                                     {"\"h\"0", false},
                                     {"General", false},
                                     {"E", false}}) {
        EXPECT_EQ(is_date_section(c.text), c.date) << c.text;
    }
}

// ---- dates and times ----

TEST(Dates, CalendarAndNames) {
    check({
        {"m/d/yyyy", 0, "12/30/1899"},
        {"m/d/yyyy", 1, "12/31/1899"},
        {"m/d/yyyy", 60, "2/28/1900"},
        {"m/d/yyyy", 61, "3/1/1900"},
        {"m/d/yyyy", 45000, "3/15/2023"},
        {"m/d/yyyy", -1, "12/29/1899"},
        {"m/d/yyyy", 2958465, "12/31/9999"},
        {"m/d/yyyy", 2958466, "1/1/10000"},
        {"m/d/yyyy", -693959, "1/1/0000"},
        {"yyyy-mm-dd", -693960, "-001-12-31"},
        {"m/d/yyyy", 45000.99, "3/15/2023"},
        {"dddd", 0, "Saturday"},
        {"dddd", 1, "Sunday"},
        {"ddd", 0, "Sat"},
        {"dd", 45000, "15"},
        {"dd/mm", 44930, "04/01"},
        {"mmmm d, yyyy", 45000, "March 15, 2023"},
        {"mmm", 45000, "Mar"},
        {"mmmmm", 45000, "M"},
        {"m/d", 45000, "3/15"},
        {"yy", 45000, "23"},
        {"y", 45000, "23"},
        {"yyy", 45000, "2023"},
        {"yyyy", 45000, "2023"},
        {"yyyyy", 45000, "2023"},
        {"yy", 36526, "00"},
    });
}

TEST(Dates, ClockAndTwelveHourMode) {
    check({
        {"h:mm:ss AM/PM", 0, "12:00:00 AM"},
        {"h:mm:ss AM/PM", 0.5, "12:00:00 PM"},
        {"h:mm:ss AM/PM", 0.75, "6:00:00 PM"},
        {"h:mm:ss am/pm", 0.75, "6:00:00 PM"},
        {"h:mm a/p", 0.75, "6:00 P"},
        {"hh:mm a/p", 0.25, "06:00 A"},
        {"h:mm", 0.75, "18:00"},
        {"m/d/yyyy h:mm:ss", 0.999999, "12/31/1899 0:00:00"},
        {"m/d/yyyy h:mm", -0.25, "12/29/1899 18:00"},
        {"am", 0.75, "a12"},
        {"h \"a/p\"", 0.75, "18 a/p"},
    });
}

TEST(Dates, MinutesOrMonth) {
    const double t = 45000 + hms(18, 7, 9);  // 3/15/2023 18:07:09
    check({
        {"h:mm", t, "18:07"},
        {"h mm", t, "18 07"},
        {"h.mm", 0.75, "18.00"},
        {"yyyy.mm.dd", t, "2023.03.15"},
        {"mm:ss", t, "07:09"},
        {"m:ss", t, "7:09"},
        {"mm ss", t, "07 09"},
        {"mm.ss", t, "07.09"},
        {"m/d", t, "3/15"},
        {"h\" h \"m", t, "18 h 7"},
        {"[h]:mm", t, "1080018:07"},
    });
}

TEST(Dates, ElapsedTime) {
    check({
        {"[h]:mm:ss", 1.5, "36:00:00"},
        {"[mm]", 1.5, "2160"},
        {"[ss]", 1.5, "129600"},
        // 13/1440 * 24 * 60 is 12.999999999999998: elapsed counts come from
        // the same rounded reading as the clock.
        {"[m]", 13.0 / 1440, "13"},
        {"[s]", 13.0 / 1440, "780"},
        {"[h]:mm:ss", 1 - 0.4 / 86400, "24:00:00"},
        {"[h]:mm:ss.0", 1 - 0.4 / 86400, "23:59:59.6"},
        {"h:mm", 13.0 / 1440, "0:13"},
        {"[h]", -0.25, "-6"},
        {"[h]:mm", -0.25, "-6:00"},
    });
}

TEST(Dates, FractionsOfASecond) {
    check({
        {"ss.00", hms(0, 1, 5), "05.00"},
        {"ss.0", hms(0, 1, 5), "05.0"},
        {"ss.000", hms(0, 1, 5), "05.000"},
        {"ss.00", hms(0, 1, 5.25), "05.25"},
        {"ss.00", hms(0, 1, 5.257), "05.26"},
        {"ss.0", hms(0, 1, 5.76), "05.8"},
        {"mm:ss.00", hms(0, 0, 59.996), "01:00.00"},
        {"[ss].000", 1.5 / 86400, "1.500"},
        {"[ss].0", 1.26 / 86400, "1.3"},
        {"h:mm:ss.0", 0.999999999, "0:00:00.0"},
        {"s.0000000000000", hms(0, 0, 7.5), "7.5000000000000"},
        // Each reading rounds at its own fraction and carries within itself.
        {"mm:ss.0 mm:ss.000", hms(0, 0, 59.96), "01:00.0 00:59.960"},
        {"ss.00 h:mm", hms(0, 59, 59.999), "00.00 1:00"},
    });
}

TEST(Dates, LiteralsEscapesAndTags) {
    check({
        {"d \"of\" mmmm", 45000, "15 of March"},
        {"yyyy\\-mm\\-dd", 45000, "2023-03-15"},
        {"[$-409]m/d/yyyy", 45000, "3/15/2023"},
        {"[$€-407]d/m", 45000, "15/3"},
        {"h:mm_)", 0.75, "18:00 "},
        {"h:mm*x", 0.75, "18:00"},
        {"[Red]d-mmm-yy", 45000, "15-Mar-23", kRed},
        {"[]d", 45000, "15"},
        {"d\\", 45000, "15"},
        {"d \"open", 45000, "15 open"},
    });
}

TEST(Dates, SerialsBeyondTheCalendarFallBackToGeneralText) {
    check({
        {"m/d/yyyy", 1e300, value::general_text(1e300)},
        {"m/d/yyyy", -1e20, "-100000000000000000000"},
        {"[ss]", 1e15, "1000000000000000"},
        {"m/d/yyyy", kNaN, "NaN"},
        {"h:mm", kInf, "inf"},
        {"[h]", -kInf, "-inf"},
    });
    // The largest serial that still renders: its seconds fit in 64 bits.
    EXPECT_EQ(format_value("[ss]", 1e14).first, "8640000000000000000");
    EXPECT_FALSE(format_value("yyyy", -1e14).first.empty());
}

// ---- numbers ----

TEST(Numbers, Scientific) {
    check({
        {"0.00E+00", 12345, "1.23E+04"},
        {"0.00E+00", 0.005, "5.00E-03"},
        {"0.00E+00", 0, "0.00E+00"},
        {"0.00E+00", 9.999, "1.00E+01"},
        {"0.00E+00", 9.995, "1.00E+01"},
        {"0.00E+00", 9.994, "9.99E+00"},
        {"0.00E+00", 1.005, "1.01E+00"},
        {"0.000E+00", 12345, "1.235E+04"},
        {"##0.0E+0", 999.96, "1.0E+3"},
        {"##0.0E+0", 99.96, "100.0E+0"},
        {"0.00E+00", -12345, "-1.23E+04"},
        {"0.0e-0", 12345, "1.2E4"},
        {"0.0E-00", 0.005, "5.0E-03"},
        {"##0.0E+0", 12345, "12.3E+3"},
        {"##0.0E+0", 1.2, "1.2E+0"},
        {"##0.0E+0", 0.0001, "100.0E-6"},
        {"0.00E+00", 1.7976931348623157e308, "1.80E+308"},
        {"0.00E+00", 5e-324, "4.94E-324"},
        {"0E+0 \"m\"", 12345, "1E+4"},
    });
}

TEST(Numbers, Fractions) {
    const double pi = std::numbers::pi;
    check({
        {"# ?/?", 1.25, "1 1/4"},
        {"# ?/?", 0.5, "0 1/2"},
        {"# ?/?", 0.1, "0 1/9"},
        {"# ?/?", 2, "2"},
        {"# ?/?", 2.999, "3"},
        {"# ?/?", -1.25, "-1 1/4"},
        {"# ??/??", 1.0 / 3, "0 1/3"},
        {"# ??/??", pi, "3 14/99"},
        {"# ???/???", pi, "3 16/113"},
        {"# ?/8", 1.4, "1 3/8"},
        {"?/8", 1.4, "11/8"},
        {"?/?", 0.75, "3/4"},
        {"?/?", 0, "0"},
        {"?/?", 1, "1"},
        // Improper fractions carry the whole part into the numerator.
        {"?/?", 2, "2"},
        {"?/?", 1.5, "3/2"},
        {"??/??", 1.5, "3/2"},
        {"??/??", pi, "311/99"},
        {"?/?", 2.999, "3"},
        {"# ?/? \"kg\"", 1.25, "1 1/4"},
        {"# ?/16", 0.03125, "0 1/16"},
        {"# ?/100", 0.25, "0 25/100"},
        {"# ?/00", 0.5, "0 1/2"},
        {"# ?/99999999999999999999", 0.5, "0 1/2"},
        {"\"a/b\" ?/?", 0.5, "1/2"},
        // Whole parts beyond 64 bits are written in full; an improper
        // numerator that would not fit gives the General text.
        {"# ?/?", 1e20, "100000000000000000000"},
        {"?/?", 1e20, "100000000000000000000"},
        {"?/?", 1e19 + 4096, "10000000000000000000"},
        // A fraction too small for any denominator rounds to 0.
        {"# ?/?", 0.05, "0"},
        {"# ??/??", 0.004, "0"},
        {"?/?", 0.01, "0"},
        {"# ?/?", 2.01, "2"},
        {"???/???", 1e17 + 0.5, "100000000000000000"},
        {"?/1000000000000000000", 20.5, "20.5"},
    });
}

TEST(Numbers, DigitsSeparatorsAndScaling) {
    check({
        {"#,##0.00", 1234567.891, "1,234,567.89"},
        {"#,##0", 0.4, "0"},
        {"#,##0", 0.5, "1"},
        {"#,##0", 1.5, "2"},
        {"#,##0", 2.5, "3"},
        {"#,##0", 999, "999"},
        {"#,##0", 1000, "1,000"},
        // Halves go away from zero, on the 15-digit value the number shows.
        {"0.00", 0.125, "0.13"},
        {"0.00", 0.375, "0.38"},
        {"0", 2.5, "3"},
        {"0", 3.5, "4"},
        {"0.00", 1.005, "1.01"},
        {"0.00", 0.285, "0.29"},
        {"0.0", 0.1 + 0.2 + 0.05, "0.4"},
        {"0", 123456789012345678.0, "123456789012346000"},
        {"0%", 0.285, "29%"},
        {"0,", 12345, "12"},
        {"0,,", 12345, "0"},
        {"#,##0,,", 1234567, "1"},
        {"#,##0.0,,", 1234567, "1.2"},
        {"0.0,", 5, "0.0"},
        {"0.0,", 1250, "1.3"},
        {"0.0,0", 5, "5.00"},
        {"0%", 0.5, "50%"},
        {"0.0%%", 5, "50000.0%%"},
        {"0.0#", 1.5, "1.5"},
        {"0.0#", 1.25, "1.25"},
        {"0.??", 1.5, "1.5 "},
        {"0.#", 2, "2"},
        {"#.##", 0, ""},
        {"#.00", 0.5, ".50"},
        {".00", 12.5, "12.50"},
        {"#", 0, ""},
        {"000", 7, "007"},
        {"0.0", -0.04, "-0.0"},
        {"#,##0.00", 1e20, "100,000,000,000,000,000,000.00"},
    });
}

TEST(Numbers, LiteralsCurrencyAndPadding) {
    check({
        {"\"$\"#,##0.00", 1234.5, "$1,234.50"},
        {"_(\"$\"* #,##0.00_);_(\"$\"* (#,##0.00);_(\"$\"* \"-\"??_);_(@_)", 1234.5, " $1,234.50 "},
        {"_(\"$\"* #,##0.00_);_(\"$\"* (#,##0.00);_(\"$\"* \"-\"??_);_(@_)", -1234.5,
         " $(1,234.50)"},
        {"_(\"$\"* #,##0.00_);_(\"$\"* (#,##0.00);_(\"$\"* \"-\"??_);_(@_)", 0, " $- "},
        {"[$€-407]#,##0.00", 1234.5, "€1,234.50"},
        {"[$-409]0", 5, "5"},
        {"[abc]0", 5, "5"},
        {"\"word\"", 0, "word"},
        {"\"word\"", 7, "word"},
        {"\"word\"", -7, "-word"},
        {"\"x\" %", 7, "x %"},
        {"\"\"0", 7, "7"},
        // Placeholders take digits from the right, so literals between them
        // stay in place; the leftmost takes the digits left over.
        {"0-0", 12, "1-2"},
        {"0-0", 1234, "123-4"},
        {"00-00", 123, "01-23"},
        {"#-#", 5, "-5"},
        {"0#", 5, "05"},
        {"(000) 000-0000", 123, "(000) 000-0123"},
        {"0.0.0", 1.25, "1.2.5"},
        {"0 \"pcs\"", 3, "3 pcs"},
        {"0\\x", 3, "3x"},
        {"0\\€", 3, "3€"},
        {"0_€", 3, "3 "},
        {"0.0\" m\"", 2.25, "2.3 m"},
        {"0.#\" m\"", 2, "2. m"},
    });
}

TEST(Numbers, Tokens) {
    using K = NumTok::Kind;
    EXPECT_EQ(number_tokens("#,0.0%\"x\"\\y_)*-[$€-1]@a."),
              (std::vector<NumTok>{{K::Digit, '#', {}},
                                   {K::Comma, 0, {}},
                                   {K::Digit, '0', {}},
                                   {K::Point, 0, {}},
                                   {K::Digit, '0', {}},
                                   {K::Percent, 0, {}},
                                   {K::Literal, 0, "x"},
                                   {K::Literal, 0, "y"},
                                   {K::Literal, 0, " "},
                                   {K::Literal, 0, "€"},
                                   {K::Text, 0, {}},
                                   {K::Literal, 0, "a"},
                                   {K::Literal, 0, "."}}));
}

TEST(Numbers, HugeWidthsAreWrittenInFull) {
    // Longer than the cache takes: compiled per call, same result.
    const std::string code = "0." + std::string(2000, '0');
    const auto [text, colour] = format_value(code, 0.1);
    ASSERT_EQ(text.size(), 2002u);
    EXPECT_EQ(text.substr(0, 3), "0.1");
    EXPECT_EQ(text.substr(3), std::string(1999, '0'));
    EXPECT_EQ(format_value("0." + std::string(400, '0'), 5e-324).first,
              "0." + std::string(323, '0') + "494065645841247" + std::string(62, '0'));
    EXPECT_EQ(format_value("0.0E+" + std::string(30, '0'), 1).first,
              "1.0E+" + std::string(29, '0') + "0");
}

TEST(FormatValue, CacheHoldsUpUnderManyCodes) {
    // More distinct codes than the cache holds, twice over: every answer
    // must match a fresh render of the section.
    for (int round = 0; round < 2; ++round) {
        for (int d = 0; d < 300; ++d) {
            const std::string code = "0." + std::string(static_cast<size_t>(d % 40), '0') + "\"" +
                                     std::to_string(d) + "\"";
            EXPECT_EQ(format_value(code, 1.5).first, format_number_section(code, 1.5)) << code;
        }
    }
}

TEST(FormatValue, HostileCodesNeverBreakTheEngine) {
    // Codes stitched from every kind of token, rendered with the awkward
    // values; under the sanitizers this catches overflow and bad indexing.
    const std::vector<std::string> pieces = {
        "0",  "#", "?",       ".",     ",",   "%",        "E+",        "e-",         "/",    "\"",
        "\\", "_", "*",       "[",     "]",   "$",        "-",         "[Red]",      "h",    "m",
        "s",  "d", "y",       "AM/PM", "a/p", ";",        "[<",        ">",          "=",    "1",
        "@",  " ", "General", "[h]",   "€",   "[$€-407]", "[Color99]", "[>=-1e308]", "00000"};
    const std::vector<double> values = {
        0,    -0.0,    1,        -1,   0.5,  1e-300, 5e-324,   1e14,        1e15, -1e15,
        1e19, 1.5e300, -1.7e308, kNaN, kInf, -kInf,  45000.75, 2.999999999, -0.25};
    uint64_t state = 12345;
    auto next = [&] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return state >> 33;
    };
    for (int n = 0; n < 3000; ++n) {
        std::string code;
        const size_t len = next() % 12;
        for (size_t k = 0; k < len; ++k) code += pieces[next() % pieces.size()];
        for (double x : values) {
            const auto first = format_value(code, x);
            EXPECT_EQ(format_value(code, x), first) << code;
            EXPECT_LT(first.first.size(), 4000u) << code;
        }
    }
}

// ---- cells ----

TEST(CellDisplay, NumbersGoThroughTheirFormat) {
    using value::CellValue;
    auto cell = [](CellValue v, format::NumberFormat nf) {
        Cell c;
        c.value = std::move(v);
        format::CellFormat f;
        f.number_format = std::move(nf);
        c.format = f;
        return c;
    };
    using NF = format::NumberFormat;
    EXPECT_EQ(cell(CellValue::number(0.5), NF{}).display_formatted(),
              (std::pair<std::string, std::optional<Rgb>>{"0.5", std::nullopt}));
    EXPECT_EQ(cell(CellValue::number(0.5), NF::Percent{1}).display_string(), "50.0%");
    EXPECT_EQ(cell(CellValue::text("0.5"), NF::Percent{1}).display_string(), "0.5");
    EXPECT_EQ(cell(CellValue::number(45000), NF::LongDate{}).display_string(), "March 15, 2023");
    EXPECT_EQ(cell(CellValue::number(-1234.5), NF::Custom{"#,##0.00;[Red](#,##0.00)"})
                  .display_formatted(),
              (std::pair<std::string, std::optional<Rgb>>{"(1,234.50)", kRed}));
    EXPECT_EQ(
        cell(CellValue::formula("=A1", CellValue::number(0.25)), NF::Fraction{1}).display_string(),
        "0 1/4");
    EXPECT_EQ(
        cell(CellValue::formula("=A1", CellValue::text("x")), NF::Percent{0}).display_string(),
        "x");
    EXPECT_EQ(cell(CellValue::boolean(true), NF::Number{false, 2}).display_string(), "TRUE");
    EXPECT_EQ(cell(CellValue::number(1.005), NF::Number{false, 2}).display_string(), "1.01");
}

}  // namespace
}  // namespace sheet_model::numfmt
