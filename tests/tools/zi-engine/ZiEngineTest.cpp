// The zi-engine executable run as a process: sysinfo, runtime-check and the usage-error exit code.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Runs the zi-engine executable as a child process and checks its exit status, standard output and
// standard error. The runner starts the program directly with posix_spawn, sends each stream to a
// temporary file, waits for the end and then reads the files back. The tests split that output
// into key and value pairs, or pick the keys out of the JSON form, before they look at values.
// Nothing is shared between runs but a counter that keeps the file names apart.
extern char **environ;

namespace {

struct ProcessResult {
  int status = -1; // exit status; -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Returns the file's full contents and then deletes it, so it can be called once per file. A file
// that cannot be opened gives an empty string.
std::string readAndRemove(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  in.close();
  unlink(path.c_str());
  return text.str();
}

// No shell takes part, so the arguments reach the program exactly as given, spaces and empty
// strings included. If the program cannot be started, the test is marked as failed and the
// returned status stays -1.
ProcessResult runZiEngine(const std::vector<std::string> &args) {
  static int runs = 0;
  // The process id keeps test programs running side by side apart, and the counter does the same
  // for the runs within one of them.
  const std::string base =
      testing::TempDir() + "zi_engine_test_" + std::to_string(getpid()) + "_" + std::to_string(++runs);
  const std::string outPath = base + ".out";
  const std::string errPath = base + ".err";

  std::vector<char *> argv;
  std::string program = ZI_ENGINE_PATH;
  argv.push_back(program.data());
  // posix_spawn takes pointers to writable characters, which the const arguments cannot give. The
  // copies own that text and must not change or go away before the spawn call, as argv only points
  // into them.
  std::vector<std::string> copies = args;
  for (std::string &arg : copies) {
    argv.push_back(arg.data());
  }
  // The argument list has no length of its own, so the child finds its end by this null pointer.
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The files are opened in the child as descriptors 1 and 2, so the test's own output streams are
  // left untouched.
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);

  ProcessResult result;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot run " << program;
    return result;
  }
  int wait = 0;
  // The output files are complete only once the child has ended, so the wait must come before they
  // are read.
  waitpid(pid, &wait, 0);
  result.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  result.out = readAndRemove(outPath);
  result.err = readAndRemove(errPath);
  return result;
}

std::vector<std::pair<std::string, std::string>> keyValueLines(const std::string &text) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(": ");
    // A line without the separator fails the test here but is left out of the result, so the
    // callers only see real pairs.
    EXPECT_NE(colon, std::string::npos) << "not a key: value line: " << line;
    if (colon != std::string::npos) {
      lines.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
  }
  return lines;
}

std::vector<std::string> keysOf(const std::vector<std::pair<std::string, std::string>> &lines) {
  std::vector<std::string> keys;
  for (const auto &line : lines) {
    keys.push_back(line.first);
  }
  return keys;
}

std::vector<std::string> jsonKeys(const std::string &json) {
  // The raw string needs its own delimiter because the pattern contains a closing bracket followed
  // by a quote, which would end a plain raw string early. The capture leaves out the quotes, so
  // the names compare directly with the plain keys.
  static const std::regex kKey(R"re("([a-z0-9_]+)": )re");
  std::vector<std::string> keys;
  for (auto it = std::sregex_iterator(json.begin(), json.end(), kKey); it != std::sregex_iterator(); ++it) {
    keys.push_back((*it)[1]);
  }
  return keys;
}

