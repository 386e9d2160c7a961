#ifndef KESTREL_TESTS_FEATURE_OPEN_ORB_EXTRACTOR_H
#define KESTREL_TESTS_FEATURE_OPEN_ORB_EXTRACTOR_H

#include "kestrel/feature/orb_extractor.h"

namespace kestrel {
namespace feature {

// The extractor with its pipeline steps and tables opened up, so that tests can run and inspect
// them one at a time.
class open_orb_extractor : public orb_extractor {
public:
    using orb_extractor::orb_extractor;

    using orb_extractor::build_image_pyramid;
    using orb_extractor::compute_descriptor;
    using orb_extractor::compute_descriptors;
    using orb_extractor::compute_orientations;
    using orb_extractor::detect_keypoints;
    using orb_extractor::distribute_keypoints;
    using orb_extractor::make_initial_nodes;

    using orb_extractor::image_pyramid_;
    using orb_extractor::num_keypoints_per_level_;
    using orb_extractor::patch_half_widths_;
    using orb_extractor::rect_mask_;
};

}  // namespace feature
}  // namespace kestrel

#endif  // KESTREL_TESTS_FEATURE_OPEN_ORB_EXTRACTOR_H
