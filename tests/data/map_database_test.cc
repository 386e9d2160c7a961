/*
 * Checks the map database as a container: adding, replacing, erasing, clearing, and the delayed
 * freeing of erased objects. The database takes over the bare pointers it is given, whereas
 * erase_keyframe and erase_landmark leave the object to the test. Landmarks erased through
 * prepare_for_erasing go to the graveyard instead, and are freed under the map update lock once
 * the online tracker has published a later token. Calls that are passed a lock throw
 * std::logic_error unless it holds that very mutex.
 */
#include "kestrel/data/map_database.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/data/bow_vocabulary.h"
#include "kestrel/data/frame.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/landmark.h"
#include "tests/support/map_objects.h"

namespace kestrel {
namespace data {
namespace {

// A set makes the comparison independent of the order in which the database returns its objects.
template <typename T>
std::set<unsigned int> ids_of(const std::vector<T*>& objects) {
    std::set<unsigned int> ids;
    for (const T* object : objects) {
        ids.insert(object->id);
    }
    return ids;
}

class MapDatabase : public ::testing::Test {
protected:
    // A keyframe owned by the database once added.
    keyframe* make_keyframe(const unsigned int id) {
        return testing::make_keyframe(id, camera.get(), 4, &vocab, nullptr, &map_db).release();
    }
    // The landmark has a reference keyframe but no observation, and is not yet in the database.
    // Its id is not chosen here, so tests read it from the object.
    landmark* make_landmark(keyframe* ref_keyfrm) {
        return new landmark(Eigen::Vector3d(0.0, 0.0, 5.0), ref_keyfrm, &map_db);
    }

