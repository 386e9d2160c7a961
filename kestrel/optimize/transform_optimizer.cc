#include "kestrel/optimize/transform_optimizer.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/optimize/g2o/core/dense_optimizer.h"
#include "kestrel/optimize/g2o/sim3/transform_vertex.h"
#include "kestrel/optimize/g2o/sim3/two_way_reproj_edges.h"

namespace kestrel {
namespace optimize {

namespace {

constexpr unsigned int num_first_iter = 5;

// Whether a match's chi2 at the vertex's present estimate reaches the bound in either direction.
bool reaches_bound(const g2o::sim3::two_way_reproj_edges& record, const float chi_sq) {
    record.edge_12_->compute_error();
    record.edge_21_->compute_error();
    return !(record.edge_12_->chi2() < chi_sq && record.edge_21_->chi2() < chi_sq);
}

// Level 1 leaves both edges of the match out of the next pass.
void set_level(const g2o::sim3::two_way_reproj_edges& record, const int level) {
    record.edge_12_->set_level(level);
    record.edge_21_->set_level(level);
}

}  // namespace

transform_optimizer::transform_optimizer(const bool fix_scale, const unsigned int num_iter)
    : fix_scale_(fix_scale), num_iter_(num_iter) {}

transform_optimizer::~transform_optimizer() = default;

unsigned int transform_optimizer::optimize(data::keyframe* keyfrm_1, data::keyframe* keyfrm_2,
                                           std::vector<data::landmark*>& matched_lms_in_keyfrm_2,
                                           util::sim3& sim3_12, const float chi_sq) const {
    const float sqrt_chi_sq = std::sqrt(chi_sq);

    // 2. The single vertex.
    g2o::dense_optimizer optimizer;
    auto vtx = std::make_unique<g2o::sim3::transform_vertex>();
    vtx->set_id(0);
    vtx->set_fixed(false);
    vtx->set_estimate(sim3_12);
    vtx->fix_scale = fix_scale_;
    vtx->rot_1w = keyfrm_1->get_rotation();
    vtx->trans_1w = keyfrm_1->get_translation();
    vtx->rot_2w = keyfrm_2->get_rotation();
    vtx->trans_2w = keyfrm_2->get_translation();
    g2o::sim3::transform_vertex* transform_vtx = optimizer.add_vertex(std::move(vtx));

    // 3. Two edges per usable match. Only the indices where keyframe 1 has a landmark slot can
    // be matched.
    const std::vector<data::landmark*> lms_1 = keyfrm_1->get_landmarks();
    const size_t num_matches = std::min(matched_lms_in_keyfrm_2.size(), lms_1.size());
    std::vector<g2o::sim3::two_way_reproj_edges> records;
    records.reserve(num_matches);
    unsigned int num_valid = 0;
    for (unsigned int idx_1 = 0; idx_1 < num_matches; ++idx_1) {
        data::landmark* lm_2 = matched_lms_in_keyfrm_2[idx_1];
        data::landmark* lm_1 = lms_1[idx_1];
        if (!lm_1 || !lm_2 || lm_1->will_be_erased() || lm_2->will_be_erased()) {
            continue;
        }
        const int idx_2 = lm_2->get_index_in_keyframe(keyfrm_2);
        if (idx_2 < 0) {
            continue;
        }
        g2o::sim3::two_way_reproj_edges record(keyfrm_1, idx_1, keyfrm_2,
                                               static_cast<unsigned int>(idx_2), lm_1, lm_2,
                                               transform_vtx, sqrt_chi_sq);
        optimizer.add_edge(record.take_forward_edge());
        optimizer.add_edge(record.take_backward_edge());
        records.push_back(std::move(record));
        ++num_valid;
    }

    // 4. The first pass, over the matches that the given similarity already carries within the
    // bound in both directions. The matches beyond it are the Sim3 RANSAC's outliers and wrong
    // projection matches; a few of them, with chi2 in the thousands, would drag the similarity
    // degrees away from what the others agree on.
    for (const auto& record : records) {
        set_level(record, reaches_bound(record, chi_sq) ? 1 : 0);
    }
    optimizer.initialize_optimization();
    optimizer.optimize(num_first_iter);

    // 5. Every match, those left out of the first pass included, is judged at the new
    // similarity: matches reaching the bound in either direction are left out from now on.
    unsigned int num_outliers = 0;
    for (const auto& record : records) {
        const bool is_outlier = reaches_bound(record, chi_sq);
        set_level(record, is_outlier ? 1 : 0);
        if (is_outlier) {
            matched_lms_in_keyfrm_2.at(record.idx_1_) = nullptr;
            ++num_outliers;
        }
    }

    // 6.
    if (num_valid - num_outliers < min_num_inliers) {
        return 0;
    }

    // 7. The second pass without the outliers.
    optimizer.initialize_optimization();
    optimizer.optimize(num_iter_);

    // 8. Matches beyond the bound are dropped; the others count.
    unsigned int num_inliers = 0;
    for (const auto& record : records) {
        if (record.edge_12_->level() != 0 || record.edge_21_->level() != 0) {
            continue;
        }
        if (chi_sq < record.edge_12_->chi2() || chi_sq < record.edge_21_->chi2()) {
            matched_lms_in_keyfrm_2.at(record.idx_1_) = nullptr;
        } else {
            ++num_inliers;
        }
    }

    // 9.
    sim3_12 = transform_vtx->estimate();
    return num_inliers;
}

}  // namespace optimize
}  // namespace kestrel
