// Layering: links and includes follow the layer order, and Qt is included only where the layer allows it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

/// One line of the link graph that the build writes: target|layer|rank|dep1,dep2|src1,src2.
struct LibraryNode {
  // Checks match this against the deps of other nodes by plain string equality, so a library is
  // found only when both lines spell it alike.
  std::string target;
  std::string layer;
  // A larger number is a higher layer, and a library may link its own rank or below. The -1 is
  // only a starting value: parseLinkGraph keeps a node only once its rank field proved to be
  // digits.
  int rank = -1;
  // Names already passed through dependencyTarget, so the LINK_ONLY wrapping and the ::@ markers
  // are gone before any check compares them.
  std::vector<std::string> deps;
  std::vector<std::string> sources;
};

// unknown is kept apart from none so that linkViolations can report a layer that was never given a
// rule, instead of quietly judging it by one of the others.
enum class QtRule { none, coreOnly, any, unknown };

// Looks the name up in three sets that share no entry. A name in none of them, such as 'tools',
// gives unknown, so a new layer has to be entered in one set before its libraries can pass
// LinksFollowTheLayerOrder.
QtRule qtRuleOfLayer(const std::string &layer) {
  static const std::set<std::string> kNoQt = {"platform", "foundation", "gpu_seam",   "imageio",
                                              "profiles", "filter",     "operations", "gpu"};
  static const std::set<std::string> kCoreOnly = {"hostcore", "task"};
  static const std::set<std::string> kAnyQt = {"ui", "host", "plugin", "support", "installer"};
  if (kNoQt.count(layer)) {
    return QtRule::none;
  }
  if (kCoreOnly.count(layer)) {
    return QtRule::coreOnly;
  }
  return kAnyQt.count(layer) ? QtRule::any : QtRule::unknown;
}

// Keeps empty fields, because the fixed number of columns in a graph line depends on them: "a||"
// cut at '|' gives "a", "" and "". An empty text gives no parts at all.
std::vector<std::string> split(const std::string &text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) {
    parts.push_back(part);
  }
  // getline yields nothing after a final separator, so the last empty field is added by hand.
  // Without it a library with no sources, such as "zi_installer_layer|installer|30|Qt5::Core|",
  // would split into four fields and be refused as malformed.
  if (!text.empty() && text.back() == separator) {
    parts.emplace_back();
  }
  return parts;
}

// The target an entry of LINK_LIBRARIES names: private deps of static libraries appear as
// $<LINK_ONLY:x>, and links made from another directory are bracketed by ::@ markers.
std::string dependencyTarget(const std::string &entry) {
  const std::string linkOnly = "$<LINK_ONLY:";
  // A marker names no library, and the empty result tells parseLinkGraph to drop the entry. The
  // prefix test covers both the opening form with its address, ::@(0x55d0), and the bare closing
  // ::@.
  if (entry.rfind("::@", 0) == 0) {
    return "";
  }
  // The prefix is tested first, so back() is not called on an empty entry. The closing bracket is
  // required because the length below counts one character for it: $<LINK_ONLY:Qt5::Core> loses 12
  // characters in front and 1 at the end, which leaves Qt5::Core.
  if (entry.rfind(linkOnly, 0) == 0 && entry.back() == '>') {
    return entry.substr(linkOnly.size(), entry.size() - linkOnly.size() - 1);
  }
  return entry;
}

// The match must cover the whole name and the version digits are optional, so Qt5::Gui,
// Qt6::Network and Qt::Core all count as Qt.
bool isQtTarget(const std::string &target) {
  return std::regex_match(target, std::regex("Qt[0-9]*::.+"));
}

// The module name must end right after Core. Qt5::CorePrivate, for example, is a Qt target but not
// this one, so a coreOnly layer may not link it.
bool isQtCoreTarget(const std::string &target) {
  return std::regex_match(target, std::regex("Qt[0-9]*::Core"));
}

/// Parses the graph; malformed lines are reported in `errors`.
std::vector<LibraryNode> parseLinkGraph(const std::string &text, std::vector<std::string> &errors) {
  std::vector<LibraryNode> nodes;
  for (const std::string &line : split(text, '\n')) {
    // The empty part that split returns after the last newline ends up here, so it must not count
    // as malformed.
    if (line.empty()) {
      continue;
    }
    const std::vector<std::string> fields = split(line, '|');
    // The digit test has to come before stoi, which throws on a word like 'one' and would accept a
    // sign or trailing letters. The layer name is not tested here; a wrong one shows up later as a
    // layer without a Qt rule.
    if (fields.size() != 5 || fields[0].empty() || fields[2].empty() ||
        fields[2].find_first_not_of("0123456789") != std::string::npos) {
      errors.push_back("malformed link graph line: " + line);
      // A malformed line gives no node, so that library takes no part in later checks. Callers
      // must therefore look at errors as well as at the nodes.
      continue;
    }
    LibraryNode node;
    node.target = fields[0];
    node.layer = fields[1];
    node.rank = std::stoi(fields[2]);
    for (const std::string &dep : split(fields[3], ',')) {
      const std::string target = dependencyTarget(dep);
      // Drops the entries that were only markers: "zi_hostcore,::@(0x55d0),Qt5::Core,::@" leaves
      // two dependencies, zi_hostcore and Qt5::Core.
      if (!target.empty()) {
        node.deps.push_back(target);
      }
    }
    for (const std::string &source : split(fields[4], ',')) {
      if (!source.empty()) {
        node.sources.push_back(source);
      }
    }
    nodes.push_back(node);
  }
  return nodes;
}

