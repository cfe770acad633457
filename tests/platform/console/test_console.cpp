// The console text: Shift-JIS bytes converted for a console that is not Shift-JIS.
#include "platform/console/console.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

namespace {

struct TextCase {
    std::string sjis;
    std::string shown;
};

std::string repeated(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

// "パ" and the katakana middle dot; ASCII with the two bytes that glibc's SHIFT_JIS table
// would turn into a yen sign and an overline; bytes that start no CP932 character and a lead
// byte cut off at the end, which are written as they are; a text longer than one conversion
// buffer.
const TextCase CASES[] = {
    {"\x83\x70\x81\x45\n", "パ・\n"},
    {"C:\\tmp\\a~b.wav\n", "C:\\tmp\\a~b.wav\n"},
    {"a\x80"
     "b\xA0"
     "c\xFD\x83\x70\x83",
     "a\x80"
     "b\xA0"
     "c\xFDパ\x83"},
    {repeated("\x83\x70", 200) + "\n", repeated("パ", 200) + "\n"},
};

class ConsoleLocale : public testing::TestWithParam<const char*> {
  protected:
    void SetUp() override { ASSERT_NE(std::setlocale(LC_CTYPE, GetParam()), nullptr); }
    void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

TEST_P(ConsoleLocale, ConvertsToUtf8AndKeepsWhatDoesNotConvert) {
    for (size_t i = 0; i < std::size(CASES); ++i) {
        const TextCase& c = CASES[i];
        testing::internal::CaptureStdout();
        console_print(c.sjis.c_str());
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.shown) << "case " << i;

        testing::internal::CaptureStderr();
        console_print_error(c.sjis.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.shown) << "case " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, ConsoleLocale, testing::Values("C", "C.UTF-8"));

} // namespace
