/*
 * Simulates a camera on a circle that looks outwards at a random wall, and stores the result as a
 * map whose geometry is bent by a growing similarity. The constructor draws the points and
 * descriptors, computes true poses and drifts, creates the keyframes in order, since landmark
 * reuse depends on earlier ones, and links the graph last. Keypoints come from the true poses;
 * only stored poses and landmark positions drift. The true poses, drift scales and point indices
 * stay in the object, and the queries measure the map against them.
 */
#include "tests/support/drifted_loop_map.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include <opencv2/core.hpp>

#include "kestrel/data/graph_node.h"
#include "tests/support/map_objects.h"

namespace kestrel {
namespace testing {

namespace {

constexpr double camera_circle_radius = 1.0;
// The wall lies 4.0 to 4.3 from the circle's axis, so a point straight ahead at camera height is
// 3.0 to 3.3 away from the camera.
constexpr double wall_radius = 4.0;
constexpr unsigned int num_wall_points = 1500;
// A keyframe reuses the landmarks of the keyframes at most this many before it.
constexpr unsigned int reuse_window = 5;

// A similarity X -> centre + s R (X - centre).
struct drift {
    Eigen::Matrix3d rot;
    double scale;
    Eigen::Vector3d center;

    Eigen::Vector3d map(const Eigen::Vector3d& pos) const {
        return center + scale * rot * (pos - center);
    }
};

}  // namespace

drifted_loop_map::drifted_loop_map(const unsigned int num_keyfrms, const double max_yaw,
                                   const double max_scale_error, const unsigned int seed)
    : camera(make_map_camera()) {
    // All random values come from this one engine, so a change in the order or number of draws
    // gives a different map for the same seed.
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> angle_dist(0.0, 2.0 * M_PI);
    std::uniform_real_distribution<double> height_dist(-1.5, 1.5);
    std::uniform_real_distribution<double> depth_dist(0.0, 0.3);
    std::uniform_int_distribution<int> byte_dist(0, 255);
    for (unsigned int j = 0; j < num_wall_points; ++j) {
        const double phi = angle_dist(engine);
        const double radius = wall_radius + depth_dist(engine);
        wall_points.emplace_back(radius * std::sin(phi), height_dist(engine),
                                 radius * std::cos(phi));
    }
    // One row of 256 random bits per wall point; two rows differ in about 128 bits, which keeps
    // the points distinguishable.
    cv::Mat point_descriptors(static_cast<int>(num_wall_points), 32, CV_8U);
    for (int j = 0; j < point_descriptors.rows; ++j) {
        for (int b = 0; b < 32; ++b) {
            point_descriptors.at<unsigned char>(j, b) =
                static_cast<unsigned char>(byte_dist(engine));
        }
    }
    lms_of_point.resize(num_wall_points);

    // The drift grows linearly from keyframe n/5 to keyframe 3n/4.
    const double ramp_begin = 0.2 * num_keyfrms;
    const double ramp_end = 0.75 * num_keyfrms;
    std::vector<drift> drifts;
    for (unsigned int k = 0; k < num_keyfrms; ++k) {
        // The last keyframe stops one step short of the full turn, next to keyframe 0.
        const double theta = 2.0 * M_PI * k / num_keyfrms;
        // Turning by theta about Y takes the viewing axis +z to (sin theta, 0, cos theta), the
        // direction of the centre below, so the camera faces outwards.
        const Eigen::Matrix3d rot_wc(Eigen::AngleAxisd(theta, Eigen::Vector3d::UnitY()));
        const Eigen::Vector3d center(camera_circle_radius * std::sin(theta), 0.0,
                                     camera_circle_radius * std::cos(theta));
        true_poses_cw.push_back(util::se3quat(rot_wc, center).inverse());
        // With 40 keyframes the ramp runs from 8 to 30: keyframe 4 gets 0, keyframe 19 gets 11 /
        // 22 = 0.5 and keyframe 35 gets 1. A share of 0 makes the drift the identity.
        const double share = std::clamp((k - ramp_begin) / (ramp_end - ramp_begin), 0.0, 1.0);
        drifts.push_back(
            {Eigen::Matrix3d(Eigen::AngleAxisd(share * max_yaw, Eigen::Vector3d::UnitY())),
             1.0 + share * max_scale_error, Eigen::Vector3d(0.0, 0.0, camera_circle_radius)});
        drift_scales.push_back(drifts.back().scale);
    }

    for (unsigned int k = 0; k < num_keyfrms; ++k) {
        const util::se3quat& true_pose_cw = true_poses_cw[k];
        std::vector<cv::KeyPoint> keypts;
        std::vector<unsigned int> points;
        for (unsigned int j = 0; j < num_wall_points; ++j) {
            const Eigen::Vector3d pos_c = true_pose_cw.map(wall_points[j]);
            // Drops points behind the camera or very close to it before the division by z.
            if (pos_c.z() < 0.5) {
                continue;
            }
            // A point at (0.6, 0, 3) lands at u = 100 + 320 = 420, v = 240. These intrinsics have
            // to agree with those of `camera`, which turns the same pixels into bearings below.
            const double u = 500.0 * pos_c.x() / pos_c.z() + 320.0;
            const double v = 500.0 * pos_c.y() / pos_c.z() + 240.0;
            if (u < 20.0 || u > 620.0 || v < 20.0 || v > 460.0) {
                continue;
            }
            keypts.emplace_back(static_cast<float>(u), static_cast<float>(v), 31.0f, -1.0f, 0.0f,
                                0);
            // Entry i of `points`, `keypts` and `descriptors` belongs to the same wall point; the
            // landmark loop below relies on this.
            points.push_back(j);
        }
        cv::Mat descriptors(static_cast<int>(points.size()), 32, CV_8U);
        for (unsigned int i = 0; i < points.size(); ++i) {
            point_descriptors.row(static_cast<int>(points[i]))
                .copyTo(descriptors.row(static_cast<int>(i)));
        }
        camera::eigen_alloc_vector_3d bearings;
        camera->convert_keypoints_to_bearings(keypts, bearings);

        // The drifted camera: centre D_k(c), rotation R_D R_wc.
        const drift& d = drifts[k];
        // With centre and landmarks moved by the same D_k, a point's camera coordinates are only
        // multiplied by the scale, so its projection stays at the exact keypoint. Landmarks reused
        // from an earlier keyframe carry that keyframe's drift and can deviate a little.
        const Eigen::Matrix3d rot_wc =
            d.rot * true_pose_cw.rotation().toRotationMatrix().transpose();
        const Eigen::Vector3d center = d.map(true_pose_cw.inverse().translation());
        const util::se3quat drifted_cw = util::se3quat(rot_wc, center).inverse();
        const std::vector<float> minus_ones(keypts.size(), -1.0f);
        auto* keyfrm = new data::keyframe(
            k, k, 0.1 * k, drifted_cw.to_homogeneous_matrix(), camera.get(), 40.0f,
            static_cast<unsigned int>(keypts.size()), keypts, keypts, bearings, minus_ones,
            minus_ones, descriptors, 8, 1.2f, nullptr, nullptr, &map_db);
        map_db.add_keyframe(keyfrm);
        keyfrms.push_back(keyfrm);
        point_of_keypoint.push_back(points);

        for (unsigned int i = 0; i < points.size(); ++i) {
            std::vector<data::landmark*>& lms = lms_of_point[points[i]];
            data::landmark* lm = lms.empty() ? nullptr : lms.back();
            // A landmark made by keyframe 2 is reused up to keyframe 7, and keyframe 8 makes a new
            // one, even if the point was in view all the time. Adding to the id instead of
            // subtracting from k avoids unsigned wrap-around for the first keyframes.
            if (!lm || lm->get_ref_keyframe()->id + reuse_window < k) {
                lm = new data::landmark(d.map(wall_points[points[i]]), keyfrm, &map_db);
                map_db.add_landmark(lm);
                lms.push_back(lm);
            }
            // The link is stored on both sides with the same keypoint index i.
            lm->add_observation(keyfrm, i);
            keyfrm->add_landmark(lm, i);
        }
    }
    map_db.origin_keyframe = keyfrms.front();

    // Runs after the keyframe loop, when each landmark has all its observations.
    for (auto& lms : lms_of_point) {
        for (data::landmark* lm : lms) {
            lm->compute_descriptor();
            lm->update_normal_and_depth();
        }
    }
    // The spanning tree is a plain chain, with each link entered at both the child and the parent.
    for (unsigned int k = 0; k < num_keyfrms; ++k) {
        keyfrms[k]->graph_node->update_connections();
        if (k > 0) {
            keyfrms[k]->graph_node->set_spanning_parent(keyfrms[k - 1]);
            keyfrms[k - 1]->graph_node->add_spanning_child(keyfrms[k]);
        }
    }
}

util::sim3 drifted_loop_map::Sim3_world_to_current() const {
    const util::se3quat& true_pose_cw = true_poses_cw.back();
    const double scale = drift_scales.back();
    // Scaling the translation as well gives s (R X + t): a point 3.0 in front of the true camera
    // is at 3.3 when the drift scale is 1.1.
    return util::sim3(true_pose_cw.rotation(), scale * true_pose_cw.translation(), scale);
}

std::vector<data::landmark*> drifted_loop_map::current_matched_landmarks() const {
    const data::keyframe* current = current_keyframe();
    std::vector<data::landmark*> matched(current->num_keypoints, nullptr);
    const std::vector<unsigned int>& points = point_of_keypoint.back();
    for (unsigned int i = 0; i < points.size(); ++i) {
        data::landmark* first = lms_of_point[points[i]].front();
        // The first landmark is the oldest one of the point. If it is still within the reuse
        // window there is no earlier pass to match, and the entry stays null: for current keyframe
        // 39 the landmark must come from keyframe 33 or before.
        if (first->get_ref_keyframe()->id + reuse_window < current->id) {
            matched[i] = first;
        }
    }
    return matched;
}

std::vector<data::landmark*> drifted_loop_map::loop_neighborhood_landmarks() const {
    std::vector<data::keyframe*> neighborhood = loop_keyframe()->graph_node->get_covisibilities();
    neighborhood.push_back(loop_keyframe());
    std::vector<data::landmark*> lms;
    // The set only filters repeats; the vector keeps the order of discovery, whereas the set's
    // order follows memory addresses.
    std::set<data::landmark*> collected;
    for (const data::keyframe* keyfrm : neighborhood) {
        for (data::landmark* lm : keyfrm->get_landmarks()) {
            if (lm && collected.insert(lm).second) {
                lms.push_back(lm);
            }
        }
    }
    return lms;
}

// Reads the keyframe's present pose, so the value follows a later correction of the map. An index
// out of range throws std::out_of_range.
double drifted_loop_map::center_error(const unsigned int k) const {
    return (keyfrms.at(k)->get_cam_center() - true_poses_cw.at(k).inverse().translation()).norm();
}

unsigned int drifted_loop_map::num_duplicated_points_of_current() const {
    unsigned int num_duplicated = 0;
    for (const unsigned int point : point_of_keypoint.back()) {
        const auto& lms = lms_of_point[point];
        const auto num_alive = std::count_if(
            lms.begin(), lms.end(), [](const data::landmark* lm) { return !lm->will_be_erased(); });
        // Counts points, not landmarks: a point with three live landmarks adds 1, and one whose
        // duplicates are marked erased adds 0.
        num_duplicated += num_alive > 1 ? 1 : 0;
    }
    return num_duplicated;
}

}  // namespace testing
}  // namespace kestrel
