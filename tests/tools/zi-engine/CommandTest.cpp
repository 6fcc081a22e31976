// The zi-engine conventions: argument rules, result output and dispatch with exit codes 0, 1 and 2.
#include "tools/zi-engine/Command.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace {

// Subcommands registered only in this test binary, the way every subcommand registers itself.
bool runEcho(const ParsedArguments &args, ResultWriter &out) {
  out.addInteger("subjects", static_cast<int64_t>(args.subjects.size()));
  out.addString("out", args.value("--out", "none"));
  // Without the option the count is 3. A value outside 1 to 10 ends the run as a usage error with
  // status 2, and the results added above are then not printed.
  out.addInteger("count", args.integer("--count", 3, 1, 10));
  // The key exists only when a synthetic input was given, so the plain runs show no "kind" line.
  if (args.synthetic) {
    out.addString("kind", args.synthetic->kind);
  }
  const bool fail = args.has("--fail");
  out.addResult(fail ? 1 : 0, fail ? "failed" : "ok");
  // The returned bool decides the exit status, 0 or 1; the result written above is only output and
  // has to be kept in step with it by hand.
  return !fail;
}

// Adds one result before throwing, so the test can tell that what was written up to an exception
// is still printed, unlike after a usage error.
bool runThrow(const ParsedArguments &, ResultWriter &out) {
  out.addInteger("partial", 1);
  throw std::runtime_error("disk on fire");
}

// The rules read in order: options that take a value, flags, at most one subject, and synthetic
// input allowed. As a namespace-scope constant it registers during static initialisation, before
// main can dispatch anything.
const CommandRegistration kEcho({"test-echo", "[SUBJECT] [--out OUT] [--count N] [--fail]",
                                 ArgumentRules{{"--out", "--count"}, {"--fail"}, 1, true}, runEcho});
bool runRepeat(const ParsedArguments &args, ResultWriter &out) {
  // The brackets mark where each value begins and ends, so order, duplicates and empty lists can
  // be read from a single string.
  std::string joined;
  for (const std::string &value : args.repeated("--set"))
    joined += "[" + value + "]";
  out.addString("sets", joined);
  return true;
}

// No flags, no subjects and no synthetic input; --set stands in the separate list of repeatable
// options, while --out may still be given once.
const CommandRegistration kRepeat({"test-repeat", "[--set V]...", ArgumentRules{{"--out"}, {}, 0, false, {"--set"}},
                                   runRepeat});
const CommandRegistration kThrow({"test-throw", "", ArgumentRules{}, runThrow});

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Calls the dispatcher in this process with string streams in place of the standard ones, so the
// status and both outputs can be checked separately.
Outcome run(const std::vector<std::string> &args) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = runCommandLine(args, out, err);
  return {status, out.str(), err.str()};
}

TEST(ZiEngineDispatch, SuccessAndFailureSetTheExitStatus) {
  Outcome ok = run({"test-echo", "in.tif", "--out", "o.tif", "--count", "10"});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "subjects: 1\nout: o.tif\ncount: 10\nresult: 0\nresult_name: ok\n");
  EXPECT_EQ(ok.err, "");

  Outcome failed = run({"test-echo", "--fail"});
  EXPECT_EQ(failed.status, 1);
  // Searches for a part of the output, as the subjects, out and count lines come before it.
  EXPECT_NE(failed.out.find("result: 1\nresult_name: failed\n"), std::string::npos);
}

TEST(ZiEngineDispatch, JsonHasTheSameKeysInOrder) {
  Outcome json = run({"test-echo", "--json", "--synthetic", "4x4:kind=edges"});
  EXPECT_EQ(json.status, 0);
  // Integers stay unquoted and strings are quoted. No --count was given, so the default 3 appears,
  // and "kind" comes from the text after the colon in the synthetic description.
  EXPECT_EQ(json.out, "{\"subjects\": 0, \"out\": \"none\", \"count\": 3, \"kind\": \"edges\", \"result\": 0, "
                      "\"result_name\": \"ok\"}\n");
}

TEST(ZiEngineDispatch, AnExceptionIsAFailureWithItsMessage) {
  Outcome thrown = run({"test-throw"});
  EXPECT_EQ(thrown.status, 1);
  EXPECT_EQ(thrown.out, "partial: 1\n");
  EXPECT_NE(thrown.err.find("disk on fire"), std::string::npos);
}

