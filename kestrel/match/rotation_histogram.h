#ifndef KESTREL_MATCH_ROTATION_HISTOGRAM_H
#define KESTREL_MATCH_ROTATION_HISTOGRAM_H

#include <vector>

namespace kestrel {
namespace match {

// Histogram of the keypoint rotation between the two images of each match, for one matching
// call. A rotation r in [0, 360) goes to bin rint(r / 30): bins are 30 degrees wide and centred
// on multiples of 30, so only bins 0 ... 12 fill. Matches outside the fullest bins are
// inconsistent with the dominant rotation.
class rotation_histogram {
public:
    explicit rotation_histogram(unsigned int histogram_length = 30, unsigned int num_bins_thr = 3);

    // Adds match `idx` with rotation `rot` (degrees, wrapped into [0, 360)).
    void add(float rot, unsigned int idx);

    // Bin indices by decreasing count; equal counts keep increasing index order.
    std::vector<unsigned int> get_bins_by_size() const;

    // The indices of every bin outside the fullest `num_bins_thr`, bin by bin in increasing bin
    // order and in insertion order within a bin.
    std::vector<unsigned int> get_inconsistent_matches() const;

    const std::vector<std::vector<unsigned int>>& get_bins() const { return bins_; }

private:
    const unsigned int histogram_length_;
    const float inv_histogram_length_;
    std::vector<std::vector<unsigned int>> bins_;
    const unsigned int num_bins_thr_;
};

}  // namespace match
}  // namespace kestrel

#endif  // KESTREL_MATCH_ROTATION_HISTOGRAM_H
