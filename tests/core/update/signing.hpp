#pragma once
// A minisign key of the test's own, made and used with Debian's minisign program, and gzipped tar packages built
// entry by entry, hostile ones included.
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::update::testing {

class SigningKey {
public:
    // Makes a new key pair in `folder`; `valid()` is false where minisign is missing.
    explicit SigningKey(const std::filesystem::path& folder);
    bool valid() const { return valid_; }
    // The public-key file, as the build setting holds it: its base64.
    std::string public_key_setting() const;
    // The ".minisig" text for `bytes`; `legacy` signs the bytes themselves rather than their hash.
    std::string sign(const std::string& bytes, bool legacy = false) const;

private:
    std::filesystem::path folder_;
    bool valid_ = false;
};

struct Entry {
    enum class Kind { file, folder, link, hard_link, fifo } kind = Kind::file;
    std::string name;
    std::string content;  // The bytes of a file, the target of a link.
    bool executable = false;
};

std::string tar_gz(const std::vector<Entry>& entries);

// A package of one bundle of release `version`, whose program prints it.
std::string bundle_package(const std::string& version);

}  // namespace quorvel::update::testing
