/*
 * Checks that decode_output() turns CR LF and lone CR into LF, and gives no value for bytes the
 * current locale cannot decode.
 */
#include "common/decode.hpp"

#include <gtest/gtest.h>

#include <clocale>

using namespace tarnwick;

namespace {
class Locale {
public:
    // The old name is copied, as a later setlocale() may overwrite the returned string.
    explicit Locale(const char* name) : old_(std::setlocale(LC_ALL, nullptr)) { ok_ = std::setlocale(LC_ALL, name); }
    ~Locale() { std::setlocale(LC_ALL, old_.c_str()); }
    bool ok() const { return ok_; }

private:
    std::string old_;
    bool ok_ = false;
};
}  // namespace

TEST(DecodeOutput, Utf8Locale) {
    Locale l("C.UTF-8");
    ASSERT_TRUE(l.ok());
    EXPECT_EQ(decode_output("caf\xc3\xa9\r\nx\ry\n"), "caf\xc3\xa9\nx\ny\n");
    // The first CR stands alone and the second belongs to the LF, hence two newlines.
    EXPECT_EQ(decode_output("a\r\r\nb"), "a\n\nb");
    EXPECT_EQ(decode_output(""), "");
    // The explicit length keeps the text beyond the NUL.
    EXPECT_EQ(decode_output(std::string("nul\0inside", 10)), std::string("nul\0inside", 10));
    for (const char* bad : {"\xff", "caf\xc3", "\xc3\x28", "\xed\xa0\x80", "\xc0\xaf"})
        EXPECT_EQ(decode_output(bad), std::nullopt) << testing::PrintToString(std::string(bad));
}

TEST(DecodeOutput, CLocaleRefusesBytesBeyondAscii) {
    Locale l("C");
    ASSERT_TRUE(l.ok());
    EXPECT_EQ(decode_output("PACKAGE\tcore\tgit\r\n"), "PACKAGE\tcore\tgit\n");
    EXPECT_EQ(decode_output("caf\xc3\xa9"), std::nullopt);
}
