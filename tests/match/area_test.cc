/*
 * Builds small synthetic frames with chosen positions, octaves, angles and descriptor distances,
 * and checks which pairs `match::area` accepts between them. The matcher reads search centres from
 * a vector of points, writes an index or -1 for each keypoint of the first frame, and moves the
 * centres of matched keypoints to their partners. Because that vector is both input and output,
 * tests start it from the first frame's own points. A last test runs on rendered views and
 * measures matches against the known camera motion.
 */
#include <memory>
#include <random>

#include <gtest/gtest.h>
#include <Eigen/LU>

#include "kestrel/camera/perspective.h"
#include "kestrel/data/frame.h"
#include "kestrel/match/area.h"
#include "tests/support/rendered_two_view.h"

namespace kestrel {
namespace {

// Tests fill this by position: `{310, 200, 0, 10, 45, 0}` is a keypoint at (310, 200), octave 0,
// angle 10, with 45 bits flipped from bit 0 on.
struct keypoint_spec {
    float x;
    float y;
    int octave;
    float angle;
    // Bits flipped from the shared base descriptor: the distance to a keypoint with 0 flips.
    unsigned int flips;
    // First bit flipped, so that keypoints with equal flips can differ from each other.
    unsigned int first_bit = 0;
};

class area_matcher : public ::testing::Test {
protected:
    void SetUp() override {
        camera_ = std::make_unique<camera::perspective>(
            "area", camera::setup_type::Monocular, camera::color_order::Gray, 640, 480, 30.0, 500.0,
            500.0, 320.0, 240.0, 0.0, 0.0, 0.0, 0.0, 0.0);
        // The fixed seed gives the same base descriptor in every run.
        std::mt19937 engine(11);
        base_descriptor_ = cv::Mat(1, 32, CV_8U);
        for (int i = 0; i < 32; ++i) {
            base_descriptor_.at<unsigned char>(0, i) = static_cast<unsigned char>(engine() & 0xFF);
        }
    }

    data::frame make_frame(const std::vector<keypoint_spec>& specs) const {
        data::frame frm;
        frm.camera = camera_.get();
        frm.n_keypts = static_cast<unsigned int>(specs.size());
        frm.descriptors = cv::Mat(static_cast<int>(specs.size()), 32, CV_8U);
        for (unsigned int i = 0; i < specs.size(); ++i) {
            cv::KeyPoint keypt(specs[i].x, specs[i].y, 31.0f, specs[i].angle, 0.0f,
                               specs[i].octave);
            frm.keypts.push_back(keypt);
            // The row header shares memory with `descriptors` and already has the right size and
            // type, so the copy lands in the frame's matrix.
            base_descriptor_.copyTo(frm.descriptors.row(static_cast<int>(i)));
            for (unsigned int b = 0; b < specs[i].flips; ++b) {
                // Flipping distinct bits makes the distance to the base equal to `flips`, as long
                // as it is at most 256. With 50 flips from bit 100, bits 100 to 149 change,
                // starting at byte 12, bit 4.
                const unsigned int bit = (specs[i].first_bit + b) % 256;
                frm.descriptors.at<unsigned char>(static_cast<int>(i), static_cast<int>(bit / 8)) ^=
                    static_cast<unsigned char>(1u << (bit % 8));
            }
        }
        frm.undist_keypts = frm.keypts;
        // The grid is built from the undistorted keypoints, so they must be assigned first.
        data::assign_keypoints_to_grid(camera_.get(), frm.undist_keypts, frm.keypt_grid);
        return frm;
    }

    static std::vector<cv::Point2f> own_points(const data::frame& frm) {
        std::vector<cv::Point2f> pts;
        for (const auto& keypt : frm.undist_keypts) {
            pts.push_back(keypt.pt);
        }
        return pts;
    }

