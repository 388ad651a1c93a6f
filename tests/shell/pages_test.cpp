/*
 * Checks how a request path finds its page in a table of Brotli-compressed assets. resolve tries
 * the path and its variants, decompresses the entry and falls back to the widget page, whereas
 * read gives nothing for a damaged stream. The fixture compresses its pages at run time, and
 * percent_decode is tested on its own.
 */
#include "shell/pages.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

namespace quorvel::pages {
namespace {

std::vector<std::uint8_t> compress(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    // size goes in as the room in out and comes back as the number of bytes written, so the buffer
    // must be cut to it afterwards: leftover zeros would otherwise follow the stream.
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

class PageTable : public ::testing::Test {
protected:
    std::vector<std::uint8_t> widget = compress("<title>widget</title>");
    std::vector<std::uint8_t> guide = compress("<title>guide</title>");
    // 0x89 cannot begin a UTF-8 character, so this entry also shows that bytes pass through
    // without being treated as text.
    std::vector<std::uint8_t> logo = compress("\x89PNG");
    std::vector<std::uint8_t> damaged = {0x1b, 0xff, 0x00, 0x42};
    // Declared after the byte vectors because members are initialised in order and the entries are
    // built from them.
    std::vector<PageAsset> table{{"/index.html", widget},
                                 {"/guide.html", guide},
                                 {"/logo.png", logo},
                                 {"/help/index.html", guide},
                                 {"/broken.html", damaged}};
};

TEST_F(PageTable, ResolvesRequestsToEntries) {
    struct Case {
        std::string_view request;
        std::string_view path;
    };
    // A name without an extension is tried with ".html" ("/guide") and as a folder with
    // "/index.html" ("/help"). "%6C" decodes to "l", so "/%6Cogo.png" finds "/logo.png".
    for (auto [request, path] : std::initializer_list<Case>{
             {"", "/index.html"},
             {"/", "/index.html"},
             {"/guide.html", "/guide.html"},
             {"/guide", "/guide.html"},
             {"/guide/", "/guide.html"},
             {"/help", "/help/index.html"},
             {"/%6Cogo.png", "/logo.png"},
             {"/guide%2F", "/index.html"},      // An escaped "/" is part of the name, not the trailing "/".
             {"/missing.html", "/index.html"},  // Anything unknown answers with the widget page.
             {"/broken.html", "/index.html"},   // So does a stream that does not decompress.
         }) {
        auto page = resolve(table, request);
        ASSERT_TRUE(page) << request;
        EXPECT_EQ(page->path, path) << request;
    }
}

TEST_F(PageTable, AnswersDecompressedBytesWithTheirType) {
    auto page = resolve(table, "/logo.png");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->bytes, "\x89PNG");
    EXPECT_EQ(page->content_type, "image/png");
    EXPECT_EQ(resolve(table, "/guide")->content_type, "text/html");
    EXPECT_EQ(read(table, "/broken.html"), std::nullopt);
}

TEST_F(PageTable, WithoutAWidgetPageUnknownPathsFindNothing) {
    std::vector<PageAsset> only_guide{{"/guide.html", guide}};
    // The fallback is itself an entry of the table: without "/index.html" there is nothing to fall
    // back to.
    EXPECT_EQ(resolve(only_guide, "/nothing"), std::nullopt);
}

TEST(PercentDecode, DecodesEscapesAndKeepsMalformedOnes) {
    EXPECT_EQ(percent_decode("/a%20b%2Fc"), "/a b/c");
    EXPECT_EQ(percent_decode("100%"), "100%");
    // An escape needs two hexadecimal digits: "zz" are not digits and "%4" ends too soon, so both
    // stay as written.
    EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
}

}  // namespace
}  // namespace quorvel::pages
