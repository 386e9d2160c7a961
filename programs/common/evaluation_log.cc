#include "programs/common/evaluation_log.h"

#include <filesystem>
#include <iomanip>
#include <sstream>

#include <spdlog/spdlog.h>

#include "kestrel/io/replacing_file.h"

namespace kestrel {
namespace driver {

void write_evaluation_log(kestrel::system& sys, const std::vector<double>& track_times) {
    const std::filesystem::path directory = std::filesystem::current_path();
    const std::string trajectory_path = (directory / "frame_trajectory.txt").string();
    const std::string times_path = (directory / "track_times.txt").string();

    // A run that tracks no frame writes no trajectory: the file of an earlier run goes, so that
    // it is not taken for this run's (through a link, the file it names goes and the link stays).
    const bool has_trajectory = sys.save_frame_trajectory(trajectory_path, "TUM") > 0;
    if (!has_trajectory) {
        std::error_code ignored;
        std::filesystem::remove(io::replacing_file::resolve_target(trajectory_path), ignored);
    }

    std::ostringstream times;
    times << std::setprecision(9);
    for (const double seconds : track_times) {
        times << seconds << '\n';
    }
    io::replacing_file times_file(times_path);
    times_file.write(times.str());
    times_file.commit();
    if (has_trajectory) {
        spdlog::info("stored the frame trajectory in {} and the tracking times in {}",
                     trajectory_path, times_path);
    } else {
        spdlog::info("stored the tracking times in {}; no frame was tracked, so there is no {}",
                     times_path, trajectory_path);
    }
}

}  // namespace driver
}  // namespace kestrel
