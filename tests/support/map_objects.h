#ifndef KESTREL_TESTS_SUPPORT_MAP_OBJECTS_H
#define KESTREL_TESTS_SUPPORT_MAP_OBJECTS_H

#include <memory>

#include <Eigen/Core>

#include "kestrel/camera/perspective.h"
#include "kestrel/data/keyframe.h"

namespace kestrel {
namespace data {
class bow_database;
class bow_vocabulary;
class map_database;
}  // namespace data

namespace testing {

// A 640 x 480 monocular perspective camera without distortion (fx = fy = 500).
std::unique_ptr<camera::perspective> make_map_camera();

// A keyframe as the map file restores it: `num_keypoints` keypoints of octave 0 spread over the
// image, descriptors that differ per keypoint, 8 pyramid levels of scale factor 1.2, and the
// camera at `cam_center` looking along +z. It has no spanning parent and no landmark.
std::unique_ptr<data::keyframe> make_keyframe(
    unsigned int id, camera::base* camera, unsigned int num_keypoints, data::bow_vocabulary* vocab,
    data::bow_database* bow_db, data::map_database* map_db,
    const Eigen::Vector3d& cam_center = Eigen::Vector3d::Zero());

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_MAP_OBJECTS_H