/// Links against a higher rank, and Qt targets where the layer forbids them.
std::vector<std::string> linkViolations(const std::vector<LibraryNode> &nodes) {
  std::vector<std::string> violations;
  for (const LibraryNode &node : nodes) {
    const QtRule rule = qtRuleOfLayer(node.layer);
    if (rule == QtRule::unknown) {
      // Reported once per library, after which its links are still compared by rank. Its Qt links
      // add nothing more, since neither refusing condition below holds for unknown.
      violations.push_back(node.target + ": layer '" + node.layer + "' has no Qt rule in this test");
    }
    for (const std::string &dep : node.deps) {
      if (isQtTarget(dep)) {
        // none refuses every Qt module, Core included, while coreOnly refuses all but Core: a task
        // library may link Qt5::Core but not Qt5::Widgets.
        if (rule == QtRule::none || (rule == QtRule::coreOnly && !isQtCoreTarget(dep))) {
          violations.push_back(node.target + " (" + node.layer + ") links " + dep);
        }
        // Qt links are judged by the layer's rule alone and skip the rank comparison.
        continue;
      }
      for (const LibraryNode &other : nodes) {
        // Equal ranks pass, which is why links inside the ui layer need uiLinkViolations. A
        // dependency without a node of its own, such as Threads::Threads, matches nothing and is
        // accepted. Example: rank 1 linking rank 10 is reported, rank 10 linking rank 1 is not.
        if (other.target == dep && other.rank > node.rank) {
          violations.push_back(node.target + " (" + node.layer + ", rank " + std::to_string(node.rank) + ") links " +
                               dep + " (" + other.layer + ", rank " + std::to_string(other.rank) + ")");
        }
      }
    }
  }
  return violations;
}

/// The links allowed from one ui library to another (the rank rule does not order libraries of one layer).
/// Every ui library that links another ui library has its rows here; a link without a row is refused.
struct UiLink {
  // Compared with std::string targets, so the text decides and not the address of the literal.
  const char *from;
  const char *to;
};
// One row {from, to} per allowed link; zi_ui_widgets links no other ui library, so it has none;
// zi_viewer and the host's toolkit side link only the widget kit; the editor's library links the viewer,
// the kit and the host's toolkit side; the profile page's library links the editor's, the viewer and the
// kit, the filter settings page's links the editor's, and only the concrete window's library links a page
// library (and only the plug-in's entry links the window's); the profiling tools' library links the viewer,
// the kit and the host's toolkit side, and only the entry links it (the editor reaches it through the
// entry's launcher).
const std::vector<UiLink> kAllowedUiLinks = {{"zi_viewer", "zi_ui_widgets"},
                                             {"zi_hostui", "zi_ui_widgets"},
                                             {"zi_editor", "zi_viewer"},
                                             {"zi_editor", "zi_ui_widgets"},
                                             {"zi_editor", "zi_hostui"},
                                             {"zi_profilepage", "zi_editor"},
                                             {"zi_profilepage", "zi_viewer"},
                                             {"zi_profilepage", "zi_ui_widgets"},
                                             {"zi_previewpage", "zi_editor"},
                                             {"zi_previewpage", "zi_viewer"},
                                             {"zi_previewpage", "zi_ui_widgets"},
                                             {"zi_editor_window", "zi_editor"},
                                             {"zi_editor_window", "zi_profilepage"},
                                             {"zi_editor_window", "zi_previewpage"},
                                             {"zi_editor_window", "zi_hostui"},
                                             {"zi_editor_window", "zi_viewer"},
                                             {"zi_editor_window", "zi_ui_widgets"},
                                             {"zi_tools", "zi_viewer"},
                                             {"zi_tools", "zi_ui_widgets"},
                                             {"zi_tools", "zi_hostui"},
                                             {"zi_preferences", "zi_ui_widgets"},
                                             {"zi_preferences", "zi_hostui"}};

/// Links between two ui libraries that have no row in `allowed`.
std::vector<std::string> uiLinkViolations(const std::vector<LibraryNode> &nodes, const std::vector<UiLink> &allowed) {
  std::vector<std::string> violations;
  // Gathered in a pass of its own, since a library may be named as a dependency before its own
  // line appears in the graph.
  std::set<std::string> uiLibraries;
  for (const LibraryNode &node : nodes) {
    if (node.layer == "ui")
      uiLibraries.insert(node.target);
  }
  for (const LibraryNode &node : nodes) {
    if (node.layer != "ui")
      continue;
    for (const std::string &dep : node.deps) {
      // Links to other layers, to Qt and to the system need no row; linkViolations judges those.
      if (!uiLibraries.count(dep))
        continue;
      // Rows have a direction: {"zi_editor", "zi_viewer"} lets the editor link the viewer, not the
      // viewer the editor.
      bool listed = false;
      for (const UiLink &link : allowed)
        listed = listed || (node.target == link.from && dep == link.to);
      if (!listed)
        violations.push_back(node.target + " (ui) links " + dep + " (ui) without a row in the ui link table");
    }
  }
  return violations;
}

