#include "programs/reelscan/runs.h"

#include <spdlog/spdlog.h>

namespace kestrel {
namespace reelscan {

void mono_tracking(const std::shared_ptr<config>&, const std::string&, const std::string&,
                   const std::string&, unsigned int, bool, bool, bool, const std::string&,
                   unsigned int, double) {
    spdlog::warn("map building over a video is not available yet");
}

void mono_localization(const std::shared_ptr<config>&, const std::string&, const std::string&,
                       const std::string&, const std::string&, bool, unsigned int, bool, bool,
                       const std::string&, double) {
    spdlog::warn("localisation over a video is not available yet");
}

}  // namespace reelscan
}  // namespace kestrel
