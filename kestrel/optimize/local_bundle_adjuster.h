#ifndef KESTREL_OPTIMIZE_LOCAL_BUNDLE_ADJUSTER_H
#define KESTREL_OPTIMIZE_LOCAL_BUNDLE_ADJUSTER_H

#include <atomic>

namespace kestrel {
namespace data {
class keyframe;
}  // namespace data

namespace util {
class worker_pool;
}  // namespace util

namespace optimize {

// Refines the neighbourhood of a keyframe: its pose and those of its covisible keyframes and the
// positions of every landmark they see, by minimising the reprojection errors of all those
// landmarks' observations, holding fixed the other keyframes that observe them. A first pass with
// Huber kernels finds the observations beyond the 95 % chi-square bound or behind a pinhole
// camera; a second pass without kernels leaves them out; they are then removed from the map and
// the estimates written back under the map's update lock.
class local_bundle_adjuster {
public:
    explicit local_bundle_adjuster(unsigned int num_first_iter = 5,
                                   unsigned int num_second_iter = 10);
    virtual ~local_bundle_adjuster();

    // `force_stop_flag`, when given, ends the iterations once another thread raises it; raised
    // on entry it leaves the map untouched. A large problem runs on `pool`, the calling thread's
    // (not owned), or on a pool of the call's own when none is given; a small one on the calling
    // thread.
    void optimize(data::keyframe* cur_keyfrm, const std::atomic<bool>* force_stop_flag = nullptr,
                  util::worker_pool* pool = nullptr) const;

private:
    const unsigned int num_first_iter_;
    const unsigned int num_second_iter_;
};

}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_LOCAL_BUNDLE_ADJUSTER_H