    std::unique_ptr<camera::perspective> camera_;
    cv::Mat base_descriptor_;
};

TEST_F(area_matcher, searches_only_the_window_at_octave_0) {
    const auto frm_1 =
        make_frame({{100, 100, 0, 10, 0}, {300, 300, 0, 10, 0}, {500, 100, 1, 10, 0}});
    // Keypoint 0 moved by 99 pixels (inside a margin of 100), keypoint 1 by exactly 100 (outside),
    // keypoint 2 of octave 1 is not searched; a perfect candidate of octave 1 is never taken.
    const auto frm_2 = make_frame(
        {{199, 100, 0, 10, 0}, {300, 400, 0, 10, 0}, {500, 100, 0, 10, 0}, {300, 310, 1, 10, 0}});
    // All descriptors and angles are equal in this test, so only position and octave decide.
    auto prev = own_points(frm_1);
    std::vector<int> matches;
    const match::area matcher(0.9f, true);
    EXPECT_EQ(matcher.match_in_window(frm_1, frm_2, prev, matches, 100), 1u);
    EXPECT_EQ(matches, (std::vector<int>{0, -1, -1}));
    EXPECT_EQ(prev[0], cv::Point2f(199, 100));
    // An unmatched keypoint keeps its search centre.
    EXPECT_EQ(prev[1], cv::Point2f(300, 300));

    // The window follows the previous matched points: from (300, 350) keypoint 1 is in reach.
    prev[1] = cv::Point2f(300, 350);
    // Keypoint 0 now searches from (199, 100), where the first call left it, and finds the same
    // partner at no offset.
    EXPECT_EQ(matcher.match_in_window(frm_1, frm_2, prev, matches, 100), 2u);
    EXPECT_EQ(matches, (std::vector<int>{0, 1, -1}));
}

TEST_F(area_matcher, all_keypoints_above_octave_0_give_no_match) {
    const auto frm_1 = make_frame({{100, 100, 1, 10, 0}, {200, 100, 2, 10, 0}});
    // Candidates sit at the same positions with identical descriptors, leaving the octave as the
    // only reason for no match.
    const auto frm_2 = make_frame({{100, 100, 0, 10, 0}, {200, 100, 0, 10, 0}});
    auto prev = own_points(frm_1);
    const auto before = prev;
    std::vector<int> matches;
    EXPECT_EQ(match::area(0.9f, true).match_in_window(frm_1, frm_2, prev, matches, 100), 0u);
    EXPECT_EQ(matches, (std::vector<int>{-1, -1}));
    EXPECT_EQ(prev, before);
}

TEST_F(area_matcher, distance_threshold_and_ratio_test) {
    // Each row: distances of the candidates of one initial keypoint, and whether it matches.
    const struct {
        unsigned int best;
        unsigned int second;  // 0: only one candidate
        // A distance of 50 passes and 51 does not. With two candidates the ratio applies as well:
        // 45 equals 0.9 x 50 and passes, 46 exceeds it.
        bool matched;
    } cases[] = {{50, 0, true}, {51, 0, false}, {45, 50, true}, {46, 50, false}, {0, 0, true}};
    for (const auto& c : cases) {
        const auto frm_1 = make_frame({{300, 200, 0, 10, 0}});
        std::vector<keypoint_spec> candidates = {{310, 200, 0, 10, c.best, 0}};
        if (c.second != 0) {
            // Both candidates lie 10 pixels from the centre, on opposite sides, so the descriptor
            // alone ranks them.
            candidates.push_back({290, 200, 0, 10, c.second, 100});
        }
        const auto frm_2 = make_frame(candidates);
        auto prev = own_points(frm_1);
        std::vector<int> matches;
        const auto num = match::area(0.9f, false).match_in_window(frm_1, frm_2, prev, matches, 100);
        EXPECT_EQ(num, c.matched ? 1u : 0u) << c.best << " " << c.second;
        EXPECT_EQ(matches[0], c.matched ? 0 : -1);
    }
}

TEST_F(area_matcher, take_over_needs_a_strictly_better_distance) {
    const auto frm_2 = make_frame({{300, 200, 0, 10, 0}});
    // Shared by both blocks, so the second call must also overwrite the results of the first.
    std::vector<int> matches;
    const match::area matcher(0.9f, false);
    {
        // Equal distances: the first keeps the keypoint, the second ends unmatched.
        const auto frm_1 = make_frame({{290, 200, 0, 10, 10, 0}, {310, 200, 0, 10, 10, 50}});
        auto prev = own_points(frm_1);
        EXPECT_EQ(matcher.match_in_window(frm_1, frm_2, prev, matches, 100), 1u);
        EXPECT_EQ(matches, (std::vector<int>{0, -1}));
        EXPECT_EQ(prev[1], cv::Point2f(310, 200));
    }
    {
        // A strictly smaller distance takes it over; the earlier one ends unmatched and keeps its
        // previous point; the count is unchanged.
        const auto frm_1 = make_frame({{290, 200, 0, 10, 10, 0}, {310, 200, 0, 10, 9, 50}});
        auto prev = own_points(frm_1);
        EXPECT_EQ(matcher.match_in_window(frm_1, frm_2, prev, matches, 100), 1u);
        EXPECT_EQ(matches, (std::vector<int>{-1, 0}));
        EXPECT_EQ(prev[0], cv::Point2f(290, 200));
        EXPECT_EQ(prev[1], cv::Point2f(300, 200));
    }
}

TEST_F(area_matcher, orientation_filter_drops_minority_rotations) {
    // Rotations (initial minus current angle): 0 for three matches, 30, 60 for two each and 120
    // for one; the 120-degree match lies outside the three fullest bins.
    std::vector<keypoint_spec> specs_1;
    std::vector<keypoint_spec> specs_2;
    const float rotations[] = {0, 0, 0, 30, 30, 60, 60, 120};
    for (unsigned int i = 0; i < 8; ++i) {
        const float x = 40.0f + 70.0f * static_cast<float>(i);
        // The largest angle is 320, so no value wraps past 360.
        specs_1.push_back({x, 240, 0, 200.0f + rotations[i], 0, 0});
        specs_2.push_back({x + 3.0f, 240, 0, 200.0f, 0, 0});
    }
    // Keep the candidates apart: each initial keypoint sees only its own partner.
    const auto frm_1 = make_frame(specs_1);
    // Descriptors are all equal, so position must separate the pairs: partners are 3 pixels apart,
    // while the nearest other candidate is 67 away, beyond the margin of 20.
    const auto frm_2 = make_frame(specs_2);
    std::vector<int> matches;
    {
        auto prev = own_points(frm_1);
        EXPECT_EQ(match::area(0.9f, true).match_in_window(frm_1, frm_2, prev, matches, 20), 7u);
        EXPECT_EQ(matches, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, -1}));
        EXPECT_EQ(prev[7], frm_1.undist_keypts[7].pt);
    }
    {
        // Starts again from the original points, as the call above moved the matched ones. Eight
        // matches here show that the filter alone removed the last pair.
        auto prev = own_points(frm_1);
        EXPECT_EQ(match::area(0.9f, false).match_in_window(frm_1, frm_2, prev, matches, 20), 8u);
    }
}

