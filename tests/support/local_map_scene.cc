/*
 * Turns a synthetic scene into a map whose geometry and matches are known exactly. World points
 * come first, then keyframes that observe them, then landmarks, and connect_keyframes last. A
 * point's index ties everything together: it selects the position, the descriptor row and the
 * entry in each keyframe's keypoint table. add_landmark reads those tables to find which keypoint
 * of each observer belongs to the point.
 */
#include "tests/support/local_map_scene.h"

#include <random>

#include "kestrel/data/bow_vocabulary.h"
#include "kestrel/data/graph_node.h"
#include "tests/support/synthetic_frame.h"
#include "tests/support/tiny_vocabulary.h"

namespace kestrel {
namespace testing {

namespace {

// The descriptor of point `index`: random bits drawn from the index.
cv::Mat point_descriptor(const std::size_t index) {
    // Seeding from the index alone makes a descriptor independent of the order in which points or
    // scenes are built.
    std::mt19937 engine(static_cast<std::uint32_t>(7919 * index + 17));
    std::uniform_int_distribution<int> byte(0, 255);
    cv::Mat desc(1, 32, CV_8U);
    for (int b = 0; b < 32; ++b) {
        desc.at<unsigned char>(0, b) = static_cast<unsigned char>(byte(engine));
    }
    return desc;
}

}  // namespace

// The scene is held by reference and must outlive this object.
local_map_scene::local_map_scene(const synthetic_scene& scene)
    : scene(scene), camera(make_synthetic_camera(scene)) {}

std::size_t local_map_scene::sample_points(const Eigen::Matrix4d& cam_to_world,
                                           const std::size_t count, const std::uint32_t seed) {
    const std::size_t first = points.size();
    for (const auto& pos_w : scene.sample_points(cam_to_world, count, seed)) {
        add_point(pos_w);
    }
    // The new points occupy the indices from `first` up to the current size, because points are
    // only appended.
    return first;
}

std::size_t local_map_scene::add_point(const Eigen::Vector3d& pos_w) {
    points.push_back(pos_w);
    // Rows of point_descriptors run parallel to points, so both must grow together.
    point_descriptors.push_back(point_descriptor(points.size() - 1));
    return points.size() - 1;
}

data::keyframe* local_map_scene::add_keyframe(const Eigen::Matrix4d& cam_to_world,
                                              const int octave) {
    std::vector<cv::KeyPoint> keypts;
    std::vector<std::size_t> seen;
    for (const auto& obs : scene.observe(cam_to_world, points)) {
        keypts.emplace_back(static_cast<float>(obs.pixel(0)), static_cast<float>(obs.pixel(1)),
                            31.0f, 0.0f, 0.0f, octave);
        seen.push_back(obs.point);
    }
    // Without x_right the other overload fills in -1, which makes these keypoints monocular.
    return add_keyframe(cam_to_world, keypts, seen);
}

data::keyframe* local_map_scene::add_keyframe(const Eigen::Matrix4d& cam_to_world,
                                              const std::vector<cv::KeyPoint>& keypts,
                                              const std::vector<std::size_t>& seen,
                                              const std::vector<float>& x_right) {
    const auto num_keypts = static_cast<unsigned int>(keypts.size());
    std::vector<cv::KeyPoint> undist_keypts;
    camera->undistort_keypoints(keypts, undist_keypts);
    camera::eigen_alloc_vector_3d bearings;
    camera->convert_keypoints_to_bearings(undist_keypts, bearings);
    cv::Mat descriptors(0, 32, CV_8U);
    // Sized by the points that exist now. A point added later lies beyond the table's end, and
    // keypoint_of reports it as not seen, even if it would be in view.
    std::vector<int> keypoint_of_point(points.size(), -1);
    for (unsigned int idx = 0; idx < num_keypts; ++idx) {
        // `seen` needs an entry for each keypoint, since at() throws on a shorter list. If two
        // keypoints name the same point, both get its descriptor but the table keeps the later
        // one.
        descriptors.push_back(point_descriptors.row(static_cast<int>(seen.at(idx))));
        keypoint_of_point.at(seen.at(idx)) = static_cast<int>(idx);
    }
    const std::vector<float> no_values(num_keypts, -1.0f);
    const std::vector<float>& stereo_x_right = x_right.empty() ? no_values : x_right;

    // The vocabulary is only read.
    auto* vocab = const_cast<data::bow_vocabulary*>(&tiny_vocabulary());
    // The id equals the position in keyfrms and in keypoint_of_point_, which is what lets
    // keypoint_of look up a table by id. All three must stay in step.
    const auto id = static_cast<unsigned int>(keyfrms.size());
    auto* keyfrm =
        new data::keyframe(id, id, 0.1 * id, to_cam_pose(cam_to_world), camera.get(), 40.0f,
                           num_keypts, keypts, undist_keypts, bearings, stereo_x_right, no_values,
                           descriptors, 8, 1.2f, vocab, nullptr, &map_db);
    map_db.add_keyframe(keyfrm);
    // Must be tested before the push_back below, after which the list is no longer empty.
    if (keyfrms.empty()) {
        map_db.origin_keyframe = keyfrm;
    }
    keyfrms.push_back(keyfrm);
    keypoint_of_point_.push_back(std::move(keypoint_of_point));
    return keyfrm;
}

int local_map_scene::keypoint_of(const data::keyframe* keyfrm, const std::size_t point) const {
    const auto& keypoint_of_point = keypoint_of_point_.at(keyfrm->id);
    return point < keypoint_of_point.size() ? keypoint_of_point[point] : -1;
}

data::landmark* local_map_scene::add_landmark(const std::size_t point,
                                              const std::vector<data::keyframe*>& observers) {
    // The first observer that sees the point becomes the reference keyframe, so the order of
    // `observers` matters. It is found before construction because the landmark's constructor
    // takes it.
    data::keyframe* ref_keyfrm = nullptr;
    for (auto* keyfrm : observers) {
        if (0 <= keypoint_of(keyfrm, point)) {
            ref_keyfrm = keyfrm;
            break;
        }
    }
    // Nobody sees the point: nothing is created or added to the map.
    if (!ref_keyfrm) {
        return nullptr;
    }
    auto* lm = new data::landmark(points.at(point), ref_keyfrm, &map_db);
    for (auto* keyfrm : observers) {
        const int idx = keypoint_of(keyfrm, point);
        if (0 <= idx) {
            // The link is recorded on both sides, landmark to keypoint and keypoint to landmark,
            // with the same index.
            lm->add_observation(keyfrm, static_cast<unsigned int>(idx));
            keyfrm->add_landmark(lm, static_cast<unsigned int>(idx));
        }
    }
    // Done after the loop, when the landmark has its observations, and before it enters the map.
    lm->compute_descriptor();
    lm->update_normal_and_depth();
    map_db.add_landmark(lm);
    return lm;
}

std::vector<data::landmark*> local_map_scene::add_landmarks(
    const std::vector<data::keyframe*>& observers, const unsigned int min_observers) {
    std::vector<data::landmark*> lms;
    for (std::size_t point = 0; point < points.size(); ++point) {
        unsigned int num_observers = 0;
        for (auto* keyfrm : observers) {
            num_observers += 0 <= keypoint_of(keyfrm, point) ? 1 : 0;
        }
        // A min_observers of at least 1 keeps null pointers out of the result, as add_landmark
        // then always finds a reference keyframe.
        if (min_observers <= num_observers) {
            lms.push_back(add_landmark(point, observers));
        }
    }
    return lms;
}

void local_map_scene::connect_keyframes() {
    for (std::size_t i = 0; i < keyfrms.size(); ++i) {
        keyfrms[i]->graph_node->update_connections();
        // A parent that is already set is kept; otherwise the previous keyframe becomes the
        // parent, and both ends of the edge are set. Keyframe 0 is given no parent here.
        if (0 < i && !keyfrms[i]->graph_node->get_spanning_parent()) {
            keyfrms[i]->graph_node->set_spanning_parent(keyfrms[i - 1]);
            keyfrms[i - 1]->graph_node->add_spanning_child(keyfrms[i]);
        }
    }
}

Eigen::Matrix4d local_map_scene::sideways_pose(const unsigned int index) const {
    return scene.path(tools::path_kind::sideways).at(index);
}

}  // namespace testing
}  // namespace kestrel
