#include "kestrel/feature/orb_extractor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "kestrel/feature/orb_point_pairs.h"

namespace kestrel {
namespace feature {
namespace {

// Detection keeps this far from the level border, so that the orientation patch (radius 15) and
// the rotated sampling pattern (radius below 19) stay inside the level image.
constexpr int border = 19;
// FAST runs in cells of cell_size pixels that overlap by cell_overlap.
constexpr int cell_size = 64;
constexpr int cell_overlap = 6;
constexpr int orientation_patch_radius = 15;
constexpr int descriptor_bytes = 32;
// Pyramid levels are processed by at most this many threads (the caller's included).
constexpr unsigned int max_level_threads = 4;

// A mask pixel, with positions outside the mask counted as masked.
bool is_unmasked(const cv::Mat& mask, const unsigned int row, const unsigned int col) {
    return row < static_cast<unsigned int>(mask.rows) &&
           col < static_cast<unsigned int>(mask.cols) && mask.at<unsigned char>(row, col) != 0;
}

// A level coordinate scaled into level-0 pixels: the product in float, truncated.
unsigned int to_level_zero(const int coordinate, const float scale) {
    return static_cast<unsigned int>(static_cast<float>(coordinate) * scale);
}

// Corner of a mask rectangle in pixels, the fraction times the size rounded half away from zero.
// Values are clamped first so that absurd fractions cannot overflow the conversion.
int to_mask_pixel(const unsigned int size, const float fraction) {
    constexpr float limit = 1 << 20;
    const float pixel = std::round(static_cast<float>(size) * fraction);
    return static_cast<int>(std::min(std::max(pixel, -limit), limit));
}

// How many pyramid levels are built, so that a level can be processed as soon as it exists.
class pyramid_progress {
public:
    void mark_built(const unsigned int level) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            num_built_ = level + 1;
        }
        changed_.notify_all();
    }
    void mark_failed() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            failed_ = true;
        }
        changed_.notify_all();
    }
    // Waits until `level` is built; false when building failed first.
    bool wait_for(const unsigned int level) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&]() { return failed_ || num_built_ > level; });
        return num_built_ > level;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned int num_built_ = 0;
    bool failed_ = false;
};

// The results of one pyramid level while it is being processed.
struct level_work {
    std::vector<std::vector<cv::KeyPoint>> part_candidates;
    std::atomic<unsigned int> parts_left{0};
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
};

// Bands of cell rows in which a level's candidates are searched in parallel: about 2.5 per
// level-0 area, so that no level dominates the time of the others.
unsigned int num_candidate_parts(const float inv_scale) {
    const double relative_area = static_cast<double>(inv_scale) * inv_scale;
    return std::max(1u, static_cast<unsigned int>(std::round(2.5 * relative_area)));
}

}  // namespace

float fast_cos(const float x) {
    constexpr float inv_two_pi = 0.159154937f;
    constexpr float two_pi = 6.28318548f;
    constexpr float half_pi = 1.57079637f;
    constexpr float pi = 3.14159274f;
    constexpr float three_half_pi = 4.71238899f;
    constexpr float c0 = 0.999403059f;
    constexpr float c1 = 0.495580733f;
    constexpr float c2 = 0.0367916785f;
    const auto polynomial = [&](const float y) { return (y * c2 - c1) * y + c0; };

    // Reduce to [0, 2 pi): k = floor(x / (2 pi)).
    const float turns = x * inv_two_pi;
    int k = static_cast<int>(turns);
    if (turns < static_cast<float>(k)) {
        --k;
    }
    const float r = std::abs(x - static_cast<float>(k) * two_pi);

    if (r < half_pi) {
        return polynomial(r * r);
    }
    if (r < pi) {
        return -polynomial((pi - r) * (pi - r));
    }
    if (r < three_half_pi) {
        return -polynomial((r - pi) * (r - pi));
    }
    return polynomial((two_pi - r) * (two_pi - r));
}

