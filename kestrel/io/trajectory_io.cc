/*
 * Turns the per-frame records of the map database into text lines of camera poses and puts them in
 * place as one file. The save walks the frames in ascending number, combines each relative pose
 * with that of its reference keyframe and passes the inverse to a line formatter that fills a
 * memory stream. Lost frames give no line. Disk output of the text comes after the last frame, in
 * one write and a commit.
 */
#include "kestrel/io/trajectory_io.h"

#include <iomanip>
#include <mutex>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include <spdlog/spdlog.h>
#include <Eigen/Geometry>

#include "kestrel/data/frame_statistics.h"
#include "kestrel/data/keyframe.h"
#include "kestrel/data/map_database.h"
#include "kestrel/io/replacing_file.h"

namespace kestrel {
namespace io {

namespace {

void write_line(std::ostream& ofs, const std::string& format, const double timestamp,
                const Eigen::Matrix4d& cam_pose_wc) {
    // The matrix inverse leaves -0 in the zero entries of a pose; adding +0 turns -0 into 0 and
    // changes no other value, so a zero always prints as "0".
    const Eigen::Matrix3d rot_wc = cam_pose_wc.block<3, 3>(0, 0).array() + 0.0;
    const Eigen::Vector3d trans_wc = cam_pose_wc.block<3, 1>(0, 3).array() + 0.0;
    if (format == "KITTI") {
        ofs << std::setprecision(9) << rot_wc(0, 0) << " " << rot_wc(0, 1) << " " << rot_wc(0, 2)
            << " " << trans_wc(0) << " " << rot_wc(1, 0) << " " << rot_wc(1, 1) << " "
            << rot_wc(1, 2) << " " << trans_wc(1) << " " << rot_wc(2, 0) << " " << rot_wc(2, 1)
            << " " << rot_wc(2, 2) << " " << trans_wc(2) << "\n";
    } else if (format == "TUM") {
        const Eigen::Quaterniond quat_wc(rot_wc);
        const Eigen::Vector4d quat = quat_wc.coeffs().array() + 0.0;
        // Precision counts significant digits here: with 9, a timestamp of 1403636579.76355 would
        // print as 1.40363658e+09, so it gets 15.
        ofs << std::setprecision(15) << timestamp << " " << std::setprecision(9) << trans_wc(0)
            << " " << trans_wc(1) << " " << trans_wc(2) << " " << quat(0) << " " << quat(1) << " "
            << quat(2) << " " << quat(3) << "\n";
    } else {
        throw std::runtime_error("Not implemented: trajectory format \"" + format + "\"");
    }
}

}  // namespace

trajectory_io::trajectory_io(data::map_database* map_db) : map_db_(map_db) {}

unsigned int trajectory_io::save_frame_trajectory(const std::string& path,
                                                  const std::string& format) const {
    // The statistics refer to keyframes whose poses are read in the loop, so the lock spans both.
    std::lock_guard<std::mutex> lock(data::map_database::map_update_mutex);

    const data::frame_statistics frm_stats = map_db_->get_frame_statistics();
    const unsigned int num_valid_frms = frm_stats.get_num_valid_frames();
    const auto reference_keyfrms = frm_stats.get_reference_keyframes();
    const auto rel_cam_poses = frm_stats.get_relative_cam_poses();
    const auto timestamps = frm_stats.get_timestamps();
    const auto is_lost_frms = frm_stats.get_lost_frames();

    // This must precede the `begin()` and `rbegin()` reads below, which need a non-empty map.
    if (num_valid_frms == 0 || reference_keyfrms.empty()) {
        spdlog::warn("there are no valid frames, cannot dump frame trajectory");
        return 0;
    }

    // The lines go to a temporary file that replaces the target once complete, so that a failed
    // write keeps the previous trajectory.
    replacing_file file(path);
    std::ostringstream ofs;

    spdlog::info("dump frame trajectory in \"{}\" format from frame {} to frame {} ({} frames)",
                 format, reference_keyfrms.begin()->first, reference_keyfrms.rbegin()->first,
                 num_valid_frms);

    // A frame f is expected at offset + i; a gap means frames that have no record.
    unsigned int offset = reference_keyfrms.begin()->first;
    // With frames 5, 6 and 9, `offset` starts at 5; at i = 2 the expected 7 is not 9, so 7 to 8
    // are reported and `offset` becomes 7, which fits frame 10 at i = 3.
    unsigned int last_written = 0;
    unsigned int num_written = 0;
    unsigned int i = 0;
    auto ref_keyfrm_it = reference_keyfrms.begin();
    auto rel_pose_it = rel_cam_poses.begin();
    // Entries are paired by position, so both maps must hold the same frames. Lost frames advance
    // `i` too and count towards `num_valid_frms`.
    for (; i < num_valid_frms && ref_keyfrm_it != reference_keyfrms.end() &&
           rel_pose_it != rel_cam_poses.end();
         ++i, ++ref_keyfrm_it, ++rel_pose_it) {
        const unsigned int frm_id = ref_keyfrm_it->first;
        if (is_lost_frms.at(frm_id)) {
            spdlog::warn("frame {} was lost", frm_id);
            continue;
        }
        if (offset + i != frm_id) {
            spdlog::warn("frame(s) from {} to {} was/were skipped", last_written + 1, frm_id - 1);
            offset = frm_id - i;
        }
        // Read right to left: world to reference keyframe, then to this frame. The keyframe's
        // present pose is used, so corrections made to it since tracking carry over.
        const Eigen::Matrix4d cam_pose_cw =
            rel_pose_it->second * ref_keyfrm_it->second->get_cam_pose();
        const Eigen::Matrix4d cam_pose_wc = cam_pose_cw.inverse();
        write_line(ofs, format, timestamps.at(frm_id), cam_pose_wc);
        last_written = frm_id;
        ++num_written;
    }
    // A mismatch is only logged; the lines gathered so far are still saved.
    if (i != num_valid_frms || ref_keyfrm_it != reference_keyfrms.end() ||
        rel_pose_it != rel_cam_poses.end()) {
        spdlog::error("the sizes of frame statistics are not matched");
    }

    file.write(ofs.str());
    file.commit();
    return num_written;
}

}  // namespace io
}  // namespace kestrel
