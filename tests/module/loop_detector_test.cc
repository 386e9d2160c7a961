#include "kestrel/module/loop_detector.h"

#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "kestrel/data/bow_database.h"
#include "kestrel/data/graph_node.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "tests/support/captured_log.h"
#include "tests/support/map_objects.h"
#include "tests/support/similar_keyframe_pair.h"
#include "tests/support/tiny_vocabulary.h"

namespace kestrel {
namespace module {
namespace {

// Keyframes whose covisibility links are set by hand.
class LoopDetectorContinuity : public ::testing::Test {
protected:
    LoopDetectorContinuity() : camera_(testing::make_map_camera()) {
        for (unsigned int id = 0; id < 8; ++id) {
            keyfrms_.push_back(
                testing::make_keyframe(id, camera_.get(), 20, nullptr, nullptr, &map_db_));
        }
    }

    data::keyframe* kf(const unsigned int id) { return keyfrms_.at(id).get(); }

    void connect(const unsigned int a, const unsigned int b) {
        kf(a)->graph_node->add_connection(kf(b), 30);
        kf(b)->graph_node->add_connection(kf(a), 30);
    }

    data::map_database map_db_;
    std::unique_ptr<camera::perspective> camera_;
    std::vector<std::unique_ptr<data::keyframe>> keyfrms_;
};

// A candidate region must be found again in four consecutive examined keyframes: its
// continuity counts 0, 1, 2, 3 through overlapping covisibility sets.
TEST_F(LoopDetectorContinuity, ContinuityGrowsWhileSetsOverlap) {
    connect(1, 2);
    connect(2, 3);
    connect(3, 4);
    connect(6, 7);

    std::vector<loop_detector::keyframe_set> records;
    records = loop_detector::find_continuously_detected_keyframe_sets(records, {kf(2)});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].continuity, 0u);
    EXPECT_EQ(records[0].keyfrms, (std::set<data::keyframe*>{kf(1), kf(3)}));

    // Candidate 4's set {3} overlaps {1, 3}.
    records = loop_detector::find_continuously_detected_keyframe_sets(records, {kf(4)});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].continuity, 1u);
    EXPECT_EQ(records[0].lead_keyfrm, kf(4));

    // Candidate 2 again: {1, 3} overlaps {3}; an unrelated candidate 7 starts at 0.
    records = loop_detector::find_continuously_detected_keyframe_sets(records, {kf(2), kf(7)});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].continuity, 2u);
    EXPECT_EQ(records[1].lead_keyfrm, kf(7));
    EXPECT_EQ(records[1].continuity, 0u);

    records = loop_detector::find_continuously_detected_keyframe_sets(records, {kf(4)});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].continuity, 3u);
}

// Equal previous sets share one flag: two candidates cannot both continue the same set.
TEST_F(LoopDetectorContinuity, EqualSetsAreContinuedOnce) {
    connect(1, 2);
    connect(1, 3);
    const std::vector<loop_detector::keyframe_set> previous = {{{kf(1)}, kf(5), 4},
                                                               {{kf(1)}, kf(6), 2}};
    const auto records =
        loop_detector::find_continuously_detected_keyframe_sets(previous, {kf(2), kf(3)});
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].lead_keyfrm, kf(2));
    EXPECT_EQ(records[0].continuity, 5u);
    EXPECT_EQ(records[1].lead_keyfrm, kf(3));
    EXPECT_EQ(records[1].continuity, 0u);
}