/// The installer layer stands apart: its libraries link only Qt, the system and one another, and no
/// library of another layer links them.
std::vector<std::string> installerLinkViolations(const std::vector<LibraryNode> &nodes) {
  std::vector<std::string> violations;
  std::set<std::string> installer;
  // Together with installer this covers every target of the graph. A dependency found in neither
  // set, such as Qt5::Core or dl, has no node and passes both conditions below.
  std::set<std::string> others;
  for (const LibraryNode &node : nodes) {
    (node.layer == "installer" ? installer : others).insert(node.target);
  }
  for (const LibraryNode &node : nodes) {
    for (const std::string &dep : node.deps) {
      // The rank rule alone cannot give this separation: in the example tests the installer layer
      // has rank 30, so its link down to engine_foundation of rank 1 would be in order. Both
      // directions are therefore tested by set membership.
      if (node.layer == "installer" && others.count(dep)) {
        violations.push_back(node.target + " (installer) links " + dep + ", which is not of the installer layer");
      } else if (node.layer != "installer" && installer.count(dep)) {
        violations.push_back(node.target + " (" + node.layer + ") links " + dep + " of the installer layer");
      }
    }
  }
  return violations;
}

/// The Qt headers a source includes: <Q...>, which covers <Qt...> and <QtModule/...>.
std::vector<std::string> qtIncludes(const std::string &source) {
  // Anchored at the start of the line, so an include behind // is not counted, while spaces around
  // # and inside the brackets are accepted. The name must begin with a capital Q, which leaves out
  // <queue>, and the capture ends before a space or the closing bracket: "< QtWidgets/QWidget >"
  // gives QtWidgets/QWidget.
  static const std::regex kInclude(R"(^\s*#\s*include\s*<\s*(Q[^>\s]*)\s*>)");
  std::vector<std::string> headers;
  std::smatch match;
  for (const std::string &line : split(source, '\n')) {
    if (std::regex_search(line, match, kInclude)) {
      // The match refers to characters of line, so the name is copied out before the loop moves on
      // to the next one.
      headers.push_back(match[1]);
    }
  }
  return headers;
}

// cannotTell lets includeViolations say that QtCore's directory is unknown, rather than pass the
// header or call it foreign to QtCore.
enum class CoreHeader { yes, no, cannotTell };

/// Whether `header` is one of QtCore's, judged by the files of QtCore's include directory.
CoreHeader isQtCoreHeader(const std::string &header, const std::string &qtCoreDir) {
  std::string name = header;
  const size_t slash = header.find('/');
  if (slash != std::string::npos) {
    // A module prefix other than QtCore settles the answer without looking at the disk. With
    // QtCore as prefix only the rest is looked up, so QtCore/QObject becomes QObject.
    if (header.substr(0, slash) != "QtCore") {
      return CoreHeader::no;
    }
    name = header.substr(slash + 1);
  }
  // Placed after the prefix test, so that QtWidgets/QWidget still gets a clear no when the
  // directory is unknown; only names that need the lookup end here.
  if (qtCoreDir.empty()) {
    return CoreHeader::cannotTell;
  }
  // A bare <QtCore> has no slash and is looked up as a file of that name, just like a class header
  // such as QString.
  return fs::is_regular_file(fs::path(qtCoreDir) / name) ? CoreHeader::yes : CoreHeader::no;
}

// Applies one layer's rule to source text that the caller has already read, so the example tests
// can pass made-up text. The path serves only the messages, and the QtCore directory matters only
// under coreOnly.
std::vector<std::string> includeViolations(const std::string &path, const std::string &source, QtRule rule,
                                           const std::string &qtCoreDir) {
  std::vector<std::string> violations;
  if (rule == QtRule::any) {
    return violations;
  }
  for (const std::string &header : qtIncludes(source)) {
    // any has already returned, so this takes none and also unknown: a layer without a rule would
    // be held as strictly as a layer without Qt.
    if (rule != QtRule::coreOnly) {
      violations.push_back(path + " includes <" + header + "> in a layer without Qt");
      continue;
    }
    switch (isQtCoreHeader(header, qtCoreDir)) {
    case CoreHeader::yes:
      break;
    case CoreHeader::no:
      violations.push_back(path + " includes <" + header + ">, which is not a QtCore header");
      break;
    case CoreHeader::cannotTell:
      violations.push_back(path + " includes <" + header + ">, but QtCore's include directory was not found");
      break;
    }
  }
  return violations;
}

// Compares the extension exactly, with its dot and its case. Other files that a library may list
// among its sources, a .qrc for instance, are left out of the include scans.
bool isCxxSource(const fs::path &path) {
  static const std::set<std::string> kExtensions = {".h", ".hpp", ".c", ".cc", ".cpp", ".inl", ".mm"};
  return kExtensions.count(path.extension().string()) != 0;
}

