// The reply writers: every reply has its exact length whatever the values,
// and the driver's own scan formats read back what was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "protocol/replies.h"

namespace {

// Fills report structures, has the cmm writers format them into a local buffer and compares the
// returned length with the constant for that reply. For the link, sample, arm info, stats, angle
// and calibration replies, sscanf then reads the text back and the fields are compared with what
// went in. A returned length of 0 means that the writer refused the values. The tests share no
// state, so their order does not matter.
TEST(Replies, LinkReplyReadsBackEverySetting) {
  for (long baud : {4800L, 9600L, 19200L, 38400L, 57600L, 115200L}) {
    for (char parity : {'n', 'e'}) {
      char out[64];
      cmm::LinkReport report{baud, parity, parity == 'e' ? 7 : 8, 1};
      ASSERT_EQ(cmm::FormatLinkReply(report, out, sizeof out), cmm::kLinkReplyLength);
      long b = 0;
      char p = 0;
      int d = 0, s = 0;
      ASSERT_EQ(std::sscanf(out, "%ld %c %d %d", &b, &p, &d, &s), 4);
      EXPECT_EQ(b, baud);
      EXPECT_EQ(p, parity);
      EXPECT_EQ(d, report.dataBits);
      EXPECT_EQ(s, 1);
    }
  }
}

TEST(Replies, SampleReplyKeepsItsLengthForAnyValue) {
  // The values of 1e12 are far wider than an ordinary coordinate and test whether the columns
  // after them stay in place.
  const double cases[][2] = {{1.5, 21.25}, {-12345.6789, -40.0}, {1e12, 1e-9}, {-1e12, 99999.99999}};
  for (const auto& c : cases) {
    // Only the first coordinate and the last field vary; the fixed 2.5 right after the first shows
    // whether a wide value disturbs its neighbour.
    cmm::SampleReport report{3, c[0], 2.5, 3.5, 10, 20, 30, 0, c[1]};
    char out[256];
    ASSERT_EQ(cmm::FormatSampleReply(report, out, sizeof out), cmm::kSampleReplyLength) << c[0];
    unsigned status = 0;
    double x, y, z, v4, v5, v6, f8, t;
    ASSERT_EQ(std::sscanf(out, "%u %lf %lf %lf %lf %lf %lf %lf %lf", &status, &x, &y, &z, &v4,
                          &v5, &v6, &f8, &t),
              9);
    EXPECT_EQ(status, 3u);
    EXPECT_DOUBLE_EQ(y, 2.5);
    // Outside plus or minus 100000 the number itself need not come back; only the reply's length
    // and the other fields are checked.
    if (c[0] > -1e5 && c[0] < 1e5) {
      EXPECT_NEAR(x, c[0], 1e-4);
    }
    // Compares up to the terminator, so the line end takes up bytes 94 and 95 and nothing follows
    // it.
    EXPECT_EQ(std::string(out + 94), "\r\n");
  }
  // A status of seven digits must be refused outright, not cut short or sent in a longer reply.
  cmm::SampleReport tooBig{1000000, 0, 0, 0, 0, 0, 0, 0, 0};
  char out[256];
  EXPECT_EQ(cmm::FormatSampleReply(tooBig, out, sizeof out), 0u);
}

TEST(Replies, ArmInfoReplyParsesWithTheDriversFormat) {
  cmm::ArmInfoReport report{};
  report.status = 12;
  report.version = 461;
  report.identity = "SA08-01-03-01234";
  report.calDate = "03/15/2024";
  report.switchFlags = cmm::ArmSwitchFlags(461, true, false, true);
  report.unitScale = 25.4;
  report.probeLength = 6.0;
  // Each value tells its own place, so swapped rows or columns show. Row 2, column 1 holds 2 * 10
  // + 1 + 0.5 = 21.5 and is read back as probes[2 * 3 + 1], which is probes[7].
  for (int p = 0; p < 4; ++p)
    for (int a = 0; a < 3; ++a) report.probes[p][a] = p * 10 + a + 0.5;
  report.currentProbe = 2;
  report.calError = 0.0012;
  for (int i = 0; i < 6; ++i) report.further[i] = -i;
  char out[512];
  ASSERT_EQ(cmm::FormatArmInfoReply(report, out, sizeof out), cmm::kArmInfoReplyLength);
  unsigned status;
  float version, scale, discard, probes[12], calError, further[6];
  char identity[64], date[64];
  int flags, current;
  int fields = std::sscanf(
      out,
      "%u %*s %*s %*s %*s %*s %f %*s %*s %s %*s %*s %s %d %f %f\r\n%f %f %f %f %f %f %f %f %f %f "
      "%f %f %d %f\r\n%f %f %f %f %f %f\r\n",
      &status, &version, identity, date, &flags, &scale, &discard, &probes[0], &probes[1],
      &probes[2], &probes[3], &probes[4], &probes[5], &probes[6], &probes[7], &probes[8],
      &probes[9], &probes[10], &probes[11], &current, &calError, &further[0], &further[1],
      &further[2], &further[3], &further[4], &further[5]);
  // Fields skipped with %*s are not counted: 7 values up to the discarded one, 12 probe numbers,
  // the current probe, the error and 6 further numbers make 27.
  ASSERT_EQ(fields, 27);
  EXPECT_EQ(status, 12u);
  // The text carries the version as about 4.61, and 4.61 * 99.9 = 460.5 rounds up to 461. With a
  // factor of 100, a float slightly above 4.61 would round up to 462.
  EXPECT_EQ(static_cast<int>(std::ceil(version * 99.9)), 461);
  EXPECT_STREQ(identity, "SA08-01-03-01234");
  EXPECT_STREQ(date, "03/15/2024");
  EXPECT_EQ(flags, cmm::kSwitchAux | cmm::kSwitchBeeps);
  EXPECT_FLOAT_EQ(scale, 25.4f);
  EXPECT_FLOAT_EQ(probes[7], 21.5f);
  EXPECT_EQ(current, 2);
  EXPECT_FLOAT_EQ(calError, 0.0012f);
  EXPECT_FLOAT_EQ(further[5], -5.0f);
  // Three lines, each ending in CR LF.
  std::string text(out);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 3);
}