// Disabled, or fewer than ten keyframes after the last correction: the keyframe is only added
// to the bag-of-words database.
TEST(LoopDetector, WaitsAndDisabledOnlyAddToTheDatabase) {
    const data::bow_vocabulary& vocab = testing::tiny_vocabulary();
    data::bow_database bow_db(const_cast<data::bow_vocabulary*>(&vocab));
    data::map_database map_db;
    const auto camera = testing::make_map_camera();
    const auto keyfrm_5 = testing::make_keyframe(
        5, camera.get(), 50, const_cast<data::bow_vocabulary*>(&vocab), &bow_db, &map_db);
    const auto keyfrm_30 = testing::make_keyframe(
        30, camera.get(), 50, const_cast<data::bow_vocabulary*>(&vocab), &bow_db, &map_db);

    loop_detector detector(&bow_db, const_cast<data::bow_vocabulary*>(&vocab), false);
    detector.set_current_keyframe(keyfrm_5.get());
    EXPECT_FALSE(detector.detect_loop_candidates());

    detector.set_loop_correct_keyframe_id(21);
    detector.set_current_keyframe(keyfrm_30.get());
    EXPECT_FALSE(detector.detect_loop_candidates());

    detector.disable();
    EXPECT_FALSE(detector.is_enabled());
    detector.set_loop_correct_keyframe_id(0);
    EXPECT_FALSE(detector.detect_loop_candidates());
    detector.enable();
    EXPECT_TRUE(detector.is_enabled());
}

// The same place seen again: keyframe 1 (covisible with keyframe 2) and the queries 20 to 23
// share every descriptor. Each query is covisible with the earlier ones, which therefore cannot
// be candidates, and with a keyframe of one other keypoint that sets a low minimum score. The
// region must be found four times in a row before it goes to validation.
TEST(LoopDetector, ALookAlikeRegionIsValidatedOnItsFourthSighting) {
    auto* vocab = const_cast<data::bow_vocabulary*>(&testing::tiny_vocabulary());
    data::bow_database bow_db(vocab);
    data::map_database map_db;
    const auto camera = testing::make_map_camera();
    const auto make = [&](const unsigned int id, const unsigned int num_keypoints) {
        return testing::make_keyframe(id, camera.get(), num_keypoints, vocab, &bow_db, &map_db);
    };
    const auto connect = [](data::keyframe* a, data::keyframe* b) {
        a->graph_node->add_connection(b, 30);
        b->graph_node->add_connection(a, 30);
    };
    const auto place = make(1, 50);
    const auto place_neighbor = make(2, 1);
    connect(place.get(), place_neighbor.get());
    bow_db.add_keyframe(place.get());
    const auto other_look = make(3, 1);

    loop_detector detector(&bow_db, vocab, false);
    std::vector<std::unique_ptr<data::keyframe>> queries;
    for (unsigned int id = 20; id < 24; ++id) {
        SCOPED_TRACE(id);
        queries.push_back(make(id, 50));
        data::keyframe* query = queries.back().get();
        connect(query, other_look.get());
        for (const auto& earlier : queries) {
            if (earlier.get() != query) {
                connect(query, earlier.get());
            }
        }
        detector.set_current_keyframe(query);
        EXPECT_EQ(detector.detect_loop_candidates(), id == 23);
    }
}

// Exposes the candidates that the validation verifies.
class open_loop_detector : public loop_detector {
public:
    using loop_detector::draw_ransac_samples_from;
    using loop_detector::loop_detector;
    using loop_detector::set_candidates_to_validate;
};