// A file that cannot be opened gives an empty string and no error. Tests that read the real
// project therefore have to prove separately that they saw something, as with engine_foundation in
// LinksFollowTheLayerOrder.
std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// The project headers a source includes by their path from the repository root ("task/ZITask.h").
std::vector<std::string> projectIncludes(const std::string &source) {
  // Takes quoted includes only; <QString> is left to qtIncludes. The raw string needs its own
  // delimiter, re, because the pattern contains a parenthesis followed by a quote, which would end
  // a plain raw string early.
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::string> headers;
  std::smatch match;
  for (const std::string &line : split(source, '\n')) {
    if (std::regex_search(line, match, kInclude)) {
      headers.push_back(match[1]);
    }
  }
  return headers;
}

/// Includes of a header that only libraries of a higher rank list: the compiler finds every header below
/// the source root, so an include can reach up a floor that the links may not.
/// Each row of `allowed` ({source, header}, both from the root) lets that one source include that one header.
std::vector<std::string> includeRankViolations(const std::vector<LibraryNode> &nodes, const std::string &sourceRoot,
                                               const std::function<std::string(const std::string &)> &read,
                                               const std::set<std::pair<std::string, std::string>> &allowed) {
  // sourceRoot is expected without a slash at its end and in the spelling the graph uses. The
  // added slash keeps out neighbours with a longer name: with root /r, /r/task/Task.h is inside
  // and /rest/Task.h is not.
  const std::string prefix = sourceRoot + "/";
  // Keyed by the path below the root, the form in which project includes are written. The values
  // point into nodes, which must not change or move while the map is in use.
  std::map<std::string, const LibraryNode *> lowestOwner;
  for (const LibraryNode &node : nodes) {
    for (const std::string &source : node.sources) {
      if (source.rfind(prefix, 0) != 0) {
        continue;
      }
      // A reference to the slot in the map, so the assignment below changes the map itself. For a
      // path not met before, operator[] has just created a null pointer, which the first lister
      // replaces.
      const LibraryNode *&owner = lowestOwner[source.substr(prefix.size())];
      // The lowest rank wins, whatever the order of the graph, and a tie keeps the first library.
      // A header listed at ranks 10 and 11 belongs to rank 10, so sources of both libraries may
      // include it.
      if (owner == nullptr || node.rank < owner->rank) {
        owner = &node;
      }
    }
  }
  std::vector<std::string> violations;
  // A second pass, because an owner is settled only after every library has been seen; a header's
  // lowest lister may come last in the graph.
  for (const LibraryNode &node : nodes) {
    for (const std::string &source : node.sources) {
      // Listed files outside the root, and those that isCxxSource does not accept, are not read at
      // all.
      if (source.rfind(prefix, 0) != 0 || !isCxxSource(source)) {
        continue;
      }
      const std::string path = source.substr(prefix.size());
      for (const std::string &header : projectIncludes(read(source))) {
        const auto owner = lowestOwner.find(header);
        // A header that no library lists, such as engine/Unlisted.h in the example test, has no
        // owner and passes. The comparison uses the rank of the library at hand, so a source
        // listed by two libraries is judged once for each and can be reported twice.
        if (owner != lowestOwner.end() && owner->second->rank > node.rank && !allowed.count({path, header})) {
          violations.push_back(path + " (" + node.target + ", rank " + std::to_string(node.rank) + ") includes " +
                               header + " of " + owner->second->target + " (" + owner->second->layer + ", rank " +
                               std::to_string(owner->second->rank) + ")");
        }
      }
    }
  }
  return violations;
}

// Gives each violation an indented row of its own for the failure message.
std::string joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) {
    text += "  " + line + "\n";
  }
  return text;
}

// ---- The checks themselves, on small examples built here.

