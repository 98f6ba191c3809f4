#include "wf/crypto/strength.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using wf::crypto::estimate_strength_bits;
using wf::crypto::password_strength;
using wf::crypto::segment_words;
using wf::crypto::strength_label;
using wf::crypto::strength_level;

const std::string kCommonNote = "This is one of the first passwords any attacker tries.";
const std::string kSequenceNote =
    "Contains a keyboard or alphabet run, which cracking tools try early.";
const std::string kDigitsNote = "Digits only \u2014 the search space is tiny.";
const std::string kYearNote = "Contains a year, one of the first patterns tried.";
const std::string kPatternNote = "Follows the very common Capitalised-word-then-digits pattern.";
const std::string kRepeatNote = "Repeats the same character, which adds far less than it looks.";
const std::string kWeakNote = "Too short or too predictable to resist an offline attack.";
const std::string kFairNote = "Would hold up against a casual attacker, but not a determined one.";
const std::string kLookalikeNote =
    "Uses look-alike substitutions, which cracking tools undo first.";
const std::string kDateNote = "Contains a date, one of the first patterns tried.";

std::string contains_note(const std::string& word) {
  return "Contains the common word \u201C" + word + "\u201D.";
}
std::string run_together_note(int n) {
  return "Reads as " + std::to_string(n) +
         " dictionary words run together. Removing the spaces does not slow down a word-list "
         "attack.";
}
bool has_note(const wf::crypto::StrengthReport& r, const std::string& note) {
  return std::find(r.notes.begin(), r.notes.end(), note) != r.notes.end();
}
std::uint32_t rounded(double b) {
  return static_cast<std::uint32_t>(std::floor(b + 0.5));
}

struct Rating {
  const char* password;
  std::uint32_t bits;
  const char* level;
};

class StrengthWorkedRatings : public testing::TestWithParam<Rating> {};

TEST_P(StrengthWorkedRatings, RateExactly) {
  const Rating& c = GetParam();
  EXPECT_EQ(estimate_strength_bits(c.password), c.bits) << c.password;
  const auto report = password_strength(c.password);
  EXPECT_EQ(report.bits, c.bits);
  EXPECT_EQ(report.level, c.level);
}

INSTANTIATE_TEST_SUITE_P(
    Strength, StrengthWorkedRatings,
    testing::Values(
        // Common entry: rated 4 without further computation.
        Rating{"password", 4, "weak"},
        // Base 62.4, two words + two others = 26, common word -12, pattern -8.
        Rating{"Password1!", 6, "weak"},
        // Four distinct separated words: 11 x 4.
        Rating{"correct-horse-battery-staple", 44, "weak"},
        // The same words run together segment into four.
        Rating{"correcthorsebatterystaple", 44, "weak"},
        // Capitalised unsplittable word and a 20xx year: 56.6 - 4 - 8.
        Rating{"Yellow2024", 45, "weak"},
        // Fifteen characters of all four classes and no pattern: 15 x log2(95).
        Rating{"Xq7#vB2!mK9$zT4", 99, "strong"},
        // Unicode whitespace separates words just like a hyphen does...
        Rating{"correct\u00A0horse\u3000battery staple", 44, "weak"},
        // ...while another joiner leaves only the run-together cap: 11 x 4 + 2 x 3.
        Rating{"correct+horse+battery+staple", 50, "fair"},
        // Repeated separated words count once.
        Rating{"blue-blue-blue-blue", 11, "weak"},
        // Capitalised words are segmented after lowering.
        Rating{"CorrectHorseBatteryStaple", 44, "weak"},
        // Look-alikes undone: common "password" 4, capital 1, look-alikes 1, year 6
        // (the other rules: 72).
        Rating{"P@ssw0rd2024", 12, "weak"},
        // Word 11, capital 1, year 6, one other character log2(95), its repeat
        // half that (68).
        Rating{"Summer2024!!", 28, "weak"}, Rating{"Summer2024!", 25, "weak"},  // (57)
        // Common "dragon" 4, look-alikes 1, year 6, "!" log2(69) (63).
        Rating{"dr4g0n!2019", 17, "weak"},
        // The other rules already rate it weak (two words run together), so it keeps 30.
        Rating{"Tr0ub4dor&3", 30, "weak"},
        // "dragon" 4 + 1 + 1, "fly" 11, two others at log2(95) (72).
        Rating{"Dr4g0nfly&3", 30, "weak"},
        // A date is 13 bits however it is written (50).
        Rating{"14/07/1989", 13, "weak"}, Rating{"07/14/1989", 13, "weak"},
        Rating{"1989.07.14", 13, "weak"},
        // Word 12 and a six-digit date (68).
        Rating{"Summer140789", 25, "weak"},
        // Separators that differ are no date, and the year alone leaves six others (50).
        Rating{"14/07-1989", 50, "fair"},
        // Look-alikes below fair are left to the other rules.
        Rating{"P@ssw0rd", 49, "weak"}));

