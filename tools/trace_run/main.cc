// An instrumented run of the SLAM system over a rendered sequence: every frame of video.avi is
// fed with its timestamp, the debug lines of tracking and mapping are collected per frame, and
// each frame's pose is compared with groundtruth.txt after a similarity alignment of its map.
//
//   trace_run -s SEQUENCE_DIR -v VOCABULARY [--realtime] [--no-loop-detector]
//             [--trajectory frame_trajectory.txt] [-o trace.tsv]
//
// One line per frame: index, map number, tracked (0/1), position error (m), rotation error
// (degrees), rotation error since the previous frame (degrees), then the tracking lines and,
// after "||", the mapping lines, each separated by " | ". Before them one line per keyframe of
// the final map with the landmarks it created, measured against the room (8 x 6 x 3 m, rendered
// without boxes). With --trajectory the final frame trajectory (after any loop correction) is
// written and a summary printed on standard error: the loops closed and its absolute trajectory
// error, to compare runs with and without the loop detector.
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <cxxopts.hpp>
#include <opencv2/videoio.hpp>

#include "kestrel/config.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/publish/map_publisher.h"
#include "kestrel/system.h"
#include "kestrel/util/logging.h"
#include "tools/evaluate_trajectory/trajectory_evaluation.h"
#include "tools/evaluate_trajectory/trajectory_file.h"
#include "tools/trace_run/run_trace.h"

namespace {

// Hands every log line to the collector, telling whether the feeding thread logged it.
class collector_sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit collector_sink(kestrel::tools::trace_collector& collector)
        : collector_(collector), feeding_thread_(std::this_thread::get_id()) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        collector_.add_line(std::string(msg.payload.begin(), msg.payload.end()),
                            std::this_thread::get_id() == feeding_thread_);
    }
    void flush_() override {}

private:
    kestrel::tools::trace_collector& collector_;
    const std::thread::id feeding_thread_;
};

// Keyframe lines first ("keyframe", id, frame index, landmarks created, median distance from
// the room's surfaces, share beyond 5 cm, median depth ratio, median depth error), then one line
// per frame.
void write_trace(std::ostream& out, const std::vector<kestrel::tools::frame_trace>& frames,
                 const std::vector<kestrel::tools::keyframe_trace>& keyframes, const double fps) {
    for (const auto& keyframe : keyframes) {
        out << "keyframe\t" << keyframe.id << '\t' << std::lround(keyframe.timestamp * fps) << '\t'
            << keyframe.num_landmarks << '\t' << keyframe.median_surface_error << '\t'
            << keyframe.share_beyond_5cm << '\t' << keyframe.median_depth_ratio << '\t'
            << keyframe.median_depth_error << '\n';
    }
    for (const auto& frame : frames) {
        out << frame.index << '\t' << frame.map_number << '\t' << (frame.tracked ? 1 : 0) << '\t'
            << frame.position_error << '\t' << frame.rotation_error_deg << '\t'
            << frame.step_rotation_error_deg << '\t';
        for (const auto& line : frame.tracking_lines) {
            out << line << " | ";
        }
        out << "||";
        for (const auto& line : frame.mapping_lines) {
            out << " | " << line;
        }
        out << '\n';
    }
}

// The keyframe centres after each frame, written when they changed: where a keyframe was made
// and how mapping and loop closing moved it afterwards.
class keyframe_centre_log {
public:
    void write_changes(std::ostream& out, const unsigned int frame_index,
                       const std::vector<kestrel::data::keyframe*>& keyfrms, const double fps) {
        std::map<const kestrel::data::keyframe*, Eigen::Vector3d> centres;
        for (const auto* keyfrm : keyfrms) {
            const Eigen::Vector3d centre = keyfrm->get_cam_center();
            const auto last = last_.find(keyfrm);
            if (last == last_.end() || last->second != centre) {
                out << frame_index << '\t' << keyfrm->id << '\t'
                    << std::lround(keyfrm->timestamp * fps) << '\t' << centre.x() << '\t'
                    << centre.y() << '\t' << centre.z() << '\n';
            }
            centres.emplace(keyfrm, centre);
        }
        last_ = std::move(centres);
    }

private:
    std::map<const kestrel::data::keyframe*, Eigen::Vector3d> last_;
};

// The number of loop corrections the run logged.
unsigned int count_loop_corrections(const std::vector<kestrel::tools::frame_trace>& frames) {
    unsigned int num_loops = 0;
    for (const auto& frame : frames) {
        for (const auto& line : frame.mapping_lines) {
            num_loops += line.rfind("detect loop: keyframe", 0) == 0 ? 1 : 0;
        }
    }
    return num_loops;
}

// Writes the final frame trajectory and prints its error against the ground truth.
void report_final_trajectory(kestrel::system& slam, const std::string& path,
                             const kestrel::tools::pose_list& ground_truth,
                             const unsigned int num_loops) {
    slam.save_frame_trajectory(path, "TUM");
    kestrel::tools::evaluation_options settings;
    settings.rpe_distance = 0.0;
    const auto result = kestrel::tools::evaluate_trajectory(
        kestrel::tools::read_tum_trajectory(path), ground_truth, settings);
    std::cerr << "loops closed: " << num_loops << ", frames: " << result.ate.num_matched << " of "
              << result.ate.num_ground_truth << ", ATE rmse: " << result.ate.rmse << " m"
              << std::endl;
}

}  // namespace