TEST(Replies, ArmInfoRefusesWhatCannotBeSentWhole) {
  cmm::ArmInfoReport report{};
  report.version = 461;
  report.unitScale = 1.0;
  report.calDate = "2024-03-15";
  char out[512];
  // The driver reads the identity with %s, which stops at a blank, so every later field would
  // shift by one word.
  report.identity = "has blank";
  EXPECT_EQ(cmm::FormatArmInfoReply(report, out, sizeof out), 0u);
  report.identity = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456";  // 33 characters
  EXPECT_EQ(cmm::FormatArmInfoReply(report, out, sizeof out), 0u);
  // Both texts have 31 characters and are accepted together, so the refusal further down can only
  // come from the probe numbers.
  report.identity = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234";  // 31
  report.calDate = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234";
  EXPECT_EQ(cmm::FormatArmInfoReply(report, out, sizeof out), cmm::kArmInfoReplyLength);
  // Twelve numbers of this width no longer fit the reply, and the writer must return 0 instead of
  // a longer one.
  for (auto& row : report.probes)
    for (double& v : row) v = -123456.7891;
  EXPECT_EQ(cmm::FormatArmInfoReply(report, out, sizeof out), 0u);
}

TEST(Replies, SwitchFlagsFollowTheVersion) {
  EXPECT_EQ(cmm::ArmSwitchFlags(101, true, true, true), 1);
  // 40960 is 32768 + 8192, bits 15 and 13, for the first and third switch; the next line shows the
  // second on bit 14. Version 101 gives 1 even with all three set.
  EXPECT_EQ(cmm::ArmSwitchFlags(102, true, false, true), 40960);
  EXPECT_EQ(cmm::ArmSwitchFlags(461, false, true, false), 1 << 14);
}

