#include "programs/common/evaluation_log.h"

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <stdexcept>

#include <spdlog/spdlog.h>

namespace kestrel {
namespace driver {

void write_evaluation_log(kestrel::system& sys, const std::vector<double>& track_times) {
    const std::filesystem::path directory = std::filesystem::current_path();
    const std::string trajectory_path = (directory / "frame_trajectory.txt").string();
    const std::string times_path = (directory / "track_times.txt").string();

    // A run that tracks no frame writes no trajectory: remove the file of an earlier run, so
    // that it is not taken for this run's.
    std::error_code ignored;
    std::filesystem::remove(trajectory_path, ignored);
    sys.save_frame_trajectory(trajectory_path, "TUM");

    std::ofstream times(times_path);
    times << std::setprecision(9);
    for (const double seconds : track_times) {
        times << seconds << '\n';
    }
    times.close();
    if (!times) {
        throw std::runtime_error("cannot write the tracking times to " + times_path);
    }
    if (std::filesystem::exists(trajectory_path)) {
        spdlog::info("stored the frame trajectory in {} and the tracking times in {}",
                     trajectory_path, times_path);
    } else {
        spdlog::info("stored the tracking times in {}; no frame was tracked, so there is no {}",
                     times_path, trajectory_path);
    }
}

}  // namespace driver
}  // namespace kestrel
