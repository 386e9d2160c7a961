/*
 * Tests a frame from its parts upward: sorting keypoints into image grid cells and searching them,
 * building a frame from an image, setting its pose, and deciding whether it can observe a
 * landmark. The grid tests build and search the grid with the same camera, because cell indices
 * depend on its image bounds and cell sizes. The visibility tests fix a landmark's normal and
 * distance range from one keyframe, then move the landmark and ask the frame about it.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <Eigen/Geometry>

#include "kestrel/data/frame.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/feature/orb_extractor.h"
#include "kestrel/feature/orb_params.h"
#include "map_fixture.h"
#include "tests/support/frame_builder.h"

namespace kestrel {
namespace {

// NaN makes every ordered comparison false, so a check written as "x < min or x > max" would let
// it through. The grid tests use it for that reason.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Only position and octave matter to the grid and the search; size, angle and response are
// fillers.
cv::KeyPoint keypoint_at(const float x, const float y, const int octave = 0) {
    return cv::KeyPoint(cv::Point2f(x, y), 31.0f, 0.0f, 1.0f, octave);
}

class keypoint_grid_test : public ::testing::Test {
protected:
    // Builds the grid anew from the keypoints passed in, so the returned indices refer to that
    // same vector. A level of -1 leaves that end of the octave range open.
    std::vector<unsigned int> search(const std::vector<cv::KeyPoint>& keypts, const float ref_x,
                                     const float ref_y, const float margin,
                                     const int min_level = -1, const int max_level = -1) {
        const auto grid = data::assign_keypoints_to_grid(camera.get(), keypts);
        return data::get_keypoints_in_cell(camera.get(), keypts, grid, ref_x, ref_y, margin,
                                           min_level, max_level);
    }

    std::unique_ptr<camera::perspective> camera = test::make_pinhole_camera();
};

TEST_F(keypoint_grid_test, cells_hold_keypoints_inside_the_bounds_only) {
    const auto& bounds = camera->image_bounds;
    // Width of a cell in pixels, used to place keypoints by column: 10.5 widths from min_x lands
    // in the middle of column 10.
    const float cell_w = static_cast<float>(1.0 / camera->inv_cell_width);
    const std::vector<cv::KeyPoint> keypts = {
        keypoint_at(bounds.min_x + 0.5f * cell_w, bounds.min_y + 0.5f),  // cell (0, 0)
        keypoint_at(bounds.min_x - 0.01f, 100.0f),                       // left of min_x
        keypoint_at(bounds.max_x + 1.0f, 100.0f),                        // right of the image
        keypoint_at(nan, 100.0f),
        keypoint_at(100.0f, inf),
        keypoint_at(-inf, 100.0f),
        keypoint_at(1e30f, -1e30f),  // finite but beyond any integer
        keypoint_at(bounds.min_x + 10.5f * cell_w, bounds.min_y + 100.0f),
    };

    const auto grid = data::assign_keypoints_to_grid(camera.get(), keypts);

    // Columns come first: grid[x][y], with 64 columns of 48 cells.
    ASSERT_EQ(grid.size(), 64u);
    ASSERT_EQ(grid.front().size(), 48u);
    // Collects the indices of the whole grid, so that a rejected keypoint filed in some wrong cell
    // would show up. Only the first and last keypoints lie inside the bounds, hence 0 and 7.
    std::vector<unsigned int> in_cells;
    for (const auto& column : grid) {
        for (const auto& cell : column) {
            in_cells.insert(in_cells.end(), cell.begin(), cell.end());
        }
    }
    std::sort(in_cells.begin(), in_cells.end());
    EXPECT_EQ(in_cells, (std::vector<unsigned int>{0, 7}));
    EXPECT_EQ(grid[0][0], std::vector<unsigned int>{0});
    // The row is the offset from min_y, 100 pixels, times the inverse cell height, cut to an
    // integer. at() throws if that row does not exist.
    EXPECT_EQ(grid[10].at(static_cast<std::size_t>(100.0 * camera->inv_cell_height)).size(), 1u);

    // A keypoint outside the bounds is never found, however close the search.
    EXPECT_TRUE(search(keypts, bounds.min_x, 100.0f, 1.0f).empty());
}

TEST_F(keypoint_grid_test, search_filters_by_level_and_strict_margin) {
    // The search is centred on (200, 200) with margin 5. Keypoint 3 lies exactly 5 away in x and
    // is left out of each result, because the margin itself is excluded.
    const std::vector<cv::KeyPoint> keypts = {
        keypoint_at(200.0f, 200.0f, 0), keypoint_at(201.0f, 200.0f, 1),
        keypoint_at(202.0f, 201.0f, 2), keypoint_at(205.0f, 200.0f, 0),  // exactly margin away
    };
    struct search_case {
        int min_level;
        int max_level;
        std::vector<unsigned int> expected;
    };
    // Both level limits are inclusive: {1, 1} finds just the octave 1 keypoint. {-1, 0} finds only
    // keypoint 0, since keypoint 3 shares its octave but fails the margin.
    const std::vector<search_case> cases = {
        {-1, -1, {0, 1, 2}}, {0, -1, {0, 1, 2}}, {1, -1, {1, 2}},
        {-1, 0, {0}},        {1, 1, {1}},        {3, -1, {}},
    };
    for (const auto& c : cases) {
        auto found = search(keypts, 200.0f, 200.0f, 5.0f, c.min_level, c.max_level);
        // The search returns keypoints in cell order, so they are sorted before the comparison.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.expected) << "levels " << c.min_level << ", " << c.max_level;
    }
}

TEST_F(keypoint_grid_test, references_off_the_image_or_not_finite_find_nothing) {
    const std::vector<cv::KeyPoint> keypts = {keypoint_at(1.0f, 1.0f), keypoint_at(639.0f, 479.0f)};
    // Converting 1e30, NaN or infinity to an integer cell index is undefined, so such input has to
    // be refused before the cast. An infinite margin also finds nothing, whereas the large finite
    // one below finds both keypoints.
    const std::vector<std::array<float, 3>> refs = {
        {-500.0f, 100.0f, 10.0f}, {5000.0f, 100.0f, 10.0f}, {100.0f, -500.0f, 10.0f},
        {100.0f, 5000.0f, 10.0f}, {nan, 100.0f, 10.0f},     {100.0f, inf, 10.0f},
        {100.0f, 100.0f, nan},    {1e30f, -1e30f, 10.0f},   {100.0f, 100.0f, inf},
    };
    for (const auto& ref : refs) {
        EXPECT_TRUE(search(keypts, ref[0], ref[1], ref[2]).empty())
            << ref[0] << ", " << ref[1] << ", " << ref[2];
    }
    // A huge margin from inside the image finds both.
    EXPECT_EQ(search(keypts, 320.0f, 240.0f, 1e6f).size(), 2u);
}

TEST_F(keypoint_grid_test, results_come_cell_by_cell_with_column_outermost) {
    const std::vector<cv::KeyPoint> keypts = {
        keypoint_at(115.0f, 115.0f), keypoint_at(105.0f, 115.0f), keypoint_at(105.0f, 105.0f),
        keypoint_at(106.0f, 105.0f)};
    // Cells of 10 pixels: (10, 11) holds 1, (10, 10) holds 2 and 3, (11, 11) holds 0.
    ASSERT_DOUBLE_EQ(camera->inv_cell_width, 0.1);
    // Margin 9 around 110 spans 101 to 119, that is columns and rows 10 and 11. Column 10 is read
    // first, row 10 giving 2 and 3 and row 11 giving 1; column 11 then gives 0.
    EXPECT_EQ(search(keypts, 110.0f, 110.0f, 9.0f), (std::vector<unsigned int>{2, 3, 1, 0}));
}

class frame_test : public ::testing::Test {
protected:
    std::unique_ptr<camera::perspective> camera = test::make_pinhole_camera();
};

TEST_F(frame_test, image_without_keypoints_gives_an_empty_frame_and_a_warning) {
    feature::orb_extractor extractor{feature::orb_params()};
    std::ostringstream log;
    auto previous = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>(
        "capture", std::make_shared<spdlog::sinks::ostream_sink_st>(log)));

    // A uniform grey image has no corners, so the extractor returns nothing.
    const cv::Mat blank(480, 640, CV_8U, cv::Scalar(128));
    const data::frame frm(blank, 1.5, &extractor, nullptr, camera.get(), 40.0f);

    // Restored before the first assertion: an ASSERT that returned early would otherwise leave a
    // default logger writing to the destroyed stream.
    spdlog::set_default_logger(previous);
    EXPECT_EQ(frm.n_keypts, 0u);
    // Searched as a substring because the logger's default pattern puts time and level in front of
    // the message.
    EXPECT_NE(log.str().find(fmt::format("frame {}: cannot extract any keypoints", frm.id)),
              std::string::npos);
    // The grid keeps its full shape even without keypoints, so code that indexes its cells need
    // not treat an empty frame specially.
    ASSERT_EQ(frm.keypt_grid.size(), 64u);
    EXPECT_EQ(frm.keypt_grid.front().size(), 48u);
    EXPECT_TRUE(frm.undist_keypts.empty());
    EXPECT_TRUE(frm.landmarks.empty());
    EXPECT_FALSE(frm.pose_is_valid);
    EXPECT_EQ(frm.ref_keyfrm, nullptr);
    EXPECT_EQ(frm.n_scale_levels, 8u);
    EXPECT_FLOAT_EQ(frm.log_scale_factor, std::log(1.2f));
    EXPECT_EQ(frm.inv_scale_factors, feature::orb_params::make_inv_scale_factors(8, 1.2f));

    const data::frame next(blank, 1.6, &extractor, nullptr, camera.get(), 40.0f);
    // Ids rise by one with each frame built from an image, including a frame without keypoints.
    EXPECT_EQ(next.id, frm.id + 1);
}

TEST_F(frame_test, textured_image_fills_every_per_keypoint_array) {
    feature::orb_extractor extractor{feature::orb_params()};
    cv::Mat img(480, 640, CV_8U);
    // Random noise gives corners all over the image, well above the 100 keypoints required below.
    cv::randu(img, 0, 255);

    const data::frame frm(img, 0.0, &extractor, nullptr, camera.get(), 40.0f);

    ASSERT_GT(frm.n_keypts, 100u);
    EXPECT_EQ(frm.keypts.size(), frm.n_keypts);
    EXPECT_EQ(frm.undist_keypts.size(), frm.n_keypts);
    EXPECT_EQ(frm.bearings.size(), frm.n_keypts);
    // With a single image there is no right coordinate or depth to measure, so each entry holds
    // -1.
    EXPECT_EQ(frm.x_rights, std::vector<float>(frm.n_keypts, -1.0f));
    EXPECT_EQ(frm.depths, std::vector<float>(frm.n_keypts, -1.0f));
    EXPECT_EQ(frm.landmarks, std::vector<data::landmark*>(frm.n_keypts, nullptr));
    EXPECT_EQ(frm.outlier_flags, std::vector<bool>(frm.n_keypts, false));
    EXPECT_EQ(frm.descriptors.rows, static_cast<int>(frm.n_keypts));

    // A copy keeps the id and shares the descriptor data.
    const data::frame copy = frm;
    EXPECT_EQ(copy.id, frm.id);
    // Copying a cv::Mat copies the header and shares the pixels, so writing to one frame's
    // descriptors would change the other's.
    EXPECT_EQ(copy.descriptors.data, frm.descriptors.data);

    // Every keypoint is found around its own position.
    for (unsigned int idx = 0; idx < frm.n_keypts; idx += 17) {
        const auto& pt = frm.undist_keypts[idx].pt;
        // The query uses the undistorted position. Neighbours within a pixel may be returned too,
        // so the test looks for the index in the result and does not expect it alone.
        const auto found = frm.get_keypoints_in_cell(pt.x, pt.y, 1.0f);
        EXPECT_NE(std::find(found.begin(), found.end(), idx), found.end());
    }
}

TEST_F(frame_test, pose_parameters_follow_the_pose) {
    data::frame frm;
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.block<3, 3>(0, 0) = Eigen::AngleAxisd(0.7, Eigen::Vector3d::UnitY()).toRotationMatrix();
    pose.block<3, 1>(0, 3) = Eigen::Vector3d(1, 2, 3);

    frm.set_cam_pose(pose);

    EXPECT_TRUE(frm.pose_is_valid);
    const Eigen::Matrix3d rot = pose.block<3, 3>(0, 0);
    EXPECT_EQ(frm.rot_cw, rot);
    EXPECT_EQ(frm.get_rotation_inv(), frm.rot_cw.transpose());
    // The camera centre solves R * c + t = 0, so c = -R^T * t. It is compared approximately
    // because it is computed, while the rotation and its transpose are plain copies.
    EXPECT_TRUE(frm.get_cam_center().isApprox(-frm.rot_cw.transpose() * frm.trans_cw));
}

class can_observe_test : public frame_test {
protected:
    void SetUp() override {
        ref_frm = testing::build_frame(camera.get(), test::spread_keypoints(4));
        keyfrm = std::make_unique<data::keyframe>(ref_frm, nullptr, nullptr);
        // Seen at distance 2 on the optical axis from octave 0: stored maximum 2, normal +z.
        lm = std::make_unique<data::landmark>(Eigen::Vector3d(0, 0, 2), keyfrm.get(), nullptr);
        // The observation has to come first, because update_normal_and_depth derives the normal
        // and distance range from the observing keyframes.
        lm->add_observation(keyfrm.get(), 0);
        lm->update_normal_and_depth();
    }

    bool observe(const Eigen::Vector3d& pos_w, const float ray_cos_thr,
                 unsigned int* level = nullptr) {
        // Only the position changes; normal and distance range stay as SetUp left them. That lets
        // a test vary distance or angle alone.
        lm->set_pos_in_world(pos_w);
        Eigen::Vector2d reproj;
        float x_right = 0.0f;
        // 99 matches neither level expected by the tests, so a prediction that was never written
        // cannot pass for one.
        unsigned int pred_level = 99;
        const bool observable =
            ref_frm.can_observe(lm.get(), ray_cos_thr, reproj, x_right, pred_level);
        if (level) {
            *level = pred_level;
        }
        return observable;
    }

    // The landmark points to the keyframe, so it is declared after it and destroyed first.
    data::frame ref_frm;
    std::unique_ptr<data::keyframe> keyfrm;
    std::unique_ptr<data::landmark> lm;
};

TEST_F(can_observe_test, range_and_angle_borders_are_inclusive) {
    const float max_dist = lm->get_max_valid_distance();
    const float min_dist = lm->get_min_valid_distance();
    // 1.3 times the stored maximum of 2: the valid range is wider than the stored one.
    ASSERT_FLOAT_EQ(max_dist, 2.6f);

    unsigned int level = 0;
    EXPECT_TRUE(observe({0, 0, max_dist}, 1.0f, &level));
    EXPECT_EQ(level, 0u);
    // One float step beyond the limit must fail. The cosine threshold is relaxed to 0.5 so that
    // only distance can be the cause.
    EXPECT_FALSE(observe({0, 0, std::nextafter(max_dist, inf)}, 0.5f));
    EXPECT_TRUE(observe({0, 0, min_dist}, 1.0f, &level));
    // The closest valid distance predicts the highest level, 7, and the farthest predicts 0.
    EXPECT_EQ(level, 7u);
    EXPECT_FALSE(observe({0, 0, std::nextafter(min_dist, 0.0f)}, 0.5f));

    // cos = 1 along the normal passes a threshold of 1; off the axis it does not.
    EXPECT_TRUE(observe({0, 0, 1.5}, 1.0f));
    // The cosine here is 1.5 / sqrt(1.5^2 + 0.1^2), about 0.998: below a threshold of 1 but above
    // the 0.5 of the next check.
    EXPECT_FALSE(observe({0.1, 0, 1.5}, 1.0f));
    EXPECT_TRUE(observe({0.1, 0, 1.5}, 0.5f));
    // Behind the camera: not projected.
    EXPECT_FALSE(observe({0, 0, -1.5}, -1.0f));
}

}  // namespace
}  // namespace kestrel
