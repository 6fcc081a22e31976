// Start's pure helpers: the XMP ISO reader, the recent-file tests and the kept start-up choices.
#include "host/core/StartupFiles.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Checks the start-up helpers with tables of good and damaged input: an ISO speed read from XMP
// text, file names recognised as the recent profile or preset, and the kept start-up choices.
// xmp() puts list items into one fixed RDF frame, so a case varies only what sits inside the
// sequence. The choices travel through a real ini file in a temporary folder, and damaged stored
// values are read first and validated after, the order in which the two helpers work together
// here.
std::string xmp(const std::string &item) {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"><exif:ISOSpeedRatings><rdf:Seq>" +
         item + "</rdf:Seq></exif:ISOSpeedRatings></rdf:Description></rdf:RDF></x:xmpmeta>";
}

TEST(StartupFiles, XmpIsoSpeedTable) {
  struct Case {
    const char *name;
    std::string text;
    bool found;
    int32_t iso;
  };
  const Case cases[] = {
      {"valid", xmp("<rdf:li>800</rdf:li>"), true, 800},
      {"first item counts", xmp("<rdf:li>200</rdf:li><rdf:li>400</rdf:li>"), true, 200},
      {"spaces around", xmp("<rdf:li> 1600 </rdf:li>"), true, 1600},
      {"missing element", "<x:xmpmeta><rdf:RDF><rdf:Description/></rdf:RDF></x:xmpmeta>", false, -1},
      {"no sequence", "<a><exif:ISOSpeedRatings>800</exif:ISOSpeedRatings></a>", false, -1},
      // A non-numeric item must leave the ISO unknown rather than known as 0.
      {"not a number", xmp("<rdf:li>fast</rdf:li>"), false, -1},
      {"empty item", xmp("<rdf:li></rdf:li>"), false, -1},
      {"malformed XML", "<a><<exif:ISOSpeedRatings><rdf:Seq><rdf:li>800", false, -1},
      {"truncated before the item", "<a><exif:ISOSpeedRatings><rdf:Seq>", false, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Starting at -1 makes a failed parse visible: the failing cases expect -1 back, so the parser
    // must leave the output untouched unless it returns true.
    int32_t iso = -1;
    EXPECT_EQ(parseXmpIsoSpeed(c.text.data(), static_cast<int64_t>(c.text.size()), iso), c.found);
    EXPECT_EQ(iso, c.iso);
  }
  int32_t iso = -1;
  const std::string valid = xmp("<rdf:li>800</rdf:li>");
  // A zero length, a negative length and a null buffer with a positive length all return false.
  // One shared iso is enough, because it must still be -1 after the three calls.
  EXPECT_FALSE(parseXmpIsoSpeed(valid.data(), 0, iso));
  EXPECT_FALSE(parseXmpIsoSpeed(valid.data(), -5, iso));
  EXPECT_FALSE(parseXmpIsoSpeed(nullptr, 100, iso));
  EXPECT_EQ(iso, -1);
}

TEST(StartupFiles, XmpReadsOnlyTheGivenLength) {
  // The length ends inside the number: the rest of the buffer must not be seen.
  const std::string text = xmp("<rdf:li>12345</rdf:li>");
  // The cut falls at the start of "345", so the copied text ends in "<rdf:li>12" with no closing
  // tag.
  const size_t cut = text.find("345");
  // The heap block holds exactly cut bytes and no terminating zero, so a parser that ran on would
  // leave the allocation, where a memory checker can catch it.
  std::unique_ptr<char[]> exact(new char[cut]);
  std::memcpy(exact.get(), text.data(), cut);
  int32_t iso = -1;
  const bool found = parseXmpIsoSpeed(exact.get(), static_cast<int64_t>(cut), iso);
  // Either result is accepted for the truncated text, but a successful parse must give 12 and not
  // 12345.
  if (found) {
    EXPECT_EQ(iso, 12);
  }
}

// The name must equal the whole last path component, ignoring case. A folder of that name, a
// longer name ending in it and an added ".bak" are all refused.
TEST(StartupFiles, RecentFileNames) {
  EXPECT_TRUE(isRecentProfileFile("/a/b/RecentProfile.dnp"));
  EXPECT_TRUE(isRecentProfileFile("recentprofile.DNP"));
  EXPECT_FALSE(isRecentProfileFile("/a/RecentProfile.dnp/other.dnp"));
  EXPECT_FALSE(isRecentProfileFile("/a/MyRecentProfile.dnp"));
  EXPECT_FALSE(isRecentProfileFile(""));
  EXPECT_TRUE(isRecentPresetFile("/x/RECENTPRESET.zpr"));
  EXPECT_FALSE(isRecentPresetFile("/x/RecentPreset.zpr.bak"));
  EXPECT_FALSE(isRecentPresetFile("/x/RecentProfile.dnp"));
}

TEST(StartupFiles, ValidatedModes) {
  struct Case {
    StartupModes in, out;
  };
  // Modes 2 and 3 keep the fine-tune flag, while 1 and 5 stay but lose it. The modes 4, 0, -7 and
  // 6 become 3, and the flag then follows the rule for 3: {-7, true, 9} gives {3, true, 1}. Each
  // expected preset mode is 1.
  const Case cases[] = {
      {{3, false, 1}, {3, false, 1}}, {{2, true, 1}, {2, true, 1}},   {{3, true, 1}, {3, true, 1}},
      {{1, true, 1}, {1, false, 1}},  {{5, true, 1}, {5, false, 1}},  {{4, true, 1}, {3, true, 1}},
      {{0, false, 0}, {3, false, 1}}, {{-7, true, 9}, {3, true, 1}},  {{6, false, 2}, {3, false, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.in.profileMode << " " << c.in.autoFineTune << " " << c.in.presetMode);
    const StartupModes v = validatedStartupModes(c.in);
    EXPECT_EQ(v.profileMode, c.out.profileMode);
    EXPECT_EQ(v.autoFineTune, c.out.autoFineTune);
    EXPECT_EQ(v.presetMode, c.out.presetMode);
  }
}

TEST(StartupFiles, KeptModesInTheStore) {
  // Declared before the store so that it is destroyed after it: QSettings may still write its file
  // on destruction and needs the folder.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QSettings store(dir.filePath("Settings.ini"), QSettings::IniFormat);
  // Nothing has been written yet, so these are the defaults: mode 3, no fine-tuning, preset mode
  // 1.
  StartupModes absent = readKeptStartupModes(&store);
  EXPECT_EQ(absent.profileMode, 3);
  EXPECT_FALSE(absent.autoFineTune);
  EXPECT_EQ(absent.presetMode, 1);
  writeKeptStartupModes(&store, StartupModes{2, true, 1});
  const StartupModes kept = readKeptStartupModes(&store);
  EXPECT_EQ(kept.profileMode, 2);
  EXPECT_TRUE(kept.autoFineTune);
  // Garbage in the store reads as the defaults' fall-back through validation.
  store.setValue("StartupProfileMode", "abc");
  // A stored flag of 7 must end up as off. The table above shows validation keeping a true flag
  // when it replaces a mode by 3.
  store.setValue("StartupAutoFineTune", 7);
  const StartupModes bad = validatedStartupModes(readKeptStartupModes(&store));
  EXPECT_EQ(bad.profileMode, 3);
  EXPECT_FALSE(bad.autoFineTune);
  // A null store is allowed and gives the default mode.
  EXPECT_EQ(readKeptStartupModes(nullptr).profileMode, 3);
}

} // namespace