orb_extractor::orb_extractor(const orb_params& params)
    : params_(params),
      level_pool_(std::min(std::max(1u, std::thread::hardware_concurrency()), max_level_threads)) {
    initialize();
}

void orb_extractor::extract(const cv::Mat& image, const cv::Mat& mask,
                            std::vector<cv::KeyPoint>& keypoints, cv::Mat& descriptors) {
    if (image.empty()) {
        return;
    }
    if (image.type() != CV_8UC1) {
        throw std::invalid_argument("orb_extractor: the image must be 8-bit single-channel");
    }
    if (!mask.empty() && mask.type() != CV_8UC1) {
        throw std::invalid_argument("orb_extractor: the mask must be 8-bit single-channel");
    }

    // The rectangle mask follows the image size, so that it always covers the whole image.
    if (!params_.mask_rectangles.empty() &&
        (!rect_mask_is_built_ || rect_mask_.size() != image.size())) {
        rect_mask_.release();
        build_rectangle_mask(image.cols, image.rows);
        rect_mask_is_built_ = true;
    }
    const cv::Mat& detection_mask = mask.empty() ? rect_mask_ : mask;

    // Each level is detected, oriented and described on its own as soon as the pyramid has it;
    // the larger levels find their FAST candidates in several parts (bands of cell rows). The
    // results are gathered in level and band order, so the output does not depend on how the
    // work was scheduled. Task 0 builds the pyramid and is always taken first, so waiting for a
    // level cannot stall every thread.
    const unsigned int num_levels = params_.num_levels;
    std::vector<level_work> levels(num_levels);
    std::vector<std::pair<unsigned int, unsigned int>> tasks;  // (level, part)
    for (unsigned int level = 0; level < num_levels; ++level) {
        const unsigned int num_parts = num_candidate_parts(inv_scale_factors_.at(level));
        levels.at(level).part_candidates.resize(num_parts);
        levels.at(level).parts_left = num_parts;
        for (unsigned int part = 0; part < num_parts; ++part) {
            tasks.emplace_back(level, part);
        }
    }
    pyramid_progress progress;
    level_pool_.run(tasks.size() + 1, [&](const std::size_t task) {
        if (task == 0) {
            try {
                build_image_pyramid(image,
                                    [&](const unsigned int level) { progress.mark_built(level); });
            } catch (...) {
                progress.mark_failed();
                throw;
            }
            return;
        }
        const unsigned int level = tasks.at(task - 1).first;
        const unsigned int part = tasks.at(task - 1).second;
        if (!progress.wait_for(level)) {
            return;
        }
        level_work& work = levels.at(level);
        const auto num_parts = static_cast<unsigned int>(work.part_candidates.size());
        find_candidates(level, detection_mask, part, num_parts, work.part_candidates.at(part));
        // The part that finishes last completes the level.
        if (work.parts_left.fetch_sub(1, std::memory_order_acq_rel) != 1) {
            return;
        }
        std::vector<cv::KeyPoint> candidates = std::move(work.part_candidates.front());
        for (unsigned int p = 1; p < num_parts; ++p) {
            const auto& more = work.part_candidates.at(p);
            candidates.insert(candidates.end(), more.begin(), more.end());
        }
        work.keypoints = distribute_level_candidates(level, candidates);
        if (work.keypoints.empty()) {
            return;
        }
        const cv::Mat& level_image = image_pyramid_.at(level);
        compute_orientations(level_image, work.keypoints);
        // Blurred into a new image: the level (the caller's image at level 0) stays untouched.
        cv::Mat blurred;
        cv::GaussianBlur(level_image, blurred, cv::Size(7, 7), 2.0, 2.0, cv::BORDER_REFLECT_101);
        compute_descriptors(blurred, work.keypoints, work.descriptors);
    });

    std::size_t total = 0;
    for (const auto& level : levels) {
        total += level.keypoints.size();
    }
    if (total == 0) {
        descriptors.release();
    } else {
        descriptors.create(static_cast<int>(total), descriptor_bytes, CV_8U);
    }
    keypoints.clear();
    keypoints.reserve(total);

    int offset = 0;
    for (unsigned int level = 0; level < num_levels; ++level) {
        auto& level_kps = levels.at(level).keypoints;
        if (level_kps.empty()) {
            continue;
        }
        const int n = static_cast<int>(level_kps.size());
        levels.at(level).descriptors.copyTo(descriptors.rowRange(offset, offset + n));
        offset += n;
        if (level != 0) {
            const float scale = scale_factors_.at(level);
            for (auto& keypoint : level_kps) {
                keypoint.pt *= scale;
            }
        }
        keypoints.insert(keypoints.end(), level_kps.begin(), level_kps.end());
    }
}

