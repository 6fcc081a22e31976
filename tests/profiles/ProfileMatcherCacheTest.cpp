// The matcher's cache file: exact bytes of a new matcher, round trips, both checksum checks, hostile records.
#include "engine/profiles/ProfileMatcher.h"

#include "engine/foundation/Checksums.h"
#include "engine/profiles/ExifDescriptions.h"
#include "engine/profiles/MemFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The length is passed explicitly because cache bytes contain zeros; a conversion from a plain C
// string would stop at the first one.
std::string savedBytes(ProfileMatcher &matcher) {
  MemFile file;
  matcher.saveCache(file);
  return std::string(reinterpret_cast<const char *>(file.data()), size_t(file.size()));
}

// Counterpart of savedBytes. The seek back to 0 makes the load start at the first byte written,
// not behind the last.
void load(ProfileMatcher &matcher, const std::string &bytes) {
  MemFile file;
  file.write(bytes.data(), int64_t(bytes.size()));
  file.seek(0);
  matcher.loadCache(file);
}

/// Cache bytes composed by hand, independent of the writer.
class CacheBytes {
public:
  CacheBytes &u16(uint16_t v) { return raw(&v, 2); }
  CacheBytes &u8(uint8_t v) { return raw(&v, 1); }
  CacheBytes &i64(int64_t v) { return raw(&v, 8); }
  // A 16-bit length, then the characters without a terminator. The length is cast, so a text must
  // stay within 65535 bytes.
  CacheBytes &text(const std::string &t) { return u16(uint16_t(t.size())).raw(t.data(), t.size()); }
  CacheBytes &header(uint16_t version, const std::string &folder, uint8_t skip, uint8_t armed, uint8_t stale) {
    return u16(version).text(folder).u8(skip).u8(armed).u8(stale);
  }
  // The record holds the whole ExifInfo as it lies in memory, so a change to the layout of that
  // struct changes the file format too.
  CacheBytes &entry(const std::string &path, int64_t stamp, const ExifInfo &exif, uint32_t source, float quality) {
    text(path).i64(stamp).raw(&exif, sizeof exif).raw(&source, 4);
    return raw(&quality, 4);
  }
  CacheBytes &raw(const void *data, size_t n) {
    m_bytes.append(static_cast<const char *>(data), n);
    return *this;
  }
  /// The bytes with the checksum of everything before it.
  std::string sealed() const {
    const uint32_t sum = blockChecksum(m_bytes.data(), m_bytes.size());
    std::string out = m_bytes;
    for (int k = 0; k < 4; ++k)
      out.push_back(char(sum >> (8 * k)));
    return out;
  }

private:
  std::string m_bytes;
};

ExifInfo exifWith(const char *make, int32_t iso) {
  ExifInfo e;
  e.clear();
  e.valid = 1;
  std::strcpy(e.make, make);
  e.iso = iso;
  e.hasIso = 1;
  return e;
}

// The state a refused load must leave. folderPath and skipChecks are not checked here, since they
// may keep what was read before the failure.
void expectBad(const ProfileMatcher &m) {
  EXPECT_TRUE(m.entries.empty());
  EXPECT_TRUE(m.folderStamps.empty());
  EXPECT_EQ(m.skipChecksArmed, 0);
  EXPECT_EQ(m.stale, 1);
  EXPECT_EQ(m.changed, 1);
}

// Fills a matcher with values that a careless format would damage: multi-byte UTF-8 paths, a
// negative folder stamp, a source stamp with its top bit set, a negative quality. Each entry's key
// equals its path. The argument is returned so that the call can sit inside savedBytes.
ProfileMatcher &populated(ProfileMatcher &m) {
  m.folderPath = "/Users/ana/Profils de bruit/Ré";
  m.skipChecks = 1;
  m.skipChecksArmed = 1;
  m.folderStamps["/Users/ana/Profils de bruit/Ré"] = 1700000000;
  m.folderStamps["/Users/ana/Profils de bruit/Ré/日本"] = -5;
  MatchEntry a;
  a.path = "/Users/ana/Profils de bruit/Ré/日本/カメラ.dnp";
  a.stamp = 1700000123;
  a.exif = exifWith("Canon", 400);
  a.exif.reserved194[2] = 0x5A; // reserved bytes travel unchanged
  a.sourceContentStamp = 0xDEADBEEF;
  a.quality = 0.75f;
  m.entries[a.path] = a;
  MatchEntry b;
  b.path = "/Users/ana/Profils de bruit/Ré/b.dnp";
  b.stamp = 42;
  b.exif.clear();
  b.quality = -1.0f;
  m.entries[b.path] = b;
  return m;
}

