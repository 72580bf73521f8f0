// The score server's readers of what clients post: the tool's multipart
// upload with its Base64 text, the entry form and the initials.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "scored_test_support.h"
#include "server/scored_upload.h"

namespace {

// Feeds ScoredUpload_DecodeBase64, ScoredUpload_ParseForm, ScoredUpload_ParseUrlEncoded and the
// initials functions good and broken input and pins the result or the exact error. Bytes gives
// repeatable binary data: 131 is odd, so 256 bytes in a row take on every value once, and the seed
// shifts where they begin. The Base64 tests come first because the form tests rest on them: a form
// carries such text, and a good one has to come back as the bytes that were encoded.
std::string Bytes(size_t n, unsigned seed) {
    std::string bytes;
    for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>((i * 131 + seed * 7) & 0xFF));
    return bytes;
}

TEST(ScoredUploadTest, Base64RoundTripsEveryLengthInTheToolsLines) {
    // Lengths 0 to 199 meet all three padding cases and run from no text at all to five lines: 199
    // bytes are 268 characters, four lines of 64 and one of 12.
    for (size_t n = 0; n < 200; ++n) {
        const std::string bytes = Bytes(n, static_cast<unsigned>(n));
        const std::string text = ScoredTestBase64(bytes);
        std::string decoded;
        ASSERT_TRUE(ScoredUpload_DecodeBase64(text.data(), text.size(), &decoded)) << n;
        EXPECT_EQ(decoded, bytes) << n;
    }
}

TEST(ScoredUploadTest, Base64LineShapesOfTheTool) {
    // A 64-byte replay (an empty stream) is 88 characters on two lines; 48
    // bytes make exactly one line without a line feed.
    const std::string header = ScoredTestBase64(Bytes(64, 1));
    // 88 characters and one line feed make 89, so the last line has no line feed after it.
    EXPECT_EQ(header.size(), 89u);
    EXPECT_EQ(header.find('\n'), 64u);
    const std::string one = ScoredTestBase64(Bytes(48, 2));
    EXPECT_EQ(one.size(), 64u);
    EXPECT_EQ(one.find('\n'), std::string::npos);
    // Lines ending in CR LF read the same.
    std::string crlf = ScoredTestBase64(Bytes(100, 3));
    // Once the carriage return is in, the line feed stands at at + 1. The search goes on from at +
    // 2, or it would find the same line feed for ever.
    for (size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) {
        crlf.insert(at, "\r");
    }
    std::string decoded;
    ASSERT_TRUE(ScoredUpload_DecodeBase64(crlf.data(), crlf.size(), &decoded));
    EXPECT_EQ(decoded, Bytes(100, 3));
}

TEST(ScoredUploadTest, Base64RefusesWhatIsNotBase64) {
    using namespace std::string_literals;
    // The s suffix keeps the length of each literal. Without it the case with the zero byte would
    // end there and leave QUJD, which is good Base64.
    const std::string cases[] = {
        "QUJD*"s,       // a character outside the alphabet
        "QUJ"s,         // not a multiple of four
        "QQ=A"s,        // data after padding
        "Q==="s,        // padding in the second place
        "QUJD="s,       // padding after a complete group
        "QQ==QUJD"s,    // a group after the padded one
        "QUJD\rQUJD"s,  // a carriage return without its line feed
        "QU JD"s,       // a blank
        "QUJD\0QUJD"s,  // a zero byte
    };
    for (const std::string& text : cases) {
        std::string decoded;
        EXPECT_FALSE(ScoredUpload_DecodeBase64(text.data(), text.size(), &decoded)) << text;
    }
}

TEST(ScoredUploadTest, ReadsTheToolsFormByteForByte) {
    // A missing golden file must stop the test here, before an empty replay is compared with an
    // empty result.
    const std::string replay = ScoredTestGolden(805);
    ASSERT_FALSE(replay.empty());
    const std::string body = ScoredTestUploadBody(replay);
    std::string got;
    EXPECT_EQ(ScoredUpload_ParseForm(kScoredTestContentType, body.data(), body.size(),
                                     kScoredBase64Limit, &got),
              kScoredUploadOk);
    EXPECT_EQ(got, replay);
}

