/*
 * Builds a circle of true camera poses, chains the relative motions between them into a drifting
 * copy, and fills a map from the drifted copy. The constructor works in a fixed order: true poses,
 * drifted poses, keyframes with a landmark each, then the graph that links them. The other methods
 * pair both pose sets by index, so true_poses_cw and keyfrms must keep the same length and order.
 */
#include "tests/support/keyframe_ring.h"

#include <cmath>
#include <random>

#include <opencv2/core.hpp>

#include "kestrel/data/graph_node.h"
#include "kestrel/util/converter.h"
#include "tests/support/map_objects.h"
#include "tests/support/optimization_scene.h"

namespace kestrel {
namespace testing {

namespace {

util::sim3 to_sim3(const util::se3quat& pose) {
    return util::sim3(pose.rotation(), pose.translation(), 1.0);
}

}  // namespace

keyframe_ring::keyframe_ring(const unsigned int num_keyfrms, const unsigned int seed)
    : camera(make_map_camera()) {
    std::mt19937 engine(seed);
    // The radius grows with the count, so the arc between neighbours stays 2 pi * 0.05, about 0.31
    // m, for any number of keyframes.
    const double radius = 0.05 * num_keyfrms;
    for (unsigned int i = 0; i < num_keyfrms; ++i) {
        // Facing outwards from the circle's centre, moving along it.
        const double theta = 2.0 * M_PI * i / num_keyfrms;
        const Eigen::Matrix3d rot_wc(Eigen::AngleAxisd(-theta, Eigen::Vector3d::UnitY()));
        const Eigen::Vector3d center(radius * std::sin(theta), 0.0, radius * std::cos(theta));
        true_poses_cw.push_back(util::se3quat(rot_wc, center).inverse());
    }

    // Odometry with a bias of 0.3 degrees of yaw and 5 mm per step, plus noise.
    util::se3quat::vector6 bias_xi;
    // Rotation in radians comes first, then translation, the order random_perturbation uses too;
    // 0.005 rad is about 0.29 degrees.
    bias_xi << 0.0, 0.005, 0.0, 0.005, 0.0, 0.0;
    const util::se3quat bias = util::se3quat::exp(bias_xi);
    // Starts from the true first pose, so num_keyfrms must be at least 1 and keyframe 0 has no
    // error.
    std::vector<util::se3quat, Eigen::aligned_allocator<util::se3quat>> drifted{true_poses_cw[0]};
    for (unsigned int i = 1; i < num_keyfrms; ++i) {
        const util::se3quat relative = true_poses_cw[i] * true_poses_cw[i - 1].inverse();
        // Applying each disturbed motion to the previous drifted pose accumulates the error: after
        // 100 steps the bias alone has turned the camera by 0.5 rad.
        drifted.push_back(random_perturbation(engine, 0.001, 0.002) * bias * relative *
                          drifted[i - 1]);
    }

    // The principal point of make_map_camera, so the landmark placed on the optical axis below
    // projects exactly onto it.
    const std::vector<cv::KeyPoint> keypts{cv::KeyPoint(320.0f, 240.0f, 31.0f, -1.0f, 0.0f, 0)};
    camera::eigen_alloc_vector_3d bearings;
    camera->convert_keypoints_to_bearings(keypts, bearings);
    const std::vector<float> no_values(1, -1.0f);
    for (unsigned int i = 0; i < num_keyfrms; ++i) {
        auto* keyfrm =
            new data::keyframe(i, i, 0.1 * i, drifted[i].to_homogeneous_matrix(), camera.get(),
                               40.0f, 1, keypts, keypts, bearings, no_values, no_values,
                               cv::Mat::zeros(1, 32, CV_8U), 8, 1.2f, nullptr, nullptr, &map_db);
        map_db.add_keyframe(keyfrm);
        keyfrms.push_back(keyfrm);
        // Placed from the drifted pose, so the landmark carries its keyframe's drift and their
        // observation starts without error.
        auto* lm = new data::landmark(
            i, i, drifted[i].inverse().map(Eigen::Vector3d(0.0, 0.0, 3.0)), keyfrm, 1, 1, &map_db);
        map_db.add_landmark(lm);
        lm->add_observation(keyfrm, 0);
        keyfrm->add_landmark(lm, 0);
        lms.push_back(lm);
    }
    map_db.origin_keyframe = keyfrms.front();

    for (unsigned int i = 1; i < num_keyfrms; ++i) {
        keyfrms[i]->graph_node->set_spanning_parent(keyfrms[i - 1]);
        keyfrms[i - 1]->graph_node->add_spanning_child(keyfrms[i]);
    }
    for (unsigned int i = 0; i < num_keyfrms; ++i) {
        for (unsigned int step = 1; step <= 2; ++step) {
            // No wrap-around: the last keyframe gets no edge to the first, which leaves the loop
            // open.
            if (i + step < num_keyfrms) {
                const unsigned int weight = step == 1 ? 150 : 120;
                keyfrms[i]->graph_node->add_connection(keyfrms[i + step], weight);
                keyfrms[i + step]->graph_node->add_connection(keyfrms[i], weight);
            }
        }
    }
}

optimize::keyframe_sim3_map keyframe_ring::corrected_sim3s() const {
    return {{keyfrms.back(), to_sim3(true_poses_cw.back())}};
}

optimize::keyframe_sim3_map keyframe_ring::non_corrected_sim3s() const {
    // Reads the keyframe's current pose, so call it before anything moves the keyframe if the
    // drifted pose is wanted.
    return {{keyfrms.back(), to_sim3(util::matrix_to_se3(keyfrms.back()->get_cam_pose()))}};
}

double keyframe_ring::mean_center_error() const {
    double sum = 0.0;
    for (size_t i = 0; i < keyfrms.size(); ++i) {
        sum += (keyfrms[i]->get_cam_center() - true_poses_cw[i].inverse().translation()).norm();
    }
    return keyfrms.empty() ? 0.0 : sum / keyfrms.size();
}

}  // namespace testing
}  // namespace kestrel
