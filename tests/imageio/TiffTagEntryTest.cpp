// Tests of TiffError and the tag entries: print format, clone and error texts.
#include "imageio/tiff/TiffTagEntry.h"

#include "tests/imageio/TiffTestSupport.h"

#include <typeinfo>

namespace {

// Holds its entry by unique_ptr, so a case can be moved but not copied. The list is therefore
// filled by push_back, as an initializer list would have to copy its elements.
struct PrintCase {
  const char *name;
  std::unique_ptr<TiffTagEntry> entry;
  const char *expected;
};

// The form is {tag,type,count,(value)}, with lists in square brackets. Both char types print as
// numbers, so 65 stays 65 and does not become A.
TEST(TiffTagEntryTest, PrintsEveryClassInTheFileFormat) {
  std::vector<PrintCase> cases;
  cases.push_back({"long", std::make_unique<TiffTagEntryT<unsigned int>>(256, 4, 1, 640u), "{256,4,1,(640)}"});
  cases.push_back(
      {"short list",
       std::make_unique<TiffTagEntryT<std::vector<unsigned short>>>(258, 3, 3, std::vector<unsigned short>{8, 8, 8}),
       "{258,3,3,([8,8,8])}"});
  cases.push_back({"signed byte", std::make_unique<TiffTagEntryT<char>>(37500, 7, 1, char(-1)), "{37500,7,1,(-1)}"});
  cases.push_back(
      {"byte", std::make_unique<TiffTagEntryT<unsigned char>>(1, 1, 1, (unsigned char)255), "{1,1,1,(255)}"});
  cases.push_back(
      {"empty list",
       std::make_unique<TiffTagEntryT<std::vector<unsigned short>>>(300, 3, 0, std::vector<unsigned short>{}),
       "{300,3,0,([])}"});
  // The count is printed as given, not worked out from the value: this text has 7 characters, 8
  // with a NUL, and still shows 9.
  cases.push_back({"text with comma", std::make_unique<TiffTagEntryT<std::string>>(270, 2, 9, std::string("a,b (c)")),
                   "{270,2,9,(a,b (c))}"});
  cases.push_back({"signed bytes",
                   std::make_unique<TiffTagEntryT<std::vector<char>>>(37500, 7, 3, std::vector<char>{-1, 0, 65}),
                   "{37500,7,3,([-1,0,65])}"});
  cases.push_back(
      {"bytes",
       std::make_unique<TiffTagEntryT<std::vector<unsigned char>>>(1, 1, 2, std::vector<unsigned char>{0, 200}),
       "{1,1,2,([0,200])}"});
  // Six significant digits, the default of C++ streams, turn 1/3 into 0.333333.
  cases.push_back(
      {"float default format", std::make_unique<TiffTagEntryT<float>>(282, 5, 1, 1.0f / 3.0f), "{282,5,1,(0.333333)}"});
  cases.push_back({"doubles",
                   std::make_unique<TiffTagEntryT<std::vector<double>>>(33550, 12, 2, std::vector<double>{0.5, 1e20}),
                   "{33550,12,2,([0.5,1e+20])}"});
  cases.push_back({"shorts signed",
                   std::make_unique<TiffTagEntryT<std::vector<short>>>(1000, 8, 2, std::vector<short>{-3, 4}),
                   "{1000,8,2,([-3,4])}"});
  cases.push_back({"slong", std::make_unique<TiffTagEntryT<int>>(1001, 9, 1, -70000), "{1001,9,1,(-70000)}"});
  // The count keeps the file's unsigned number unchanged and prints it signed.
  cases.push_back({"huge count",
                   std::make_unique<TiffTagEntryT<std::vector<unsigned char>>>(1, 1, static_cast<int32_t>(0x80000001u),
                                                                               std::vector<unsigned char>{}),
                   "{1,1,-2147483647,([])}"});
  for (const PrintCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printed(*c.entry), c.expected);
  }
  // Relies on the huge count being the last case. 0x80000001 is 2147483649, which as a signed
  // 32-bit number is 2147483649 - 4294967296 = -2147483647.
  EXPECT_EQ(cases.back().entry->unsignedCount(), 0x80000001u);
}

TEST(TiffTagEntryTest, CloneIsAnIndependentCopyOfTheSameClass) {
  TiffTagEntryT<std::vector<unsigned int>> source(273, 4, 3, std::vector<unsigned int>{1, 2, 3});
  std::unique_ptr<TiffTagEntry> copy = source.clone();
  // Given a reference to a polymorphic class, typeid reports the object's real class. The cast
  // below is valid only if that matches, so the check has to stop the test.
  const TiffTagEntry &copied = *copy;
  ASSERT_EQ(typeid(copied), typeid(source));
  auto &typed = static_cast<TiffTagEntryT<std::vector<unsigned int>> &>(*copy);
  // Changes both an element and the length, so a list shared with the source would show in its
  // printed form.
  typed.value[0] = 99;
  typed.value.push_back(4);
  EXPECT_EQ(printed(source), "{273,4,3,([1,2,3])}");
  EXPECT_EQ(typed.tag, 273u);
  EXPECT_EQ(typed.type, 4);
  // Still 3 although the list now has four elements: the count does not follow the value.
  EXPECT_EQ(typed.count, 3);

  TiffTagEntryT<std::string> text(305, 2, 4, std::string("abc"));
  std::unique_ptr<TiffTagEntry> textCopy = text.clone();
  const TiffTagEntry &textCopied = *textCopy;
  EXPECT_EQ(typeid(textCopied), typeid(text));
  EXPECT_EQ(printed(*textCopy), "{305,2,4,(abc)}");
}

TEST(TiffTagEntryTest, FieldTypeSizes) {
  // Indexed by the TIFF type number: 3, a short, takes 2 bytes and 5, a fraction of two 32-bit
  // numbers, takes 8. Type 0 does not exist and has size 0.
  const uint32_t expected[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  for (uint32_t type = 0; type < 14; ++type) {
    EXPECT_EQ(tiffTypeSize(type), expected[type]) << type;
  }
  // The largest 16-bit type number lies far beyond the table and gets 0 as well.
  EXPECT_EQ(tiffTypeSize(65535), 0u);
}

TEST(TiffErrorTest, CarriesCodeAndFullMessage) {
  // A directory without stream or entries, so looking up any tag must fail.
  TiffDirectory directory(nullptr, 0, 0);
  const TiffError e = catchTiffError([&] { directory.imageWidth(); });
  EXPECT_EQ(e.code, 3003);
  EXPECT_STREQ(e.what(), "Tag 256 not found.");
  EXPECT_STREQ(e.messageText(), "Tag 256 not found.");

  // No fixed buffer limits a message.
  const std::string longPath = "/nonexistent/" + std::string(5000, 'p');
  TiffImageFile file;
  const TiffError open = catchTiffError([&] { file.open(longPath, "r"); });
  EXPECT_EQ(open.code, 4001);
  EXPECT_EQ(open.message, "Could not open file: " + longPath);

  EXPECT_EQ(tiffFormat("%e", 5e-11), "5.000000e-11");
  // Binding to a const reference keeps the temporary alive, and the call through std::exception
  // shows that what() is overridden.
  const std::exception &base = TiffError(1, std::string("text"));
  EXPECT_STREQ(base.what(), "text");
}

} // namespace
