/*
 * Makes a uniquely named folder on construction and deletes it with its contents on destruction.
 */
#include "support/temp_folder.hpp"

#include <stdlib.h>

#include <stdexcept>
#include <string>

namespace quorvel::testing {

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace quorvel::testing