TEST(LayeringChecks, LinkRulesCatchBadEdges) {
  // Six libraries that keep every rule, among them two of equal rank that are linked, a wrapped Qt
  // dependency and ::@ markers. Each case adds one line to them, so a violation has to come from
  // that line.
  const std::string goodBase = "zi_platform|platform|0|Threads::Threads|/p/A.cpp\n"
                               "engine_gpu_seam|gpu_seam|1||/e/GPUApi.h\n"
                               "engine_foundation|foundation|1|zi_platform,engine_gpu_seam,Threads::Threads|\n"
                               "zi_hostcore|hostcore|10|engine_foundation,$<LINK_ONLY:Qt5::Core>|\n"
                               "zi_task|task|11|zi_hostcore,::@(0x55d0),Qt5::Core,::@|\n"
                               "zi_ui|ui|12|zi_task,Qt5::Widgets|\n";
  struct Case {
    const char *extraLine;
    const char *violation; // empty: none expected
  };
  const Case cases[] = {
      {"", ""},
      {"engine_imageio|imageio|2|engine_foundation|\n", ""},
      {"engine_bad|foundation|1|zi_hostcore|\n",
       "engine_bad (foundation, rank 1) links zi_hostcore (hostcore, rank 10)"},
      {"zi_bad|hostcore|10|$<LINK_ONLY:zi_task>|\n", "links zi_task (task, rank 11)"},
      {"engine_bad|imageio|2|Qt5::Core|\n", "engine_bad (imageio) links Qt5::Core"},
      {"zi_bad|platform|0|Qt5::Gui|\n", "links Qt5::Gui"},
      {"zi_bad|task|11|Qt5::Widgets|\n", "zi_bad (task) links Qt5::Widgets"},
      {"zi_bad|hostcore|10|Qt6::Network|\n", "links Qt6::Network"},
      {"zi_bad|tools|7||\n", "layer 'tools' has no Qt rule"},
      {"zi_bad|foundation|one||\n", "malformed link graph line"},
      {"zi_bad|foundation|1|\n", "malformed link graph line"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.extraLine);
    std::vector<std::string> errors;
    const std::vector<LibraryNode> nodes = parseLinkGraph(goodBase + c.extraLine, errors);
    std::vector<std::string> violations = linkViolations(nodes);
    // Parse errors join the link violations, so malformed lines and forbidden links share one
    // table of cases. A malformed line adds no node and therefore only its own error.
    violations.insert(violations.end(), errors.begin(), errors.end());
    if (*c.violation == '\0') {
      EXPECT_TRUE(violations.empty()) << joined(violations);
    } else {
      // ASSERT, because violations[0] is read next and must exist. The exact count also shows that
      // one bad line is not reported twice.
      ASSERT_EQ(violations.size(), 1u) << joined(violations);
      EXPECT_NE(violations[0].find(c.violation), std::string::npos) << violations[0];
    }
  }
}

// Runs one graph against a full table and then against a table without the row from editor to
// viewer. Exactly that link must be reported, so the remaining rows still have to cover the
// others.
TEST(LayeringChecks, UiLibrariesLinkEachOtherOnlyThroughTheTable) {
  // The viewer's wrapped link to zi_task has no row in either table: a dependency of another layer
  // needs none.
  const std::string graph = "zi_task|task|11|Qt5::Core|\n"
                            "zi_ui_widgets|ui|12|zi_task,Qt5::Widgets|\n"
                            "zi_ui_viewer|ui|12|zi_ui_widgets,$<LINK_ONLY:zi_task>|\n"
                            "zi_ui_editor|ui|12|zi_ui_viewer,zi_ui_widgets|\n";
  std::vector<std::string> errors;
  const std::vector<LibraryNode> nodes = parseLinkGraph(graph, errors);
  ASSERT_TRUE(errors.empty()) << joined(errors);
  const std::vector<UiLink> all = {
      {"zi_ui_viewer", "zi_ui_widgets"}, {"zi_ui_editor", "zi_ui_viewer"}, {"zi_ui_editor", "zi_ui_widgets"}};
  EXPECT_TRUE(uiLinkViolations(nodes, all).empty()) << joined(uiLinkViolations(nodes, all));
  const std::vector<UiLink> missing = {{"zi_ui_viewer", "zi_ui_widgets"}, {"zi_ui_editor", "zi_ui_widgets"}};
  const std::vector<std::string> violations = uiLinkViolations(nodes, missing);
  ASSERT_EQ(violations.size(), 1u) << joined(violations);
  EXPECT_EQ(violations[0], "zi_ui_editor (ui) links zi_ui_viewer (ui) without a row in the ui link table");
}

TEST(LayeringChecks, InstallerLibrariesStandApart) {
  const std::string base = "zi_platform|platform|0|Threads::Threads|\n"
                           "engine_foundation|foundation|1|zi_platform|\n"
                           "zi_installer_layer|installer|30|Qt5::Core,Qt5::Widgets,dl|\n"
                           "zi_installer_more|installer|30|zi_installer_layer,$<LINK_ONLY:Qt5::Gui>|\n";
  struct Case {
    const char *extraLine;
    const char *violation; // empty: none expected
  };
  const Case cases[] = {
      {"", ""},
      {"engine_made_up|foundation|1|zi_installer_layer|\n", "engine_made_up (foundation) links zi_installer_layer"},
      {"zi_test_x|support|20|$<LINK_ONLY:zi_installer_more>|\n", "links zi_installer_more of the installer layer"},
      {"zi_installer_bad|installer|30|engine_foundation|\n", "zi_installer_bad (installer) links engine_foundation"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.extraLine);
    std::vector<std::string> errors;
    const std::vector<LibraryNode> nodes = parseLinkGraph(base + c.extraLine, errors);
    // No case here is meant to be malformed. A line dropped by the parser would take its bad link
    // with it and hide what the case is for.
    ASSERT_TRUE(errors.empty()) << joined(errors);
    std::vector<std::string> violations = installerLinkViolations(nodes);
    // Used only for the cases that expect nothing. A bad case may break the general rules too:
    // engine_made_up at rank 1 links a library of rank 30, which linkViolations would report as
    // well.
    const std::vector<std::string> general = linkViolations(nodes);
    if (*c.violation == '\0') {
      EXPECT_TRUE(violations.empty()) << joined(violations);
      EXPECT_TRUE(general.empty()) << joined(general);
    } else {
      ASSERT_EQ(violations.size(), 1u) << joined(violations);
      EXPECT_NE(violations[0].find(c.violation), std::string::npos) << violations[0];
    }
  }
}

