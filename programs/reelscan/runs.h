#ifndef KESTREL_PROGRAMS_REELSCAN_RUNS_H
#define KESTREL_PROGRAMS_REELSCAN_RUNS_H

#include <memory>
#include <string>

#include "kestrel/config.h"

namespace kestrel {
namespace reelscan {

// Map building over a video file; stores the map at `map_db_path` when it is not empty.
// With `eval_log` it also writes frame_trajectory.txt and track_times.txt to the working
// directory (driver::write_evaluation_log).
void mono_tracking(const std::shared_ptr<config>& cfg, const std::string& vocab_file_path,
                   const std::string& video_file_path, const std::string& mask_img_path,
                   unsigned int frame_skip, bool no_sleep, bool auto_term, bool eval_log,
                   const std::string& map_db_path, unsigned int repeat_times,
                   double downsample_scalar);

// Localisation over a video file against the map stored at `map_db_path`; writes the frame
// trajectory to `trajectory_path`.
void mono_localization(const std::shared_ptr<config>& cfg, const std::string& vocab_file_path,
                       const std::string& video_file_path, const std::string& mask_img_path,
                       const std::string& map_db_path, bool mapping, unsigned int frame_skip,
                       bool no_sleep, bool auto_term, const std::string& trajectory_path,
                       double downsample_scalar);

}  // namespace reelscan
}  // namespace kestrel

#endif  // KESTREL_PROGRAMS_REELSCAN_RUNS_H