// A loop seen without drift: the current keyframe K and the candidate C see `num_shared` wall
// points, each with a descriptor of its own that both keyframes hold, so that bag-of-words
// matching pairs exactly these; the first `num_outliers` of C's landmarks are 0.5 m off their
// points. C's covisible neighbour D sees the shared points too and `num_extra` more, which K
// sees as well: only the projection of C's neighbourhood finds those. K has a landmark of its
// own at every keypoint; its keypoints of the `num_displaced` shared points after the outliers lie
// 20 pixels off their landmarks, which the Sim3 solver (comparing landmarks) does not see and the
// transform optimiser (measuring keypoints) does.
class loop_validation_scene {
public:
    loop_validation_scene(const unsigned int num_shared, const unsigned int num_outliers,
                          const unsigned int num_extra, const unsigned int num_displaced)
        : vocab_(const_cast<data::bow_vocabulary*>(&testing::tiny_vocabulary())),
          bow_db_(vocab_),
          camera_(testing::make_map_camera()) {
        std::mt19937 engine(11);
        std::uniform_real_distribution<double> lateral(-0.45, 0.45);
        std::uniform_real_distribution<double> depth(4.0, 8.0);
        std::uniform_int_distribution<int> byte(0, 255);
        const unsigned int num_points = num_shared + num_extra;
        std::vector<Eigen::Vector3d> points;
        cv::Mat descriptors(static_cast<int>(num_points), 32, CV_8U);
        for (unsigned int j = 0; j < num_points; ++j) {
            const double z = depth(engine);
            points.emplace_back(lateral(engine) * z, 0.7 * lateral(engine) * z, z);
            for (int b = 0; b < 32; ++b) {
                descriptors.at<unsigned char>(static_cast<int>(j), b) =
                    static_cast<unsigned char>(byte(engine));
            }
        }
        std::vector<unsigned int> shared(num_shared);
        std::vector<unsigned int> all(num_points);
        for (unsigned int j = 0; j < num_points; ++j) {
            (j < num_shared ? shared[j] : all[j]) = j;
            all[j] = j;
        }

        const std::set<unsigned int> displaced = [&] {
            std::set<unsigned int> indices;
            for (unsigned int j = num_outliers; j < num_outliers + num_displaced; ++j) {
                indices.insert(j);
            }
            return indices;
        }();
        current =
            make_keyframe(10, Eigen::Vector3d(0.2, 0.0, 0.0), points, all, descriptors, displaced);
        candidate = make_keyframe(1, Eigen::Vector3d::Zero(), points, shared, descriptors, {});
        neighbor = make_keyframe(2, Eigen::Vector3d(0.1, 0.0, 0.0), points, all, descriptors, {});

        for (unsigned int j = 0; j < num_points; ++j) {
            const Eigen::Vector3d offset =
                j < num_outliers ? Eigen::Vector3d(0.5, -0.5, 0.0) : Eigen::Vector3d::Zero();
            data::keyframe* ref = j < num_shared ? candidate : neighbor;
            auto* lm = add_landmark(points[j] + offset, ref);
            if (j < num_shared) {
                observe(lm, candidate, j);
            }
            observe(lm, neighbor, j);
            observe(add_landmark(points[j], current), current, j);
        }
        for (data::landmark* lm : map_db_.get_all_landmarks()) {
            lm->compute_descriptor();
            lm->update_normal_and_depth();
        }
        for (data::keyframe* keyfrm : {current, candidate, neighbor}) {
            keyfrm->graph_node->update_connections();
        }
    }

    // A loop recorded on a rendered scene: K and C each at the origin of its own map, with a
    // landmark for each correspondence at its point in the keyframe's camera frame and the
    // keypoint on its projection; C has no neighbours.
    explicit loop_validation_scene(
        const std::vector<testing::similar_keyframe_pair::correspondence>& recorded)
        : vocab_(const_cast<data::bow_vocabulary*>(&testing::tiny_vocabulary())),
          bow_db_(vocab_),
          camera_(testing::make_map_camera()) {
        std::mt19937 engine(11);
        std::uniform_int_distribution<int> byte(0, 255);
        const unsigned int num_points = static_cast<unsigned int>(recorded.size());
        std::vector<Eigen::Vector3d> points_current;
        std::vector<Eigen::Vector3d> points_candidate;
        std::vector<unsigned int> all(num_points);
        cv::Mat descriptors(static_cast<int>(num_points), 32, CV_8U);
        for (unsigned int j = 0; j < num_points; ++j) {
            points_current.push_back(recorded[j].pos_c1);
            points_candidate.push_back(recorded[j].pos_c2);
            all[j] = j;
            for (int b = 0; b < 32; ++b) {
                descriptors.at<unsigned char>(static_cast<int>(j), b) =
                    static_cast<unsigned char>(byte(engine));
            }
        }
        current = make_keyframe(10, Eigen::Vector3d::Zero(), points_current, all, descriptors, {});
        candidate =
            make_keyframe(1, Eigen::Vector3d::Zero(), points_candidate, all, descriptors, {});
        for (unsigned int j = 0; j < num_points; ++j) {
            observe(add_landmark(points_candidate[j], candidate), candidate, j);
            observe(add_landmark(points_current[j], current), current, j);
        }
        for (data::landmark* lm : map_db_.get_all_landmarks()) {
            lm->compute_descriptor();
            lm->update_normal_and_depth();
        }
    }

