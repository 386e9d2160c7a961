/*
 * Guards the camera pose with its own mutex, so the setter and getter exchange whole matrices
 * between threads, while the map queries go to the database without taking it. Until the first set
 * the pose is the identity.
 */
#include "kestrel/publish/map_publisher.h"

#include <spdlog/spdlog.h>

#include "kestrel/config.h"
#include "kestrel/data/map_database.h"

namespace kestrel {
namespace publish {

map_publisher::map_publisher(const std::shared_ptr<config>& cfg, data::map_database* map_db)
    : cfg_(cfg), map_db_(map_db) {
    spdlog::debug("CONSTRUCT: publish::map_publisher");
}

map_publisher::~map_publisher() { spdlog::debug("DESTRUCT: publish::map_publisher"); }

void map_publisher::set_current_cam_pose(const Eigen::Matrix4d& cam_pose_cw) {
    std::lock_guard<std::mutex> lock(mtx_cam_pose_);
    cam_pose_cw_ = cam_pose_cw;
}

Eigen::Matrix4d map_publisher::get_current_cam_pose() {
    std::lock_guard<std::mutex> lock(mtx_cam_pose_);
    return cam_pose_cw_;
}

unsigned int map_publisher::get_keyframes(std::vector<data::keyframe*>& all_keyfrms) {
    all_keyfrms = map_db_->get_all_keyframes();
    return map_db_->get_num_keyframes();
}

unsigned int map_publisher::get_landmarks(std::vector<data::landmark*>& all_landmarks,
                                          std::set<data::landmark*>& local_landmarks) {
    all_landmarks = map_db_->get_all_landmarks();
    const auto local_lms = map_db_->get_local_landmarks();
    // The set drops duplicates and gives quick membership tests. It comes from a later query than
    // all_landmarks, so it may hold a landmark missing there if the map changed in between.
    local_landmarks = std::set<data::landmark*>(local_lms.begin(), local_lms.end());
    return map_db_->get_num_landmarks();
}

}  // namespace publish
}  // namespace kestrel