TEST(LayeringChecks, IncludesReachNoHigherFloor) {
  // host/core/Options.h is listed by two libraries on purpose. Its owner must come out as
  // zi_hostcore at rank 10, or the include in Options.cpp, also of rank 10, would look like one
  // that reaches up.
  const std::string graph = "zi_hostcore|hostcore|10|Qt5::Core|/r/host/core/Options.h,/r/host/core/Options.cpp\n"
                            "zi_task|task|11|zi_hostcore|/r/task/Task.h,/r/task/Task.cpp,/r/host/core/Options.h\n"
                            "zi_hostui|ui|12|zi_task|/r/host/ui/HostUi.h,/r/host/ui/HostUi.cpp\n";
  std::vector<std::string> errors;
  const std::vector<LibraryNode> nodes = parseLinkGraph(graph, errors);
  ASSERT_TRUE(errors.empty()) << joined(errors);
  struct Case {
    const char *path;
    const char *source;
    const char *violation; // empty: none expected
  };
  const Case cases[] = {
      {"/r/host/ui/HostUi.cpp", "#include \"host/ui/HostUi.h\"\n#include \"task/Task.h\"\n", ""},
      {"/r/task/Task.cpp", "#include \"host/core/Options.h\"\n#include \"engine/Unlisted.h\"\n#include <QString>\n",
       ""},
      // A header two libraries list belongs to the lower one.
      {"/r/host/core/Options.cpp", "#include \"host/core/Options.h\"\n", ""},
      {"/r/host/core/Options.cpp", "#include  \"host/ui/HostUi.h\"\n",
       "host/core/Options.cpp (zi_hostcore, rank 10) includes host/ui/HostUi.h of zi_hostui (ui, rank 12)"},
      {"/r/task/Task.h", "  # include \"host/ui/HostUi.h\"\n",
       "task/Task.h (zi_task, rank 11) includes host/ui/HostUi.h"},
  };
  // Here every file reads as including host/ui/HostUi.h of rank 12. The two .cpp files below that
  // rank have a row each, and the files of zi_hostui have rank 12 themselves, so they pass without
  // one.
  const std::vector<std::string> allowed =
      includeRankViolations(nodes, "/r", [](const std::string &) { return "#include \"host/ui/HostUi.h\"\n"; },
                            {{"host/core/Options.cpp", "host/ui/HostUi.h"}, {"task/Task.cpp", "host/ui/HostUi.h"}});
  // Options.h (listed by both lower libraries, so met twice) and Task.h have no row.
  ASSERT_EQ(allowed.size(), 3u) << joined(allowed);
  // Violations come in the order of the graph and, within a library, of its sources, so the first
  // is Options.h as listed by zi_hostcore.
  EXPECT_NE(allowed[0].find("host/core/Options.h (zi_hostcore"), std::string::npos) << allowed[0];
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.path) + ": " + c.source);
    // Only the file of the case has any text and all others read as empty, so a violation can come
    // from that one source alone. The paths need not exist on disk.
    const auto read = [&c](const std::string &path) { return path == c.path ? std::string(c.source) : std::string(); };
    const std::vector<std::string> violations = includeRankViolations(nodes, "/r", read, {});
    if (*c.violation == '\0') {
      EXPECT_TRUE(violations.empty()) << joined(violations);
    } else {
      ASSERT_EQ(violations.size(), 1u) << joined(violations);
      EXPECT_NE(violations[0].find(c.violation), std::string::npos) << violations[0];
    }
  }
}

TEST(LayeringChecks, QtIncludesAreFound) {
  const std::string source = "#include <QString>\n"
                             "  #  include<QtCore/QObject>\n"
                             "#include < QtWidgets/QWidget >\n"
                             "#include <queue>\n"
                             "#include \"engine/foundation/Allocator.h\"\n"
                             "// #include <QDebug>\n"
                             "#include <Qt>\n";
  // Four of the seven lines match: <queue> fails on its small q, the Allocator line on its quotes
  // and the QDebug line on the slashes in front. Names come back in source order with their module
  // prefix kept.
  EXPECT_EQ(qtIncludes(source), (std::vector<std::string>{"QString", "QtCore/QObject", "QtWidgets/QWidget", "Qt"}));
}