    // Validates C as the only candidate for K.
    bool validate() {
        detector_.set_current_keyframe(current);
        detector_.set_candidates_to_validate({candidate});
        return detector_.validate_candidates();
    }

    const open_loop_detector& detector() const { return detector_; }
    open_loop_detector& detector() { return detector_; }

    data::keyframe* current = nullptr;
    data::keyframe* candidate = nullptr;
    data::keyframe* neighbor = nullptr;

private:
    // A keyframe at `center` looking along +z with a keypoint (and its descriptor) for each of
    // the given points; the keypoints of the displaced points lie 20 pixels to the right.
    data::keyframe* make_keyframe(const unsigned int id, const Eigen::Vector3d& center,
                                  const std::vector<Eigen::Vector3d>& points,
                                  const std::vector<unsigned int>& seen,
                                  const cv::Mat& point_descriptors,
                                  const std::set<unsigned int>& displaced) {
        std::vector<cv::KeyPoint> keypts;
        cv::Mat descriptors(static_cast<int>(seen.size()), 32, CV_8U);
        for (unsigned int i = 0; i < seen.size(); ++i) {
            const Eigen::Vector3d pos_c = points[seen[i]] - center;
            const double shift = displaced.count(seen[i]) ? 20.0 : 0.0;
            keypts.emplace_back(static_cast<float>(500.0 * pos_c.x() / pos_c.z() + 320.0 + shift),
                                static_cast<float>(500.0 * pos_c.y() / pos_c.z() + 240.0), 31.0f,
                                0.0f, 0.0f, 0);
            point_descriptors.row(static_cast<int>(seen[i]))
                .copyTo(descriptors.row(static_cast<int>(i)));
        }
        camera::eigen_alloc_vector_3d bearings;
        camera_->convert_keypoints_to_bearings(keypts, bearings);
        Eigen::Matrix4d cam_pose_cw = Eigen::Matrix4d::Identity();
        cam_pose_cw.block<3, 1>(0, 3) = -center;
        const std::vector<float> no_values(keypts.size(), -1.0f);
        auto* keyfrm = new data::keyframe(id, id, 0.1 * id, cam_pose_cw, camera_.get(), 40.0f,
                                          static_cast<unsigned int>(keypts.size()), keypts, keypts,
                                          bearings, no_values, no_values, descriptors, 8, 1.2f,
                                          vocab_, &bow_db_, &map_db_);
        map_db_.add_keyframe(keyfrm);
        keypoint_of_point_[keyfrm].assign(points.size(), -1);
        for (unsigned int i = 0; i < seen.size(); ++i) {
            keypoint_of_point_[keyfrm][seen[i]] = static_cast<int>(i);
        }
        return keyfrm;
    }

    data::landmark* add_landmark(const Eigen::Vector3d& pos_w, data::keyframe* ref) {
        auto* lm = new data::landmark(pos_w, ref, &map_db_);
        map_db_.add_landmark(lm);
        return lm;
    }

    void observe(data::landmark* lm, data::keyframe* keyfrm, const unsigned int point) {
        const int idx = keypoint_of_point_.at(keyfrm).at(point);
        lm->add_observation(keyfrm, static_cast<unsigned int>(idx));
        keyfrm->add_landmark(lm, static_cast<unsigned int>(idx));
    }

    data::bow_vocabulary* vocab_;
    data::bow_database bow_db_;
    std::unique_ptr<camera::perspective> camera_;
    std::map<data::keyframe*, std::vector<int>> keypoint_of_point_;
    // Declared after the camera and the bag-of-words database: its objects are freed first.
    data::map_database map_db_;
    open_loop_detector detector_{&bow_db_, vocab_, false};
};

