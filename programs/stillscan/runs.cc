/*
 * Carries out one mapping or localisation run over a directory of images. Both public functions
 * take the same path: load the mask, list the frames, start a system_run, feed it through a
 * system_sink and an image_frame_loop, shut down, then hand the outcome to the matching ending
 * call. The inputs are loaded before the system_run is created, so an unusable directory fails
 * early. The loop object holds the timings and the unreadable paths, so it has to live until the
 * outcome is built.
 */
#include "programs/stillscan/runs.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <spdlog/spdlog.h>
#include <opencv2/imgcodecs.hpp>

#include "programs/common/mask_image.h"
#include "programs/common/run_ending.h"
#include "programs/common/system_run.h"
#include "programs/common/system_sink.h"
#include "programs/stillscan/image_frame_loop.h"
#include "programs/stillscan/image_sequence.h"

namespace kestrel {
namespace stillscan {
namespace {

// The same mask for every image, or none when no path is given.
cv::Mat load_mask(const std::string& mask_img_path) {
    // An empty Mat stands for "no mask"; the reader is called only when a path was given.
    return mask_img_path.empty() ? cv::Mat() : driver::read_mask_image(mask_img_path);
}

// The frames of the directory; a directory in which no entry is an image file (judged by its
// first bytes, without decoding it) cannot give a run.
std::vector<image_sequence::frame> list_frames(const std::string& image_dir_path,
                                               const double fps) {
    // get_frames returns a list of its own, so the temporary image_sequence may go at the end of
    // this statement.
    auto frames = image_sequence(image_dir_path, fps).get_frames();
    // The search stops at the first image found, so a large directory is rarely probed in full.
    // Other entries stay in the list: ten images and a text file pass here, and the text file is
    // later recorded as unreadable when its position is reached.
    const bool has_image =
        std::any_of(frames.begin(), frames.end(), [](const image_sequence::frame& frame) {
            // The file type is tested first, so a subdirectory is never handed to OpenCV.
            return std::filesystem::is_regular_file(frame.img_path) &&
                   cv::haveImageReader(frame.img_path);
        });
    if (!has_image) {
        throw std::runtime_error("directory " + image_dir_path + " contains no image");
    }
    return frames;
}

// How the feeding went. A run over images that could not all be read did not do what was asked;
// it ends with an error once its results are stored.
driver::feeding_outcome outcome_of(const image_frame_loop& loop, const std::exception_ptr& failure,
                                   const std::size_t num_images,
                                   const std::string& image_dir_path) {
    // The unreadable count holds distinct paths, so it is set against the number of listed entries
    // and not against entries times passes.
    return {loop.get_track_times(), failure,
            driver::all_read_check(loop.get_num_unreadable_images(), num_images, "images",
                                   image_dir_path)};
}

image_frame_loop_options make_loop_options(const config& cfg, const std::string& mask_img_path,
                                           const unsigned int frame_skip, const bool no_sleep) {
    image_frame_loop_options options;
    options.frame_skip = frame_skip;
    options.no_sleep = no_sleep;
    // cv::Size takes the width first, hence columns before rows, and signed integers, hence the
    // casts.
    options.camera_size =
        cv::Size(static_cast<int>(cfg.camera->cols), static_cast<int>(cfg.camera->rows));
    options.mask_path = mask_img_path;
    return options;
}

}  // namespace

void mono_tracking(const std::shared_ptr<config>& cfg, const std::string& vocab_file_path,
                   const std::string& image_dir_path, const std::string& mask_img_path,
                   const unsigned int frame_skip, const bool no_sleep, const bool auto_term,
                   const bool eval_log, const std::string& map_db_path,
                   const unsigned int repeat_times) {
    spdlog::info("mono_tracking called to reconstruct the map information");
    const cv::Mat mask = load_mask(mask_img_path);
    const auto frames = list_frames(image_dir_path, cfg->camera->fps);

    driver::system_run run(cfg, vocab_file_path);
    run.start(true);

    driver::system_sink sink(run.get_system());
    image_frame_loop loop(make_loop_options(*cfg, mask_img_path, frame_skip, no_sleep), mask);
    // A failure comes back as an exception pointer and is carried along, so the shutdown and the
    // ending call below are still reached. run_mapping reverses its own copy, which leaves
    // `frames` as listed.
    const auto failure = run.run([&] { loop.run_mapping(frames, repeat_times, sink); }, auto_term);

    // The shutdown comes before the ending call, which still uses `run`; keep this order, here and
    // in mono_localization.
    run.shutdown();
    driver::end_mapping_run(run, map_db_path, eval_log,
                            outcome_of(loop, failure, frames.size(), image_dir_path));
}

void mono_localization(const std::shared_ptr<config>& cfg, const std::string& vocab_file_path,
                       const std::string& image_dir_path, const std::string& mask_img_path,
                       const std::string& map_db_path, const bool mapping,
                       const unsigned int frame_skip, const bool no_sleep, const bool auto_term,
                       const std::string& trajectory_path) {
    spdlog::info("mono_localization called to reconstruct the camera pose information");
    const cv::Mat mask = load_mask(mask_img_path);
    const auto frames = list_frames(image_dir_path, cfg->camera->fps);

    driver::system_run run(cfg, vocab_file_path);
    // Localisation starts from the stored map, and `mapping` is passed along with it; this call
    // replaces the plain start of a mapping run.
    run.start_localization(map_db_path, mapping);

    driver::system_sink sink(run.get_system());
    image_frame_loop loop(make_loop_options(*cfg, mask_img_path, frame_skip, no_sleep), mask);
    // One forward pass that reads `frames` by reference, without the copy that mapping needs.
    const auto failure = run.run([&] { loop.run_localization(frames, sink); }, auto_term);

    run.shutdown();
    // The results go to the trajectory path; this ending takes neither a map path nor an
    // evaluation log switch.
    driver::end_localization_run(run, trajectory_path,
                                 outcome_of(loop, failure, frames.size(), image_dir_path));
}

}  // namespace stillscan
}  // namespace kestrel