void orb_extractor::set_max_num_keypoints(const unsigned int max_num_keypoints) {
    // Checked on a copy first, so that a rejected budget leaves the extractor as it was.
    orb_params params = params_;
    params.max_num_keypoints = max_num_keypoints;
    params.validate();
    params_ = std::move(params);
    initialize();
}

unsigned int orb_extractor::get_max_num_keypoints() const { return params_.max_num_keypoints; }

unsigned int orb_extractor::get_num_levels() const { return params_.num_levels; }

float orb_extractor::get_scale_factor() const { return params_.scale_factor; }

std::vector<float> orb_extractor::get_scale_factors() const { return scale_factors_; }

std::vector<float> orb_extractor::get_inv_scale_factors() const { return inv_scale_factors_; }

std::vector<float> orb_extractor::get_level_sigma_sq() const { return level_sigma_sq_; }

std::vector<float> orb_extractor::get_inv_level_sigma_sq() const { return inv_level_sigma_sq_; }

void orb_extractor::initialize() {
    params_.validate();
    compute_level_tables();

    const unsigned int num_levels = params_.num_levels;
    image_pyramid_.resize(num_levels);
    num_keypoints_per_level_.resize(num_levels);

    // A geometric series over the levels: level l wants N (1 - f) f^l / (1 - f^L) keypoints with
    // f = 1 / s, so that the budget per level follows the level's area roughly; the last level
    // takes what the rounding left over.
    const double inv_scale = 1.0 / static_cast<double>(params_.scale_factor);
    const double budget = params_.max_num_keypoints;
    double wanted = (1.0 - inv_scale) * budget / (1.0 - std::pow(inv_scale, num_levels));
    long long assigned = 0;
    for (unsigned int level = 0; level + 1 < num_levels; ++level) {
        const auto count = static_cast<long long>(std::round(wanted));
        num_keypoints_per_level_.at(level) = static_cast<unsigned int>(count);
        assigned += count;
        wanted *= inv_scale;
    }
    num_keypoints_per_level_.at(num_levels - 1) = static_cast<unsigned int>(
        std::max(static_cast<long long>(params_.max_num_keypoints) - assigned, 0LL));

    // Half widths of the rows of a circular patch of radius 15, made symmetric about the
    // diagonal: the upper rows are the column extents of the lower ones.
    const int radius = orientation_patch_radius;
    patch_half_widths_.assign(radius + 1, 0);
    const int v_max = static_cast<int>(std::floor(radius * std::sqrt(2.0) / 2.0 + 1.0));
    const int v_min = static_cast<int>(std::ceil(radius * std::sqrt(2.0) / 2.0));
    for (int v = 0; v <= v_max; ++v) {
        patch_half_widths_.at(v) =
            static_cast<int>(std::round(std::sqrt(static_cast<double>(radius * radius - v * v))));
    }
    for (int v = radius, j = 0; v >= v_min; --v) {
        while (patch_half_widths_.at(j) == patch_half_widths_.at(j + 1)) {
            ++j;
        }
        patch_half_widths_.at(v) = j;
        ++j;
    }
}