TEST(ProfileMatcherCache, NewMatcherIsFifteenBytesAndLoadsClean) {
  ProfileMatcher fresh;
  const std::string bytes = savedBytes(fresh);
  // Version 2 bytes, length of the empty path 2, three flags 3 and two counts 4 make 11; the
  // checksum adds 4.
  ASSERT_EQ(bytes.size(), 15u);
  EXPECT_EQ(bytes.substr(0, 11), std::string("\x03\0\0\0\0\0\0\0\0\0\0", 11));
  EXPECT_EQ(bytes, CacheBytes().header(3, "", 0, 0, 0).u16(0).u16(0).sealed());

  ProfileMatcher loaded;
  loaded.folderPath = "/old";
  load(loaded, bytes);
  EXPECT_EQ(loaded.folderPath, "");
  EXPECT_TRUE(loaded.entries.empty());
  EXPECT_EQ(loaded.stale, 0);
  EXPECT_EQ(loaded.changed, 0);
}

TEST(ProfileMatcherCache, PopulatedRoundTrip) {
  ProfileMatcher source;
  const std::string bytes = savedBytes(populated(source));
  ProfileMatcher loaded;
  load(loaded, bytes);
  EXPECT_EQ(loaded.changed, 0);
  EXPECT_EQ(loaded.folderPath, source.folderPath);
  EXPECT_EQ(loaded.skipChecks, 1);
  EXPECT_EQ(loaded.skipChecksArmed, 1);
  EXPECT_EQ(loaded.stale, 0);
  EXPECT_EQ(loaded.folderStamps, source.folderStamps);
  ASSERT_EQ(loaded.entries.size(), source.entries.size());
  // Entries are looked up by path because the order of records is not fixed. The memcmp covers the
  // whole ExifInfo, including the reserved byte set to 0x5A.
  for (const auto &item : source.entries) {
    SCOPED_TRACE(item.first);
    const MatchEntry &got = loaded.entries.at(item.first);
    EXPECT_EQ(got.path, item.second.path);
    EXPECT_EQ(got.stamp, item.second.stamp);
    EXPECT_EQ(std::memcmp(&got.exif, &item.second.exif, sizeof got.exif), 0);
    EXPECT_EQ(got.sourceContentStamp, item.second.sourceContentStamp);
    EXPECT_EQ(got.quality, item.second.quality);
  }
  // Written again, the bytes are the same size (order of records is free).
  EXPECT_EQ(savedBytes(loaded).size(), bytes.size());
}

TEST(ProfileMatcherCache, NulInPathAndRepeatedPaths) {
  // The 13 bytes are 8 path characters, the NUL and 4 more. The loader must consume all 13 to stay
  // aligned with the next field, yet keep only the 8 before the NUL, as key and as path.
  const std::string withNul("/p/a.dnp\0junk", 13);
  const std::string bytes = CacheBytes()
                                .header(3, std::string("/p\0x", 4), 0, 0, 0)
                                .u16(2)
                                .text("/p")
                                .i64(1)
                                .text("/p")
                                .i64(2)
                                .u16(3)
                                .entry(withNul, 10, exifWith("A", 100), 1, 0.1f)
                                .entry("/p/b.dnp", 11, exifWith("B", 200), 2, 0.2f)
                                .entry("/p/b.dnp", 12, exifWith("C", 300), 3, 0.3f)
                                .sealed();
  ProfileMatcher m;
  load(m, bytes);
  EXPECT_EQ(m.changed, 0);
  EXPECT_EQ(m.folderPath, "/p");
  // Both folder records name "/p" and the later stamp, 2, stays. Entries follow the same rule:
  // three records give two, and /p/b.dnp keeps stamp 12 and make C from its second record.
  ASSERT_EQ(m.folderStamps.size(), 1u);
  EXPECT_EQ(m.folderStamps.at("/p"), 2);
  ASSERT_EQ(m.entries.size(), 2u);
  EXPECT_EQ(m.entries.at("/p/a.dnp").path, "/p/a.dnp");
  EXPECT_EQ(m.entries.at("/p/b.dnp").stamp, 12);
  EXPECT_EQ(std::string(m.entries.at("/p/b.dnp").exif.make), "C");
}

