#ifndef KESTREL_PANGOLIN_VIEWER_MAP_SNAPSHOT_H
#define KESTREL_PANGOLIN_VIEWER_MAP_SNAPSHOT_H

#include <vector>

#include <Eigen/Core>
#include <Eigen/StdVector>

namespace kestrel {
namespace publish {
class map_publisher;
}  // namespace publish
}  // namespace kestrel

namespace pangolin_viewer {

using point_list = std::vector<Eigen::Vector3f, Eigen::aligned_allocator<Eigen::Vector3f>>;

// A keyframe as the viewer draws it: its pose and centre, and the keyframes it is linked to.
struct keyframe_view {
    // A linked keyframe: its identifier and centre.
    struct link {
        unsigned int id;
        Eigen::Vector3f center;
    };

    EIGEN_MAKE_ALIGNED_OPERATOR_NEW

    unsigned int id = 0;
    Eigen::Matrix4f cam_pose_inv = Eigen::Matrix4f::Identity();  // camera to world
    Eigen::Vector3f center = Eigen::Vector3f::Zero();
    // Covisible keyframes of weight 100 or more that are not being erased.
    std::vector<link> covisibilities;
    bool has_spanning_parent = false;
    Eigen::Vector3f spanning_parent_center = Eigen::Vector3f::Zero();
    std::vector<link> loop_edges;
};

// A copy of what the map window draws, taken while the map cannot change, so that drawing never
// touches a keyframe or landmark that a reset or a culling step frees meanwhile.
struct map_snapshot {
    EIGEN_MAKE_ALIGNED_OPERATOR_NEW

    Eigen::Matrix4d current_cam_pose = Eigen::Matrix4d::Identity();  // world to camera
    std::vector<keyframe_view, Eigen::aligned_allocator<keyframe_view>> keyframes;
    // Landmarks that are not being erased, split by membership in the local map.
    point_list landmarks;
    point_list local_landmarks_in_map;
    // The local map as the tracker holds it, without erased landmarks.
    point_list local_landmarks;
};

// Copies the current camera pose, the keyframes with their graph links and the landmarks from
// the map publisher while holding the map database's update mutex.
map_snapshot take_map_snapshot(kestrel::publish::map_publisher& map_publisher);

}  // namespace pangolin_viewer

#endif  // KESTREL_PANGOLIN_VIEWER_MAP_SNAPSHOT_H
