#ifndef KESTREL_TESTS_SUPPORT_RENDERED_TWO_VIEW_H
#define KESTREL_TESTS_SUPPORT_RENDERED_TWO_VIEW_H

#include <memory>
#include <vector>

#include <Eigen/Core>

#include "kestrel/camera/perspective.h"
#include "kestrel/data/frame.h"
#include "kestrel/feature/orb_extractor.h"
#include "tools/render_sequence/camera_path.h"

namespace kestrel {
namespace testing {

// Two rendered frames of the synthetic room along one of its camera paths, with their ORB
// features (up to `max_num_keypoints`) and the true motion from the first to the second.
struct rendered_two_view {
    std::unique_ptr<camera::perspective> camera;
    std::unique_ptr<feature::orb_extractor> extractor;
    data::frame ref_frm;
    data::frame cur_frm;
    Eigen::Matrix3d rot_ref_to_cur;
    Eigen::Vector3d trans_ref_to_cur;
};

std::unique_ptr<rendered_two_view> make_rendered_two_view(tools::path_kind kind,
                                                          unsigned int ref_index,
                                                          unsigned int cur_index,
                                                          unsigned int max_num_keypoints = 2000);

// Area matching as the initialiser runs it: from the reference keypoints' own positions, with
// ratio 0.9, the orientation check and a margin of 100 pixels.
std::vector<int> match_rendered_two_view(const rendered_two_view& views);

}  // namespace testing
}  // namespace kestrel

#endif  // KESTREL_TESTS_SUPPORT_RENDERED_TWO_VIEW_H
