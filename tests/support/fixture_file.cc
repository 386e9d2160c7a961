/*
 * Reads and writes whole files under tests/fixtures, below a source folder fixed at compile time.
 */
#include "tests/support/fixture_file.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kestrel {
namespace testing {

std::string fixture_path(const std::string& name) {
    return std::string(KESTREL_SOURCE_DIR) + "/tests/fixtures/" + name;
}

// Only the variable's presence counts: an empty value or "0" also turns rewriting on.
bool fixtures_are_rewritten() { return std::getenv("KESTREL_REWRITE_FIXTURES") != nullptr; }

std::string read_fixture(const std::string& name) {
    // Binary mode prevents newline translation, so comparisons see the exact bytes.
    std::ifstream ifs(fixture_path(name), std::ios::binary);
    if (!ifs) {
        throw std::runtime_error("cannot read the fixture " + fixture_path(name));
    }
    return std::string(std::istreambuf_iterator<char>(ifs), std::istreambuf_iterator<char>());
}

void write_fixture(const std::string& name, const std::string& bytes) {
    // Opening does not create missing folders; that case ends in the exception below.
    std::ofstream ofs(fixture_path(name), std::ios::binary | std::ios::trunc);
    ofs << bytes;
    if (!ofs) {
        throw std::runtime_error("cannot write the fixture " + fixture_path(name));
    }
}

}  // namespace testing
}  // namespace kestrel
