/*
 * Carries out a mapping or a localisation run over one video, from opening the inputs to handing
 * over the results. Both follow the same path: set up the mask and the video, build and start the
 * system, run the frame loop on the worker beside the viewer, shut down, then pass the outcome to
 * the matching end function. They differ in how the system starts, which loop runs and what is
 * stored. An input error during feeding travels in the outcome, so the end function still gets the
 * results so far; other exceptions leave the run at once.
 */
#include "programs/reelscan/runs.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <spdlog/spdlog.h>

#include "programs/common/mask_image.h"
#include "programs/common/run_ending.h"
#include "programs/common/system_run.h"
#include "programs/common/system_sink.h"
#include "programs/reelscan/frame_loop.h"
#include "programs/reelscan/video_source.h"

namespace kestrel {
namespace reelscan {
namespace {

// The mask of a run: a uniform mask read from a file, or a directory of per-frame masks.
struct mask_setup {
    // Filled together with its path for a single mask file. With a directory both stay empty, and
    // with no mask at all `directory` is empty too.
    cv::Mat uniform_mask;
    std::string uniform_mask_path;
    std::string directory;
};

mask_setup set_up_mask(const std::string& mask_img_path) {
    mask_setup setup;
    if (mask_img_path.empty()) {
        return setup;
    }
    std::error_code ec;
    // The overload with an error code does not throw. A path that does not exist is simply no
    // directory, and goes on to be read as a mask file.
    if (std::filesystem::is_directory(mask_img_path, ec)) {
        spdlog::info("use different mask for each frame, and load mask form {}", mask_img_path);
        setup.directory = mask_img_path;
    } else {
        spdlog::info("use uniform mask for each frame, and load mask form {}", mask_img_path);
        // Read once, here, before the system is built; per-frame masks are read later by the frame
        // loop.
        setup.uniform_mask = driver::read_mask_image(mask_img_path);
        setup.uniform_mask_path = mask_img_path;
    }
    return setup;
}

// Opens the video and checks its frame rate against the camera's. A video that cannot be opened
// has no frame rate: it fails the check with a rate of 0, after a line that says why.
std::unique_ptr<video_source> open_video(const std::string& video_file_path, const config& cfg) {
    auto video = std::make_unique<video_source>(video_file_path);
    if (!video->is_opened()) {
        spdlog::error("cannot open the video file {}", video_file_path);
    }
    // The frame loop takes its timestamps and its pace from the camera's rate, not the video's, so
    // the two have to agree.
    check_frame_rate(video->is_opened() ? video->get_fps() : 0.0, cfg.camera->fps);
    // Without this check the frame loop would end at once without feeding anything, and the run
    // would go on to its results.
    if (video->get_frame_count() == 0) {
        throw std::runtime_error("the video " + video_file_path + " has no frames");
    }
    return video;
}

// How the feeding went. A run over frames that could not all be decoded did not do what was
// asked; it ends with an error once its results are stored.
driver::feeding_outcome outcome_of(const frame_loop& loop, const std::exception_ptr& failure,
                                   const video_source& video, const std::string& video_file_path) {
    // The loop counts distinct frames, so the number fits the video's frame count even after
    // several passes: one bad frame out of 100, met in 4 passes, is 1 of 100 and not 4.
    return {loop.get_track_times(), failure,
            driver::all_read_check(loop.get_num_unreadable_frames(), video.get_frame_count(),
                                   "frames", video_file_path)};
}

frame_loop_options make_loop_options(const config& cfg, const mask_setup& mask,
                                     const std::string& video_file_path,
                                     const unsigned int frame_skip, const bool no_sleep,
                                     const unsigned int repeat_times,
                                     const double downsample_scalar) {
    frame_loop_options options;
    options.frame_skip = frame_skip;
    options.no_sleep = no_sleep;
    options.repeat_times = repeat_times;
    options.downsample_scalar = downsample_scalar;
    options.camera_fps = cfg.camera->fps;
    options.video_path = video_file_path;
    options.mask_directory = mask.directory;
    options.uniform_mask_path = mask.uniform_mask_path;
    // `cv::Size` takes the width first, so columns come before rows. This is the size after
    // downsampling: with a ratio of 0.5, a 1280x960 video needs a 640x480 camera.
    options.camera_size =
        cv::Size(static_cast<int>(cfg.camera->cols), static_cast<int>(cfg.camera->rows));
    return options;
}

}  // namespace

void mono_tracking(const std::shared_ptr<config>& cfg, const std::string& vocab_file_path,
                   const std::string& video_file_path, const std::string& mask_img_path,
                   const unsigned int frame_skip, const bool no_sleep, const bool auto_term,
                   const bool eval_log, const std::string& map_db_path,
                   const unsigned int repeat_times, const double downsample_scalar) {
    spdlog::info("mono_tracking called to reconstruct the map information");
    // The mask and the video come before the system, so that a bad input is found before the
    // vocabulary is loaded.
    const mask_setup mask = set_up_mask(mask_img_path);
    const auto video = open_video(video_file_path, *cfg);

    driver::system_run run(cfg, vocab_file_path);
    run.start(true);

    spdlog::info("run slam step with video : {}", video_file_path);
    video->print_video_properties();

    // The sink refers to the system inside `run`, so it is declared after `run` and destroyed
    // before it.
    driver::system_sink sink(run.get_system());
    frame_loop loop(make_loop_options(*cfg, mask, video_file_path, frame_skip, no_sleep,
                                      repeat_times, downsample_scalar),
                    mask.uniform_mask);
    // The lambda may hold references to locals because `run` joins the worker before it returns or
    // throws. On a throw nothing below is reached, and the destructor of `run` shuts the system
    // down.
    const auto failure = run.run([&] { loop.run_mapping(*video, sink); }, auto_term);

    // Comes before the results are handed over, also when `failure` is set. The destructor then
    // finds the run already shut down.
    run.shutdown();
    driver::end_mapping_run(run, map_db_path, eval_log,
                            outcome_of(loop, failure, *video, video_file_path));
}

void mono_localization(const std::shared_ptr<config>& cfg, const std::string& vocab_file_path,
                       const std::string& video_file_path, const std::string& mask_img_path,
                       const std::string& map_db_path, const bool mapping,
                       const unsigned int frame_skip, const bool no_sleep, const bool auto_term,
                       const std::string& trajectory_path, const double downsample_scalar) {
    spdlog::info("mono_localization called to reconstruct the camera pose information");
    const mask_setup mask = set_up_mask(mask_img_path);
    const auto video = open_video(video_file_path, *cfg);

    driver::system_run run(cfg, vocab_file_path);
    // Loads the stored map before the threads start, so the first frame is tracked against it and
    // not used to build a new map.
    run.start_localization(map_db_path, mapping);

    spdlog::info("run localization step with video: {}", video_file_path);
    video->print_video_properties();

    driver::system_sink sink(run.get_system());
    // `run_localization` makes its single pass whatever the repeat count says; the 1 keeps the
    // options in line with that.
    frame_loop loop(
        make_loop_options(*cfg, mask, video_file_path, frame_skip, no_sleep, 1, downsample_scalar),
        mask.uniform_mask);
    // As in mapping, only an input error comes back as a value, so the poses found up to the bad
    // frame can still be written.
    const auto failure = run.run([&] { loop.run_localization(*video, sink); }, auto_term);

    run.shutdown();
    // Takes the trajectory path but no map path, also when `mapping` was on.
    driver::end_localization_run(run, trajectory_path,
                                 outcome_of(loop, failure, *video, video_file_path));
}

}  // namespace reelscan
}  // namespace kestrel