TEST(ZiEngineDispatch, RepeatableOptionsKeepEveryValueInOrder) {
  EXPECT_EQ(run({"test-repeat"}).out, "sets: \n");
  // The --out between the values does not disturb their order, and the second "b=2" is kept, as
  // values are not merged.
  Outcome r = run({"test-repeat", "--set", "b=2", "--out", "x", "--set", "a=1", "--set", "b=2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "sets: [b=2][a=1][b=2]\n");
  // A repeatable option's value may look like an option.
  EXPECT_EQ(run({"test-repeat", "--set", "--out"}).out, "sets: [--out]\n");
}

// Each case must leave stdout empty and put both its own message and the usage line on stderr.
// Status 2 keeps a wrong call apart from a command that ran and failed with 1.
TEST(ZiEngineDispatch, UsageErrorsExitTwoWithUsageOnStderr) {
  struct Case {
    std::vector<std::string> args;
    const char *messagePart;
  };
  const Case cases[] = {
      {{}, "no subcommand"},
      {{"no-such-command"}, "unknown subcommand 'no-such-command'"},
      {{"test-echo", "--bogus"}, "unknown option '--bogus'"},
      {{"test-echo", "-x"}, "unknown option '-x'"},
      {{"test-echo", "--out"}, "needs a value"},
      {{"test-echo", "--out", "a", "--out", "b"}, "given twice"},
      {{"test-echo", "--json", "--json"}, "given twice"},
      {{"test-repeat", "--set"}, "needs a value"},
      {{"test-echo", "--set", "a=1"}, "unknown option '--set'"},
      {{"test-echo", "a", "b"}, "unexpected argument 'b'"},
      {{"test-echo", "--count", "0"}, "--count takes a whole number from 1 to 10"},
      {{"test-echo", "--count", "3x"}, "--count"},
      {{"test-echo", "--synthetic", "0x5"}, "positive"},
      {{"test-echo", "--synthetic", "4x4", "--synthetic", "5x5"}, "given twice"},
      {{"test-throw", "--synthetic", "4x4"}, "takes no --synthetic"},
      // The description's own fault is named even where no synthetic input is taken.
      {{"test-throw", "--synthetic", "10x10:bits=12"}, "bits must be"},
  };
  for (const Case &c : cases) {
    // Calling back() on an empty vector is undefined, and the first case has no arguments, so it
    // gets a label of its own.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.messagePart), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: zi-engine"), std::string::npos);
  }
}

TEST(ZiEngineDispatch, HelpListsEveryRegisteredSubcommand) {
  Outcome help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("  test-echo [SUBJECT] [--out OUT]"), std::string::npos);
  // The line break right after the name shows that an empty usage text adds no trailing space.
  EXPECT_NE(help.out.find("  test-throw\n"), std::string::npos);
}

TEST(ZiEngineArguments, IntegersAreStrictAndInRange) {
  struct Case {
    const char *text;
    int64_t minimum;
    int64_t maximum;
    bool accepted;
    int64_t value;
  };
  // The long numbers are the 64-bit limits and their neighbours: 9223372036854775807 is accepted,
  // while one more must be refused and not wrap round. The rest are forms that a lenient parser
  // would let through, such as a plus sign, blanks, exponents and hexadecimal.
  const Case cases[] = {
      {"0", 0, 10, true, 0},
      {"10", 0, 10, true, 10},
      {"11", 0, 10, false, 0},
      {"-5", -10, 10, true, -5},
      {"-5", 0, 10, false, 0},
      {"9223372036854775807", 0, INT64_MAX, true, INT64_MAX},
      {"9223372036854775808", 0, INT64_MAX, false, 0},
      {"-9223372036854775808", INT64_MIN, 0, true, INT64_MIN},
      {"-9223372036854775809", INT64_MIN, 0, false, 0},
      {"", 0, 10, false, 0},
      {"-", -10, 10, false, 0},
      {"+1", 0, 10, false, 0},
      {" 1", 0, 10, false, 0},
      {"1 ", 0, 10, false, 0},
      {"1e1", 0, 100, false, 0},
      {"0x1", 0, 100, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // A value outside every range used here. It must still be there after a refusal, as
    // parseInteger writes its result only on success.
    int64_t value = -999;
    EXPECT_EQ(parseInteger(c.text, c.minimum, c.maximum, value), c.accepted);
    EXPECT_EQ(value, c.accepted ? c.value : -999);
  }
}

// The text form escapes control characters, so each result stays on one line, but leaves quotes
// and backslashes as they are. JSON escapes those too: the one backslash of the input becomes two
// there.
TEST(ZiEngineResults, StringsAreEscaped) {
  ResultWriter writer;
  writer.addString("message", "say \"hi\"\\\n\t\x01");
  writer.addBoolean("flag", false);
  EXPECT_EQ(writer.text(), "message: say \"hi\"\\\\n\\t\\u0001\nflag: false\n");
  EXPECT_EQ(writer.json(), "{\"message\": \"say \\\"hi\\\"\\\\\\n\\t\\u0001\", \"flag\": false}\n");
}

TEST(ZiEngineResults, RepeatedOrMalformedKeysAreRefused) {
  ResultWriter writer;
  writer.addInteger("result", 0);
  // addResult writes the key "result" itself, which the line above has already used, so a command
  // cannot report two results.
  EXPECT_THROW(writer.addResult(0, "ok"), std::logic_error);
  EXPECT_THROW(writer.addString("Result Name", "x"), std::logic_error);
  EXPECT_THROW(writer.addString("", "x"), std::logic_error);
  // Each key breaks the form of names joined by dots with an optional number in brackets: an empty
  // part, an empty, unclosed or non-numeric index, text after an index, or an index without a
  // name.
  for (const char *bad : {"a.", ".a", "a..b", "a[]", "a[1", "a[x]", "a[1]b", "[1]", "a.[1]"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(writer.addString(bad, "x"), std::logic_error);
  }
  EXPECT_EQ(ResultWriter().json(), "{}\n");
}

TEST(ZiEngineResults, DottedAndIndexedKeysAreAccepted) {
  ResultWriter writer;
  writer.addInteger("auto_profile.result", 1);
  writer.addString("output[12].checksums", "1 2 3");
  writer.addString("levels[0]", "0.5 1.5");
  EXPECT_EQ(writer.text(), "auto_profile.result: 1\noutput[12].checksums: 1 2 3\nlevels[0]: 0.5 1.5\n");
}

} // namespace