// Each stage of the validation one below and at its minimum: 20 bag-of-words matches, 20 Sim3
// solver inliers, 20 transform optimiser inliers (of 20 matches after the projection through
// the similarity), and 40 matches after projecting the candidate's neighbourhood.
TEST(LoopDetectorValidation, StagesAtTheirMinimums) {
    struct validation_case {
        const char* name;
        unsigned int num_shared;
        unsigned int num_outliers;
        unsigned int num_extra;
        unsigned int num_displaced;
        bool valid;
        const char* last_message;
    };
    const std::vector<validation_case> cases = {
        {"19 bag-of-words matches", 19, 0, 30, 0, false,
         "loop validation: keyframe 1 - keyframe 10: 19 bag-of-words matches"},
        {"20 bag-of-words matches", 20, 0, 30, 0, true,
         "acquired 50 matches after projection-match"},
        {"19 solver inliers", 20, 1, 30, 0, false,
         "loop validation: keyframe 1 - keyframe 10: 19 Sim3 solver inliers"},
        {"20 solver inliers", 21, 1, 30, 0, true, "acquired 50 matches after projection-match"},
        {"19 optimiser inliers of 20 matches", 20, 0, 30, 1, false,
         "loop validation: keyframe 1 - keyframe 10: 20 matches after projection through the "
         "similarity, 19 transform optimizer inliers (scale 1.000)"},
        {"39 final matches", 20, 0, 19, 0, false,
         "destruct loop candidate because enough matches not acquired (< 40)"},
        {"40 final matches", 20, 0, 20, 0, true, "acquired 40 matches after projection-match"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::captured_log log;
        loop_validation_scene scene(c.num_shared, c.num_outliers, c.num_extra, c.num_displaced);
        EXPECT_EQ(scene.validate(), c.valid);
        ASSERT_FALSE(log.messages().empty());
        EXPECT_EQ(log.messages().back(), c.last_message);
        if (c.valid) {
            EXPECT_EQ(scene.detector().get_selected_candidate_keyframe(), scene.candidate);
        }
    }
}

// Two loops recorded on the ring scene, validated with ten seeded RANSAC runs each. Where the
// keyframes see a shallow patch of wall from places 0.46 m apart, the similarity fitted to the
// reprojections turns by about 20 degrees in place of the sideways move (the true turn is 2.5
// degrees), which the landmarks' positions contradict: the loop is refused in nearly every run
// (once the inliers that the wrong similarity keeps fit it in position too). A strip of wall
// seen from 0.7 m apart is a right loop and passes in every run.
TEST(LoopDetectorValidation, ASimilarityTheLandmarkPositionsContradictIsRefused) {
    struct recorded_case {
        const char* fixture;
        Eigen::Quaterniond true_rotation;
        unsigned int min_num_valid;
        unsigned int max_num_valid;
    };
    const std::vector<recorded_case> cases = {
        {"loop_wall_patch_matches.txt",
         Eigen::Quaterniond(Eigen::AngleAxisd(2.52 * M_PI / 180.0,
                                              Eigen::Vector3d(0.829, 0.558, 0.043).normalized())),
         0, 2},
        {"loop_strip_matches.txt", Eigen::Quaterniond::Identity(), 10, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        unsigned int num_valid = 0;
        unsigned int num_valid_near_truth = 0;
        for (unsigned int seed = 1; seed <= 10; ++seed) {
            loop_validation_scene scene(testing::similar_keyframe_pair::read_recorded(c.fixture));
            std::mt19937 engine(seed);
            scene.detector().draw_ransac_samples_from(engine);
            if (!scene.validate()) {
                continue;
            }
            ++num_valid;
            // Both keyframes sit at the origins of their maps: the loop's similarity is S12.
            const double error_deg =
                scene.detector().get_Sim3_world_to_current().rotation().angularDistance(
                    c.true_rotation) *
                180.0 / M_PI;
            num_valid_near_truth += error_deg < 5.0 ? 1 : 0;
        }
        EXPECT_GE(num_valid, c.min_num_valid);
        EXPECT_LE(num_valid, c.max_num_valid);
        if (c.min_num_valid > 0) {
            EXPECT_EQ(num_valid_near_truth, num_valid);
        }
    }
}

}  // namespace
}  // namespace module
}  // namespace kestrel
