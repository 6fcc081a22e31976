// Tests of JpegMarkerList over files written with libjpeg, and of ImageIOResult.
#include "engine/foundation/JpegMarkerList.h"

#include "tests/support/JpegFixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using jpegfixture::generatedMarker;

// The length is asserted before the comparison so that memcmp cannot run past a shorter entry. A
// failed ASSERT leaves only this helper; the calling test goes on. Segments without data cannot be
// checked here, because null data counts as a failure.
void expectEntryIs(const JpegMarker &entry, const jpegfixture::MarkerSpec &want) {
  EXPECT_EQ(entry.code, uint8_t(want.code));
  ASSERT_EQ(entry.length, want.data.size());
  ASSERT_NE(entry.data, nullptr);
  EXPECT_EQ(std::memcmp(entry.data, want.data.data(), want.data.size()), 0);
}

// A refused file is reported but does not stop the test, which then sees the emptied list.
JpegMarkerList &readList(const std::string &jpeg, JpegMarkerList &list) {
  EXPECT_TRUE(jpegfixture::readMarkers(reinterpret_cast<const uint8_t *>(jpeg.data()), jpeg.size(), list));
  return list;
}

TEST(JpegMarkerListTest, KeepsTheFirstThirtyTwoOfFortyMarkers) {
  JpegMarkerList list;
  readList(jpegfixture::writeJpegWithMarkers(40), list);
  ASSERT_EQ(list.count(), 32);
  // Marker 31 is the last one kept; its 148 bytes, from 1 + (31 x 37) mod 200, must arrive whole.
  for (int i = 0; i < 32; ++i) {
    SCOPED_TRACE(i);
    expectEntryIs(list.entry(i), generatedMarker(i));
  }
}

TEST(JpegMarkerListTest, FewerMarkersThanEntries) {
  JpegMarkerList list;
  readList(jpegfixture::writeJpegWithMarkers(0), list);
  EXPECT_EQ(list.count(), 0);
  readList(jpegfixture::writeJpegWithMarkers(3), list); // replaces, frees the old entries
  ASSERT_EQ(list.count(), 3);
  expectEntryIs(list.entry(2), generatedMarker(2));
  // A null decoder empties the list instead of leaving the three old entries.
  list.readSavedMarkers(nullptr);
  EXPECT_EQ(list.count(), 0);
}

TEST(JpegMarkerListTest, FindReturnsTheFirstMatchOrNull) {
  JpegMarkerList list;
  readList(jpegfixture::writeJpegWithMarkers(40), list);
  // Markers 0 and 10 are both APP1.
  const JpegMarker *app1 = list.find(JPEG_APP0 + 1);
  ASSERT_NE(app1, nullptr);
  EXPECT_EQ(app1, &list.entry(0));
  // The generator yields APP1 to APP10 and comments, and the writer turns the JFIF segment off, so
  // neither APP15 nor APP0 occurs.
  EXPECT_EQ(list.find(JPEG_APP0 + 15), nullptr);
  EXPECT_EQ(list.find(JPEG_APP0), nullptr);
  // Codes compare as 8-bit values.
  EXPECT_EQ(list.find(0x100 + JPEG_APP0 + 1), app1);
  // Marker 12 is the first comment, as 12 mod 13 is 12; marker 25 is the next and must not be
  // returned.
  EXPECT_EQ(list.find(JPEG_COM), &list.entry(12));
  JpegMarkerList empty;
  EXPECT_EQ(empty.find(JPEG_APP0 + 1), nullptr);
}

TEST(JpegMarkerListTest, CopySurvivesClearingTheSource) {
  JpegMarkerList source;
  readList(jpegfixture::writeJpegWithMarkers(5), source);
  JpegMarkerList copy;
  readList(jpegfixture::writeJpegWithMarkers(2), copy); // copyFrom must free these first
  copy.copyFrom(source);
  ASSERT_EQ(copy.count(), 5);
  // Different addresses show that the copy has its own blocks, which is why it can outlive the
  // source.
  EXPECT_NE(copy.entry(0).data, source.entry(0).data);
  source.clear();
  EXPECT_EQ(source.count(), 0);
  // Entry 0 may still be read after clear(), although the count is 0, and its pointer must not
  // dangle.
  EXPECT_EQ(source.entry(0).data, nullptr);
  for (int i = 0; i < 5; ++i)
    expectEntryIs(copy.entry(i), generatedMarker(i));
}

TEST(JpegMarkerListTest, SelfCopyLeavesTheListUnchanged) {
  // Clearing before copying would read freed blocks; AddressSanitizer reports that.
  JpegMarkerList list;
  readList(jpegfixture::writeJpegWithMarkers(4), list);
  const uint8_t *firstData = list.entry(0).data;
  EXPECT_EQ(&list.copyFrom(list), &list);
  ASSERT_EQ(list.count(), 4);
  // The same address means the blocks were kept, not freed and copied anew.
  EXPECT_EQ(list.entry(0).data, firstData);
  for (int i = 0; i < 4; ++i)
    expectEntryIs(list.entry(i), generatedMarker(i));
}

TEST(JpegMarkerListTest, EmptySegmentHasNoData) {
  JpegMarkerList list;
  // The one-byte segment behind the empty one shows that an empty segment still takes up an entry
  // and does not shift or end the list.
  readList(jpegfixture::writeJpeg({{JPEG_APP0 + 2, {}}, {JPEG_APP0 + 3, {9}}}), list);
  ASSERT_EQ(list.count(), 2);
  EXPECT_EQ(list.entry(0).length, 0u);
  EXPECT_EQ(list.entry(0).data, nullptr);
  EXPECT_EQ(list.entry(1).length, 1u);
  JpegMarkerList copy;
  copy.copyFrom(list);
  EXPECT_EQ(copy.entry(0).data, nullptr);
  EXPECT_EQ(copy.entry(1).data[0], 9);
}

TEST(JpegMarkerListTest, RefusedBytesLeaveAnEmptyList) {
  JpegMarkerList list;
  const uint8_t notJpeg[] = {'G', 'I', 'F', '8', '9', 'a'};
  // The bytes lack the JPEG start marker, so libjpeg raises an error in reading the header; the
  // fixture's handler jumps back into readMarkers, which clears the list and returns false.
  EXPECT_FALSE(jpegfixture::readMarkers(notJpeg, sizeof notJpeg, list));
  EXPECT_EQ(list.count(), 0);
}

TEST(ImageIOResultTest, HoldsCodeAndDetail) {
  // 2^40 does not fit in 32 bits, so a narrower detail field would lose it.
  const ImageIOResult result(-3, int64_t(1) << 40);
  EXPECT_EQ(result.code, -3);
  EXPECT_EQ(result.detail, int64_t(1) << 40);
}

} // namespace