// Random strings that happen to hold digits, a year or a date keep what the
// other rules give them: a year inside costs its 4 bits and no more.
TEST(StrengthLookalikes, RandomStringsAreNotRead) {
  const double random16 = 16 * std::log2(95.0);
  EXPECT_EQ(estimate_strength_bits("k9#Qv2187zR!x7Lm"), rounded(random16));
  EXPECT_EQ(estimate_strength_bits("k9#Qv1984zR!x7Lm"), rounded(random16 - 4));
  EXPECT_EQ(estimate_strength_bits("Xq7#vB2!14071989"), rounded(random16 - 4));
  EXPECT_EQ(estimate_strength_bits("xK9#vB2mQz140789"), rounded(random16));
  // Four random characters are more than a quarter of these twelve.
  EXPECT_EQ(estimate_strength_bits("Xq7#14071989"), rounded(12 * std::log2(95.0) - 4));
  // Digits alone never read as a word: "8357" is not "best" ("ll" counts 1.5).
  EXPECT_EQ(estimate_strength_bits("Yellow8357!x"), rounded(11.5 * std::log2(95.0)));
  for (const char* p : {"k9#Qv1984zR!x7Lm", "Xq7#vB2!14071989", "Xq7#vB2!mK9$zT4"}) {
    const auto r = password_strength(p);
    EXPECT_FALSE(has_note(r, kLookalikeNote)) << p;
    EXPECT_FALSE(has_note(r, kDateNote)) << p;
  }
}

// Dates are day, month and year in the orders people write them, run
// together or split by one repeated separator, and only real days count. A
// date reads as 13 bits and the two letters around it as log2(62) each; what
// is no date keeps the other rules' figure, here 10 characters at log2(62)
// less 4 for the year.
TEST(StrengthLookalikes, DatesAreRealDays) {
  struct Case {
    const char* password;
    bool date;
    std::uint32_t bits;
  };
  const std::uint32_t dated = rounded(2 * std::log2(62.0) + 13);
  const Case cases[] = {
      {"x14071989X", true, dated},  // DDMMYYYY
      {"x07141989X", true, dated},  // MMDDYYYY
      {"x19890714X", true, dated},  // YYYYMMDD
      {"x29022024X", true, dated},  // a leap day
      {"x29022023X", false, 53},    // not a leap year ("22" counts 1.5)
      {"x31021989X", false, 56},    // no 31 February
      {"x14131989X", false, 56},    // no thirteenth month
  };
  for (const auto& c : cases) {
    const auto r = password_strength(c.password);
    EXPECT_EQ(has_note(r, kDateNote), c.date) << c.password;
    EXPECT_EQ(r.bits, c.bits) << c.password;
  }
  EXPECT_EQ(dated, 25u);
}

