#include "bridge/bridge_file.hpp"

#include <sys/random.h>

#include <cstdio>
#include <cstdlib>

#include "base/files.hpp"
#include "base/paths.hpp"

namespace quorvel::web_bridge::server {

std::optional<std::filesystem::path> bridge_path() {
    auto folder = paths::data_folder();
    if (!folder) return std::nullopt;
    return *folder / "web-bridge.json";
}

BridgeResult<BridgeFile> load_bridge(const std::filesystem::path& path) {
    auto text = files::read(path);
    if (!text) return fail(BridgeError::not_connected());
    auto file = json::read<BridgeFile>(*text);
    if (!file) return fail(BridgeError::protocol(file.error().message));
    return *file;
}

BridgeResult<void> write_bridge(const std::filesystem::path& path, const BridgeFile& file) {
    json::OrderedJson content = {{"port", file.port}, {"token", file.token}};
    // write_atomic creates its temporary file 0600 and renames it over the old one: no reader ever sees a file
    // with other permissions or half a token.
    auto written = files::write_atomic(path, content.dump(2));
    if (!written) return fail(BridgeError::protocol(written.error().message()));
    return {};
}

std::string new_token() {
    unsigned char bytes[32];
    if (::getentropy(bytes, sizeof bytes) != 0) {
        std::fputs("system random\n", stderr);
        std::abort();
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    token.reserve(64);
    for (unsigned char byte : bytes) {
        token.push_back(digits[byte >> 4]);
        token.push_back(digits[byte & 0xf]);
    }
    return token;
}

bool tokens_equal(std::string_view presented, std::string_view token) {
    if (presented.size() != token.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i) difference |= static_cast<unsigned char>(presented[i] ^ token[i]);
    // The volatile read keeps the compiler from ending the loop at the first difference.
    volatile unsigned char result = difference;
    return result == 0;
}

}  // namespace quorvel::web_bridge::server
