// A whole map-building run round a small corridor loop, whose block hides the start until the
// camera comes back: the loop is detected there and closed, and the keyframes' error falls. The
// module threads run, but the test waits after every frame until mapping has mapped what tracking
// queued, the loop closer has examined it and any loop bundle adjustment has been applied, so
// that every frame is tracked against a map at rest and no wall-clock rate enters the run. The
// solvers draw at random, so a run is repeated when it happens to leave nothing for loop closing
// to do.
#include <Eigen/Geometry>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>
#include <opencv2/imgproc.hpp>

#include "kestrel/config.h"
#include "kestrel/data/bow_database.h"
#include "kestrel/data/bow_vocabulary.h"
#include "kestrel/data/frame.h"
#include "kestrel/data/graph_node.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "kestrel/global_optimization_module.h"
#include "kestrel/mapping_module.h"
#include "kestrel/system.h"
#include "kestrel/tracker_state.h"
#include "kestrel/tracking_module.h"
#include "tests/support/captured_log.h"
#include "tests/support/command_runner.h"
#include "tests/support/eventually.h"
#include "tests/support/tiny_vocabulary.h"
#include "tools/build_vocabulary/bow_vocabulary_builder.h"
#include "tools/evaluate_trajectory/trajectory_evaluation.h"
#include "tools/render_sequence/camera_path.h"
#include "tools/render_sequence/handheld_path.h"
#include "tools/render_sequence/renderer.h"
#include "tools/render_sequence/ring_path.h"
#include "tools/render_sequence/ring_scene.h"
#include "tools/render_sequence/ring_track.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;

// The ring scene at 320 x 240 and 15 frames a second: the orbit goes round its block in about
// 600 frames.
tools::ring_options small_ring() {
    tools::ring_options ring;
    ring.texel_size = 0.004;
    return ring;
}

tools::pinhole_camera small_camera() {
    tools::pinhole_camera camera;
    camera.cols = 320;
    camera.rows = 240;
    camera.fx = 250.0;
    camera.fy = 250.0;
    camera.cx = 159.5;
    camera.cy = 119.5;
    camera.fps = 15.0;
    return camera;
}

unsigned int count_starting_with(const std::vector<std::string>& messages,
                                 const std::string& prefix) {
    return static_cast<unsigned int>(
        std::count_if(messages.begin(), messages.end(),
                      [&](const std::string& message) { return message.rfind(prefix, 0) == 0; }));
}

// The modules of a system, wired as the system wires them, with their two threads running; a
// frame is fed once the previous one has left the map at rest.
class stepped_run {
public:
    stepped_run(const std::shared_ptr<config>& cfg, const data::bow_vocabulary& bow_vocab,
                const std::string& vocab_path)
        : cfg_(cfg),
          bow_vocab_(bow_vocab),
          bow_db_(&bow_vocab_),
          mapper_(&map_db_, true),
          global_optimizer_(&map_db_, &bow_db_, &bow_vocab_, false),
          // Receives the tracker's reset requests, which fail the test; never started.
          requests_(cfg, vocab_path),
          tracker_(cfg, &requests_, &map_db_, &bow_vocab_, &bow_db_) {
        tracker_.set_mapping_module(&mapper_);
        tracker_.set_global_optimization_module(&global_optimizer_);
        mapper_.set_tracking_module(&tracker_);
        mapper_.set_global_optimization_module(&global_optimizer_);
        global_optimizer_.set_tracking_module(&tracker_);
        global_optimizer_.set_mapping_module(&mapper_);
        mapping_thread_ = std::thread([this] { mapper_.run(); });
        global_optimization_thread_ = std::thread([this] { global_optimizer_.run(); });
    }

    ~stepped_run() {
        mapper_.request_terminate();
        global_optimizer_.request_terminate();
        mapping_thread_.join();
        global_optimization_thread_.join();
        mapper_.delete_queued_keyframes();
    }

    stepped_run(const stepped_run&) = delete;
    stepped_run& operator=(const stepped_run&) = delete;

