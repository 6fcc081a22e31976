// The synthetic-input grammar: valid descriptions reach their fields, malformed ones are usage errors.
#include "tools/zi-engine/SyntheticSpec.h"

#include <gtest/gtest.h>

#include "tools/zi-engine/CommandLine.h"

namespace {

// Checks the text form of a synthetic image description by handing strings to parseSyntheticSpec.
// Accepted strings are compared field by field with a specification built by a helper, and the
// scene options have a test of their own. Refused strings must throw a UsageError whose message
// holds a given fragment, so a string turned down for the wrong reason fails too.
struct ValidCase {
  const char *text;
  SyntheticSpec expected;
};

// Builds the specification a valid row should give. The clipped, nopatch and patch members keep
// their defaults and are not compared in the table; SceneFlags covers them.
SyntheticSpec expected(int width, int height, int bits, bool grey, bool alpha, uint64_t seed, double noise,
                   const char *kind) {
  SyntheticSpec s;
  s.width = width;
  s.height = height;
  s.bits = bits;
  s.grey = grey;
  s.alpha = alpha;
  s.seed = seed;
  s.noise = noise;
  s.kind = kind;
  return s;
}

TEST(SyntheticSpec, ValidSpecsParseToTheirFields) {
  // The first row shows what applies when no option is given: 8 bits, colour without alpha, seed
  // 1, no noise and the smooth kind. Later rows show that options may come in any order, and that
  // the width reaches the largest int and the seed the largest signed 64-bit value.
  const ValidCase cases[] = {
      {"10x20", expected(10, 20, 8, false, false, 1, 0.0, "smooth")},
      {"640x480:bits=16:grey:alpha:seed=42:noise=2.5:kind=patch", expected(640, 480, 16, true, true, 42, 2.5, "patch")},
      {"1x1:bits=32", expected(1, 1, 32, false, false, 1, 0.0, "smooth")},
      {"7x3:kind=grid:bits=8:alpha", expected(7, 3, 8, false, true, 1, 0.0, "grid")},
      {"2147483647x1:seed=0:noise=1e-3", expected(2147483647, 1, 8, false, false, 0, 0.001, "smooth")},
      {"5x5:seed=9223372036854775807:kind=my_kind-2",
       expected(5, 5, 8, false, false, 9223372036854775807ull, 0.0, "my_kind-2")},
  };
  for (const ValidCase &c : cases) {
    SCOPED_TRACE(c.text);
    const SyntheticSpec parsed = parseSyntheticSpec(c.text);
    EXPECT_EQ(parsed.width, c.expected.width);
    EXPECT_EQ(parsed.height, c.expected.height);
    EXPECT_EQ(parsed.bits, c.expected.bits);
    EXPECT_EQ(parsed.grey, c.expected.grey);
    EXPECT_EQ(parsed.alpha, c.expected.alpha);
    EXPECT_EQ(parsed.seed, c.expected.seed);
    // Allows for rounding in the last places, since 1e-3 has no exact binary form.
    EXPECT_DOUBLE_EQ(parsed.noise, c.expected.noise);
    EXPECT_EQ(parsed.kind, c.expected.kind);
  }
}

struct InvalidCase {
  const char *text;
  const char *messagePart; // shows which check refused it
};

TEST(SyntheticSpec, SceneFlags) {
  const SyntheticSpec plain = parseSyntheticSpec("400x300:kind=scene");
  EXPECT_FALSE(plain.clipped);
  EXPECT_FALSE(plain.nopatch);
  // Zero can only mean that no patch size was given, because patch=0 is refused as malformed
  // below.
  EXPECT_EQ(plain.patch, 0);
  EXPECT_EQ(parseSyntheticSpec("800x600:kind=scene:patch=360").patch, 360);
  const SyntheticSpec clipped = parseSyntheticSpec("400x300:kind=scene:clipped:noise=4");
  EXPECT_TRUE(clipped.clipped);
  EXPECT_FALSE(clipped.nopatch);
  EXPECT_TRUE(parseSyntheticSpec("400x300:nopatch:kind=scene").nopatch);
}

TEST(SyntheticSpec, MalformedSpecsAreUsageErrors) {
  // The fragments show how far a string got. 0x5 has the right form and fails on its value, while
  // -3x5 and 2147483648x1, one above the largest int, already fail as WxH.
  const InvalidCase cases[] = {
      {"0x5", "positive"},
      {"5x0", "positive"},
      {"-3x5", "WxH"},
      {"10x10:bits=12", "bits must be 8, 16 or 32"},
      {"10x10:foo", "unknown key 'foo'"},
      {"", "WxH"},
      {"10x", "WxH"},
      {"x10", "WxH"},
      {"10x10x3", "WxH"},
      {"10X10", "WxH"},
      {" 10x10", "WxH"},
      {"1ax10", "WxH"},
      {"2147483648x1", "WxH"},
      {"10x10:bits", "needs a value"},
      {"10x10:bits=", "bits must be"},
      {"10x10:grey=1", "takes no value"},
      {"10x10:clipped=yes", "takes no value"},
      {"10x10:nopatch:nopatch", "given twice"},
      {"10x10:seed=-1", "seed"},
      {"10x10:seed=1.5", "seed"},
      {"10x10:seed=9223372036854775808", "seed"},
      {"10x10:noise=-1", "noise"},
      {"10x10:noise=-0", "noise"},
      {"10x10:noise=nan", "noise"},
      {"10x10:noise=inf", "noise"},
      {"10x10:noise=1e999", "noise"},
      {"10x10:noise=0x1p3", "noise"},
      {"10x10:noise=1.2.3", "noise"},
      {"10x10:", "empty option"},
      {"10x10::grey", "empty option"},
      {"10x10:=3", "empty option"},
      {"10x10:bits=8:bits=16", "given twice"},
      {"10x10:kind=Edges", "kind"},
      {"10x10:kind=", "kind"},
      {"10x10:kind=a b", "kind"},
      {"10x10:patch=0", "patch"},
      {"10x10:patch=-4", "patch"},
      {"10x10:patch", "needs a value"},
  };
  for (const InvalidCase &c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parseSyntheticSpec(c.text);
      // Reached only when the parser returns normally. An exception of another type is not caught
      // here and fails the test as well.
      ADD_FAILURE() << "accepted";
    } catch (const UsageError &error) {
      EXPECT_NE(std::string(error.what()).find(c.messagePart), std::string::npos) << error.what();
    }
  }
}

} // namespace
