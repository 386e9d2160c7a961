#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/data/bow_database.h"
#include "kestrel/data/bow_vocabulary.h"
#include "kestrel/data/frame.h"
#include "kestrel/data/graph_node.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "kestrel/data/map_database.h"
#include "tests/support/map_objects.h"

namespace kestrel {
namespace data {
namespace {

constexpr unsigned int num_keypoints = 40;

// A map shared by a tracking thread, which reads it a step at a time under map_update_mutex,
// and a mapping thread, which builds and erases keyframes and landmarks without that mutex as
// local mapping does (and takes it only for its pose write-back).
class MapConcurrency : public ::testing::Test {
protected:
    MapConcurrency() {
        keyframe* origin = new_keyframe(0);
        map_db.origin_keyframe = origin;
        publish(origin);
        keyframe* second = new_keyframe(1);
        link(second, origin);
        publish(second);
    }

    // A keyframe whose bag-of-words vector is set before any other thread can see it.
    keyframe* new_keyframe(const unsigned int id) {
        keyframe* keyfrm = testing::make_keyframe(id, camera.get(), num_keypoints, &vocab, &bow_db,
                                                  &map_db, Eigen::Vector3d(0.1 * id, 0.0, 0.0))
                               .release();
        for (unsigned int w = 0; w < 10; ++w) {
            keyfrm->bow_vector[(id + w) % 30] = 0.1;
        }
        return keyfrm;
    }

    // New landmarks seen by `keyfrm` and `prev` at every other keypoint (alternating with the
    // keyframe's id, so that a keyframe's links to its predecessor and successor never share a
    // slot), then the covisibility graph and the spanning tree as mapping updates them.
    void link(keyframe* keyfrm, keyframe* prev) {
        for (unsigned int idx = keyfrm->id % 2; idx < num_keypoints; idx += 2) {
            auto* lm = new landmark(Eigen::Vector3d(0.2 * idx - 4.0, 0.1 * idx - 2.0, 8.0), keyfrm,
                                    &map_db);
            keyfrm->add_landmark(lm, idx);
            lm->add_observation(keyfrm, idx);
            prev->add_landmark(lm, idx);
            lm->add_observation(prev, idx);
            lm->compute_descriptor();
            lm->update_normal_and_depth();
            map_db.add_landmark(lm);
        }
        keyfrm->graph_node->update_connections();
        keyfrm->graph_node->set_spanning_parent(prev);
        prev->graph_node->add_spanning_child(keyfrm);
    }

    void publish(keyframe* keyfrm) {
        map_db.add_keyframe(keyfrm);
        bow_db.add_keyframe(keyfrm);
    }

    // One tracking step over the whole map.
    void track_once(const unsigned int frame_id) {
        std::lock_guard<std::mutex> lock(map_database::map_update_mutex);
        std::vector<landmark*> local_lms;
        keyframe* ref_keyfrm = nullptr;
        for (keyframe* keyfrm : map_db.get_all_keyframes()) {
            if (keyfrm->will_be_erased()) {
                continue;
            }
            ref_keyfrm = keyfrm;
            const Eigen::Vector3d cam_center = keyfrm->get_cam_center();
            keyfrm->get_cam_pose();
            keyfrm->get_num_tracked_landmarks(2);
            keyfrm->graph_node->get_top_n_covisibilities(10);
            keyfrm->graph_node->get_spanning_parent();
            for (landmark* lm : keyfrm->get_valid_landmarks()) {
                if (lm->will_be_erased() || lm->get_replaced() != nullptr) {
                    continue;
                }
                const float dist = static_cast<float>((lm->get_pos_in_world() - cam_center).norm());
                if (lm->get_min_valid_distance() <= dist && dist <= lm->get_max_valid_distance()) {
                    lm->predict_scale_level(dist, *keyfrm);
                }
                lm->get_obs_mean_normal();
                lm->get_descriptor();
                lm->get_observations();
                lm->increase_num_visible();
                local_lms.push_back(lm);
            }
        }
        map_db.set_local_landmarks(local_lms);
        // As the map publisher copies the map for the viewer.
        map_db.get_local_landmarks();
        for (landmark* lm : map_db.get_all_landmarks()) {
            lm->get_pos_in_world();
        }
        map_db.get_num_landmarks();
        map_db.get_max_keyframe_id();

        frame frm;
        frm.id = frame_id;
        frm.timestamp = 0.01 * frame_id;
        frm.ref_keyfrm = ref_keyfrm;
        frm.bow_vec[frame_id % 30] = 1.0;
        if (ref_keyfrm != nullptr) {
            frm.set_cam_pose(ref_keyfrm->get_cam_pose());
        }
        map_db.update_frame_statistics(frm, ref_keyfrm == nullptr);
        bow_db.find_relocalization_candidates(frm);
    }