void orb_extractor::compute_level_tables() {
    const unsigned int num_levels = params_.num_levels;
    const float scale_factor = params_.scale_factor;
    scale_factors_ = orb_params::make_scale_factors(num_levels, scale_factor);
    inv_scale_factors_ = orb_params::make_inv_scale_factors(num_levels, scale_factor);
    level_sigma_sq_ = orb_params::make_level_sigma_sq(num_levels, scale_factor);
    inv_level_sigma_sq_ = orb_params::make_inv_level_sigma_sq(num_levels, scale_factor);
}

void orb_extractor::build_image_pyramid(const cv::Mat& image) {
    build_image_pyramid(image, [](unsigned int) {});
}

void orb_extractor::build_image_pyramid(const cv::Mat& image,
                                        const std::function<void(unsigned int)>& level_built) {
    // Level 0 shares the caller's pixels; it is only ever read.
    image_pyramid_.at(0) = image;
    level_built(0);
    for (unsigned int level = 1; level < params_.num_levels; ++level) {
        const double scale = scale_factors_.at(level);
        const int cols = static_cast<int>(std::round(image.cols / scale));
        const int rows = static_cast<int>(std::round(image.rows / scale));
        const cv::Mat& previous = image_pyramid_.at(level - 1);
        cv::Mat& current = image_pyramid_.at(level);
        // A level that vanishes stays empty, and so do those above it.
        if (cols < 1 || rows < 1 || previous.empty()) {
            current.release();
        } else {
            // The bit-exact bilinear resize: the same pixels on every platform.
            cv::resize(previous, current, cv::Size(cols, rows), 0.0, 0.0, cv::INTER_LINEAR_EXACT);
        }
        level_built(level);
    }
}

void orb_extractor::build_rectangle_mask(const unsigned int cols, const unsigned int rows) {
    if (rect_mask_.empty()) {
        rect_mask_ =
            cv::Mat(static_cast<int>(rows), static_cast<int>(cols), CV_8UC1, cv::Scalar(255));
    }
    for (const auto& rectangle : params_.mask_rectangles) {
        const cv::Point corner_min{to_mask_pixel(cols, rectangle.at(0)),
                                   to_mask_pixel(rows, rectangle.at(2))};
        const cv::Point corner_max{to_mask_pixel(cols, rectangle.at(1)),
                                   to_mask_pixel(rows, rectangle.at(3))};
        cv::rectangle(rect_mask_, corner_min, corner_max, cv::Scalar(0), cv::FILLED, cv::LINE_AA,
                      0);
    }
}

std::vector<cv::KeyPoint> orb_extractor::detect_keypoints(const unsigned int level,
                                                          const cv::Mat& mask) const {
    std::vector<cv::KeyPoint> candidates;
    find_candidates(level, mask, 0, 1, candidates);
    return distribute_level_candidates(level, candidates);
}