TEST(ProfileMatcherCache, UnterminatedTextsAreCutWithinTheirArrays) {
  ExifInfo hostile;
  std::memset(&hostile, 'x', sizeof hostile); // no NUL anywhere
  hostile.valid = 1;
  ProfileMatcher m;
  load(m, CacheBytes().header(3, "/p", 0, 0, 0).u16(0).u16(1).entry("/p/h.dnp", 1, hostile, 0, 0.5f).sealed());
  ASSERT_EQ(m.entries.size(), 1u);
  const ExifInfo &e = m.entries.at("/p/h.dnp").exif;
  // The file supplies no NUL, so the loader has to set one inside each array: 31 characters plus
  // the NUL take 32 bytes. Without it the text functions below would run on into the next field.
  EXPECT_EQ(std::strlen(e.make), 31u);
  EXPECT_EQ(std::strlen(e.model), 39u);
  EXPECT_EQ(std::strlen(e.software), 95u);
  EXPECT_EQ(trimSpaces(e.make).size(), 31u);
  EXPECT_FALSE(describeExif(e, 0).empty());
}

TEST(ProfileMatcherCache, BadFiles) {
  ProfileMatcher source;
  const std::string good = savedBytes(populated(source));
  const std::string body = good.substr(0, good.size() - 4);
  // This checksum is right for the body plus one zero byte, so comparing it with the bytes before
  // it finds nothing wrong. The file must fail because its records end one byte before the
  // checksum.
  const uint32_t extraSum = [&] {
    const std::string extended = body + std::string(1, '\0');
    return blockChecksum(extended.data(), extended.size());
  }();
  std::string extraZero = body + std::string(1, '\0');
  for (int k = 0; k < 4; ++k)
    extraZero.push_back(char(extraSum >> (8 * k)));

  struct Case {
    const char *name;
    std::string bytes;
  } const cases[] = {
      {"empty", ""},
      {"three bytes", "\x03\0\0"},
      {"one byte appended", good + "x"},
      {"checksum covers an extra zero byte", extraZero},
      {"version 2", CacheBytes().header(2, "", 0, 0, 0).u16(0).u16(0).sealed()},
      {"foreign", CacheBytes().raw("dnp cache?", 10).sealed()},
      {"huge counts", CacheBytes().header(3, "/f", 1, 1, 0).u16(0xFFFF).sealed()},
      {"altered", [&] {
         std::string b = good;
         // Byte 5 lies in the folder path, which starts at offset 4 behind version and length. The
         // old checksum is kept and no longer fits.
         b[5] ^= 1;
         return b;
       }()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ProfileMatcher m;
    // Starting from a filled matcher with changed at 0 proves that the load itself empties the
    // tables and sets the flags.
    populated(m);
    m.changed = 0;
    load(m, c.bytes);
    expectBad(m);
  }
}

TEST(ProfileMatcherCache, BadFileKeepsWhatWasReadOfPathAndSkipFlag) {
  ProfileMatcher m;
  // The header is followed by a count of two folder records, but none are there. Path and skip
  // flag were read before the failure and stay; the armed flag, also 1 in the file, is reset.
  load(m, CacheBytes().header(3, "/kept", 1, 1, 0).u16(2).sealed());
  expectBad(m);
  EXPECT_EQ(m.folderPath, "/kept");
  EXPECT_EQ(m.skipChecks, 1);
}

TEST(ProfileMatcherCache, EveryTruncationIsBad) {
  ProfileMatcher source;
  const std::string good = savedBytes(populated(source));
  for (size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    ProfileMatcher m;
    load(m, good.substr(0, n));
    expectBad(m);
    // The same prefix with a correct checksum reaches the record parser and still fails.
    ProfileMatcher resealed;
    load(resealed, CacheBytes().raw(good.data(), n).sealed());
    // At size - 4 the prefix is the complete body, so sealing it rebuilds the valid file. Longer
    // prefixes carry 1 to 3 bytes of the old checksum as leftovers and must fail.
    if (n != good.size() - 4)
      expectBad(resealed);
  }
}

TEST(ProfileMatcherCache, BeyondSixteenBitLimitsWritesNothing) {
  ProfileMatcher m;
  // Lengths are stored in 16 bits, where 70000 would turn into 4464 and the reader would lose its
  // place. An empty file is written instead, and loading that counts as bad.
  m.folderPath = std::string(70000, 'a');
  EXPECT_TRUE(savedBytes(m).empty());
  ProfileMatcher loaded;
  load(loaded, savedBytes(m));
  expectBad(loaded);
}

} // namespace
