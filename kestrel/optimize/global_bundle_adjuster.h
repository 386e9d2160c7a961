#ifndef KESTREL_OPTIMIZE_GLOBAL_BUNDLE_ADJUSTER_H
#define KESTREL_OPTIMIZE_GLOBAL_BUNDLE_ADJUSTER_H

#include <atomic>

namespace kestrel {
namespace data {
class map_database;
}  // namespace data

namespace util {
class worker_pool;
}  // namespace util

namespace optimize {

// Adjusts every keyframe pose and every landmark position of the map together by minimising the
// reprojection errors of all observations (Huber kernels when asked), with the keyframe of id 0
// fixed. With lead keyframe id 0 the results replace the poses and positions; with another lead
// they are stored in the after-loop-BA fields, tagged with the lead's id.
class global_bundle_adjuster {
public:
    global_bundle_adjuster(data::map_database* map_db, unsigned int num_iter = 10,
                           bool use_huber_kernel = true);
    virtual ~global_bundle_adjuster();

    // Nothing is written when the force-stop flag is raised before the optimisation ends. A
    // large problem runs on `pool`, the calling thread's (not owned), or on a pool of the
    // solver's own when none is given; a small one on the calling thread.
    void optimize(unsigned int lead_keyfrm_id_in_global_BA = 0,
                  const std::atomic<bool>* force_stop_flag = nullptr,
                  util::worker_pool* pool = nullptr) const;

private:
    data::map_database* const map_db_;
    const unsigned int num_iter_;
    const bool use_huber_kernel_;
};

}  // namespace optimize
}  // namespace kestrel

#endif  // KESTREL_OPTIMIZE_GLOBAL_BUNDLE_ADJUSTER_H