    // One keyframe of local mapping: create and link it, move it (the write-back of a bundle
    // adjustment), erase one of its landmarks, and erase the keyframe two before it.
    void map_once(const unsigned int id, std::vector<keyframe*>& live) {
        keyframe* keyfrm = new_keyframe(id);
        link(keyfrm, live.back());
        publish(keyfrm);
        live.push_back(keyfrm);

        {
            std::lock_guard<std::mutex> lock(map_database::map_update_mutex);
            Eigen::Matrix4d pose = keyfrm->get_cam_pose();
            pose(2, 3) += 0.01;
            keyfrm->set_cam_pose(pose);
        }
        if (landmark* lm = keyfrm->get_landmark(keyfrm->id % 2)) {
            lm->prepare_for_erasing();
        }
        if (live.size() > 3) {
            // The origin keyframe (the first) is kept; the one two before the new keyframe goes.
            keyframe* old_keyfrm = live[live.size() - 3];
            old_keyfrm->prepare_for_erasing();
            if (old_keyfrm->will_be_erased()) {
                live.erase(live.end() - 3);
            }
        }
        bow_db.find_loop_candidates(keyfrm, 0.0f);
    }

    std::unique_ptr<camera::perspective> camera = testing::make_map_camera();
    bow_vocabulary vocab{10, 5, bow_vocabulary::weighting_type::tf_idf,
                         bow_vocabulary::scoring_type::dot_product};
    map_database map_db;
    bow_database bow_db{&vocab};
};

TEST_F(MapConcurrency, TrackingReadsWhileMappingCreatesLinksAndErases) {
    constexpr unsigned int num_new_keyframes = 120;
    std::atomic<bool> mapping_done{false};

    std::thread mapping([&] {
        std::vector<keyframe*> live = map_db.get_all_keyframes();
        std::sort(live.begin(), live.end(),
                  [](const keyframe* a, const keyframe* b) { return a->id < b->id; });
        for (unsigned int id = 2; id < 2 + num_new_keyframes; ++id) {
            map_once(id, live);
        }
        mapping_done = true;
    });
    unsigned int frame_id = 0;
    while (!mapping_done || frame_id < 20) {
        track_once(frame_id++);
        // Between frames, as the tracker waits for its next image.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    mapping.join();

    // Every keyframe except the origin and the last two was erased, and the map stayed whole.
    EXPECT_EQ(map_db.get_num_keyframes(), 3u);
    EXPECT_FALSE(map_db.origin_keyframe.load()->will_be_erased());
    for (keyframe* keyfrm : map_db.get_all_keyframes()) {
        EXPECT_FALSE(keyfrm->will_be_erased());
        for (landmark* lm : keyfrm->get_valid_landmarks()) {
            EXPECT_TRUE(lm->is_observed_in_keyframe(keyfrm));
        }
    }
    for (landmark* lm : map_db.get_all_landmarks()) {
        EXPECT_FALSE(lm->will_be_erased());
        EXPECT_GE(lm->get_num_observations(), 2u);
    }
}

TEST_F(MapConcurrency, ClearWaitsForTheHolderOfMapUpdateMutex) {
    std::atomic<bool> cleared{false};
    std::unique_lock<std::mutex> tracking_step(map_database::map_update_mutex);
    std::thread reset([&] {
        map_db.clear();
        cleared = true;
    });

    // While the step holds the mutex, its keyframes and landmarks stay allocated and listed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(cleared);
    for (keyframe* keyfrm : map_db.get_all_keyframes()) {
        EXPECT_EQ(keyfrm->get_landmarks().size(), num_keypoints);
    }
    EXPECT_EQ(map_db.get_num_keyframes(), 2u);

    tracking_step.unlock();
    reset.join();
    EXPECT_TRUE(cleared);
    EXPECT_EQ(map_db.get_num_keyframes(), 0u);
    EXPECT_EQ(map_db.get_num_landmarks(), 0u);
    EXPECT_EQ(map_db.origin_keyframe, nullptr);
}

// Loop detection pins a keyframe and then asks whether it was erased, while mapping may be
// erasing it: the answer must be final. Either the erasure came first, or the pinned keyframe
// stays live. Started together many times, so that the two calls overlap.
TEST_F(MapConcurrency, APinEitherFollowsTheErasureOrHoldsItOff) {
    keyframe* parent = map_db.get_all_keyframes().front();
    for (unsigned int id = 2; id < 402; ++id) {
        keyframe* keyfrm = new_keyframe(id);
        keyfrm->graph_node->set_spanning_parent(parent);
        parent->graph_node->add_spanning_child(keyfrm);
        publish(keyfrm);

        std::atomic<bool> ready{false};
        std::atomic<bool> go{false};
        std::thread eraser([&ready, &go, keyfrm] {
            ready.store(true);
            while (!go.load()) {
            }
            keyfrm->prepare_for_erasing();
        });
        while (!ready.load()) {
        }
        go.store(true);
        keyfrm->set_not_to_be_erased();
        const bool erased_when_pinned = keyfrm->will_be_erased();
        eraser.join();
        EXPECT_TRUE(erased_when_pinned || !keyfrm->will_be_erased()) << id;
    }
}

}  // namespace
}  // namespace data
}  // namespace kestrel