void orb_extractor::find_candidates(const unsigned int level, const cv::Mat& mask,
                                    const unsigned int part, const unsigned int num_parts,
                                    std::vector<cv::KeyPoint>& candidates) const {
    const cv::Mat& image = image_pyramid_.at(level);
    const float scale = scale_factors_.at(level);
    const int min_x = border;
    const int min_y = border;
    const int max_x = image.cols - border;
    const int max_y = image.rows - border;
    // A level without room for a single cell has nothing to detect.
    if (image.empty() || max_x - cell_overlap <= min_x || max_y - cell_overlap <= min_y) {
        return;
    }

    // The reservation never needs to exceed the number of pixels of the level.
    candidates.reserve(std::min<std::size_t>(
        10 * static_cast<std::size_t>(num_keypoints_per_level_.at(level)) / num_parts,
        image.total()));

    const int num_cell_rows = (max_y - min_y) / cell_size + 1;
    const int num_cell_cols = (max_x - min_x) / cell_size + 1;
    const int first_row = num_cell_rows * static_cast<int>(part) / static_cast<int>(num_parts);
    const int end_row = num_cell_rows * static_cast<int>(part + 1) / static_cast<int>(num_parts);
    std::vector<cv::KeyPoint> cell_keypoints;
    for (int i = first_row; i < end_row; ++i) {
        const int y = min_y + i * cell_size;
        if (y >= max_y - cell_overlap) {
            continue;
        }
        const int y_end = std::min(y + cell_size + cell_overlap, max_y);
        for (int j = 0; j < num_cell_cols; ++j) {
            const int x = min_x + j * cell_size;
            if (x >= max_x - cell_overlap) {
                continue;
            }
            const int x_end = std::min(x + cell_size + cell_overlap, max_x);

            // A cell is searched only when all four of its corners are unmasked.
            if (!mask.empty()) {
                const unsigned int top = to_level_zero(y, scale);
                const unsigned int bottom = to_level_zero(y_end, scale);
                const unsigned int left = to_level_zero(x, scale);
                const unsigned int right = to_level_zero(x_end, scale);
                if (!is_unmasked(mask, top, left) || !is_unmasked(mask, bottom, left) ||
                    !is_unmasked(mask, top, right) || !is_unmasked(mask, bottom, right)) {
                    continue;
                }
            }

            // The threshold falls back per cell, so that low-contrast cells still contribute.
            const cv::Mat cell = image(cv::Range(y, y_end), cv::Range(x, x_end));
            cv::FAST(cell, cell_keypoints, static_cast<int>(params_.ini_fast_threshold), true);
            if (cell_keypoints.empty()) {
                cv::FAST(cell, cell_keypoints, static_cast<int>(params_.min_fast_threshold), true);
            }

            // Candidates are kept relative to (min_x, min_y), the origin of the quadtree.
            for (auto& keypoint : cell_keypoints) {
                keypoint.pt.x += static_cast<float>(x - min_x);
                keypoint.pt.y += static_cast<float>(y - min_y);
                if (!mask.empty()) {
                    const auto row = static_cast<unsigned int>(
                        static_cast<float>(static_cast<unsigned int>(keypoint.pt.y + border)) *
                        scale);
                    const auto col = static_cast<unsigned int>(
                        static_cast<float>(static_cast<unsigned int>(keypoint.pt.x + border)) *
                        scale);
                    if (!is_unmasked(mask, row, col)) {
                        continue;
                    }
                }
                candidates.push_back(keypoint);
            }
        }
    }
}

std::vector<cv::KeyPoint> orb_extractor::distribute_level_candidates(
    const unsigned int level, const std::vector<cv::KeyPoint>& candidates) const {
    if (candidates.empty()) {
        return {};
    }
    const cv::Mat& image = image_pyramid_.at(level);
    const float scale = scale_factors_.at(level);
    std::vector<cv::KeyPoint> keypoints =
        distribute_keypoints(candidates, border, image.cols - border, border, image.rows - border,
                             num_keypoints_per_level_.at(level));

    const float size = static_cast<float>(static_cast<int>(31.0f * scale));
    for (auto& keypoint : keypoints) {
        keypoint.pt.x += static_cast<float>(border);
        keypoint.pt.y += static_cast<float>(border);
        keypoint.octave = static_cast<int>(level);
        keypoint.size = size;
    }
    return keypoints;
}

void orb_extractor::detect_keypoints(std::vector<std::vector<cv::KeyPoint>>& all_keypoints,
                                     const cv::Mat& mask) const {
    all_keypoints.resize(params_.num_levels);
    for (unsigned int level = 0; level < params_.num_levels; ++level) {
        all_keypoints.at(level) = detect_keypoints(level, mask);
    }
    for (unsigned int level = 0; level < params_.num_levels; ++level) {
        compute_orientations(image_pyramid_.at(level), all_keypoints.at(level));
    }
}

