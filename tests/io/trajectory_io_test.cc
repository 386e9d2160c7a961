/*
 * Records camera poses in a map database, saves them through `trajectory_io` and compares the
 * resulting text with exact expected lines. Poses go in as world-to-camera transforms tied to one
 * reference keyframe, and come out as camera-to-world positions and rotations. The file path and
 * the captured log are shared by the saves of a test, so log counts add up over them. Other cases
 * cover gaps in the frame ids, lost frames, a keyframe moved after recording, failing saves and a
 * target behind a symbolic link.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Core>

#include "kestrel/data/bow_database.h"
#include "kestrel/data/bow_vocabulary.h"
#include "kestrel/data/frame.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/map_database.h"
#include "kestrel/io/trajectory_io.h"
#include "tests/support/captured_log.h"
#include "tests/support/command_runner.h"
#include "tests/support/map_objects.h"

namespace kestrel {
namespace io {
namespace {

std::string read_text(const std::string& path) {
    std::ifstream ifs(path);
    return std::string(std::istreambuf_iterator<char>(ifs), std::istreambuf_iterator<char>());
}

// T_cw of a camera with rotation R_wc and centre c: [R_wc^T, -R_wc^T c].
Eigen::Matrix4d pose_cw(const Eigen::Matrix3d& rot_wc, const Eigen::Vector3d& center) {
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.block<3, 3>(0, 0) = rot_wc.transpose();
    pose.block<3, 1>(0, 3) = -rot_wc.transpose() * center;
    return pose;
}

// One reference keyframe at the origin; frames are recorded relative to it.
class trajectory_io_test : public ::testing::Test {
protected:
    // The body runs after all members below are built, so the camera, vocabulary and databases
    // exist by then. The fixture holds the released keyframe as a raw pointer and never deletes
    // it.
    trajectory_io_test() {
        keyfrm = testing::make_keyframe(0, camera.get(), 4, &vocab, &bow_db, &map_db).release();
        map_db.add_keyframe(keyfrm);
    }

    // The pose and the reference keyframe are both set before the statistics are updated, since a
    // frame's pose is kept relative to that keyframe.
    void record(const unsigned int id, const double timestamp, const Eigen::Matrix4d& cam_pose_cw,
                const bool is_lost = false) {
        data::frame frm;
        frm.id = id;
        frm.timestamp = timestamp;
        frm.set_cam_pose(cam_pose_cw);
        frm.ref_keyfrm = keyfrm;
        map_db.update_frame_statistics(frm, is_lost);
    }

    void record_at_centres(const std::vector<unsigned int>& ids) {
        for (const unsigned int id : ids) {
            // The id also serves as timestamp and x coordinate, so a line shows which frame it
            // came from: id 7 gives a KITTI line with 7 as its fourth number.
            record(id, id, pose_cw(Eigen::Matrix3d::Identity(), Eigen::Vector3d(id, 0.0, 0.0)));
        }
    }

    void save(const std::string& format) {
        trajectory_io(&map_db).save_frame_trajectory(path, format);
    }

    testing::temporary_directory directory;
    testing::captured_log log;
    std::unique_ptr<camera::perspective> camera = testing::make_map_camera();
    data::bow_vocabulary vocab;
    // Members are initialised in declaration order: `vocab` has to stand before `bow_db`, and
    // `directory` before `path`.
    data::bow_database bow_db{&vocab};
    data::map_database map_db;
    data::keyframe* keyfrm = nullptr;
    const std::string path = directory.path() + "/trajectory.txt";
};

TEST_F(trajectory_io_test, tum_and_kitti_lines_of_a_known_trajectory) {
    Eigen::Matrix3d quarter_turn_z;
    quarter_turn_z << 0, -1, 0, 1, 0, 0, 0, 0, 1;
    // The timestamps are out of order on purpose of the check: lines follow frame ids. Times keep
    // 15 significant digits, so 1403636579.76355553 ends in .76356, while positions keep 9, so 1/3
    // becomes 0.333333333.
    record(0, 1403636579.76355553, Eigen::Matrix4d::Identity());
    record(1, 0.5, pose_cw(Eigen::Matrix3d::Identity(), Eigen::Vector3d(1.0 / 3.0, -2.0, 1e-7)));
    record(2, 2.0, pose_cw(quarter_turn_z, Eigen::Vector3d(0.0, 0.0, 3.0)));

    save("TUM");
    // Each line is time, centre, then quaternion as x, y, z, w. A quarter turn about z gives sin
    // 45° = cos 45° = 0.707106781 in the last two places.
    EXPECT_EQ(read_text(path),
              "1403636579.76356 0 0 0 0 0 0 1\n"
              "0.5 0.333333333 -2 1e-07 0 0 0 1\n"
              "2 0 0 3 0 0 0.707106781 0.707106781\n");
    EXPECT_TRUE(
        log.contains("dump frame trajectory in \"TUM\" format from frame 0 to frame 2 (3 frames)"));

    save("KITTI");
    // KITTI lines hold the top three rows of the camera-to-world matrix, row by row, without a
    // time.
    EXPECT_EQ(read_text(path),
              "1 0 0 0 0 1 0 0 0 0 1 0\n"
              "1 0 0 0.333333333 0 1 0 -2 0 0 1 1e-07\n"
              "0 -1 0 0 1 0 0 0 0 0 1 3\n");
}

TEST_F(trajectory_io_test, gaps_and_lost_frames_are_reported_and_not_written) {
    record_at_centres({3, 4, 7, 8});
    save("KITTI");
    EXPECT_EQ(read_text(path),
              "1 0 0 3 0 1 0 0 0 0 1 0\n1 0 0 4 0 1 0 0 0 0 1 0\n"
              "1 0 0 7 0 1 0 0 0 0 1 0\n1 0 0 8 0 1 0 0 0 0 1 0\n");
    EXPECT_EQ(log.count("frame(s) from 5 to 6 was/were skipped"), 1u);
    EXPECT_FALSE(log.contains("the sizes of frame statistics are not matched"));

    // The log is not reset here, so the count of 1 at the end still stems from the first save: a
    // lost frame 5 adds no gap message.
    map_db.clear();
    keyfrm = testing::make_keyframe(0, camera.get(), 4, &vocab, &bow_db, &map_db).release();
    map_db.add_keyframe(keyfrm);
    record_at_centres({4});
    record(5, 5.0, Eigen::Matrix4d::Identity(), true);
    record_at_centres({6});
    save("KITTI");
    EXPECT_EQ(read_text(path), "1 0 0 4 0 1 0 0 0 0 1 0\n1 0 0 6 0 1 0 0 0 0 1 0\n");
    EXPECT_TRUE(log.contains("frame 5 was lost"));
    EXPECT_EQ(log.count("frame(s) from 5 to 6 was/were skipped"), 1u);
}

TEST_F(trajectory_io_test, the_poses_follow_the_reference_keyframe) {
    record_at_centres({0});
    Eigen::Matrix4d moved = keyfrm->get_cam_pose();
    // With an identity rotation the centre is minus the translation, so -5 in y puts the camera at
    // y = 5. The frame was recorded before the move and still follows it.
    moved(1, 3) = -5.0;
    keyfrm->set_cam_pose(moved);
    save("TUM");
    EXPECT_EQ(read_text(path), "0 0 5 0 0 0 0 1\n");
}

TEST_F(trajectory_io_test, failures_are_errors_and_no_frames_write_no_file) {
    save("TUM");
    EXPECT_TRUE(log.contains("there are no valid frames, cannot dump frame trajectory"));
    EXPECT_FALSE(std::ifstream(path).is_open());

    // Frames are needed here, or the save would stop at the empty case before trying to open the
    // file.
    record_at_centres({0, 1});
    const std::string unwritable = directory.path() + "/missing/trajectory.txt";
    try {
        trajectory_io(&map_db).save_frame_trajectory(unwritable, "TUM");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot create a file at " + unwritable);
    }
    EXPECT_TRUE(log.contains("cannot create a file at " + unwritable));

    // A failed write keeps the file of an earlier one.
    directory.write_file("trajectory.txt", "earlier\n");
    // Format names are case-sensitive, so "tum" is refused although "TUM" works.
    for (const std::string format : {"tum", "Kitti", "EuRoC"}) {
        try {
            save(format);
            ADD_FAILURE() << format;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Not implemented: trajectory format \"" + format + "\"");
        }
        EXPECT_EQ(read_text(path), "earlier\n");
    }
}

// Written through a symbolic link over a private file, the trajectory replaces the file the link
// names, which keeps its mode; the link stays.
TEST_F(trajectory_io_test, a_write_through_a_link_keeps_the_link_and_the_files_mode) {
    namespace fs = std::filesystem;
    const std::string target = directory.write_file("kept.txt", "earlier\n");
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    // The relative link target is resolved from the link's own directory, which makes it the file
    // written above.
    fs::create_symlink("kept.txt", path);
    record_at_centres({0, 1});
    EXPECT_EQ(trajectory_io(&map_db).save_frame_trajectory(path, "TUM"), 2u);
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_text(target), "0 0 0 0 0 0 0 1\n1 1 0 0 0 0 0 1\n");
}

}  // namespace
}  // namespace io
}  // namespace kestrel
