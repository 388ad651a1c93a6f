#include <gtest/gtest.h>

#include <system_error>

#include "base/files.hpp"
#include "core/api/quorvel_api.hpp"
#include "support/standin.hpp"
#include "support/standin_api.hpp"
#include "support/temp_folder.hpp"

namespace quorvel {
namespace {

using standin::Reply;

class UploadTest : public testing::StandinTest {
protected:
    // Returns a copy of the stored file, or nullopt when the path holds none, so the caller keeps
    // no reference into the store once the callback has ended.
    std::optional<standin::StoredFile> stored(const std::string& storage_path) {
        return server.store().with([&](standin::Store& kept) -> std::optional<standin::StoredFile> {
            auto found = kept.files.find(storage_path);
            if (found == kept.files.end()) return std::nullopt;
            return found->second;
        });
    }

    // The name is fixed, so a second call in the same test would replace the first file.
    std::filesystem::path file_with(std::string_view content) {
        auto path = folder.path() / "take.pcm";
        EXPECT_TRUE(files::write_atomic(path, content));
        return path;
    }

    testing::TempFolder folder;
    QuorvelApi api = testing::api_for(server);
};

// Bytes that differ from one position to the next, so that a lost or repeated chunk shows.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    // The i / 251 term breaks the 256-byte period of i * 7: byte 0 is 0, while byte 256 is (1792 +
    // 1) & 0xff = 1. Without it, blocks whose size is a multiple of 256 would all look alike and a
    // swapped chunk could pass.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

TEST_F(UploadTest, BytesGoThroughASignedAddressWithoutTheToken) {
    auto result = api.upload("RIFF-bytes", "users/u1/a.wav", "a.wav", "audio/wav");
    ASSERT_TRUE(result) << result.error().text();
    auto asked = server.last("getUploadUrl");
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->json(),
              json::Json({{"contentType", "audio/wav"}, {"fileName", "a.wav"}, {"storagePath", "users/u1/a.wav"}}));
    auto put = server.last(standin::upload_route);
    ASSERT_TRUE(put);
    // The address itself carries the permission, so the bearer token must not travel with the
    // content.
    EXPECT_FALSE(put->has_header("authorization"));
    EXPECT_EQ(put->header("content-type"), "audio/wav");
    EXPECT_EQ(put->header("content-length"), "10");
    ASSERT_TRUE(stored("users/u1/a.wav"));
    EXPECT_EQ(stored("users/u1/a.wav")->bytes, "RIFF-bytes");
}

TEST_F(UploadTest, FileIsStreamedAfterItsPrefixWithItsExactLength) {
    // Three full chunks and a partial fourth, so both the loop over chunks and the short last read
    // are exercised.
    auto content = pattern(3 * api::upload_chunk + 1234);
    std::string header = "RIFF....WAVEfmt ";
    auto result = api.upload_file(file_with(content), "users/u1/b.wav", "b.wav", "audio/wav", header);
    ASSERT_TRUE(result) << result.error().text();
    auto put = server.last(standin::upload_route);
    ASSERT_TRUE(put);
    // The length covers the 16 bytes of prefix plus the file. It has to be announced up front,
    // which is why no transfer-encoding header may appear below.
    EXPECT_EQ(put->header("content-length"), std::to_string(header.size() + content.size()));
    EXPECT_FALSE(put->has_header("expect"));
    EXPECT_FALSE(put->has_header("authorization"));
    EXPECT_FALSE(put->has_header("transfer-encoding"));
    ASSERT_TRUE(stored("users/u1/b.wav"));
    // A plain boolean keeps several chunks of binary data out of the failure message.
    EXPECT_TRUE(stored("users/u1/b.wav")->bytes == header + content);
}

TEST_F(UploadTest, EmptyFileWithoutPrefixSendsLengthZero) {
    // Zero bytes is a valid upload: the request still goes out with an explicit length, and an
    // empty file is stored.
    ASSERT_TRUE(api.upload_file(file_with(""), "users/u1/empty.wav", "empty.wav", "audio/wav"));
    auto put = server.last(standin::upload_route);
    ASSERT_TRUE(put);
    EXPECT_EQ(put->header("content-length"), "0");
    EXPECT_EQ(stored("users/u1/empty.wav")->bytes, "");
}

TEST_F(UploadTest, MissingFileFailsBeforeAnyRequest) {
    auto path = folder.path() / "gone.pcm";
    auto result = api.upload_file(path, "users/u1/c.wav", "c.wav", "audio/wav");
    ASSERT_FALSE(result);
    // The expected reason is taken from the standard error code, because its wording depends on
    // the platform.
    auto reason = std::make_error_code(std::errc::no_such_file_or_directory).message();
    EXPECT_EQ(result.error().text(), path.string() + " : " + reason);
    // The file is opened before an address is asked for, so a missing file costs no request and
    // leaves no unused signed address behind.
    EXPECT_TRUE(server.received().empty());
}

TEST_F(UploadTest, ServerRefusalsAreNamedUpload) {
    // The error names the step "upload" and leaves out the server's message, unlike a failed call
    // to a route such as getReport.
    server.script_next(standin::upload_route, Reply::error(500, "stockage plein"));
    auto refused = api.upload("x", "users/u1/d.wav", "d.wav", "audio/wav");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "upload : HTTP 500");

