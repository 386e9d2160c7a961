// The loop correction on a drifted map whose loop is known: the neighbourhood of the current
// keyframe moves to its corrected place, duplicated landmarks are merged, the new connections
// and the loop edge join both sides, the pose graph spreads the correction over the turn, and
// the frames tracked on the way move with their keyframes.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/data/frame.h"
#include "kestrel/data/graph_node.h"
#include "kestrel/global_optimization_module.h"
#include "kestrel/io/trajectory_io.h"
#include "tests/support/drifted_loop_map.h"
#include "tests/support/frame_builder.h"

namespace kestrel {
namespace {

// Exposes the correction, which the loop detector's result normally starts.
class open_global_optimization_module : public global_optimization_module {
public:
    using global_optimization_module::apply_loop_correction;
    using global_optimization_module::detected_loop;
    using global_optimization_module::global_optimization_module;
};

// 30 keyframes, 10 degrees of yaw and 20 % of scale drift by the end of the turn.
class LoopCorrection : public ::testing::Test {
protected:
    LoopCorrection() : map_(30, 0.17, 0.2, 3), module_(&map_.map_db, nullptr, nullptr, false) {}

    void correct() {
        module_.apply_loop_correction(
            {map_.current_keyframe(), map_.loop_keyframe(), map_.Sim3_world_to_current(),
             map_.current_matched_landmarks(), map_.loop_neighborhood_landmarks()});
    }

    double max_center_error() const {
        double max_error = 0.0;
        for (unsigned int k = 0; k < map_.keyfrms.size(); ++k) {
            max_error = std::max(max_error, map_.center_error(k));
        }
        return max_error;
    }

    // Mean distance of the current keyframe's landmarks from their wall points.
    double mean_landmark_error_of_current() const {
        const data::keyframe* current = map_.current_keyframe();
        const auto& points = map_.point_of_keypoint.back();
        double sum = 0.0;
        for (unsigned int idx = 0; idx < points.size(); ++idx) {
            sum += (current->get_landmark(idx)->get_pos_in_world() - map_.wall_points[points[idx]])
                       .norm();
        }
        return sum / points.size();
    }

    testing::drifted_loop_map map_;
    open_global_optimization_module module_;
};

TEST_F(LoopCorrection, RemovesTheDriftAndMergesBothSides) {
    data::keyframe* const current = map_.current_keyframe();
    data::keyframe* const loop_keyfrm = map_.loop_keyframe();
    const unsigned int last = current->id;
    const double end_error_before = map_.center_error(last);
    const double max_error_before = max_center_error();
    ASSERT_GT(max_error_before, 0.3);
    ASSERT_GT(map_.num_duplicated_points_of_current(), 100u);
    ASSERT_EQ(current->graph_node->get_connected_keyframes().count(loop_keyfrm), 0u);
    const std::vector<data::landmark*> matched = map_.current_matched_landmarks();
    const double lm_error_before = mean_landmark_error_of_current();

    correct();

    // The end of the turn is back at its place, and the whole turn is much closer to the truth.
    EXPECT_LT(map_.center_error(last), 0.15 * end_error_before);
    EXPECT_LT(max_center_error(), 0.3 * max_error_before);

    // Each wall point seen at both ends has one landmark left, the one from the start of the
    // turn, which the current keyframe now observes.
    EXPECT_EQ(map_.num_duplicated_points_of_current(), 0u);
    for (unsigned int idx = 0; idx < matched.size(); ++idx) {
        if (matched[idx]) {
            EXPECT_EQ(current->get_landmark(idx), matched[idx]);
            EXPECT_TRUE(matched[idx]->get_observations().count(current));
        }
    }

    // Both sides are covisible now and joined by the loop edge.
    EXPECT_GE(current->graph_node->get_weight(loop_keyfrm), 100u);
    EXPECT_EQ(current->graph_node->get_loop_edges(), std::set<data::keyframe*>{loop_keyfrm});
    EXPECT_EQ(loop_keyfrm->graph_node->get_loop_edges(), std::set<data::keyframe*>{current});

    // The landmarks seen by the current keyframe are back near the wall.
    EXPECT_LT(mean_landmark_error_of_current(), 0.1 * lm_error_before);
}

// Frames are written relative to their reference keyframes, so they follow the correction;
// also a frame that was re-based onto the parent of an erased keyframe.
TEST_F(LoopCorrection, TrackedFramesMoveWithTheirKeyframes) {
    // Frame f sits 3 cm beside keyframe `ref`, in the drifted map as tracking saw it.
    struct tracked_frame {
        unsigned int ref;
        unsigned int frame_id;
    };
    const std::vector<tracked_frame> frames = {{12, 1}, {27, 2}, {28, 3}};
    std::map<unsigned int, Eigen::Vector3d> true_centers;
    for (const auto& f : frames) {
        data::keyframe* ref = map_.keyfrms.at(f.ref);
        Eigen::Matrix4d offset = Eigen::Matrix4d::Identity();
        offset(0, 3) = -0.03 * map_.drift_scales.at(f.ref);
        data::frame frm =
            testing::build_frame(map_.camera.get(), {}, cv::Mat(), offset * ref->get_cam_pose());
        frm.id = f.frame_id;
        frm.timestamp = f.frame_id;
        frm.ref_keyfrm = ref;
        map_.map_db.update_frame_statistics(frm, false);
        Eigen::Matrix4d true_pose = offset;
        true_pose(0, 3) = -0.03;
        true_centers[f.frame_id] =
            (true_pose * map_.true_poses_cw.at(f.ref).to_homogeneous_matrix())
                .inverse()
                .block<3, 1>(0, 3);
    }
    // Keyframe 28 is erased: its frame goes over to its parent, keeping its pose.
    map_.map_db.replace_reference_keyframe(map_.keyfrms.at(28), map_.keyfrms.at(27));

    const auto written_centers = [this] {
        const std::string path =
            (std::filesystem::temp_directory_path() / "loop_correction_trajectory.txt").string();
        io::trajectory_io(&map_.map_db).save_frame_trajectory(path, "TUM");
        std::map<unsigned int, Eigen::Vector3d> centers;
        std::ifstream file(path);
        double timestamp = 0.0;
        Eigen::Vector3d center;
        double q[4];
        while (file >> timestamp >> center.x() >> center.y() >> center.z() >> q[0] >> q[1] >>
               q[2] >> q[3]) {
            centers[static_cast<unsigned int>(timestamp)] = center;
        }
        std::filesystem::remove(path);
        return centers;
    };

    const auto before = written_centers();
    correct();
    const auto after = written_centers();
    ASSERT_EQ(before.size(), frames.size());
    ASSERT_EQ(after.size(), frames.size());
    for (const auto& f : frames) {
        SCOPED_TRACE(f.frame_id);
        const double error_before = (before.at(f.frame_id) - true_centers.at(f.frame_id)).norm();
        const double error_after = (after.at(f.frame_id) - true_centers.at(f.frame_id)).norm();
        EXPECT_LT(error_after, 0.5 * error_before);
    }
}

}  // namespace
}  // namespace kestrel