TEST(ZiEngineSysinfo, PrintsEveryKeyWithSaneValues) {
  const ProcessResult r = runZiEngine({"sysinfo"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto lines = keyValueLines(r.out);
  const std::vector<std::string> expectedKeys = {"physical_cores",    "logical_processors", "default_threads",
                                                 "processor_threads", "profiling_threads",  "sse41",
                                                 "processor_brand",   "os_version"};
  // This has to stop the test on a mismatch, since the lines below are picked by position: 0 to 4
  // are the counts, 5 is the sse41 flag, 6 the processor brand and 7 the system version.
  ASSERT_EQ(keysOf(lines), expectedKeys);

  std::vector<long> counts;
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(lines[i].first);
    // Must hold before the conversion below, as stol throws on text that does not start with a
    // number.
    ASSERT_TRUE(std::regex_match(lines[i].second, std::regex("[0-9]+"))) << lines[i].second;
    counts.push_back(std::stol(lines[i].second));
    EXPECT_GE(counts.back(), 1);
    EXPECT_LE(counts.back(), 128);
  }
  EXPECT_LE(counts[0], counts[1]) << "physical cores above logical processors";
  EXPECT_TRUE(lines[5].second == "true" || lines[5].second == "false") << lines[5].second;
  const std::string &brand = lines[6].second;
  // An empty brand is accepted and is tested first, because front and back may not be called on an
  // empty string.
  EXPECT_TRUE(brand.empty() || (brand.front() != ' ' && brand.back() != ' ')) << "'" << brand << "'";
  EXPECT_TRUE(std::regex_match(lines[7].second, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+"))) << lines[7].second;

  const ProcessResult json = runZiEngine({"sysinfo", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(jsonKeys(json.out), expectedKeys);
  EXPECT_EQ(json.out.front(), '{');
  EXPECT_EQ(json.out.substr(json.out.size() - 2), "}\n");
}

TEST(ZiEngineRuntimeCheck, AllocatesOnlyInTheFirstPassAndEndsBalanced) {
  const ProcessResult r = runZiEngine({"runtime-check", "--threads", "8", "--passes", "10"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::pair<std::string, std::string>> lines = keyValueLines(r.out);
  // Returns the value of the first line with this key. A missing key is reported by name, and the
  // empty text returned then fails the caller's comparison too.
  auto value = [&lines](const std::string &key) {
    for (const auto &line : lines) {
      if (line.first == key) {
        return line.second;
      }
    }
    ADD_FAILURE() << "no " << key << " in the output";
    return std::string();
  };
  // The pattern rules out zero, so the first pass must really allocate. Without that, a count of 0
  // for the later passes would say nothing about reuse.
  EXPECT_TRUE(std::regex_match(value("host_allocations_pass_1"), std::regex("[1-9][0-9]*")));
  EXPECT_EQ(value("host_allocations_after_pass_1"), "0");
  EXPECT_EQ(value("stack_depth_end"), "0");
  EXPECT_EQ(value("result"), "0");
  EXPECT_EQ(value("result_name"), "ok");
}

TEST(ZiEngineUsage, MalformedCommandLinesExitTwoWithUsageOnStderr) {
  struct Case {
    std::vector<std::string> args;
    const char *messagePart;
  };
  const Case cases[] = {
      {{}, "no subcommand"},
      {{"no-such-command"}, "unknown subcommand"},
      {{"sysinfo", "--bogus"}, "unknown option '--bogus'"},
      {{"sysinfo", "extra"}, "unexpected argument"},
      {{"runtime-check", "--threads"}, "needs a value"},
      {{"runtime-check", "--threads", "0"}, "--threads takes a whole number"},
      {{"runtime-check", "--passes", "ten"}, "--passes takes a whole number"},
      {{"sysinfo", "--synthetic", "0x5"}, "width and height must be positive"},
      {{"sysinfo", "--synthetic", "10x10:bits=12"}, "bits must be 8, 16 or 32"},
      {{"sysinfo", "--synthetic", "10x10:foo"}, "unknown key 'foo'"},
  };
  for (const Case &c : cases) {
    // The first case has no arguments, and back may not be called on an empty vector, so it gets a
    // label of its own.
    SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args.back());
    const ProcessResult r = runZiEngine(c.args);
    EXPECT_EQ(r.status, 2);
    // A usage error must leave standard output empty; both the reason and the usage text belong on
    // standard error.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.messagePart), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: zi-engine"), std::string::npos) << r.err;
  }
}

} // namespace