std::list<quadtree_node> orb_extractor::make_initial_nodes(
    const std::vector<cv::KeyPoint>& keypoints, const unsigned int min_x, const unsigned int max_x,
    const unsigned int min_y, const unsigned int max_y) const {
    const double width = static_cast<double>(max_x) - static_cast<double>(min_x);
    const double height = static_cast<double>(max_y) - static_cast<double>(min_y);
    if (!(width > 0.0) || !(height > 0.0)) {
        return {};
    }

    // As many square-ish nodes as the aspect ratio asks for, in one row or one column.
    const double ratio = width / height;
    int num_x = 1;
    int num_y = 1;
    if (ratio > 1.0) {
        num_x = static_cast<int>(std::round(ratio));
    } else {
        num_y = static_cast<int>(std::round(1.0 / ratio));
    }
    const double node_width = width / num_x;
    const double node_height = height / num_y;

    std::vector<quadtree_node> nodes(static_cast<std::size_t>(num_x) * num_y);
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        const auto col = static_cast<double>(k % num_x);
        const auto row = static_cast<double>(k / num_x);
        nodes.at(k).top_left =
            cv::Point2i{static_cast<int>(col * node_width), static_cast<int>(row * node_height)};
        nodes.at(k).bottom_right = cv::Point2i{static_cast<int>((col + 1.0) * node_width),
                                               static_cast<int>((row + 1.0) * node_height)};
        nodes.at(k).keypoints.reserve(keypoints.size());
    }
    for (const auto& keypoint : keypoints) {
        const int col = std::min(static_cast<int>(keypoint.pt.x / node_width), num_x - 1);
        const int row = std::min(static_cast<int>(keypoint.pt.y / node_height), num_y - 1);
        nodes.at(static_cast<std::size_t>(num_x) * std::max(row, 0) + std::max(col, 0))
            .keypoints.push_back(keypoint);
    }

    std::list<quadtree_node> node_list;
    for (auto& node : nodes) {
        if (node.keypoints.empty()) {
            continue;
        }
        node.is_leaf = node.keypoints.size() == 1;
        node_list.push_back(std::move(node));
        node_list.back().position = std::prev(node_list.end());
    }
    return node_list;
}

std::vector<cv::KeyPoint> orb_extractor::distribute_keypoints(
    const std::vector<cv::KeyPoint>& keypoints, const unsigned int min_x, const unsigned int max_x,
    const unsigned int min_y, const unsigned int max_y, const unsigned int num_keypoints) const {
    using node_iterator = std::list<quadtree_node>::iterator;
    std::list<quadtree_node> nodes = make_initial_nodes(keypoints, min_x, max_x, min_y, max_y);
    const std::size_t wanted = num_keypoints;

    // Nodes that may still be split, with their keypoint counts.
    std::vector<std::pair<std::size_t, node_iterator>> splittable;
    splittable.reserve(10 * nodes.size());

    // Replaces a node by its non-empty children, put at the front of the list.
    const auto split_node = [&](const node_iterator node) {
        for (auto& child : node->split()) {
            if (child.keypoints.empty()) {
                continue;
            }
            const std::size_t count = child.keypoints.size();
            nodes.push_front(std::move(child));
            nodes.front().position = nodes.begin();
            if (count > 1) {
                splittable.emplace_back(count, nodes.begin());
            }
        }
        nodes.erase(node);
    };

    bool finished = false;
    while (!finished) {
        const std::size_t previous_count = nodes.size();
        splittable.clear();
        // Children go to the front, so this walk meets only the nodes the pass started with.
        for (auto node = nodes.begin(); node != nodes.end();) {
            if (node->is_leaf) {
                ++node;
                continue;
            }
            const auto next = std::next(node);
            split_node(node);
            node = next;
        }

        if (nodes.size() >= wanted || nodes.size() == previous_count) {
            finished = true;
        } else if (nodes.size() + splittable.size() > wanted) {
            // The next full pass would overshoot: split the most populated nodes first and stop
            // as soon as the wanted count is reached.
            while (!finished) {
                const std::size_t count_before = nodes.size();
                auto by_count = splittable;
                splittable.clear();
                std::stable_sort(by_count.begin(), by_count.end(),
                                 [](const auto& a, const auto& b) { return a.first > b.first; });
                for (const auto& entry : by_count) {
                    split_node(entry.second);
                    if (nodes.size() >= wanted) {
                        finished = true;
                        break;
                    }
                }
                if (nodes.size() >= wanted || nodes.size() == count_before) {
                    finished = true;
                }
            }
        }
    }

    return pick_strongest_keypoints(nodes);
}