TEST(ScoredUploadTest, ReadsAFormWithCarriageReturnsAndQuotedBoundary) {
    const std::string replay = Bytes(300, 9);
    // The form's own lines end in CR LF while the Base64 inside keeps bare line feeds, so both
    // endings meet in one body. The type is in mixed case and another parameter stands before the
    // quoted boundary.
    std::string body =
        "--xyz\r\nContent-Disposition: form-data; name=\"frep\"; filename=\"a.replay\"\r\n"
        "\r\n" +
        ScoredTestBase64(replay) + "\r\n--xyz--\r\n";
    std::string got;
    EXPECT_EQ(ScoredUpload_ParseForm("Multipart/Form-Data; charset=x; boundary=\"xyz\"",
                                     body.data(), body.size(), kScoredBase64Limit, &got),
              kScoredUploadOk);
    EXPECT_EQ(got, replay);
}

TEST(ScoredUploadTest, RefusesBrokenForms) {
    const std::string text = ScoredTestBase64(Bytes(90, 4));
    const std::string good = ScoredTestUploadBodyOfText(text);
    struct Case {
        const char* name;
        std::string contentType;
        std::string body;
        ScoredUploadError error;
    };
    // Each case changes one thing about a good form. 71 characters are one more than the 70 that
    // multipart allows a boundary, and the other boundary differs in its last digit only. The four
    // @ keep the character count a multiple of four, so it is the alphabet that refuses them.
    const Case cases[] = {
        {"not multipart", "application/x-www-form-urlencoded", good, kScoredUploadNotMultipart},
        {"no boundary", "multipart/form-data", good, kScoredUploadNoBoundary},
        {"empty boundary", "multipart/form-data; boundary=", good, kScoredUploadNoBoundary},
        {"boundary too long", "multipart/form-data; boundary=" + std::string(71, 'a'), good,
         kScoredUploadNoBoundary},
        {"other boundary", "multipart/form-data; boundary=------AaXx01", good,
         kScoredUploadMalformed},
        {"no closing delimiter", kScoredTestContentType, good.substr(0, good.size() - 2) + "\n",
         kScoredUploadMalformed},
        {"cut in the middle", kScoredTestContentType, good.substr(0, good.size() / 2),
         kScoredUploadMalformed},
        {"empty body", kScoredTestContentType, "", kScoredUploadMalformed},
        {"text before the first delimiter", kScoredTestContentType, "hello\n" + good,
         kScoredUploadMalformed},
        {"text after the closing delimiter", kScoredTestContentType, good + "\nmore",
         kScoredUploadMalformed},
        {"no replay part", kScoredTestContentType,
         "--------AaXx00\nContent-Disposition: form-data; name=\"other\"\n\n" + text +
             "\n--------AaXx00--",
         kScoredUploadNoReplay},
        {"two replay parts", kScoredTestContentType,
         "--------AaXx00\nContent-Disposition: form-data; name=\"frep\"\n\n" + text +
             "\n--------AaXx00\nContent-Disposition: form-data; name=\"frep\"\n\n" + text +
             "\n--------AaXx00--",
         kScoredUploadNoReplay},
        {"part without disposition", kScoredTestContentType,
         "--------AaXx00\nContent-Type: text/plain\n\n" + text + "\n--------AaXx00--",
         kScoredUploadMalformed},
        {"Base64 garbage", kScoredTestContentType, ScoredTestUploadBodyOfText("@@@@" + text),
         kScoredUploadBadBase64},
    };
    for (const Case& c : cases) {
        // Starting with text in the result shows that a refusal clears it, even one decided by the
        // content type before the body matters.
        std::string got = "untouched";
        EXPECT_EQ(ScoredUpload_ParseForm(c.contentType, c.body.data(), c.body.size(),
                                         kScoredBase64Limit, &got),
                  c.error)
            << c.name;
        EXPECT_TRUE(got.empty()) << c.name;
    }
}

