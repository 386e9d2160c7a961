#ifndef KESTREL_MODULE_RELOCALIZER_H
#define KESTREL_MODULE_RELOCALIZER_H

#include <memory>
#include <vector>

#include <opencv2/core/types.hpp>

#include "kestrel/camera/base.h"
#include "kestrel/match/bow_tree.h"
#include "kestrel/match/projection.h"
#include "kestrel/optimize/pose_optimizer.h"

namespace kestrel {
namespace data {
class bow_database;
class frame;
class keyframe;
class landmark;
}  // namespace data
namespace solve {
class pnp_solver;
}

namespace module {

// Recovers the pose of a frame that lost track: for each keyframe the bag-of-words database
// proposes, matches descriptors through the vocabulary tree, solves PnP robustly on the matched
// landmarks, then alternates pose optimisation and projection matching against the keyframe
// until enough inlier observations support the pose.
class relocalizer {
public:
    // `bow_db` is not owned. The tracking module passes (database, 0.75, 0.9, 20, 50).
    explicit relocalizer(data::bow_database* bow_db, double bow_match_lowe_ratio = 0.75,
                         double proj_match_lowe_ratio = 0.9, unsigned int min_num_bow_matches = 20,
                         unsigned int min_num_valid_obs = 50);

    virtual ~relocalizer();

    relocalizer(const relocalizer&) = delete;
    relocalizer& operator=(const relocalizer&) = delete;

    // True when a candidate keyframe relocalised the frame, which then holds its pose and the
    // landmark links of its inliers; otherwise the frame's pose is marked invalid (an empty
    // candidate list leaves the frame untouched but for its bag-of-words vectors).
    bool relocalize(data::frame& curr_frm) const;

    // Indices, in increasing order, of the non-null landmarks not about to be erased.
    static std::vector<unsigned int> extract_valid_indices(
        const std::vector<data::landmark*>& landmarks);

    // A PnP solver over the correspondences at `valid_indices` (bearing, keypoint, landmark world
    // position) with a minimum of 10 inliers.
    static std::unique_ptr<solve::pnp_solver> setup_pnp_solver(
        const std::vector<unsigned int>& valid_indices,
        const camera::eigen_alloc_vector_3d& bearings, const std::vector<cv::KeyPoint>& keypts,
        const std::vector<data::landmark*>& matched_landmarks,
        const std::vector<float>& scale_factors);

private:
    // The steps after the bag-of-words matching for one candidate keyframe; true on success.
    bool relocalize_by_candidate(data::frame& curr_frm, data::keyframe* candidate) const;

    data::bow_database* const bow_db_;
    const unsigned int min_num_bow_matches_;
    const unsigned int min_num_valid_obs_;
    const match::bow_tree bow_matcher_;
    const match::projection proj_matcher_;
    const optimize::pose_optimizer pose_optimizer_;
};

}  // namespace module
}  // namespace kestrel

#endif  // KESTREL_MODULE_RELOCALIZER_H