    // camera and vocab are declared before map_db, and so destroyed after it, because keyframes
    // are given pointers to both.
    std::unique_ptr<camera::perspective> camera = testing::make_map_camera();
    bow_vocabulary vocab;
    map_database map_db;
};

TEST_F(MapDatabase, TablesFollowAdditionsAndErasures) {
    std::vector<keyframe*> keyfrms;
    // The largest id comes second, so a maximum that merely followed the last addition would show
    // 5.
    for (const unsigned int id : {3u, 7u, 5u}) {
        keyfrms.push_back(make_keyframe(id));
        map_db.add_keyframe(keyfrms.back());
    }
    landmark* lm_1 = make_landmark(keyfrms[0]);
    landmark* lm_2 = make_landmark(keyfrms[1]);
    map_db.add_landmark(lm_1);
    map_db.add_landmark(lm_2);

    EXPECT_EQ(map_db.get_num_keyframes(), 3u);
    EXPECT_EQ(map_db.get_max_keyframe_id(), 7u);
    EXPECT_EQ(ids_of(map_db.get_all_keyframes()), (std::set<unsigned int>{3, 5, 7}));
    EXPECT_EQ(map_db.get_num_landmarks(), 2u);
    EXPECT_EQ(ids_of(map_db.get_all_landmarks()), (std::set<unsigned int>{lm_1->id, lm_2->id}));

    // Erasing keeps the largest id and leaves the object allocated; erasing again changes nothing.
    std::unique_ptr<keyframe> erased(keyfrms[1]);
    map_db.erase_keyframe(erased.get());
    map_db.erase_keyframe(erased.get());
    EXPECT_EQ(map_db.get_num_keyframes(), 2u);
    EXPECT_EQ(map_db.get_max_keyframe_id(), 7u);
    EXPECT_EQ(erased->id, 7u);

    std::unique_ptr<landmark> erased_lm(lm_2);
    map_db.erase_landmark(erased_lm.get());
    map_db.erase_landmark(erased_lm.get());
    EXPECT_EQ(ids_of(map_db.get_all_landmarks()), (std::set<unsigned int>{lm_1->id}));

    // A keyframe of an id already present replaces the entry.
    keyframe* same_id = make_keyframe(3);
    // The database drops the replaced object without freeing it, so the test takes it over.
    std::unique_ptr<keyframe> replaced(keyfrms[0]);
    map_db.add_keyframe(same_id);
    EXPECT_EQ(map_db.get_num_keyframes(), 2u);
    EXPECT_EQ(ids_of(map_db.get_all_keyframes()), (std::set<unsigned int>{3, 5}));
    const std::vector<keyframe*> all = map_db.get_all_keyframes();
    // Both objects have id 3; only the pointer tells that the new one is in the table.
    EXPECT_NE(std::find(all.begin(), all.end(), same_id), all.end());
}

TEST_F(MapDatabase, ClearEmptiesEverything) {
    keyframe* origin = make_keyframe(0);
    map_db.add_keyframe(origin);
    map_db.add_keyframe(make_keyframe(4));
    map_db.origin_keyframe = origin;
    landmark* lm = make_landmark(origin);
    map_db.add_landmark(lm);
    // The list is returned as given, duplicates included.
    map_db.set_local_landmarks({lm, lm});
    EXPECT_EQ(map_db.get_local_landmarks(), (std::vector<landmark*>{lm, lm}));

    frame frm;
    frm.id = 12;
    frm.timestamp = 1.5;
    frm.ref_keyfrm = origin;
    frm.set_cam_pose(Eigen::Matrix4d::Identity());
    map_db.update_frame_statistics(frm, false);
    EXPECT_EQ(map_db.get_frame_statistics().get_num_valid_frames(), 1u);

    map_db.clear();
    EXPECT_EQ(map_db.origin_keyframe, nullptr);
    EXPECT_EQ(map_db.get_num_keyframes(), 0u);
    EXPECT_EQ(map_db.get_num_landmarks(), 0u);
    // Unlike erasing, clearing also resets the largest id.
    EXPECT_EQ(map_db.get_max_keyframe_id(), 0u);
    EXPECT_TRUE(map_db.get_local_landmarks().empty());
    const frame_statistics stats = map_db.get_frame_statistics();
    EXPECT_EQ(stats.get_num_valid_frames(), 0u);
    EXPECT_TRUE(stats.get_lost_frames().empty());

    // Clearing an empty database is harmless.
    map_db.clear();
    EXPECT_EQ(map_db.get_num_keyframes(), 0u);
}

TEST_F(MapDatabase, ClearUnderAHeldMapUpdateLockNeedsThatLock) {
    map_db.add_keyframe(make_keyframe(1));
    std::mutex other_mutex;
    // Held, but on another mutex: owning some lock is not enough.
    std::unique_lock<std::mutex> other_lock(other_mutex);
    EXPECT_THROW(map_db.clear(other_lock), std::logic_error);
    // The right mutex, but not locked.
    std::unique_lock<std::mutex> not_held(map_database::map_update_mutex, std::defer_lock);
    EXPECT_THROW(map_db.clear(not_held), std::logic_error);
    EXPECT_EQ(map_db.get_num_keyframes(), 1u);

    // std::mutex is not recursive: this works because not_held never locked it, and clear(held)
    // must not lock it again.
    std::unique_lock<std::mutex> held(map_database::map_update_mutex);
    map_db.clear(held);
    EXPECT_EQ(map_db.get_num_keyframes(), 0u);
}

TEST_F(MapDatabase, ErasedObjectsAreFreedUnderTheUpdateLockOnceNoHolderReachesThem) {
    keyframe* origin = make_keyframe(0);
    map_db.add_keyframe(origin);
    map_db.origin_keyframe = origin;
    landmark* kept = make_landmark(origin);
    landmark* erased = make_landmark(origin);
    map_db.add_landmark(kept);
    map_db.add_landmark(erased);
    // The erased landmark is listed twice, so purging has to remove each occurrence.
    map_db.set_local_landmarks({erased, kept, erased});

    graveyard& yard = map_db.get_graveyard();
    // Being online before the erasure makes the tracker count as a possible holder of the
    // landmark.
    yard.go_online(graveyard::holder::tracking);
    erased->prepare_for_erasing();
    erased->prepare_for_erasing();  // buried once
    EXPECT_EQ(yard.get_num_buried(), 1u);

    std::unique_lock<std::mutex> not_held(map_database::map_update_mutex, std::defer_lock);
    EXPECT_THROW(map_db.free_unreachable_erased_objects(not_held), std::logic_error);

    std::unique_lock<std::mutex> held(map_database::map_update_mutex);
    // The tracker went online before the erasure and has not passed a quiescent point since.
    EXPECT_EQ(map_db.free_unreachable_erased_objects(held), 0u);
    EXPECT_EQ(map_db.get_local_landmarks().size(), 3u);

    // A token taken after the erasure tells that the tracker has passed a quiescent point since,
    // so the landmark can go.
    yard.publish(graveyard::holder::tracking, yard.take_token());
    EXPECT_EQ(map_db.free_unreachable_erased_objects(held), 1u);
    // The pointer erased is dangling from here on, and the local list must have lost both of its
    // entries.
    EXPECT_EQ(map_db.get_local_landmarks(), (std::vector<landmark*>{kept}));
    EXPECT_EQ(yard.get_num_buried(), 0u);
    EXPECT_EQ(ids_of(map_db.get_all_landmarks()), (std::set<unsigned int>{kept->id}));
}

}  // namespace
}  // namespace data
}  // namespace kestrel