TEST(Replies, FixedLengthRepliesTable) {
  char out[512];
  // The largest 32-bit count and a negative status test the width of the columns.
  cmm::StatsReport stats{-1, {1, 2, 3, 4, 5, 6, 7, 0x1F4, 0xFFFFFFFF}};
  cmm::AngleReport six{'H', 3, 1.5, -2.5, 1e9, {1, 2, 3, 4, 5, 6, 7}, 6, 21.5};
  // Copied so that the two reports differ only in axis count and marker, which leaves the axis
  // count to explain a different length.
  cmm::AngleReport seven = six;
  seven.axes = 7;
  seven.marker = 'U';
  cmm::CalibrationReport cal{0, 0.0012, 1.0, -123.4567, 3.0};
  // The calls can share one buffer because only the returned length is kept; each reply overwrites
  // the one before.
  struct Case {
    const char* name;
    std::size_t length;
    std::size_t expected;
  } cases[] = {
      {"_G STATS", cmm::FormatStatsReply(stats, out, sizeof out), cmm::kStatsReplyLength},
      {"_O six", cmm::FormatAngleReport(six, out, sizeof out), cmm::kAngleReplyLength6},
      {"_O seven", cmm::FormatAngleReport(seven, out, sizeof out), cmm::kAngleReplyLength7},
      {"_B", cmm::FormatCalibrationReply(cal, out, sizeof out), cmm::kCalibrationReplyLength},
      {"_Y1", cmm::FormatErrorRecord(std::string(100, 'x').c_str(), out, sizeof out),
       cmm::kErrorRecordLength},
      {"_dVOLUME", cmm::FormatVolumeReply(-31, out, sizeof out), cmm::kBeeperReplyLength},
      {"_dSOUND", cmm::FormatSoundReply(true, out, sizeof out), cmm::kBeeperReplyLength},
  };
  for (const Case& c : cases) EXPECT_EQ(c.length, c.expected) << c.name;
}

TEST(Replies, StatsAngleAndCalibrationReadBack) {
  char out[512];
  cmm::StatsReport stats{7, {1, 2, 3, 4, 5, 6, 7, 0x1F4, 0xFFFFFFFF}};
  cmm::FormatStatsReply(stats, out, sizeof out);
  int status;
  unsigned long c[9];
  ASSERT_EQ(std::sscanf(out, "%d %lx %lx %lx %lx %lx %lx %lx %lx %lx", &status, &c[0], &c[1],
                        &c[2], &c[3], &c[4], &c[5], &c[6], &c[7], &c[8]),
            10);
  EXPECT_EQ(status, 7);
  EXPECT_EQ(c[7], 0x1F4u);
  EXPECT_EQ(c[8], 0xFFFFFFFFu);
  // With the line feed at index 87, the line is 88 characters long including it.
  EXPECT_EQ(out[87], '\n');

  cmm::AngleReport seven{'U', 2, 1.5, -2.5, 3.5, {1, 2, 3, 4, 5, 6, 7}, 7, 21.5};
  cmm::FormatAngleReport(seven, out, sizeof out);
  // The index of the line feed equals the number of characters before it; a seventh axis has to
  // push it past the limit for six.
  EXPECT_GT(std::strchr(out, '\n') - out, static_cast<long>(cmm::kSixAxisLineLimit));
  char marker;
  int bits;
  float v[11];
  ASSERT_EQ(std::sscanf(out, "%c %d %f %f %f %f %f %f %f %f %f %f %f", &marker, &bits, &v[0],
                        &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10]),
            13);
  EXPECT_EQ(marker, 'U');
  EXPECT_EQ(bits, 2);
  // v[0] to v[2] are the coordinates and v[3] to v[9] the seven angles, so v[9] is the axis that a
  // six-axis reply lacks.
  EXPECT_FLOAT_EQ(v[9], 7.0f);
  EXPECT_FLOAT_EQ(v[10], 21.5f);

  cmm::CalibrationReport cal{0, 0.0012, 1.0, 2.0, 3.0};
  cmm::FormatCalibrationReply(cal, out, sizeof out);
  unsigned s;
  float e, x, y, z;
  ASSERT_EQ(std::sscanf(out, "%u", &s), 1);
  // The status is skipped with %*d and not counted, so four conversions remain.
  ASSERT_EQ(std::sscanf(out, "%*d  %f  %f  %f  %f", &e, &x, &y, &z), 4);
  EXPECT_FLOAT_EQ(e, 0.0012f);
  EXPECT_FLOAT_EQ(z, 3.0f);
}

}  // namespace