TEST(area_matcher_rendered, matches_follow_the_true_epipolar_geometry) {
    const auto views = testing::make_rendered_two_view(tools::path_kind::sideways, 0, 15);
    const auto matches = testing::match_rendered_two_view(*views);

    const Eigen::Vector3d t = views->trans_ref_to_cur;
    Eigen::Matrix3d t_x;
    // Cross-product matrix: `t_x * v` equals t x v. For t = (1, 0, 0) it maps the y axis to the z
    // axis.
    t_x << 0.0, -t(2), t(1), t(2), 0.0, -t(0), -t(1), t(0), 0.0;
    const Eigen::Matrix3d K_inv = views->camera->camera_matrix.inverse();
    // Maps a reference pixel to its epipolar line in the current view; both views use the same
    // camera matrix.
    const Eigen::Matrix3d F = K_inv.transpose() * t_x * views->rot_ref_to_cur * K_inv;

    unsigned int num_matches = 0;
    unsigned int num_consistent = 0;
    for (unsigned int i = 0; i < matches.size(); ++i) {
        if (matches[i] < 0) {
            continue;
        }
        ++num_matches;
        EXPECT_EQ(views->ref_frm.undist_keypts[i].octave, 0);
        const auto& pt_1 = views->ref_frm.undist_keypts[i].pt;
        const auto& pt_2 = views->cur_frm.undist_keypts[matches[i]].pt;
        const Eigen::Vector3d line = F * Eigen::Vector3d(pt_1.x, pt_1.y, 1.0);
        // Dividing by the norm of the line's first two coefficients gives a distance in pixels and
        // cancels the scale of the translation.
        const double dist =
            std::abs(line.dot(Eigen::Vector3d(pt_2.x, pt_2.y, 1.0))) / line.head<2>().norm();
        num_consistent += dist < 2.0 ? 1 : 0;
    }
    // Without this minimum, zero matches would satisfy the next check as 0 >= 0. The share is
    // computed in integers and rounds down: 151 matches need 143 consistent ones.
    EXPECT_GT(num_matches, 150u);
    EXPECT_GE(num_consistent, num_matches * 95 / 100);
}

}  // namespace
}  // namespace kestrel
