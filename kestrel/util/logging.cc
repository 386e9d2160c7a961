/*
 * Applies one pattern and level to spdlog's process-wide state, so a later call overrides an
 * earlier one.
 */
#include "kestrel/util/logging.h"

#include <spdlog/spdlog.h>

namespace kestrel {
namespace util {

void setup_logging(const bool debug) {
    spdlog::set_pattern("[%Y-%m-%d %H:%M:%S.%e] %^[%L] %v%$", spdlog::pattern_time_type::local);
    spdlog::set_level(debug ? spdlog::level::debug : spdlog::level::info);
}

}  // namespace util
}  // namespace kestrel
