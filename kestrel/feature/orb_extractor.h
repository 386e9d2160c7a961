#ifndef KESTREL_FEATURE_ORB_EXTRACTOR_H
#define KESTREL_FEATURE_ORB_EXTRACTOR_H

#include <functional>
#include <list>
#include <vector>

#include <opencv2/core.hpp>

#include "kestrel/feature/orb_params.h"
#include "kestrel/feature/quadtree_node.h"
#include "kestrel/util/worker_pool.h"

namespace kestrel {
namespace feature {

// Cosine by a quadrant reduction and the polynomial (x^2 c2 - c1) x^2 + c0, all in float; the
// absolute error stays below 0.0006. It steers the descriptor pattern once per keypoint.
float fast_cos(float x);

// ORB feature extraction: an image pyramid with the scale step of the parameters, FAST corners
// found in overlapping 64-pixel cells of each level (falling back to the lower threshold per
// cell), a quadtree per level that keeps the strongest corner of each cell up to the level's
// budget, orientations by intensity centroid and steered 256-bit BRIEF descriptors.
class orb_extractor {
public:
    orb_extractor() = delete;

    // Copies the parameters and computes the level tables and the per-level budget.
    explicit orb_extractor(const orb_params& params);

    virtual ~orb_extractor() = default;

    // Detects and describes the keypoints of an 8-bit grayscale image. The keypoints come grouped
    // by pyramid level (level 0 first) in level-0 pixel coordinates, with descriptor row k (32
    // bytes) belonging to keypoint k. A non-empty `mask` (8-bit, single channel, level-0 pixels)
    // overrides the mask rectangles; zero pixels, and positions outside a mask smaller than the
    // image, are masked. An empty image leaves both outputs untouched; no keypoint at all
    // releases `descriptors`. The caller's image is never modified.
    void extract(const cv::Mat& image, const cv::Mat& mask, std::vector<cv::KeyPoint>& keypoints,
                 cv::Mat& descriptors);

    // Changes the keypoint budget and recomputes every table; the rectangle mask is kept.
    void set_max_num_keypoints(unsigned int max_num_keypoints);

    unsigned int get_max_num_keypoints() const;
    unsigned int get_num_levels() const;
    float get_scale_factor() const;
    std::vector<float> get_scale_factors() const;
    std::vector<float> get_inv_scale_factors() const;
    std::vector<float> get_level_sigma_sq() const;
    std::vector<float> get_inv_level_sigma_sq() const;

protected:
    // The steps of the pipeline, in the order `extract` runs them.

    void initialize();
    void compute_level_tables();
    void build_image_pyramid(const cv::Mat& image);
    // The same, calling `level_built` with each level's index once that level exists.
    void build_image_pyramid(const cv::Mat& image,
                             const std::function<void(unsigned int)>& level_built);
    void build_rectangle_mask(unsigned int cols, unsigned int rows);

    // FAST in overlapping cells of one level, the quadtree distribution and the level's keypoints
    // in level coordinates, with octave and size set.
    std::vector<cv::KeyPoint> detect_keypoints(unsigned int level, const cv::Mat& mask) const;
    // The FAST candidates of band `part` of `num_parts` bands of cell rows, in coordinates
    // relative to the detection border; the bands in order give the candidates of the level.
    void find_candidates(unsigned int level, const cv::Mat& mask, unsigned int part,
                         unsigned int num_parts, std::vector<cv::KeyPoint>& candidates) const;
    // The quadtree distribution of a level's candidates, back in level coordinates.
    std::vector<cv::KeyPoint> distribute_level_candidates(
        unsigned int level, const std::vector<cv::KeyPoint>& candidates) const;
    // All levels; one keypoint list per level, oriented on the unblurred level images.
    void detect_keypoints(std::vector<std::vector<cv::KeyPoint>>& all_keypoints,
                          const cv::Mat& mask) const;

    std::list<quadtree_node> make_initial_nodes(const std::vector<cv::KeyPoint>& keypoints,
                                                unsigned int min_x, unsigned int max_x,
                                                unsigned int min_y, unsigned int max_y) const;
    std::vector<cv::KeyPoint> distribute_keypoints(const std::vector<cv::KeyPoint>& keypoints,
                                                   unsigned int min_x, unsigned int max_x,
                                                   unsigned int min_y, unsigned int max_y,
                                                   unsigned int num_keypoints) const;
    std::vector<cv::KeyPoint> pick_strongest_keypoints(const std::list<quadtree_node>& nodes) const;

    // Angle of every keypoint (level coordinates) by the intensity centroid of a radius-15 patch.
    void compute_orientations(const cv::Mat& image, std::vector<cv::KeyPoint>& keypoints) const;
    // Fills `descriptors` (resized to n x 32, 8-bit) from the blurred level image.
    void compute_descriptors(const cv::Mat& image, const std::vector<cv::KeyPoint>& keypoints,
                             cv::Mat& descriptors) const;
    // One descriptor (32 bytes at `descriptor`) of a keypoint in level coordinates.
    void compute_descriptor(const cv::KeyPoint& keypoint, const cv::Mat& image,
                            unsigned char* descriptor) const;

    std::vector<cv::Mat> image_pyramid_;
    orb_params params_;
    bool rect_mask_is_built_ = false;
    cv::Mat rect_mask_;
    std::vector<float> scale_factors_;
    std::vector<float> inv_scale_factors_;
    std::vector<float> level_sigma_sq_;
    std::vector<float> inv_level_sigma_sq_;
    std::vector<unsigned int> num_keypoints_per_level_;
    // Row v of the circular orientation patch spans columns -w[v] ... w[v].
    std::vector<int> patch_half_widths_;
    // The threads that build the pyramid and process its levels, kept from frame to frame.
    util::worker_pool level_pool_;
};

}  // namespace feature
}  // namespace kestrel

#endif  // KESTREL_FEATURE_ORB_EXTRACTOR_H
