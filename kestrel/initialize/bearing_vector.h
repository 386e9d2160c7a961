#ifndef KESTREL_INITIALIZE_BEARING_VECTOR_H
#define KESTREL_INITIALIZE_BEARING_VECTOR_H

#include <vector>

#include "kestrel/initialize/base.h"

namespace kestrel {
namespace initialize {

// The two-view initialiser on bearing vectors (cameras that see in every direction): an
// essential matrix is estimated from the matched bearings and its four motion candidates are
// tested without a depth condition, since a point behind the camera is still in view.
class bearing_vector : public base {
public:
    bearing_vector(const data::frame& ref_frm, unsigned int num_ransac_iters,
                   unsigned int min_num_triangulated, float parallax_deg_thr, float reproj_err_thr);

    ~bearing_vector() override;

    bool initialize(const data::frame& cur_frm,
                    const std::vector<int>& ref_matches_with_cur) override;
};

}  // namespace initialize
}  // namespace kestrel

#endif  // KESTREL_INITIALIZE_BEARING_VECTOR_H