TEST(StrengthSegmentation, MinimumPieceCount) {
  EXPECT_EQ(segment_words("password"), 2u);
  EXPECT_EQ(segment_words("correcthorsebatterystaple"), 4u);
  EXPECT_EQ(segment_words(std::string(12, 'a')), 12u);
  EXPECT_EQ(segment_words("isit"), 2u);  // short words only
  EXPECT_EQ(segment_words(std::string(64, 'a')), 64u);
}

TEST(StrengthSegmentation, AnswersNothing) {
  const std::vector<std::string> cases = {
      "",                    // empty
      "yellow",              // one word is not a segmentation
      "xqvbm",               // no split exists
      "Password",            // uppercase
      "pass word",           // space
      "passw0rd",            // digit
      "caf\u00E9",           // non-ASCII
      std::string(65, 'a'),  // over 64 bytes
      [] {
        std::string s;
        for (int i = 0; i < 13; ++i) s += "horse";
        return s;
      }(),
  };
  for (const auto& s : cases) EXPECT_FALSE(segment_words(s).has_value()) << s;
}

TEST(StrengthEstimate, LongLetterRunsAreNotSegmented) {
  std::string sixty, sixty_five;
  for (int i = 0; i < 12; ++i) sixty += "horse";
  sixty_five = sixty + "horse";
  EXPECT_EQ(estimate_strength_bits(sixty), 132u);  // twelve words
  EXPECT_EQ(estimate_strength_bits(sixty_five), rounded(65 * std::log2(26.0)));
  EXPECT_FALSE(has_note(password_strength(sixty_five), run_together_note(13)));
}

TEST(StrengthEstimate, EmptyPassword) {
  EXPECT_EQ(estimate_strength_bits(""), 0u);
  const auto r = password_strength("");
  EXPECT_EQ(r.bits, 0u);
  EXPECT_EQ(r.level, "weak");
  EXPECT_EQ(r.label, "");
  EXPECT_TRUE(r.notes.empty());
}

TEST(StrengthEstimate, CommonPasswordsMatchWholeAndLowered) {
  for (const char* p : {"PASSWORD", "Password", "QWERTY", "root", "ROOT", "toor", "test", "Temp"}) {
    EXPECT_EQ(estimate_strength_bits(p), 4u) << p;
    const auto r = password_strength(p);
    ASSERT_FALSE(r.notes.empty()) << p;
    EXPECT_EQ(r.notes.front(), kCommonNote) << p;
  }
  // Four-character entries are only matched whole, never as substrings.
  for (const char* p : {"rootbeer9", "Xtempx", "contest7"}) {
    const auto r = password_strength(p);
    EXPECT_GT(r.bits, 4u) << p;
    for (const auto& note : r.notes) {
      EXPECT_NE(note, kCommonNote) << p;
      EXPECT_FALSE(note.starts_with("Contains the common word")) << p;
    }
  }
  EXPECT_EQ(estimate_strength_bits("rootbeer9"), 24u);
  // A longer entry inside the password costs 12 bits and names the first entry.
  EXPECT_EQ(estimate_strength_bits("xmonkeyx"), rounded(8 * std::log2(26.0) - 12));
  EXPECT_EQ(password_strength("xmonkeyx").notes.front(), contains_note("monkey"));
}

TEST(StrengthEstimate, EffectiveLengthDampsRepeats) {
  const std::string twelve(12, 'a');
  double e = 0;
  for (int k = 1; k <= 12; ++k) e += 1.0 / k;
  EXPECT_NEAR(e, 3.10, 0.01);
  EXPECT_EQ(estimate_strength_bits(twelve), 15u);
  EXPECT_EQ(password_strength(twelve).notes,
            (std::vector<std::string>{run_together_note(12), kRepeatNote}));
}

TEST(StrengthEstimate, RunTogetherNoteUsesPasswordAsTyped) {
  const auto lower = password_strength("correcthorsebatterystaple");
  EXPECT_EQ(lower.notes, std::vector<std::string>{run_together_note(4)});
  const auto capitalised = password_strength("CorrectHorseBatteryStaple");
  EXPECT_EQ(capitalised.bits, lower.bits);
  EXPECT_EQ(capitalised.notes, std::vector<std::string>{kWeakNote});
}

