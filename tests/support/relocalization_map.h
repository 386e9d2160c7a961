#ifndef KESTREL_TESTS_SUPPORT_RELOCALIZATION_MAP_H
#define KESTREL_TESTS_SUPPORT_RELOCALIZATION_MAP_H

#include <cstddef>
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "kestrel/camera/perspective.h"
#include "kestrel/data/bow_database.h"
#include "kestrel/data/bow_vocabulary.h"
#include "kestrel/data/frame.h"
#include "kestrel/data/map_database.h"
#include "kestrel/feature/orb_extractor.h"
#include "tests/support/synthetic_scene.h"

namespace kestrel {
namespace testing {

// A map of the shared synthetic room made from the renderer's truth, for relocalisation: each
// added keyframe is a rendered frame whose keypoints with a certain world point are observed by
// one landmark at that point (descriptor and viewing range computed), and every keyframe is in
// the bag-of-words database of the tiny vocabulary.
class relocalization_map {
public:
    relocalization_map();

    relocalization_map(const relocalization_map&) = delete;
    relocalization_map& operator=(const relocalization_map&) = delete;

    // Camera-to-world poses of the scene's loop path (looking out at the walls).
    std::size_t loop_size() const { return loop_.size(); }
    const Eigen::Matrix4d& loop_pose(std::size_t i) const { return loop_.at(i); }

    data::bow_database* bow_db() { return &bow_db_; }
    data::keyframe* keyframe(std::size_t i) const { return keyfrms_.at(i); }
    feature::orb_extractor& extractor() { return extractor_; }

    data::keyframe* add_keyframe(const Eigen::Matrix4d& cam_to_world);

    // A frame rendered at the pose, with its pose and landmark links forgotten as when lost.
    data::frame make_lost_frame(const Eigen::Matrix4d& cam_to_world);

private:
    const synthetic_scene& scene_;
    std::unique_ptr<camera::perspective> camera_;
    feature::orb_extractor extractor_;
    data::bow_vocabulary vocab_;
    data::bow_database bow_db_;
    const std::vector<Eigen::Matrix4d> loop_;
    std::vector<data::keyframe*> keyfrms_;
    // Last: frees its keyframes and landmarks first.
    data::map_database map_db_;
};

// The camera moved by a few centimetres and turned by 3 degrees.
Eigen::Matrix4d nudge_camera(const Eigen::Matrix4d& cam_to_world);

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_RELOCALIZATION_MAP_H