TEST(LayeringChecks, HostcoreAndTaskMayIncludeOnlyQtCoreHeaders) {
  // The process id keeps test processes that run at the same time out of each other's directory.
  const fs::path qtCore = fs::path(testing::TempDir()) / ("fake_qtcore_" + std::to_string(getpid())) / "QtCore";
  fs::create_directories(qtCore);
  // Only the existence of these files matters, since isQtCoreHeader does not open them. QWidget is
  // left out on purpose, so that even QtCore/QWidget is refused.
  for (const char *name : {"QString", "QObject", "QtCore"}) {
    std::ofstream(qtCore / name) << "// fake\n";
  }
  const std::string dir = qtCore.string();
  struct Case {
    const char *include;
    QtRule rule;
    std::string qtCoreDir;
    const char *violation; // empty: none expected
  };
  const Case cases[] = {
      {"QString", QtRule::coreOnly, dir, ""},
      {"QtCore/QObject", QtRule::coreOnly, dir, ""},
      {"QtCore", QtRule::coreOnly, dir, ""},
      {"QWidget", QtRule::coreOnly, dir, "not a QtCore header"},
      {"QtWidgets/QWidget", QtRule::coreOnly, dir, "not a QtCore header"},
      {"QtCore/QWidget", QtRule::coreOnly, dir, "not a QtCore header"},
      {"QString", QtRule::coreOnly, "", "include directory was not found"},
      {"QtWidgets/QWidget", QtRule::coreOnly, "", "not a QtCore header"},
      {"QString", QtRule::none, dir, "in a layer without Qt"},
      {"QWidget", QtRule::any, dir, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.include);
    const std::string source = std::string("#include <") + c.include + ">\n";
    const std::vector<std::string> violations = includeViolations("x.cpp", source, c.rule, c.qtCoreDir);
    if (*c.violation == '\0') {
      EXPECT_TRUE(violations.empty()) << joined(violations);
    } else {
      ASSERT_EQ(violations.size(), 1u) << joined(violations);
      EXPECT_NE(violations[0].find(c.violation), std::string::npos) << violations[0];
    }
  }
  // Removes the directory named after the process, which holds QtCore, and not just QtCore itself.
  fs::remove_all(qtCore.parent_path());
}

// ---- The project as built.

std::vector<LibraryNode> projectGraph() {
  // If the file cannot be read, the text is empty and yields neither nodes nor errors. Each test
  // on the graph must therefore also look for a library, a link or a source that has to be there.
  const std::string text = readFile(ZI_LINK_GRAPH_FILE);
  std::vector<std::string> errors;
  std::vector<LibraryNode> nodes = parseLinkGraph(text, errors);
  // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
  // the nodes. The lines that did parse are still handed on and checked.
  EXPECT_TRUE(errors.empty()) << joined(errors);
  return nodes;
}

TEST(Layering, LinksFollowTheLayerOrder) {
  const std::vector<LibraryNode> nodes = projectGraph();
  // An empty or stale graph would pass every check below.
  bool sawFoundation = false;
  for (const LibraryNode &node : nodes) {
    // Target and layer must both match, so the test also fails when engine_foundation is moved to
    // another layer.
    sawFoundation = sawFoundation || (node.target == "engine_foundation" && node.layer == "foundation");
  }
  EXPECT_TRUE(sawFoundation) << "engine_foundation missing from " << ZI_LINK_GRAPH_FILE;
  const std::vector<std::string> violations = linkViolations(nodes);
  EXPECT_TRUE(violations.empty()) << joined(violations);
  // The benchmark's detection title names the program's version: a header of constants, which needs no link.
  const std::set<std::pair<std::string, std::string>> kUpwardIncludes = {
      {"ui/preferences/Benchmark.cpp", "host/core/ProgramVersion.h"}};
  // A row covers one exact pair. Another upward include in Benchmark.cpp, or the same header
  // included from another lower source, is still reported.
  const std::vector<std::string> upward = includeRankViolations(
      nodes, ZI_SOURCE_DIR, [](const std::string &path) { return readFile(path); }, kUpwardIncludes);
  EXPECT_TRUE(upward.empty()) << joined(upward);
}

TEST(Layering, InstallerLibrariesStandApart) {
  const std::vector<LibraryNode> nodes = projectGraph();
  bool sawLayer = false;
  for (const LibraryNode &node : nodes)
    sawLayer = sawLayer || (node.target == "zi_installer_layer" && node.layer == "installer");
  // With no installer library in the graph, installerLinkViolations would have nothing to compare
  // and would return an empty list.
  EXPECT_TRUE(sawLayer) << "zi_installer_layer missing from " << ZI_LINK_GRAPH_FILE;
  const std::vector<std::string> violations = installerLinkViolations(nodes);
  EXPECT_TRUE(violations.empty()) << joined(violations);
}

TEST(Layering, UiLibrariesLinkOnlyTheirListedUiLibraries) {
  const std::vector<LibraryNode> nodes = projectGraph();
  bool sawWidgets = false;
  for (const LibraryNode &node : nodes)
    sawWidgets = sawWidgets || (node.target == "zi_ui_widgets" && node.layer == "ui");
  // uiLinkViolations is silent when no node has the layer ui, so a library known to be there is
  // asked for first.
  EXPECT_TRUE(sawWidgets) << "zi_ui_widgets missing from " << ZI_LINK_GRAPH_FILE;
  const std::vector<std::string> violations = uiLinkViolations(nodes, kAllowedUiLinks);
  EXPECT_TRUE(violations.empty()) << joined(violations);
  // The widget kit sits below everything of layer host.
  for (const LibraryNode &node : nodes) {
    // Compares the layer's name and not the rank, so it would still hold if the ranks of ui and
    // host were changed. Only direct links are looked at.
    if (node.target != "zi_ui_widgets")
      continue;
    for (const std::string &dep : node.deps) {
      for (const LibraryNode &other : nodes)
        EXPECT_FALSE(other.target == dep && other.layer == "host") << "zi_ui_widgets links " << dep;
    }
  }
}

