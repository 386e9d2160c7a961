#ifndef KESTREL_PUBLISH_MAP_PUBLISHER_H
#define KESTREL_PUBLISH_MAP_PUBLISHER_H

#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <Eigen/Core>

namespace kestrel {

class config;

namespace data {
class keyframe;
class landmark;
class map_database;
}  // namespace data

namespace publish {

// Hands the viewer the current camera pose (world to camera, the last successfully tracked one)
// and the keyframes and landmarks of the map database.
class map_publisher {
public:
    map_publisher(const std::shared_ptr<config>& cfg, data::map_database* map_db);

    virtual ~map_publisher();

    map_publisher(const map_publisher&) = delete;
    map_publisher& operator=(const map_publisher&) = delete;

    void set_current_cam_pose(const Eigen::Matrix4d& cam_pose_cw);
    Eigen::Matrix4d get_current_cam_pose();

    // Replaces the vector's contents with every keyframe of the map; returns the number of
    // keyframes, read by a separate query (the two may differ while the map changes).
    unsigned int get_keyframes(std::vector<data::keyframe*>& all_keyfrms);

    // Replaces the contents with every landmark and the tracker's local landmarks; returns the
    // number of landmarks, read by a separate query.
    unsigned int get_landmarks(std::vector<data::landmark*>& all_landmarks,
                               std::set<data::landmark*>& local_landmarks);

private:
    std::shared_ptr<config> cfg_;
    data::map_database* const map_db_;

    std::mutex mtx_cam_pose_;
    Eigen::Matrix4d cam_pose_cw_ = Eigen::Matrix4d::Identity();
};

}  // namespace publish
}  // namespace kestrel

#endif  // KESTREL_PUBLISH_MAP_PUBLISHER_H
