/*
 * Renders a synthetic camera sequence and writes it to disk with its ground truth. The options are
 * first turned into a list of camera-to-world poses, then into a scene held by a renderer; each
 * pose gives one frame, which is blurred, exposed, made noisy and overlaid in that order. Frames
 * go to the video one after another and to image files in parallel, batch by batch. The trajectory
 * and the configuration are written last, so an error while rendering leaves the directory without
 * them.
 */
#include "tools/render_sequence/sequence_writer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <Eigen/Geometry>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "tools/evaluate_trajectory/trajectory_file.h"
#include "tools/render_sequence/exposure_change.h"
#include "tools/render_sequence/handheld_path.h"
#include "tools/render_sequence/procedural_texture.h"
#include "tools/render_sequence/renderer.h"
#include "tools/render_sequence/ring_path.h"

namespace kestrel {
namespace tools {

namespace {

// The ring scene with the room's pictures and seed.
ring_options ring_settings(const sequence_options& options) {
    // Works on a copy: texture files and texel size come from the room options and the seed from
    // the sequence, replacing whatever options.ring holds for them.
    ring_options ring = options.ring;
    ring.texture_files = options.room.texture_files;
    ring.texel_size = options.room.texel_size;
    ring.seed = options.seed;
    return ring;
}

std::vector<Eigen::Matrix4d> camera_poses(const sequence_options& options) {
    const bool ring_path = is_ring_path(options.path);
    // Path and scene must both be of the ring or both not, except that a trajectory file goes with
    // either. The default path "loop" with scene "ring" is refused here; a misspelt scene with a
    // room path gets through and is caught in write_sequence.
    if (ring_path != (options.scene == "ring") && options.path != "file") {
        throw std::invalid_argument(
            "the ring scene takes the paths ring-orbit and ring-handheld, "
            "the room scene the others: " +
            options.scene + " and " + options.path);
    }
    if (ring_path) {
        // The hand-held ring path keeps to the limits of the room's hand-held paths.
        handheld_options limits;
        limits.fps = options.camera.fps;
        limits.max_speed = options.max_speed;
        limits.max_rotation_rate = options.max_rotation_rate;
        limits.seed = options.path_seed;
        // num_frames is handed on as it is, 0 included, whereas the branches below for generated
        // paths replace 0 by a default first.
        return make_ring_path(options.path, options.num_frames, ring_settings(options), limits);
    }
    if (options.path == "file") {
        std::vector<Eigen::Matrix4d> poses;
        // Only the poses are kept. The file's timestamps are dropped, and write_sequence stamps
        // the frames anew at the camera's frame rate.
        for (const auto& pose : read_tum_trajectory(options.trajectory_file)) {
            poses.push_back(pose.cam_to_world);
        }
        // num_frames can only shorten the file's path: of 500 poses, 200 asked for gives 200, but
        // 1000 asked for gives 500.
        if (options.num_frames > 0 && options.num_frames < poses.size()) {
            poses.resize(options.num_frames);
        }
        if (poses.empty()) {
            throw std::runtime_error("the trajectory file holds no pose: " +
                                     options.trajectory_file);
        }
        return poses;
    }
    if (options.path == "handheld-loop" || options.path == "handheld-open") {
        handheld_options handheld;
        handheld.loop = options.path == "handheld-loop";
        handheld.fps = options.camera.fps;
        handheld.max_speed = options.max_speed;
        handheld.max_rotation_rate = options.max_rotation_rate;
        handheld.seed = options.path_seed;
        const unsigned count =
            options.num_frames > 0 ? options.num_frames : default_handheld_frames(handheld.loop);
        return make_handheld_path(handheld, count, options.room);
    }
    if (options.path == "orbit-out") {
        orbit_options orbit = options.orbit;
        orbit.fps = options.camera.fps;
        orbit.seed = options.path_seed;
        const unsigned count =
            options.num_frames > 0 ? options.num_frames : default_orbit_frames(orbit);
        return make_orbit_path(orbit, count, options.room);
    }
    // Any name not handled above must be one that parse_path_kind knows.
    const path_kind kind = parse_path_kind(options.path);
    const unsigned count = options.num_frames > 0 ? options.num_frames : default_num_frames(kind);
    return make_camera_path(kind, count, options.room);
}

// The overlay: a textured patch fixed in the image, like a logo burnt into a video; features
// on it do not move with the scene, so the mask must keep them out.
cv::Rect overlay_area(const pinhole_camera& camera) {
    const int width = static_cast<int>(camera.cols) / 5;
    const int height = static_cast<int>(camera.rows) / 8;
    // Bottom left, 8 pixels from both edges: a 640 x 480 image gives a 128 x 60 patch at (8, 412).
    return cv::Rect(8, static_cast<int>(camera.rows) - height - 8, width, height);
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    // One check covers opening and writing, because a stream that failed to open stays failed
    // through the output above.
    if (!file) {
        throw std::runtime_error("cannot write the file " + path.string());
    }
}

}  // namespace

unsigned write_sequence(const sequence_options& options) {
    namespace fs = std::filesystem;
    if (options.output_dir.empty()) {
        throw std::invalid_argument("no output directory given");
    }
    const fs::path dir(options.output_dir);
    fs::create_directories(dir);

    // The poses come before the scene, so a bad combination of path and scene is reported before
    // any texture is made. The clock starts after them and leaves their cost out of the logged
    // times.
    const auto poses = camera_poses(options);
    const auto start = std::chrono::steady_clock::now();
    if (options.scene != "room" && options.scene != "ring") {
        throw std::invalid_argument("unknown scene: " + options.scene);
    }
    room_options room = options.room;
    room.seed = options.seed;
    const renderer view(std::make_shared<const scene>(options.scene == "ring"
                                                          ? make_ring_scene(ring_settings(options))
                                                          : make_room_scene(room)),
                        options.camera);
    spdlog::info("scene ready in {:.2f} s; rendering {} frames of {} x {}",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                 poses.size(), options.camera.cols, options.camera.rows);

    const cv::Size size(static_cast<int>(options.camera.cols),
                        static_cast<int>(options.camera.rows));
    // Stays closed unless a video is wanted; the frame loop asks isOpened() rather than the
    // option.
    cv::VideoWriter video;
    if (options.write_video) {
        const auto video_path = (dir / "video.avi").string();
        video.open(video_path, cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                   options.camera.fps, size, true);
        if (!video.isOpened()) {
            throw std::runtime_error("cannot open the video writer for " + video_path);
        }
        video.set(cv::VIDEOWRITER_PROP_QUALITY, options.video_quality);
    }
    if (options.write_images) {
        fs::create_directories(dir / "images");
    }

    // An empty overlay means that none is wanted; frame_at tests this. The mask below is cleared
    // over the same rectangle that the overlay fills in each frame, so the two must keep sharing
    // overlay_rect.
    cv::Mat overlay;
    const cv::Rect overlay_rect = overlay_area(options.camera);
    if (options.write_mask) {
        overlay = make_procedural_texture(overlay_rect.width, overlay_rect.height,
                                          options.seed * 31u + 7u);
        cv::Mat mask(size, CV_8U, cv::Scalar(255));
        mask(overlay_rect).setTo(0);
        cv::imwrite((dir / "mask.png").string(), mask);
    }

    // The frame i as the camera records it: blurred over the exposure, exposed, noisy,
    // overlaid.
    const double blur_span = options.exposure;
    const exposure_change exposure(options.gain_change, options.offset_change, options.camera.fps,
                                   options.seed * 131u + 17u);
    auto frame_at = [&](std::size_t i) {
        cv::Mat frame;
        // Frame 0 has no earlier pose to blur from and is always rendered sharp.
        if (options.motion_blur_samples > 1 && i > 0) {
            // The exposure ends at the frame's pose and starts a fraction of the way back.
            Eigen::Matrix4d from = poses[i];
            // With blur_span 0.5, a camera that moved from x = 1.0 to x = 1.2 starts its exposure
            // at 1.2 + 0.5 * (1.0 - 1.2) = 1.1. The ground truth pose is thus the end of the
            // exposure, not its middle.
            from.block<3, 1>(0, 3) =
                poses[i].block<3, 1>(0, 3) +
                blur_span * (poses[i - 1].block<3, 1>(0, 3) - poses[i].block<3, 1>(0, 3));
            const Eigen::Quaterniond q0(Eigen::Matrix3d(poses[i - 1].block<3, 3>(0, 0)));
            const Eigen::Quaterniond q1(Eigen::Matrix3d(poses[i].block<3, 3>(0, 0)));
            // Slerp runs from this frame's rotation back towards the previous one and yields a
            // proper rotation, which blending the matrices entry by entry would not.
            from.block<3, 3>(0, 0) = q1.slerp(blur_span, q0).toRotationMatrix();
            frame = view.render_blurred(from, poses[i], options.motion_blur_samples);
        } else {
            frame = view.render(poses[i]);
        }
        exposure.apply(static_cast<unsigned>(i), frame);
        // The seed fills the upper 32 bits and the frame number the lower ones, so every frame
        // gets noise of its own and neighbouring seeds do not overlap. The cast must come before
        // the shift, as a 32-bit value cannot be shifted by 32.
        add_image_noise(frame, options.noise_sigma,
                        (static_cast<std::uint64_t>(options.seed) << 32) + i);
        if (!overlay.empty()) {
            // Comes last so that the patch is the same in every frame, untouched by blur, exposure
            // change and noise. copyTo writes into the frame only while size and type match the
            // view; otherwise it would allocate a new image.
            overlay.copyTo(frame(overlay_rect));
        }
        return frame;
    };

    // Batches of frames: the video takes them in order, the image files are encoded in
    // parallel (PNG encoding costs several times the rendering).
    constexpr std::size_t batch_size = 32;
    // At most 32 frames are held at a time; 70 frames make batches of 32, 32 and 6.
    for (std::size_t first = 0; first < poses.size(); first += batch_size) {
        std::vector<cv::Mat> frames;
        for (std::size_t i = first; i < std::min(poses.size(), first + batch_size); ++i) {
            frames.push_back(frame_at(i));
            if (video.isOpened()) {
                video.write(frames.back());
            }
        }
        if (!options.write_images) {
            continue;
        }
        // Workers only ever clear this flag, and it is read after parallel_for_ has returned, so
        // one failed file is enough to stop the run at the end of its batch.
        std::atomic<bool> written{true};
        cv::parallel_for_(cv::Range(0, static_cast<int>(frames.size())), [&](const cv::Range& r) {
            for (int k = r.start; k < r.end; ++k) {
                // The name uses the index in the whole sequence: k = 5 in the second batch is
                // 000037.png.
                const auto name = fmt::format("{:06d}.png", first + static_cast<std::size_t>(k));
                if (!cv::imwrite((dir / "images" / name).string(), frames[k],
                                 {cv::IMWRITE_PNG_COMPRESSION, 1})) {
                    written = false;
                }
            }
        });
        if (!written) {
            throw std::runtime_error("cannot write the image files in " +
                                     (dir / "images").string());
        }
    }
    video.release();

    const double interval = 1.0 / options.camera.fps;
    pose_list ground_truth;
    for (std::size_t i = 0; i < poses.size(); ++i) {
        // Multiplying the index, instead of adding up intervals, keeps rounding errors from
        // growing along the sequence.
        ground_truth.push_back({interval * static_cast<double>(i), poses[i]});
    }
    write_tum_trajectory((dir / "groundtruth.txt").string(), ground_truth);
    write_text(dir / "config.yaml",
               camera_config_yaml(options.camera, "synthetic " + options.path));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    spdlog::info("wrote {} frames to {} in {:.2f} s", poses.size(), dir.string(), seconds);
    return static_cast<unsigned>(poses.size());
}

}  // namespace tools
}  // namespace kestrel