std::vector<cv::KeyPoint> orb_extractor::pick_strongest_keypoints(
    const std::list<quadtree_node>& nodes) const {
    std::vector<cv::KeyPoint> strongest;
    strongest.reserve(nodes.size());
    for (const auto& node : nodes) {
        const cv::KeyPoint* best = &node.keypoints.front();
        for (const auto& keypoint : node.keypoints) {
            if (keypoint.response > best->response) {
                best = &keypoint;
            }
        }
        strongest.push_back(*best);
    }
    return strongest;
}

void orb_extractor::compute_orientations(const cv::Mat& image,
                                         std::vector<cv::KeyPoint>& keypoints) const {
    // The angle of the vector from the keypoint to the intensity centroid (m10, m01) of a
    // circular patch; rows grow downwards, so the angle turns from +x towards +y.
    const int step = static_cast<int>(image.step1());
    for (auto& keypoint : keypoints) {
        // cvRound rounds halves to even.
        const unsigned char* center =
            &image.at<unsigned char>(cvRound(keypoint.pt.y), cvRound(keypoint.pt.x));
        int m10 = 0;
        for (int u = -orientation_patch_radius; u <= orientation_patch_radius; ++u) {
            m10 += u * center[u];
        }
        int m01 = 0;
        for (int v = 1; v <= orientation_patch_radius; ++v) {
            // Rows +v and -v together: their difference weighs m01, their sum m10.
            const int d = patch_half_widths_.at(v);
            int row_sum = 0;
            for (int u = -d; u <= d; ++u) {
                const int below = center[u + v * step];
                const int above = center[u - v * step];
                row_sum += below - above;
                m10 += u * (below + above);
            }
            m01 += v * row_sum;
        }
        keypoint.angle = cv::fastAtan2(static_cast<float>(m01), static_cast<float>(m10));
    }
}

void orb_extractor::compute_descriptors(const cv::Mat& image,
                                        const std::vector<cv::KeyPoint>& keypoints,
                                        cv::Mat& descriptors) const {
    descriptors = cv::Mat::zeros(static_cast<int>(keypoints.size()), descriptor_bytes, CV_8U);
    for (std::size_t k = 0; k < keypoints.size(); ++k) {
        compute_descriptor(keypoints[k], image,
                           descriptors.ptr<unsigned char>(static_cast<int>(k)));
    }
}

void orb_extractor::compute_descriptor(const cv::KeyPoint& keypoint, const cv::Mat& image,
                                       unsigned char* descriptor) const {
    // Steered BRIEF: the pattern is rotated by the keypoint angle and each pair compares two
    // pixels of the blurred image.
    const auto angle = static_cast<float>(keypoint.angle * CV_PI / 180.0);
    const float cos_angle = fast_cos(angle);
    const float sin_angle = fast_cos(1.5707964f - angle);
    const unsigned char* center =
        &image.at<unsigned char>(cvRound(keypoint.pt.y), cvRound(keypoint.pt.x));
    const int step = static_cast<int>(image.step);

    const auto sample = [&](const float* point) {
        const float x = point[0];
        const float y = point[1];
        return center[cvRound(x * sin_angle + y * cos_angle) * step +
                      cvRound(x * cos_angle - y * sin_angle)];
    };

    const float* pair = orb_point_pairs;
    for (int i = 0; i < descriptor_bytes; ++i) {
        unsigned char byte = 0;
        for (int j = 0; j < 8; ++j, pair += 4) {
            byte |= static_cast<unsigned char>((sample(pair) < sample(pair + 2)) << j);
        }
        descriptor[i] = byte;
    }
}

}  // namespace feature
}  // namespace kestrel
