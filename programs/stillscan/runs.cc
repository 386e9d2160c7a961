#include "programs/stillscan/runs.h"

#include <spdlog/spdlog.h>
#include <opencv2/imgcodecs.hpp>

#include "programs/common/evaluation_log.h"
#include "programs/common/system_run.h"
#include "programs/common/system_sink.h"
#include "programs/stillscan/image_frame_loop.h"
#include "programs/stillscan/image_sequence.h"

namespace kestrel {
namespace stillscan {
namespace {

// The same mask for every image; an unreadable or missing file gives none.
cv::Mat load_mask(const std::string& mask_img_path) {
    return mask_img_path.empty() ? cv::Mat() : cv::imread(mask_img_path, cv::IMREAD_GRAYSCALE);
}

}  // namespace

void mono_tracking(const std::shared_ptr<config>& cfg, const std::string& vocab_file_path,
                   const std::string& image_dir_path, const std::string& mask_img_path,
                   const unsigned int frame_skip, const bool no_sleep, const bool auto_term,
                   const bool eval_log, const std::string& map_db_path,
                   const unsigned int repeat_times) {
    spdlog::info("mono_tracking called to reconstruct the map information");
    const cv::Mat mask = load_mask(mask_img_path);
    const image_sequence sequence(image_dir_path, cfg->camera->fps);

    driver::system_run run(cfg, vocab_file_path);
    run.start(true);

    driver::system_sink sink(run.get_system());
    image_frame_loop loop(frame_skip, no_sleep, mask);
    run.run([&] { loop.run_mapping(sequence.get_frames(), repeat_times, sink); }, auto_term);

    run.shutdown();
    if (!map_db_path.empty()) {
        run.get_system().save_map_database(map_db_path);
    }
    if (eval_log) {
        driver::write_evaluation_log(run.get_system(), loop.get_track_times());
    }
    driver::print_tracking_time_statistics(loop.get_track_times());
}

void mono_localization(const std::shared_ptr<config>& cfg, const std::string& vocab_file_path,
                       const std::string& image_dir_path, const std::string& mask_img_path,
                       const std::string& map_db_path, const bool mapping,
                       const unsigned int frame_skip, const bool no_sleep, const bool auto_term,
                       const std::string& trajectory_path) {
    spdlog::info("mono_localization called to reconstruct the camera pose information");
    const cv::Mat mask = load_mask(mask_img_path);
    const image_sequence sequence(image_dir_path, cfg->camera->fps);

    driver::system_run run(cfg, vocab_file_path);
    run.start_localization(map_db_path, mapping);

    driver::system_sink sink(run.get_system());
    image_frame_loop loop(frame_skip, no_sleep, mask);
    run.run([&] { loop.run_localization(sequence.get_frames(), sink); }, auto_term);

    run.shutdown();
    run.get_system().save_frame_trajectory(trajectory_path, "TUM");
    driver::print_tracking_time_statistics(loop.get_track_times());
}

}  // namespace stillscan
}  // namespace kestrel