    // Tracks the frame, then waits until the map is at rest.
    Eigen::Matrix4d feed(const cv::Mat& img, const double timestamp) {
        const Eigen::Matrix4d pose = tracker_.track_monocular_image(img, timestamp);
        // Mapped: nothing queued and the mapping thread between two cycles.
        EXPECT_TRUE(testing::eventually([this] {
            return mapper_.get_num_queued_keyframes() == 0 && mapper_.get_keyframe_acceptability();
        }));
        // Examined: the loop closer takes a pause only between two keyframes.
        EXPECT_TRUE(testing::eventually(
            [this] { return global_optimizer_.get_num_queued_keyframes() == 0; }));
        // As the system's file operations pause it.
        constexpr auto requester = module::pause_requester::file_access;
        global_optimizer_.request_pause(requester);
        EXPECT_TRUE(testing::eventually([this] { return global_optimizer_.is_paused(); }));
        global_optimizer_.resume(requester);
        // Every loop correction's bundle adjustment applied (or abandoned for a newer one).
        EXPECT_TRUE(testing::eventually([this] {
            const auto messages = log_.messages();
            return count_starting_with(messages, "detect loop: keyframe") ==
                   count_starting_with(messages, "updated the map") +
                       count_starting_with(messages, "abort loop bundle adjustment");
        }));
        return pose;
    }

    // Whether a keyframe made after `late_from` shares landmarks with one made before
    // `early_until` (seconds): tracking itself then joined the two ends of the loop.
    bool ends_are_joined(const double early_until, const double late_from) const {
        for (data::keyframe* keyfrm : map_db_.get_all_keyframes()) {
            if (keyfrm->timestamp < late_from) {
                continue;
            }
            for (const data::keyframe* other : keyfrm->graph_node->get_connected_keyframes()) {
                if (other->timestamp < early_until) {
                    return true;
                }
            }
        }
        return false;
    }

    unsigned int num_loops() const {
        return count_starting_with(log_.messages(), "detect loop: keyframe");
    }
    tracker_state state() const { return tracker_.tracking_state; }

