// String and path conversion between toolkit strings and local 8-bit byte strings.
#include "host/core/StringConversion.h"

#include <QTextCodec>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

namespace {

// Checks the path extension helpers, the bounded string length and the conversions between QString
// and byte strings. The fixture sets the C locale and then a UTF-8 codec once, before the first
// test. Both are process-wide and are not put back afterwards, so the non-ASCII test relies on
// this set-up rather than on the machine's own locale.
class StringConversion : public ::testing::Test {
protected:
  // The environment's set-up makes the local encoding UTF-8 even under LANG=C; tests do it themselves.
  static void SetUpTestSuite() {
    setenv("LANG", "C", 1);
    setenv("LC_ALL", "C", 1);
    std::setlocale(LC_ALL, "C");
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
  }
};

TEST_F(StringConversion, ExtensionHelpers) {
  struct Case {
    const char *path, *extension, *removed, *ensured;
  };
  // The extension is compared without case, and a name that already has it keeps its spelling.
  // Only the last extension counts, so "night.zpr.bak" is not stripped of "zpr" and gains a second
  // one.
  const Case cases[] = {
      {"/p/Camera.DNP", "dnp", "/p/Camera", "/p/Camera.DNP"},
      {"a.b.dnp", "dnp", "a.b", "a.b.dnp"},
      {"noDot", "dnp", "noDot", "noDot.dnp"},
      {"night.zpr.bak", "zpr", "night.zpr.bak", "night.zpr.bak.zpr"},
      {"night.zpr", "", "night.zpr", "night.zpr."},
      {"name", "", "name", "name"}, // an empty extension never strips a character
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(removeExtension(c.path, c.extension), QString(c.removed));
    EXPECT_EQ(ensureExtension(c.path, c.extension), QString(c.ensured));
  }
  EXPECT_EQ(fileNameWithExtension("/home/u/Presets/night", "zpr"), QString("night.zpr"));
  // The folder is dropped, and the dot in "u.d" must not be taken for the file's extension.
  EXPECT_EQ(fileNameWithExtension("/home/u.d/Presets/Night.ZPR", "zpr"), QString("Night.ZPR"));
}

TEST_F(StringConversion, TrailingSlashAndBoundedLength) {
  // One call removes one slash, so "/a/b//" still ends in a slash.
  EXPECT_EQ(removeTrailingSlash("/a/b//"), QString("/a/b/"));
  EXPECT_EQ(removeTrailingSlash("/a/b"), QString("/a/b"));
  EXPECT_EQ(removeTrailingSlash(""), QString(""));
  // The array has no terminating zero, so the count can stop only at the given limit.
  const char noZero[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  EXPECT_EQ(boundedStrLen(noZero, 8), 8u);
  // The zero at index 2 ends the count before the limit of 5.
  EXPECT_EQ(boundedStrLen("ab\0cd", 5), 2u);
  EXPECT_EQ(boundedStrLen(noZero, 0), 0u);
}

TEST_F(StringConversion, ZeroEndsTheStringBothWays) {
  QString withZero = QString("abc") + QChar(0) + QString("def");
  EXPECT_EQ(toStdString(withZero), std::string("abc"));
  // The explicit length of 4 puts the zero and the "z" into the std::string; a plain literal would
  // already stop at "xy".
  EXPECT_EQ(toQString(std::string("xy\0z", 4)), QString("xy"));
  EXPECT_EQ(fromStdString(std::string("xy\0z", 4)), QString("xy"));
}

TEST_F(StringConversion, NonAsciiPathsRoundTripUnderTheCLocale) {
  const QString path = QString::fromUtf8("/tmp/Фото/ночь é.dnp");
  const std::string bytes = pathToStdString(path);
  // The expected bytes are spelled out as UTF-8, two for each Cyrillic letter, so a conversion
  // that is wrong in both directions cannot pass by cancelling itself out.
  EXPECT_EQ(bytes, std::string("/tmp/\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE/\xD0\xBD\xD0\xBE\xD1\x87\xD1\x8C \xC3\xA9.dnp"));
  EXPECT_EQ(pathFromStdString(bytes), path);
  EXPECT_EQ(toQString(toStdString(path)), path);
}

} // namespace
