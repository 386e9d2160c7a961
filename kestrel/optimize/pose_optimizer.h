#ifndef KESTREL_OPTIMIZE_POSE_OPTIMIZER_H
#define KESTREL_OPTIMIZE_POSE_OPTIMIZER_H

namespace kestrel {
namespace data {
class frame;
}

namespace optimize {

// Refines the pose of one frame against the fixed landmarks linked to its keypoints: a
// one-vertex Levenberg-Marquardt over the reprojection errors under Huber kernels, run in several
// short trials; after each trial an observation whose chi2 exceeds the 95% quantile (2 or 3
// degrees of freedom) is flagged as an outlier and left out of the next, and the last trial runs
// without the kernels.
class pose_optimizer {
public:
    explicit pose_optimizer(unsigned int num_trials = 4, unsigned int num_each_iter = 10);

    virtual ~pose_optimizer() = default;

    // Writes the refined pose and the outlier flags of `frm` (its landmark links are kept) and
    // returns the number of inlier observations; 0, with the pose untouched, when fewer than 5
    // observations are usable.
    unsigned int optimize(data::frame& frm) const;

private:
    const unsigned int num_trials_;
    const unsigned int num_each_iter_;
};

}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_POSE_OPTIMIZER_H