    // Every keyframe's camera centre, stamped with its timestamp (world to camera identity).
    tools::pose_list keyframe_centres() const {
        tools::pose_list centres;
        for (const data::keyframe* keyfrm : map_db_.get_all_keyframes()) {
            centres.push_back({keyfrm->timestamp, keyfrm->get_cam_pose_inv()});
        }
        std::sort(centres.begin(), centres.end(),
                  [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
        return centres;
    }

private:
    testing::captured_log log_;
    const std::shared_ptr<config> cfg_;
    data::bow_vocabulary bow_vocab_;
    data::map_database map_db_;
    data::bow_database bow_db_;
    mapping_module mapper_;
    global_optimization_module global_optimizer_;
    system requests_;
    tracking_module tracker_;
    std::thread mapping_thread_;
    std::thread global_optimization_thread_;
};

double keyframe_ate(const tools::pose_list& centres, const tools::pose_list& ground_truth) {
    tools::evaluation_options settings;
    settings.rpe_distance = 0.0;
    return tools::evaluate_trajectory(centres, ground_truth, settings).ate.rmse;
}

// What one run round the ring came to.
struct ring_run_outcome {
    unsigned int num_loops = 0;
    std::size_t loop_frame = 0;
    // Without a loop correction: whether tracking joined the ends before the camera came back.
    bool ends_joined = false;
    // Frames without a pose once the map existed.
    unsigned int num_lost_frames = 0;
    // The keyframes' error before the first loop correction, or at the end without one.
    double error_before = 0.0;
    double error_after = 0.0;
};

// One whole run round the small ring. The system's focal length is 4 % off the rendering
// camera's, as a rough calibration is, so that the map has drifted when the camera comes back.
ring_run_outcome run_round_the_ring(const tools::renderer& view,
                                    const tools::pinhole_camera& camera,
                                    const std::vector<Eigen::Matrix4d>& path,
                                    const tools::pose_list& ground_truth,
                                    const data::bow_vocabulary& bow_vocab,
                                    const std::string& vocab_path, const std::size_t back) {
    data::frame::next_id = 0;
    data::keyframe::next_id = 0;
    data::landmark::next_id = 0;
    YAML::Node yaml = YAML::Load(tools::camera_config_yaml(camera, "small ring"));
    yaml["Camera.fx"] = 0.96 * camera.fx;
    yaml["Camera.fy"] = 0.96 * camera.fy;
    yaml["Feature.max_num_keypoints"] = 500;
    const auto cfg = std::make_shared<config>(yaml, "");
    stepped_run run(cfg, bow_vocab, vocab_path);

    ring_run_outcome outcome;
    // The keyframes as the frame before the first loop correction left them.
    tools::pose_list before_loop;
    bool tracking = false;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const tools::pose_list at_rest = run.keyframe_centres();
        cv::Mat frame = view.render(path[i]);
        tools::add_image_noise(frame, 3.0, i);
        run.feed(frame, i / camera.fps);
        if (0 < run.num_loops() && outcome.loop_frame == 0) {
            outcome.loop_frame = i;
            before_loop = at_rest;
        }
        tracking = tracking || run.state() == tracker_state::tracking;
        if (tracking && run.state() != tracker_state::tracking) {
            ++outcome.num_lost_frames;
        }
    }
    outcome.num_loops = run.num_loops();
    if (outcome.num_loops == 0) {
        outcome.ends_joined = run.ends_are_joined(0.1 * back / camera.fps, 0.9 * back / camera.fps);
        outcome.error_before = keyframe_ate(run.keyframe_centres(), ground_truth);
        return outcome;
    }
    outcome.error_before = keyframe_ate(before_loop, ground_truth);
    outcome.error_after = keyframe_ate(run.keyframe_centres(), ground_truth);
    return outcome;
}

TEST(RingLoopClosing, TheLoopClosesWhereTheCameraComesBackAndTheErrorFalls) {
    const tools::ring_options ring = small_ring();
    const tools::pinhole_camera camera = small_camera();
    const tools::renderer view(std::make_shared<const tools::scene>(tools::make_ring_scene(ring)),
                               camera);
    tools::handheld_options rate;
    rate.fps = camera.fps;
    const auto path = tools::make_ring_path("ring-orbit", 0, ring, rate);
    tools::pose_list ground_truth;
    for (std::size_t i = 0; i < path.size(); ++i) {
        ground_truth.push_back({i / camera.fps, path[i]});
    }
    // The camera is back at its start after 5/6 of the frames.
    const std::size_t back = std::lround((path.size() - 1) / 1.2);

    // A vocabulary of views of the ring from elsewhere in the corridor.
    std::vector<cv::Mat> views;
    const tools::ring_track track(ring, 0.8);
    for (int k = 0; k < 48; ++k) {
        const auto place = track.at(track.length() * (k + 0.5) / 48);
        const Eigen::Vector3d eye(place.position.x(), place.position.y(), 1.1);
        cv::Mat gray;
        cv::cvtColor(view.render(tools::look_at(
                         eye, eye - Eigen::Vector3d(place.outwards.x(), place.outwards.y(), 0.0))),
                     gray, cv::COLOR_BGR2GRAY);
        views.push_back(gray);
    }
    const data::bow_vocabulary bow_vocab =
        tools::bow_vocabulary_builder(10, 4, 1, 4).build(testing::extract_orb_descriptors(views));
    const testing::temporary_directory directory;
    const std::string vocab_path = directory.path() + "/ring.vocab";
    bow_vocab.save_to_binary_file(vocab_path);

    // Two kinds of run say nothing of loop closing and are repeated, up to three times: one whose
    // map drifted so little that tracking joined the two ends itself as the start came into
    // view, leaving no loop for the detector to close, and one whose map broke on the way (its
    // keyframes half a metre off or more before the loop, or at the end where no loop was
    // accepted), which no correction of a loop mends.
    ring_run_outcome outcome;
    for (unsigned int attempt = 0; attempt < 3; ++attempt) {
        outcome = run_round_the_ring(view, camera, path, ground_truth, bow_vocab, vocab_path, back);
        const bool ends_joined_by_tracking = outcome.num_loops == 0 && outcome.ends_joined;
        const bool map_broke = 0.5 <= outcome.error_before;
        if (!ends_joined_by_tracking && !map_broke) {
            break;
        }
    }

    // The loop is closed where the camera sees its first views again, and the keyframes' error
    // falls.
    ASSERT_GT(outcome.num_loops, 0u)
        << (outcome.ends_joined ? "the ends were joined by tracking" : "the ends were never joined")
        << ", " << outcome.num_lost_frames << " frames lost, keyframes " << outcome.error_before
        << " m off";
    EXPECT_GT(outcome.loop_frame, back * 4 / 5);
    EXPECT_LT(outcome.error_after, outcome.error_before)
        << "keyframe ATE " << outcome.error_before << " m before the loop, " << outcome.error_after
        << " after";
}

}  // namespace
}  // namespace kestrel