TEST(ScoredUploadTest, TheBase64LimitCountsTheTextWithItsLineFeeds) {
    // 3000 bytes make 4000 characters and 62 line feeds.
    const std::string text = ScoredTestBase64(Bytes(3000, 5));
    // The two limits below are this size and one less, so the size is pinned first. The limit
    // itself is still allowed: 4062 passes and 4061 refuses the same text.
    ASSERT_EQ(text.size(), 4062u);
    const std::string body = ScoredTestUploadBodyOfText(text);
    std::string got;
    EXPECT_EQ(ScoredUpload_ParseForm(kScoredTestContentType, body.data(), body.size(), 4062, &got),
              kScoredUploadOk);
    EXPECT_EQ(ScoredUpload_ParseForm(kScoredTestContentType, body.data(), body.size(), 4061, &got),
              kScoredUploadBase64TooLong);
}

TEST(ScoredUploadTest, UrlEncodedFields) {
    std::map<std::string, std::string> fields;
    // %26 has to be decoded after the split at &, or the initials would break into two fields. The
    // plus becomes a blank, and a name without = still counts as a field.
    ASSERT_TRUE(ScoredUpload_ParseUrlEncoded(
        "UNIQUE_ID=ab12&INITIALS=%26+.&empty=&flag&UNIQUE_ID=x", 8, &fields));
    EXPECT_EQ(fields["UNIQUE_ID"], "ab12");  // the first value counts
    EXPECT_EQ(fields["INITIALS"], "& .");
    EXPECT_EQ(fields["empty"], "");
    // Asked with count because [] would insert the missing key.
    EXPECT_EQ(fields.count("flag"), 1u);
    // An escape needs two hex digits: one is cut short here, and the next has letters that are not
    // hex.
    EXPECT_FALSE(ScoredUpload_ParseUrlEncoded("a=%4", 8, &fields));
    EXPECT_FALSE(ScoredUpload_ParseUrlEncoded("a=%zz", 8, &fields));
    // The number is the most fields allowed, so three against a limit of two fail.
    EXPECT_FALSE(ScoredUpload_ParseUrlEncoded("a=1&b=2&c=3", 2, &fields));
    // An empty body is a valid form without fields, and the map used by the calls above must come
    // back empty.
    EXPECT_TRUE(ScoredUpload_ParseUrlEncoded("", 2, &fields));
    EXPECT_TRUE(fields.empty());
}

TEST(ScoredUploadTest, InitialsOfTheHallOfFamesAlphabet) {
    struct Case {
        const char* typed;
        bool ok;
        uint32_t name;
    };
    // The first character goes into the highest byte and the lowest byte stays zero: A, B, C give
    // 0x41, 0x42, 0x43, then 00. Characters not typed are zero, while a typed blank is 0x20. The
    // last case is two bytes long, so its bytes refuse it and not its length.
    const Case cases[] = {
        {"ABC", true, 0x41424300u},
        {"abc", true, 0x41424300u},
        {"A", true, 0x41000000u},
        {"Z9", true, 0x5A390000u},
        {"&-.", true, 0x262D2E00u},
        {"/ /", true, 0x2F202F00u},
        {"", false, 0},
        {"ABCD", false, 0},
        {"A!B", false, 0},
        {"<b>", false, 0},
        {"\x7F", false, 0},
        {"\xC3\xA9", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t name = 0xDEADBEEFu;
        EXPECT_EQ(ScoredUpload_ParseInitials(c.typed, &name), c.ok) << c.typed;
        // After a refusal the value of name is left open.
        if (c.ok) {
            EXPECT_EQ(name, c.name) << c.typed;
        }
    }
    // A zero byte reads back as a blank, so the text is three characters wide even for two
    // initials.
    EXPECT_EQ(ScoredUpload_InitialsText(0x41420000u), "AB ");
    EXPECT_EQ(ScoredUpload_InitialsText(0x262D2E00u), "&-.");
}

}  // namespace