// The page libraries sit under the concrete window's library, and only the plug-in's entry links that one
// and the tools' library: no ui library installs the window or the tools itself. Test fixtures may.
TEST(Layering, OnlyTheWindowLinksThePagesAndOnlyTheEntryLinksTheWindow) {
  const std::vector<LibraryNode> nodes = projectGraph();
  struct Owner {
    const char *library;
    const char *onlyLinker;
  };
  // Each row is tested both ways: no library outside the support layer but onlyLinker may link the
  // library, and onlyLinker must link it. The second half makes a row fail when a library has been
  // renamed, instead of passing because nothing matches.
  const Owner owners[] = {{"zi_profilepage", "zi_editor_window"},
                          {"zi_previewpage", "zi_editor_window"},
                          {"zi_editor_window", "zi_host"},
                          {"zi_tools", "zi_host"},
                          {"zi_preferences", "zi_host"}};
  for (const Owner &owner : owners) {
    SCOPED_TRACE(owner.library);
    bool linked = false;
    for (const LibraryNode &node : nodes) {
      // A skipped library can neither break a row nor fulfil it.
      if (node.layer == "support")
        continue;
      for (const std::string &dep : node.deps) {
        if (dep != owner.library)
          continue;
        // EXPECT goes on after a failure, so one run names every library that links where it may
        // not.
        EXPECT_EQ(node.target, owner.onlyLinker) << node.target << " links " << owner.library;
        linked = linked || node.target == owner.onlyLinker;
      }
    }
    EXPECT_TRUE(linked) << owner.onlyLinker << " does not link " << owner.library;
  }
}

// QtNetwork serves the update check only.
TEST(Layering, OnlyThePreferencesLinkQtNetwork) {
  const std::vector<LibraryNode> nodes = projectGraph();
  bool linked = false;
  for (const LibraryNode &node : nodes) {
    for (const std::string &dep : node.deps) {
      // deps holds names that are already unwrapped, and dependencyTarget returns a plain name
      // unchanged. A private link written as $<LINK_ONLY:Qt5::Network> is therefore caught too.
      if (dependencyTarget(dep) != "Qt5::Network")
        continue;
      EXPECT_EQ(node.target, "zi_preferences") << node.target << " links Qt5::Network";
      linked = linked || node.target == "zi_preferences";
    }
  }
  // Demands that the link exists, so an empty graph or a renamed target fails here.
  EXPECT_TRUE(linked) << "zi_preferences does not link Qt5::Network";
}

TEST(Layering, LibrarySourcesIncludeQtOnlyWhereAllowed) {
  std::vector<std::string> violations;
  int scanned = 0;
  for (const LibraryNode &node : projectGraph()) {
    const QtRule rule = qtRuleOfLayer(node.layer);
    // Under any there is nothing to refuse, and a layer without a rule is already reported by
    // LinksFollowTheLayerOrder. Only none and coreOnly are scanned.
    if (rule == QtRule::any || rule == QtRule::unknown) {
      continue;
    }
    for (const std::string &source : node.sources) {
      // A listed source that is not on disk is passed over and not counted in scanned.
      if (!isCxxSource(source) || !fs::is_regular_file(source)) {
        continue;
      }
      ++scanned;
      // The QtCore directory is consulted only for coreOnly layers. If it is unknown, a <QString>
      // there counts as a violation, so a wrong setup shows up.
      const std::vector<std::string> found = includeViolations(source, readFile(source), rule, ZI_QTCORE_INCLUDE_DIR);
      violations.insert(violations.end(), found.begin(), found.end());
    }
  }
  // If every source had been skipped, the list of violations would be empty as well, so at least
  // one file must have been read.
  EXPECT_GT(scanned, 0);
  EXPECT_TRUE(violations.empty()) << joined(violations);
}

// Catches files that no library lists yet.
TEST(Layering, EngineAndImageioTreesHaveNoQtInclude) {
  std::vector<std::string> violations;
  for (const char *tree : {"engine", "imageio"}) {
    const fs::path root = fs::path(ZI_SOURCE_DIR) / tree;
    // ASSERT, because the recursive iterator below throws when it is opened on a directory that
    // does not exist.
    ASSERT_TRUE(fs::is_directory(root)) << root;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file() && isCxxSource(entry.path())) {
        const std::string path = entry.path().string();
        // The rule is fixed to none, since a file that no library lists has no layer to look up.
        // Under none the directory argument is not used.
        const std::vector<std::string> found = includeViolations(path, readFile(path), QtRule::none, "");
        violations.insert(violations.end(), found.begin(), found.end());
      }
    }
  }
  EXPECT_TRUE(violations.empty()) << joined(violations);
}

} // namespace
