/*
 * Runs the extractor end to end on rendered, stored, uniform and tiny images and compares its
 * keypoints and descriptors with tables, with the serial steps and with a stored result. The
 * helper extract() collects one run into an extraction, which expect_same() compares field by
 * field and keypoint_lines() turns into text for the fixture. open_orb_extractor gives the tests
 * access to the internal tables, the pyramid and the single steps. The pyramid stays in the
 * extractor after a run, so tests that read it must do so before that extractor gets another
 * image.
 */
#include "kestrel/feature/orb_extractor.h"

#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/feature/open_orb_extractor.h"
#include "tests/support/fixture_file.h"
#include "tests/support/natural_image.h"

namespace kestrel {
namespace feature {
namespace {

// Row k of descriptors belongs to keypoints[k]; the comparisons below depend on this pairing.
struct extraction {
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
};

// Starts from empty outputs on each call, so nothing from an earlier run can show up in the
// result. The extractor is taken by non-const reference because a run replaces its pyramid.
extraction extract(orb_extractor& extractor, const cv::Mat& image, const cv::Mat& mask = {}) {
    extraction result;
    extractor.extract(image, mask, result.keypoints, result.descriptors);
    return result;
}

// Demands exact equality, floats included, since the runs compared here should repeat the same
// arithmetic. The ASSERT on the counts leaves only this helper, not the calling test, and keeps
// the at() calls below within range.
void expect_same(const extraction& a, const extraction& b) {
    ASSERT_EQ(a.keypoints.size(), b.keypoints.size());
    for (std::size_t k = 0; k < a.keypoints.size(); ++k) {
        const cv::KeyPoint& p = a.keypoints.at(k);
        const cv::KeyPoint& q = b.keypoints.at(k);
        EXPECT_EQ(p.pt, q.pt) << k;
        EXPECT_EQ(p.angle, q.angle) << k;
        EXPECT_EQ(p.response, q.response) << k;
        EXPECT_EQ(p.octave, q.octave) << k;
        EXPECT_EQ(p.size, q.size) << k;
    }
    ASSERT_EQ(a.descriptors.size(), b.descriptors.size());
    // Without keypoints there are no rows to compare, and the size check above has already shown
    // that both sides are empty.
    if (!a.descriptors.empty()) {
        EXPECT_EQ(cv::norm(a.descriptors, b.descriptors, cv::NORM_HAMMING), 0.0);
    }
}

TEST(OrbExtractor, TablesOfTheDefaultParameters) {
    open_orb_extractor extractor{orb_params{}};
    // The shares fall by 1 / 1.2 per level and add up to the budget. The first is 2000 * (1 -
    // 1/1.2) / (1 - (1/1.2)^8) = 434.35, rounded to 434, and the next 361.96, rounded to 362. The
    // last level takes what is left: the first seven sum to 1878, which leaves 122, where rounding
    // its own share of 121.2 would give 121.
    EXPECT_EQ(extractor.num_keypoints_per_level_,
              (std::vector<unsigned int>{434, 362, 302, 251, 209, 175, 145, 122}));
    // Entry v is the half width of the circular patch of radius 15 at v rows from its centre. The
    // table is symmetric about the diagonal: entry 15 is 3 because entries 0 to 3 are 15, and
    // entry 14 is 6 because entries 0 to 6 are at least 14. Rounding sqrt(15^2 - v^2) alone would
    // break this, giving 7 instead of 8 at v = 13.
    EXPECT_EQ(extractor.patch_half_widths_,
              (std::vector<int>{15, 15, 15, 15, 14, 14, 14, 13, 13, 12, 11, 10, 9, 8, 6, 3}));
    EXPECT_EQ(extractor.get_max_num_keypoints(), 2000u);
    EXPECT_EQ(extractor.get_num_levels(), 8u);
    EXPECT_FLOAT_EQ(extractor.get_scale_factor(), 1.2f);
    EXPECT_EQ(extractor.get_scale_factors(), orb_params::make_scale_factors(8, 1.2f));
    EXPECT_EQ(extractor.get_inv_scale_factors(), orb_params::make_inv_scale_factors(8, 1.2f));
    EXPECT_EQ(extractor.get_level_sigma_sq(), orb_params::make_level_sigma_sq(8, 1.2f));
    EXPECT_EQ(extractor.get_inv_level_sigma_sq(), orb_params::make_inv_level_sigma_sq(8, 1.2f));

    // Changing the budget has to recompute the shares per level as well, not just the stored
    // total.
    extractor.set_max_num_keypoints(4000);
    EXPECT_EQ(extractor.get_max_num_keypoints(), 4000u);
    EXPECT_EQ(extractor.num_keypoints_per_level_,
              (std::vector<unsigned int>{869, 724, 603, 503, 419, 349, 291, 242}));

    // A budget too small for every level: the rounding leaves most levels with nothing.
    extractor.set_max_num_keypoints(3);
    // The shares are 0.65, 0.54, 0.45 and smaller, so two levels round up to 1 and the next five
    // to 0; the last gets the remaining 3 - 2 = 1.
    EXPECT_EQ(extractor.num_keypoints_per_level_,
              (std::vector<unsigned int>{1, 1, 0, 0, 0, 0, 0, 1}));
}

TEST(OrbExtractor, UnusableParametersAreRejected) {
    orb_params params;
    params.scale_factor = 1.0f;
    EXPECT_THROW(orb_extractor{params}, std::runtime_error);
    // Back to the defaults, so that the number of levels is the only unusable value in the next
    // construction.
    params = orb_params{};
    params.num_levels = 0;
    EXPECT_THROW(orb_extractor{params}, std::runtime_error);
    open_orb_extractor extractor{orb_params{}};
    EXPECT_THROW(extractor.set_max_num_keypoints(0), std::runtime_error);
    EXPECT_THROW(extractor.set_max_num_keypoints(orb_params::max_keypoint_budget + 1),
                 std::runtime_error);
    // A rejected budget changes nothing.
    EXPECT_EQ(extractor.get_max_num_keypoints(), 2000u);
    // The first share stands for the table: the budget has to be checked before the shares are
    // recomputed.
    EXPECT_EQ(extractor.num_keypoints_per_level_.front(), 434u);
}

TEST(OrbExtractor, PyramidLevelSizesAndKeypointSizes) {
    open_orb_extractor extractor{orb_params{}};
    const cv::Mat image = testing::render_natural_image(640, 480, 11);
    const extraction result = extract(extractor, image);

    // Each size is rounded from level 0, not from the level before: 640 / 1.2^4 = 308.6 gives 309,
    // while 370 / 1.2 = 308.3 would give 308.
    const std::vector<cv::Size> sizes = {{640, 480}, {533, 400}, {444, 333}, {370, 278},
                                         {309, 231}, {257, 193}, {214, 161}, {179, 134}};
    // The patch size 31 times the scale of the level, with the fraction cut off: 31 * 1.44 = 44.64
    // gives 44.
    const std::vector<float> keypoint_sizes = {31, 37, 44, 53, 64, 77, 92, 111};
    ASSERT_EQ(extractor.image_pyramid_.size(), sizes.size());
    for (std::size_t level = 0; level < sizes.size(); ++level) {
        EXPECT_EQ(extractor.image_pyramid_.at(level).size(), sizes.at(level)) << level;
    }
    // Level 0 is the caller's image itself.
    EXPECT_EQ(extractor.image_pyramid_.at(0).data, image.data);

    std::vector<int> per_level(8, 0);
    for (const auto& keypoint : result.keypoints) {
        ASSERT_GE(keypoint.octave, 0);
        ASSERT_LT(keypoint.octave, 8);
        EXPECT_EQ(keypoint.size, keypoint_sizes.at(keypoint.octave));
        ++per_level.at(keypoint.octave);
    }
    // A textured image has candidates enough for every level's budget.
    for (std::size_t level = 0; level < 8; ++level) {
        // A lower bound, not an equality: splitting a quadtree node can add several nodes at once,
        // so a level may keep more keypoints than its budget.
        EXPECT_GE(per_level.at(level),
                  static_cast<int>(extractor.num_keypoints_per_level_.at(level)))
            << level;
    }
}

TEST(OrbExtractor, KeypointsAreGroupedByLevelInLevelZeroCoordinates) {
    open_orb_extractor extractor{orb_params{}};
    const cv::Mat image = testing::render_natural_image(640, 480, 12);
    // A deep copy is needed for the check below, because level 0 of the pyramid shares its pixels
    // with image and a blur in place would change both.
    const cv::Mat original = image.clone();
    const extraction result = extract(extractor, image);

    ASSERT_GT(result.keypoints.size(), 2000u * 9 / 10);
    EXPECT_EQ(result.descriptors.rows, static_cast<int>(result.keypoints.size()));
    EXPECT_EQ(result.descriptors.cols, 32);
    EXPECT_EQ(result.descriptors.type(), CV_8U);
    // The caller's image is left as it was.
    EXPECT_EQ(cv::norm(image, original, cv::NORM_INF), 0.0);

    // The same keypoints as serial detection level by level, scaled to level 0, and the same
    // descriptors as the serial steps give.
    std::vector<std::vector<cv::KeyPoint>> levels;
    // Works on the pyramid that extract() has just left in the extractor, so no other image may be
    // extracted in between.
    extractor.detect_keypoints(levels, cv::Mat());
    const std::vector<float> scales = extractor.get_scale_factors();
    // Index into the flat result, carried on from level to level and not reset. Ending at
    // result.keypoints.size() shows that the result holds no keypoints beyond the serial ones.
    std::size_t k = 0;
    for (std::size_t level = 0; level < levels.size(); ++level) {
        const cv::Mat& level_image = extractor.image_pyramid_.at(level);
        const cv::Size level_size = level_image.size();
        // Blurring the level itself would alter the pyramid and, at level 0, the caller's image.
        cv::Mat blurred = level_image.clone();
        cv::GaussianBlur(blurred, blurred, cv::Size(7, 7), 2.0, 2.0, cv::BORDER_REFLECT_101);
        cv::Mat serial_descriptors;
        extractor.compute_descriptors(blurred, levels.at(level), serial_descriptors);
        for (std::size_t i = 0; i < levels.at(level).size(); ++i) {
            const cv::KeyPoint& keypoint = levels.at(level).at(i);
            ASSERT_LT(k, result.keypoints.size());
            // Has to come before the k++ below, while k still names the keypoint that belongs to
            // this row.
            EXPECT_EQ(cv::norm(result.descriptors.row(static_cast<int>(k)),
                               serial_descriptors.row(static_cast<int>(i)), cv::NORM_HAMMING),
                      0.0);
            const cv::KeyPoint& out = result.keypoints.at(k++);
            EXPECT_EQ(out.octave, static_cast<int>(level));
            // Exact equality holds only if the extractor does the same single multiplication. At
            // level 1 a point at (100, 50) becomes (120, 60).
            EXPECT_EQ(out.pt, keypoint.pt * scales.at(level));
            EXPECT_EQ(out.angle, keypoint.angle);
            // Detection keeps 19 pixels from the border, FAST 3 more.
            EXPECT_GE(keypoint.pt.x, 22.0f);
            EXPECT_GE(keypoint.pt.y, 22.0f);
            // The upper bounds are exclusive: on the top level, 179 x 134, x runs from 22 to 156
            // and y from 22 to 111.
            EXPECT_LT(keypoint.pt.x, level_size.width - 22.0f);
            EXPECT_LT(keypoint.pt.y, level_size.height - 22.0f);
            EXPECT_GE(out.angle, 0.0f);
            // The range is half open, so a full turn has to be reported as 0 and not as 360.
            EXPECT_LT(out.angle, 360.0f);
        }
    }
    EXPECT_EQ(k, result.keypoints.size());
}

// One line per keypoint: x, y, octave, angle (round-trip precision) and the descriptor in hex.
std::string keypoint_lines(const extraction& result) {
    std::ostringstream lines;
    lines << std::setprecision(9);
    for (std::size_t k = 0; k < result.keypoints.size(); ++k) {
        const cv::KeyPoint& keypoint = result.keypoints[k];
        // std::hex stays in force until it is changed, so it is set after the decimal fields and
        // undone at the end of the line, before the next octave is printed.
        lines << keypoint.pt.x << ' ' << keypoint.pt.y << ' ' << keypoint.octave << ' '
              << keypoint.angle << ' ' << std::hex << std::setfill('0');
        for (int b = 0; b < result.descriptors.cols; ++b) {
            // std::setw holds for one output only and is repeated per byte, which keeps leading
            // zeros: 7 becomes 07. The cast is needed because an unsigned char would be printed as
            // a character.
            lines << std::setw(2)
                  << static_cast<unsigned int>(
                         result.descriptors.at<unsigned char>(static_cast<int>(k), b));
        }
        lines << std::dec << std::setfill(' ') << '\n';
    }
    return lines.str();
}

// The keypoints (positions, levels, angles) and descriptors of a stored 320 x 240 image against
// the stored result, so that any change to detection, distribution, orientation or description
// shows; angles may differ by a rounding of the platform's arithmetic, nothing else may.
TEST(OrbExtractor, AFixedImageGivesTheStoredKeypointsAndDescriptors) {
    // In rewrite mode the image is stored first and then read back below, so both modes extract
    // from the decoded file.
    if (testing::fixtures_are_rewritten()) {
        std::vector<unsigned char> png;
        cv::imencode(".png", testing::render_natural_image(320, 240, 31), png);
        testing::write_fixture("orb_image.png", std::string(png.begin(), png.end()));
    }
    const std::string png = testing::read_fixture("orb_image.png");
    const cv::Mat image =
        cv::imdecode(std::vector<unsigned char>(png.begin(), png.end()), cv::IMREAD_GRAYSCALE);
    ASSERT_EQ(image.size(), cv::Size(320, 240));
    orb_params params;
    params.max_num_keypoints = 300;
    orb_extractor extractor{params};
    const std::string computed = keypoint_lines(extract(extractor, image));
    if (testing::fixtures_are_rewritten()) {
        testing::write_fixture("orb_keypoints.txt", computed);
        // Leaves the test here, since comparing the result with the file just written from it
        // would prove nothing.
        GTEST_SKIP() << "fixtures rewritten";
    }

    std::istringstream expected_lines(testing::read_fixture("orb_keypoints.txt"));
    std::istringstream computed_lines(computed);
    std::string expected_line;
    std::string computed_line;
    std::size_t count = 0;
    while (std::getline(expected_lines, expected_line)) {
        // Stops at the first missing line, as parsing an old or empty line would only add
        // misleading failures.
        ASSERT_TRUE(std::getline(computed_lines, computed_line)) << "keypoint " << count;
        std::istringstream e(expected_line);
        std::istringstream c(computed_line);
        float e_x, e_y, e_angle, c_x, c_y, c_angle;
        int e_octave, c_octave;
        std::string e_desc, c_desc;
        // The descriptor is read as one token, 64 hex digits for 32 bytes, and compared as text.
        e >> e_x >> e_y >> e_octave >> e_angle >> e_desc;
        c >> c_x >> c_y >> c_octave >> c_angle >> c_desc;
        EXPECT_EQ(c_x, e_x) << count;
        EXPECT_EQ(c_y, e_y) << count;
        EXPECT_EQ(c_octave, e_octave) << count;
        EXPECT_NEAR(c_angle, e_angle, 1e-3) << count;
        EXPECT_EQ(c_desc, e_desc) << count;
        ++count;
    }
    // All stored lines are used up by now, so one more computed line means a surplus keypoint.
    EXPECT_FALSE(std::getline(computed_lines, computed_line)) << "more keypoints than stored";
    // Keeps the test from passing when both the stored and the computed result are empty or very
    // short.
    EXPECT_GT(count, 250u);
}

TEST(OrbExtractor, TheSameImageGivesTheSameResult) {
    const cv::Mat image = testing::render_natural_image(640, 480, 13);
    const cv::Mat other = testing::render_natural_image(800, 600, 14);
    orb_extractor reused{orb_params{}};
    const extraction first = extract(reused, image);
    // A larger image in between replaces the pyramid with one of other sizes; traces of it would
    // show in the runs that follow.
    extract(reused, other);
    for (int run = 0; run < 5; ++run) {
        expect_same(extract(reused, image), first);
    }
    // An extractor without any history has to agree with the reused one.
    orb_extractor fresh{orb_params{}};
    expect_same(extract(fresh, image), first);
}

TEST(OrbExtractor, EmptyAndFeaturelessImages) {
    orb_extractor extractor{orb_params{}};
    // The outputs are filled beforehand to tell two cases apart: an empty image leaves them as
    // they were, while an image without corners clears them.
    std::vector<cv::KeyPoint> keypoints(3);
    cv::Mat descriptors(3, 32, CV_8U, cv::Scalar(7));
    extractor.extract(cv::Mat(), cv::Mat(), keypoints, descriptors);
    EXPECT_EQ(keypoints.size(), 3u);
    EXPECT_EQ(descriptors.rows, 3);

    const cv::Mat uniform(480, 640, CV_8U, cv::Scalar(90));
    extractor.extract(uniform, cv::Mat(), keypoints, descriptors);
    EXPECT_TRUE(keypoints.empty());
    EXPECT_TRUE(descriptors.empty());
}

TEST(OrbExtractor, RejectsImagesAndMasksOfTheWrongType) {
    orb_extractor extractor{orb_params{}};
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    const cv::Mat colour(480, 640, CV_8UC3, cv::Scalar::all(10));
    EXPECT_THROW(extractor.extract(colour, cv::Mat(), keypoints, descriptors),
                 std::invalid_argument);
    const cv::Mat image = testing::render_natural_image(640, 480, 15);
    // The mask has the size of the image, so its type is the only thing wrong with it.
    const cv::Mat wide_mask(480, 640, CV_16U, cv::Scalar(1));
    EXPECT_THROW(extractor.extract(image, wide_mask, keypoints, descriptors),
                 std::invalid_argument);
}

// Levels too small for a detection cell yield nothing, however deep the pyramid goes.
TEST(OrbExtractor, SmallImagesAndVanishingLevels) {
    // Halving 39 times goes far below one pixel: 640 / 2^11 is already about 0.3, so most of these
    // levels have no room for a keypoint.
    orb_params deep;
    deep.scale_factor = 2.0f;
    deep.num_levels = 40;
    for (const orb_params& params : {orb_params{}, deep}) {
        open_orb_extractor extractor{params};
        for (const cv::Size size :
             {cv::Size(1, 1), cv::Size(10, 10), cv::Size(44, 44), cv::Size(45, 200),
              cv::Size(60, 45), cv::Size(120, 90), cv::Size(640, 480)}) {
            const cv::Mat image = testing::render_natural_image(size.width, size.height, 3);
            const extraction result = extract(extractor, image);
            EXPECT_EQ(result.descriptors.rows, static_cast<int>(result.keypoints.size()));
            for (const auto& keypoint : result.keypoints) {
                const cv::Mat& level = extractor.image_pyramid_.at(keypoint.octave);
                // 45 is the smallest side that leaves room for a keypoint: 22 pixels are kept free
                // at either end, and 2 * 22 + 1 = 45. With 44 the range from 22 up to but
                // excluding 22 is empty.
                EXPECT_GE(level.cols, 45);
                EXPECT_GE(level.rows, 45);
                EXPECT_LT(keypoint.pt.x, static_cast<float>(size.width));
                EXPECT_LT(keypoint.pt.y, static_cast<float>(size.height));
            }
            // Only this direction is checked, since an image of 45 pixels or more may still have
            // no corner in its few usable pixels.
            if (size.width < 45 || size.height < 45) {
                EXPECT_TRUE(result.keypoints.empty()) << size;
            }
        }
    }
}

}  // namespace
}  // namespace feature
}  // namespace kestrel
