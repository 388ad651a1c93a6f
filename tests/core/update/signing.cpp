/*
 * Builds the input of the update tests: signatures made by running the minisign program, and
 * gzipped tar packages written in memory with libarchive. A SigningKey keeps its files in one
 * folder, where the constructor makes the key pair that the other methods read, so valid() must be
 * true before their results mean anything. tar_gz writes entries as given, without checking names
 * or link targets, which lets a test build archives that an unpacker must refuse.
 */
#include "signing.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <cstdlib>
#include <memory>

#include "base/files.hpp"

namespace quorvel::update::testing {

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::string read_text(const fs::path& path) { return files::read(path).value_or(""); }

}  // namespace

SigningKey::SigningKey(const fs::path& folder) : folder_(folder) {
    // -W makes a key without a password, so minisign does not stop to ask for one. A missing
    // program also gives a status other than zero.
    auto command =
        "minisign -G -W -p " + quoted(folder / "key.pub") + " -s " + quoted(folder / "key.sec") + " >/dev/null 2>&1";
    valid_ = std::system(command.c_str()) == 0;
}

std::string SigningKey::public_key_setting() const {
    auto file = read_text(folder_ / "key.pub");
    // The encoded length counts the terminating zero: a 3-byte file takes 4 characters and the
    // zero, so 5.
    std::string encoded(sodium_base64_ENCODED_LEN(file.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(encoded.size() - 1);  // The terminating zero.
    return encoded;
}

// Calls on one key share the same two files and must not overlap; the returned text is a copy that
// later calls leave alone.
std::string SigningKey::sign(const std::string& bytes, bool legacy) const {
    auto message = folder_ / "package";
    (void)files::write_atomic(message, bytes);
    auto command = std::string("minisign -S -W ") + (legacy ? "-l " : "") + "-s " + quoted(folder_ / "key.sec") +
                   " -m " + quoted(message) + " -x " + quoted(folder_ / "package.minisig") +
                   " -t 'quorvel-agent' >/dev/null 2>&1";
    // Checked before the read, since package.minisig may still hold the signature of an earlier
    // call.
    if (std::system(command.c_str()) != 0) return {};
    return read_text(folder_ / "package.minisig");
}

std::string tar_gz(const std::vector<Entry>& entries) {
    std::string out;
    std::unique_ptr<struct archive, int (*)(struct archive*)> writer(archive_write_new(), archive_write_free);
    archive_write_add_filter_gzip(writer.get());
    archive_write_set_format_pax_restricted(writer.get());
    archive_write_set_bytes_in_last_block(writer.get(), 1);  // No zeros after the gzip stream.
    archive_write_open(
        writer.get(), &out, nullptr,
        [](struct archive*, void* sink, const void* data, size_t size) -> la_ssize_t {
            static_cast<std::string*>(sink)->append(static_cast<const char*>(data), size);
            return static_cast<la_ssize_t>(size);
        },
        nullptr);
    for (const auto& item : entries) {
        std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> entry(archive_entry_new(),
                                                                                     archive_entry_free);
        archive_entry_set_pathname(entry.get(), item.name.c_str());
        switch (item.kind) {
            case Entry::Kind::file:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_perm(entry.get(), item.executable ? 0755 : 0644);
                // The size is part of the header, so it must be set before archive_write_header;
                // libarchive drops data beyond it.
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.content.size()));
                break;
            case Entry::Kind::folder:
                archive_entry_set_filetype(entry.get(), AE_IFDIR);
                archive_entry_set_perm(entry.get(), 0755);
                break;
            case Entry::Kind::link:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), item.content.c_str());
                break;
            case Entry::Kind::hard_link:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_hardlink(entry.get(), item.content.c_str());
                break;
            case Entry::Kind::fifo: archive_entry_set_filetype(entry.get(), AE_IFIFO); break;
        }
        archive_write_header(writer.get(), entry.get());
        // For links, content is the target and already in the header, so only files have a body.
        if (item.kind == Entry::Kind::file) archive_write_data(writer.get(), item.content.data(), item.content.size());
    }
    // Closing flushes the end of the tar and gzip streams into out, so it must come before the
    // return.
    archive_write_close(writer.get());
    return out;
}

// The version stands in the program's text and in the version file. The link's target is relative
// to Contents, where the link itself lies.
std::string bundle_package(const std::string& version) {
    return tar_gz({
        {Entry::Kind::folder, "Quorvel Agent.app/"},
        {Entry::Kind::file, "Quorvel Agent.app/Contents/bin/quorvel-agent", "#!/bin/sh\necho " + version + "\n", true},
        {Entry::Kind::file, "Quorvel Agent.app/Contents/bin/quorvel-web-host", "host", true},
        {Entry::Kind::link, "Quorvel Agent.app/Contents/agent", "bin/quorvel-agent"},
        {Entry::Kind::file, "Quorvel Agent.app/Contents/Resources/version", version + "\n"},
    });
}

}  // namespace quorvel::update::testing