    // The request succeeds, but an address under this key does not count as the upload address, so
    // the upload ends here with an error that names getUploadUrl.
    server.script_next("getUploadUrl", Reply::json({{"url", "http://elsewhere.example"}}));
    auto no_url = api.upload("x", "users/u1/d.wav", "d.wav", "audio/wav");
    ASSERT_FALSE(no_url);
    EXPECT_EQ(no_url.error().text(), "getUploadUrl : URL absente");
}

TEST_F(UploadTest, PutTimesOutWithItsOwnSecondsAndKeepsTheSignatureOutOfErrors) {
    // Taking the address from the server directly lets the test choose the timeout of the PUT
    // alone.
    auto url = server.upload_url("users/u1/e.wav", "audio/wav");
    server.script_next(standin::upload_route, Reply::hang());
    auto late = api.put(url, std::string("x"), "audio/wav", 1s);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().text(), "pas de réponse après 1 s");

    server.script_next(standin::upload_route, Reply::dropped());
    auto dropped = api.put(url, std::string("x"), "audio/wav", 5s);
    ASSERT_FALSE(dropped);
    ASSERT_TRUE(dropped.error().is<AgentError::Network>());
    // The 10 skips "signature=" itself, and the rest of the address is taken as the signature.
    auto signature = url.substr(url.find("signature=") + 10);
    EXPECT_EQ(dropped.error().text().find(signature), std::string::npos) << dropped.error().text();
    // Stronger than the check before it: without a question mark, no part of the query can have
    // been quoted.
    EXPECT_EQ(dropped.error().text().find('?'), std::string::npos) << dropped.error().text();
}

TEST_F(UploadTest, TamperedSignatureIsRefused) {
    auto url = server.upload_url("users/u1/f.wav", "audio/wav");
    // Whatever the last character is, it changes: '0' becomes '1' and anything else becomes '0'.
    // The length stays the same, so only the value is wrong.
    url.back() = url.back() == '0' ? '1' : '0';
    auto result = api.put(url, std::string("x"), "audio/wav", 5s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "upload : HTTP 403");
    EXPECT_FALSE(stored("users/u1/f.wav"));
}

TEST(SignedAddress, ExpiresAfterAnHour) {
    // The server keeps a pointer to this clock, so the clock is declared first and destroyed last.
    // Moving it by hand makes the age of the address exact.
    TestClock clock;
    standin::Server server({.clock = &clock});
    auto api = testing::api_for(server);
    auto url = server.upload_url("users/u1/g.wav", "audio/wav");
    clock.advance(59min);
    EXPECT_TRUE(api.put(url, std::string("x"), "audio/wav", 5s));
    // 59 + 2 = 61 minutes after signing. The same address worked at 59, so age is the only
    // difference.
    clock.advance(2min);
    auto late = api.put(url, std::string("x"), "audio/wav", 5s);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().text(), "upload : HTTP 403");
}

}  // namespace
}  // namespace quorvel
