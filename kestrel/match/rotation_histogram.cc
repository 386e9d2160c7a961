/*
 * Sorts match indices into bins by rotation so that a matcher can drop those that disagree with
 * the dominant rotations. A caller first adds its matches, then asks once for the indices outside
 * the fullest bins; nothing is removed from the bins themselves.
 */
#include "kestrel/match/rotation_histogram.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace kestrel {
namespace match {

namespace {
constexpr unsigned int bin_reserve = 300;
}

// The length serves both as the number of bins and as the degrees per bin.
rotation_histogram::rotation_histogram(const unsigned int histogram_length,
                                       const unsigned int num_bins_thr)
    : histogram_length_(histogram_length),
      inv_histogram_length_(1.0f / static_cast<float>(histogram_length)),
      bins_(histogram_length),
      num_bins_thr_(num_bins_thr) {
    for (auto& bin : bins_) {
        bin.reserve(bin_reserve);
    }
}

// One turn is added or removed at most. The second test is not an `else`, because a tiny negative
// rotation such as -0.000001 rounds to 360 as a float after the addition and must still become 0.
// For example, -10 becomes 350 and goes to bin 12 (350 / 30 = 11.67).
void rotation_histogram::add(float rot, const unsigned int idx) {
    if (rot < 0.0f) {
        rot = static_cast<float>(static_cast<double>(rot) + 360.0);
    }
    if (360.0f <= rot) {
        rot = static_cast<float>(static_cast<double>(rot) - 360.0);
    }
    // Round to nearest, halves to even (the default floating-point rounding mode). A rotation
    // that is still outside the histogram (below -360, or not a number) is a range error.
    const long bin = std::lrint(rot * inv_histogram_length_);
    // The result of lrint is unspecified for NaN, so the finiteness of the rotation is tested too.
    if (!std::isfinite(rot) || bin < 0 || static_cast<unsigned long>(bin) >= histogram_length_) {
        throw std::out_of_range("rotation_histogram: rotation outside the histogram");
    }
    bins_[static_cast<unsigned int>(bin)].push_back(idx);
}

std::vector<unsigned int> rotation_histogram::get_bins_by_size() const {
    std::vector<unsigned int> bin_indices(histogram_length_);
    std::iota(bin_indices.begin(), bin_indices.end(), 0u);
    // Stability decides which of two equally full bins ranks as a top bin: the one with the lower
    // index.
    std::stable_sort(bin_indices.begin(), bin_indices.end(),
                     [this](const unsigned int a, const unsigned int b) {
                         return bins_[a].size() > bins_[b].size();
                     });
    return bin_indices;
}

// With counts of 40, 5, 2 and 30 in bins 0, 1, 11 and 12 and three top bins, only the two indices
// of bin 11 are returned. If three bins or fewer are filled, nothing is.
std::vector<unsigned int> rotation_histogram::get_inconsistent_matches() const {
    std::vector<unsigned int> inconsistent;
    inconsistent.reserve((histogram_length_ - num_bins_thr_) * bin_reserve);

    const auto bins_by_size = get_bins_by_size();
    std::vector<bool> is_top_bin(histogram_length_, false);
    for (unsigned int i = 0; i < num_bins_thr_ && i < histogram_length_; ++i) {
        is_top_bin[bins_by_size[i]] = true;
    }
    for (unsigned int bin = 0; bin < histogram_length_; ++bin) {
        if (!is_top_bin[bin]) {
            inconsistent.insert(inconsistent.end(), bins_[bin].begin(), bins_[bin].end());
        }
    }
    return inconsistent;
}

}  // namespace match
}  // namespace kestrel