struct PatternCase {
  const char* password;
  bool sequence;
  bool year;
  bool capitalised;
};

class StrengthPatterns : public testing::TestWithParam<PatternCase> {};

TEST_P(StrengthPatterns, DetectedAsDocumented) {
  const auto& c = GetParam();
  const auto r = password_strength(c.password);
  EXPECT_EQ(has_note(r, kSequenceNote), c.sequence) << c.password;
  EXPECT_EQ(has_note(r, kYearNote), c.year) << c.password;
  EXPECT_EQ(has_note(r, kPatternNote), c.capitalised) << c.password;
}

INSTANTIATE_TEST_SUITE_P(
    Strength, StrengthPatterns,
    testing::Values(
        PatternCase{"Yellow", false, false, true}, PatternCase{"Yellow8041", false, false, true},
        PatternCase{"Yellow8041!", false, false, true},
        PatternCase{"Yellow80413", false, false, false},
        PatternCase{"Yellow1!!", false, false, false}, PatternCase{"YellowX1", false, false, false},
        PatternCase{"Y1", false, false, false}, PatternCase{"1987", false, true, false},
        PatternCase{"x2024y", false, true, false}, PatternCase{"2187", false, false, false},
        PatternCase{"19a7", false, false, false}, PatternCase{"zyxw", true, false, false},
        PatternCase{"wxyz", true, false, false}, PatternCase{"LKJH", true, false, false},
        PatternCase{"9876x", true, false, false}, PatternCase{"zyxv", false, false, false}));

TEST(StrengthEstimate, PenaltiesAreExact) {
  const double letters4 = 4 * std::log2(26.0);
  const double digits4 = 4 * std::log2(10.0);
  EXPECT_EQ(estimate_strength_bits("zyxw"), rounded(letters4 - 10));
  EXPECT_EQ(estimate_strength_bits("1987"), rounded(digits4 - 4));
  EXPECT_EQ(estimate_strength_bits("2187"), rounded(digits4));
  EXPECT_EQ(estimate_strength_bits("Yellow"), rounded(5.5 * std::log2(52.0) - 8));
  EXPECT_EQ(estimate_strength_bits("Yellow80413"), rounded(10.5 * std::log2(62.0)));
  // Two words (22) less 12, 10 and 8: the rating stops at zero.
  EXPECT_EQ(estimate_strength_bits("Abacdefault"), 0u);
  EXPECT_EQ(password_strength("Abacdefault").level, "weak");
}

TEST(StrengthNotes, OrderAndTexts) {
  EXPECT_EQ(password_strength("Password1!").notes,
            (std::vector<std::string>{contains_note("password"), kPatternNote}));
  EXPECT_EQ(password_strength("123456").notes,
            (std::vector<std::string>{kCommonNote, kSequenceNote, kDigitsNote}));
  EXPECT_EQ(password_strength("qwerty2019").notes,
            (std::vector<std::string>{contains_note("qwerty"), kSequenceNote, kYearNote}));
  EXPECT_EQ(password_strength("8403").notes, std::vector<std::string>{kDigitsNote});
  EXPECT_EQ(password_strength("0000").notes, (std::vector<std::string>{kDigitsNote, kRepeatNote}));
  EXPECT_EQ(password_strength("Yellow2024").notes,
            (std::vector<std::string>{kYearNote, kPatternNote}));
}

TEST(StrengthNotes, LookalikesAndDatesComeLast) {
  EXPECT_EQ(password_strength("P@ssw0rd2024").notes,
            (std::vector<std::string>{kYearNote, kLookalikeNote}));
  EXPECT_EQ(password_strength("14/07/1989").notes,
            (std::vector<std::string>{kYearNote, kDateNote}));
  EXPECT_EQ(password_strength("Summer2024!").notes,
            (std::vector<std::string>{kYearNote, kPatternNote}));
  // Below fair the other rules decide, and so do their notes.
  EXPECT_EQ(password_strength("P@ssw0rd").notes, std::vector<std::string>{kWeakNote});
}

