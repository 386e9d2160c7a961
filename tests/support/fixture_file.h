#ifndef KESTREL_TESTS_SUPPORT_FIXTURE_FILE_H
#define KESTREL_TESTS_SUPPORT_FIXTURE_FILE_H

#include <string>

namespace kestrel {
namespace testing {

// Stored expected results under tests/fixtures of the source tree. Tests compare what they
// compute with these files; with the environment variable KESTREL_REWRITE_FIXTURES set they
// write the files afresh from the current results instead (and skip), after a deliberate change
// of the results.
std::string fixture_path(const std::string& name);
bool fixtures_are_rewritten();

// The bytes of a fixture; throws std::runtime_error when it cannot be read.
std::string read_fixture(const std::string& name);
// Replaces a fixture; throws std::runtime_error when it cannot be written.
void write_fixture(const std::string& name, const std::string& bytes);

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_FIXTURE_FILE_H