int main(int argc, char* argv[]) {
    cxxopts::Options options("trace_run", "Instrumented SLAM run over a rendered sequence");
    options.add_options()("h,help", "produce help message")(
        "s,sequence", "directory of video.avi, groundtruth.txt and config.yaml",
        cxxopts::value<std::string>())("v,vocab", "vocabulary file path",
                                       cxxopts::value<std::string>())(
        "realtime", "feed the frames at the sequence's frame rate")(
        "no-loop-detector", "run with the loop detector switched off")(
        "trajectory", "write the final frame trajectory (TUM) and print its error",
        cxxopts::value<std::string>())(
        "keyframe-poses",
        "write the keyframe centres that changed after each frame (frame, keyframe id, keyframe "
        "frame, x, y, z)",
        cxxopts::value<std::string>())("o,output", "trace file (default: standard output)",
                                       cxxopts::value<std::string>());
    cxxopts::ParseResult args;
    try {
        args = options.parse(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    if (args.count("help") || !args.count("sequence") || !args.count("vocab")) {
        std::cerr << options.help() << std::endl;
        return args.count("help") ? 0 : 1;
    }
    const std::string dir = args["sequence"].as<std::string>();

    try {
        const auto cfg = std::make_shared<kestrel::config>(dir + "/config.yaml");
        const auto ground_truth = kestrel::tools::read_tum_trajectory(dir + "/groundtruth.txt");
        cv::VideoCapture video(dir + "/video.avi");
        if (!video.isOpened()) {
            std::cerr << "cannot open " << dir << "/video.avi" << std::endl;
            return 1;
        }
        const double fps = cfg->yaml_node["Camera.fps"].as<double>();

        // Debug lines go to the collector only; the feeding thread's lines are the tracking ones.
        kestrel::util::setup_logging(true);
        kestrel::tools::trace_collector collector;
        auto sink = std::make_shared<collector_sink>(collector);
        spdlog::default_logger()->sinks().clear();
        spdlog::default_logger()->sinks().push_back(sink);

        kestrel::system slam(cfg, args["vocab"].as<std::string>());
        if (args.count("no-loop-detector")) {
            slam.disable_loop_detector();
        }
        slam.startup();
        const auto start = std::chrono::steady_clock::now();
        cv::Mat img;
        std::vector<Eigen::Matrix4d> poses;
        std::ofstream keyframe_poses;
        if (args.count("keyframe-poses")) {
            keyframe_poses.open(args["keyframe-poses"].as<std::string>());
            keyframe_poses.precision(9);
        }
        keyframe_centre_log centres;
        for (unsigned int i = 0; video.read(img); ++i) {
            if (args.count("realtime")) {
                std::this_thread::sleep_until(start + std::chrono::duration<double>(i / fps));
            }
            collector.begin_frame(i);
            poses.push_back(slam.feed_monocular_frame(img, i / fps));
            if (keyframe_poses.is_open()) {
                // Between two fed frames no erased keyframe is freed, so the pointers hold.
                std::vector<kestrel::data::keyframe*> keyfrms;
                slam.get_map_publisher()->get_keyframes(keyfrms);
                centres.write_changes(keyframe_poses, i, keyfrms, fps);
            }
        }
        slam.shutdown();

        // The final map: each keyframe with the landmarks it created.
        std::vector<kestrel::data::keyframe*> keyfrms;
        slam.get_map_publisher()->get_keyframes(keyfrms);
        std::vector<kestrel::data::landmark*> lms;
        std::set<kestrel::data::landmark*> local_lms;
        slam.get_map_publisher()->get_landmarks(lms, local_lms);
        std::map<unsigned int, kestrel::tools::keyframe_landmarks> by_id;
        for (const auto* keyfrm : keyfrms) {
            auto& entry = by_id[keyfrm->id];
            entry.id = keyfrm->id;
            entry.timestamp = keyfrm->timestamp;
            entry.cam_to_world = keyfrm->get_cam_pose_inv();
        }
        for (const auto* lm : lms) {
            const auto it = by_id.find(lm->first_keyframe_id);
            if (it != by_id.end() && !lm->will_be_erased()) {
                it->second.created_landmarks.push_back(lm->get_pos_in_world());
            }
        }
        std::vector<kestrel::tools::keyframe_landmarks> keyframe_list;
        for (const auto& entry : by_id) {
            keyframe_list.push_back(entry.second);
        }
        const auto keyframe_traces = kestrel::tools::evaluate_keyframes(
            keyframe_list, ground_truth, fps, kestrel::tools::room_box{});

        auto frames = collector.take_frames();
        if (args.count("trajectory")) {
            report_final_trajectory(slam, args["trajectory"].as<std::string>(), ground_truth,
                                    count_loop_corrections(frames));
        }
        for (unsigned int i = 0; i < frames.size() && i < poses.size(); ++i) {
            frames[i].cam_pose_cw = poses[i];
        }
        kestrel::tools::evaluate_frames(frames, ground_truth, fps);
        if (args.count("output")) {
            std::ofstream out(args["output"].as<std::string>());
            write_trace(out, frames, keyframe_traces, fps);
        } else {
            write_trace(std::cout, frames, keyframe_traces, fps);
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    return 0;
}