TEST(StrengthNotes, FallbackOnlyForWeakAndFair) {
  const auto weak = password_strength("xk");
  EXPECT_EQ(weak.level, "weak");
  EXPECT_EQ(weak.notes, std::vector<std::string>{kWeakNote});

  const auto fair = password_strength("Xq7#vB2!m");
  EXPECT_EQ(fair.bits, 59u);
  EXPECT_EQ(fair.label, "Fair");
  EXPECT_EQ(fair.notes, std::vector<std::string>{kFairNote});

  const auto strong = password_strength("Xq7#vB2!mK9$zT4");
  EXPECT_EQ(strong.label, "Strong");
  EXPECT_TRUE(strong.notes.empty());
}

TEST(StrengthEstimate, NonAsciiText) {
  // "É" and the space are both outside the ASCII classes: alphabet 26 + 33.
  EXPECT_EQ(estimate_strength_bits("\u00C9 x"), rounded(3 * std::log2(59.0)));
  // A password that lowers through the full Unicode mapping: the Kelvin sign
  // becomes "k", completing a keyboard run.
  EXPECT_TRUE(has_note(password_strength("HJ\u212AL"), kSequenceNote));
  EXPECT_FALSE(has_note(password_strength("HJ\u00C9L"), kSequenceNote));
  // Lowering that lengthens the text ("İ" -> "i" + U+0307) keeps the rest intact.
  const auto r = password_strength("\u0130STANBUL2019");
  EXPECT_TRUE(has_note(r, kYearNote));
  // Lowered, it contains "password": two words + one other (24) less 12.
  EXPECT_EQ(estimate_strength_bits("PASSWORD\u00C9"), 12u);
  EXPECT_EQ(password_strength("PASSWORD\u00C9").notes.front(), contains_note("password"));
  // Characters, not bytes: three two-byte characters.
  EXPECT_EQ(estimate_strength_bits("\u00E9\u00E8\u00EA"), rounded(3 * std::log2(33.0)));
}

TEST(StrengthEstimate, MalformedUtf8IsRatedNotRejected) {
  // Each stray byte reads as U+FFFD: two identical characters.
  EXPECT_EQ(estimate_strength_bits("\xff\xff"), rounded(1.5 * std::log2(33.0)));
  EXPECT_EQ(estimate_strength_bits("ab\xe2\x82"), rounded(3.5 * std::log2(59.0)));
}

TEST(StrengthEstimate, ConcurrentCallersAgree) {
  const std::vector<std::string> passwords = {"correcthorsebatterystaple", "Password1!",
                                              "Yellow2024", std::string(12, 'a')};
  std::vector<std::vector<std::uint32_t>> results(8);
  std::vector<std::thread> threads;
  for (auto& r : results) {
    threads.emplace_back([&passwords, &r] {
      for (int round = 0; round < 50; ++round) {
        for (const auto& p : passwords) r.push_back(estimate_strength_bits(p));
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, results.front());
  EXPECT_EQ(results.front()[0], 44u);
}

TEST(StrengthLevels, Thresholds) {
  struct Case {
    std::uint32_t bits;
    const char* level;
    const char* label;
  };
  const Case cases[] = {
      {0, "weak", "Weak"},      {49, "weak", "Weak"},
      {50, "fair", "Fair"},     {64, "fair", "Fair"},
      {65, "good", "Good"},     {74, "good", "Good"},
      {75, "strong", "Strong"}, {std::numeric_limits<std::uint32_t>::max(), "strong", "Strong"}};
  for (const auto& c : cases) {
    EXPECT_EQ(strength_level(c.bits), c.level) << c.bits;
    EXPECT_EQ(strength_label(c.bits), c.label) << c.bits;
  }
}

}  // namespace
