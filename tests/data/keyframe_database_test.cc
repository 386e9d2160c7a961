#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/data/bow_database.h"
#include "kestrel/data/bow_vocabulary.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "kestrel/feature/orb_extractor.h"
#include "kestrel/feature/orb_params.h"
#include "map_fixture.h"
#include "tests/support/natural_image.h"
#include "tests/support/tiny_vocabulary.h"

namespace kestrel {
namespace {

using data::frame;
using data::keyframe;

// Keyframes of real images, with a vocabulary and the map and bag-of-words databases they unlink
// themselves from.
class keyframe_database_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        vocabulary = new data::bow_vocabulary(testing::build_tiny_vocabulary());
    }
    static void TearDownTestSuite() {
        delete vocabulary;
        vocabulary = nullptr;
    }

    frame make_image_frame(const std::uint64_t seed) {
        const cv::Mat img = testing::render_natural_image(640, 480, seed);
        frame frm(img, 0.1 * static_cast<double>(seed), &extractor, vocabulary, camera.get(),
                  40.0f);
        frm.set_cam_pose(test::pose_at({0.1 * static_cast<double>(seed), 0, 0}));
        return frm;
    }

    // A keyframe added to both databases; the map database owns it.
    keyframe* add_keyframe(const frame& frm) {
        auto keyfrm = new keyframe(frm, &map_db, &bow_db);
        map_db.add_keyframe(keyfrm);
        bow_db.add_keyframe(keyfrm);
        return keyfrm;
    }

    static bool contains(const std::vector<keyframe*>& keyfrms, const keyframe* keyfrm) {
        return std::find(keyfrms.begin(), keyfrms.end(), keyfrm) != keyfrms.end();
    }

    static data::bow_vocabulary* vocabulary;
    std::unique_ptr<camera::perspective> camera = test::make_pinhole_camera();
    feature::orb_extractor extractor{feature::orb_params()};
    data::map_database map_db;
    data::bow_database bow_db{vocabulary};
};

data::bow_vocabulary* keyframe_database_test::vocabulary = nullptr;

TEST_F(keyframe_database_test, bag_of_words_vectors_are_computed_once) {
    frame frm = make_image_frame(1);
    ASSERT_GT(frm.n_keypts, 100u);
    frm.compute_bow();
    ASSERT_FALSE(frm.bow_vec.empty());
    ASSERT_FALSE(frm.bow_feat_vec.empty());

    // A second call keeps the vectors of the first (a marker entry survives it).
    frm.bow_vec[4000000000u] = 0.5;
    frm.compute_bow();
    EXPECT_EQ(frm.bow_vec.count(4000000000u), 1u);

    // A keyframe keeps vectors copied from its frame...
    keyframe copied(frm, &map_db, &bow_db);
    copied.compute_bow();
    EXPECT_EQ(copied.bow_vector, frm.bow_vec);

    // ...and computes them at construction when the frame has none, so they never change later.
    const frame plain = make_image_frame(1);
    keyframe computed(plain, &map_db, &bow_db);
    frame reference = plain;
    reference.compute_bow();
    EXPECT_EQ(computed.bow_vector, reference.bow_vec);
    EXPECT_EQ(computed.feature_vector, reference.bow_feat_vec);

    // A keyframe restored from stored fields computes them too.
    keyframe restored(77, plain.id, plain.timestamp, plain.pose_cw, camera.get(), 40.0f,
                      plain.n_keypts, plain.keypts, plain.undist_keypts, plain.bearings,
                      plain.x_rights, plain.depths, plain.descriptors, 8, 1.2f, vocabulary, &bow_db,
                      &map_db);
    EXPECT_EQ(restored.bow_vector, reference.bow_vec);
}

TEST_F(keyframe_database_test, origin_keyframe_is_never_erased) {
    auto origin = add_keyframe(make_image_frame(2));
    auto other = add_keyframe(make_image_frame(3));
    map_db.origin_keyframe = origin;
    // Even with a (wrongly set) parent, the origin stays.
    origin->graph_node->set_spanning_parent(other);

    origin->prepare_for_erasing();

    EXPECT_FALSE(origin->will_be_erased());
    EXPECT_EQ(map_db.get_num_keyframes(), 2u);
}

TEST_F(keyframe_database_test, erased_keyframe_leaves_the_databases_and_rebases_its_frames) {
    const frame origin_frm = make_image_frame(4);
    const frame erased_frm = make_image_frame(5);
    auto origin = add_keyframe(origin_frm);
    auto keyfrm = add_keyframe(erased_frm);
    map_db.origin_keyframe = origin;
    keyfrm->graph_node->set_spanning_parent(origin);
    origin->graph_node->add_spanning_child(keyfrm);

    frame tracked = erased_frm;
    tracked.ref_keyfrm = keyfrm;
    map_db.update_frame_statistics(tracked, false);
    frame query = erased_frm;
    query.compute_bow();
    ASSERT_TRUE(contains(bow_db.find_relocalization_candidates(query), keyfrm));

    keyfrm->prepare_for_erasing();
    ASSERT_TRUE(keyfrm->will_be_erased());

    EXPECT_FALSE(contains(map_db.get_all_keyframes(), keyfrm));
    EXPECT_FALSE(contains(bow_db.find_relocalization_candidates(query), keyfrm));
    EXPECT_FALSE(origin->graph_node->has_spanning_child(keyfrm));
    const auto stats = map_db.get_frame_statistics();
    EXPECT_EQ(stats.get_reference_keyframes().at(tracked.id), origin);
    EXPECT_TRUE((stats.get_relative_cam_poses().at(tracked.id) * origin->get_cam_pose())
                    .isApprox(tracked.pose_cw, 1e-12));

    // A frame tracked against the keyframe while it was being erased is handed on as well: the
    // statistics keep no erased keyframe, which may be freed.
    frame late = erased_frm;
    late.id = tracked.id + 1;
    late.ref_keyfrm = keyfrm;
    map_db.update_frame_statistics(late, false);
    const auto late_stats = map_db.get_frame_statistics();
    EXPECT_EQ(late_stats.get_reference_keyframes().at(late.id), origin);
    EXPECT_TRUE((late_stats.get_relative_cam_poses().at(late.id) * origin->get_cam_pose())
                    .isApprox(late.pose_cw, 1e-12));
}

}  // namespace
}  // namespace kestrel
