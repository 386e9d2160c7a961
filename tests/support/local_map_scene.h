#ifndef KESTREL_TESTS_SUPPORT_LOCAL_MAP_SCENE_H
#define KESTREL_TESTS_SUPPORT_LOCAL_MAP_SCENE_H

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "kestrel/camera/perspective.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "tests/support/synthetic_scene.h"

namespace kestrel {
namespace testing {

// A map for local mapping tests made from the synthetic scene's truth: world points on the
// room's surfaces, keyframes (ids 0, 1, ...) whose keypoints are the exact projections of the
// points they see, each point with a descriptor of its own shared by all its keypoints (two
// points' descriptors differ in about 128 bits), and landmarks at the true positions. The map
// owns the keyframes and landmarks; keyframes get the tiny vocabulary's bag-of-words vectors.
class local_map_scene {
public:
    explicit local_map_scene(const synthetic_scene& scene = synthetic_scene::shared());

    // Adds `count` points seen through random pixels of the camera at the pose; returns the
    // index of the first.
    std::size_t sample_points(const Eigen::Matrix4d& cam_to_world, std::size_t count,
                              std::uint32_t seed);
    // Adds a point at a given world position.
    std::size_t add_point(const Eigen::Vector3d& pos_w);

    // A keyframe at the pose with one keypoint (at `octave`) per point it sees, in point order;
    // the first keyframe becomes the map's origin.
    data::keyframe* add_keyframe(const Eigen::Matrix4d& cam_to_world, int octave = 0);
    // A keyframe with the given keypoints of the given points (pixel positions as they are) and,
    // when given, their right x coordinates (a keypoint with one of at least 0 is a stereo one).
    data::keyframe* add_keyframe(const Eigen::Matrix4d& cam_to_world,
                                 const std::vector<cv::KeyPoint>& keypts,
                                 const std::vector<std::size_t>& points,
                                 const std::vector<float>& x_right = {});

    // The keypoint of the point in the keyframe, -1 when it does not see the point.
    int keypoint_of(const data::keyframe* keyfrm, std::size_t point) const;

    // A landmark at the point's true position observed by those of the keyframes that see it.
    data::landmark* add_landmark(std::size_t point, const std::vector<data::keyframe*>& keyfrms);
    // Landmarks for every point that at least `min_observers` of the keyframes see.
    std::vector<data::landmark*> add_landmarks(const std::vector<data::keyframe*>& keyfrms,
                                               unsigned int min_observers = 2);

    // Covisibilities of every keyframe, and a spanning tree chaining each keyframe to the one
    // before it.
    void connect_keyframes();

    // The camera-to-world pose of frame `index` of the sideways path.
    Eigen::Matrix4d sideways_pose(unsigned int index) const;

    const synthetic_scene& scene;
    // Declared before the map, which frees its objects first.
    std::unique_ptr<camera::perspective> camera;
    data::map_database map_db;
    std::vector<Eigen::Vector3d> points;
    cv::Mat point_descriptors;
    std::vector<data::keyframe*> keyfrms;

private:
    // Per keyframe id: the keypoint of each point, or -1.
    std::vector<std::vector<int>> keypoint_of_point_;
};

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_LOCAL_MAP_SCENE_H
