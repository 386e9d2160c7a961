#ifndef KESTREL_TOOLS_RING_PATH_H
#define KESTREL_TOOLS_RING_PATH_H

#include <string>
#include <vector>

#include <Eigen/Core>

#include "tools/render_sequence/handheld_path.h"
#include "tools/render_sequence/ring_scene.h"

namespace kestrel {
namespace tools {

// The camera paths round the corridor of make_ring_scene, both looking at the block, once round
// it and on for a fifth of the way again, so that the camera sees its first views again:
// - ring-orbit: 1.2 m from the block (less in a narrow corridor) at a steady 0.5 m/s;
// - ring-handheld: carried by hand along the middle of the corridor at about 0.5 m/s, with the
//   pace and sway of handheld_path.h.
// A path keeps its pace: fewer frames than its default stop the camera earlier (the first frames
// of the whole path), before it closes the loop with fewer than 5/6 of them.
bool is_ring_path(const std::string& name);

// The frames of the whole path at the frame rate in handheld.fps.
unsigned default_ring_frames(const std::string& name, const ring_options& ring,
                             const handheld_options& handheld);

// Camera-to-world poses of the first num_frames frames (0: the whole path). Throws
// std::invalid_argument for an unknown name or more frames than the path has.
std::vector<Eigen::Matrix4d> make_ring_path(const std::string& name, unsigned num_frames,
                                            const ring_options& ring,
                                            const handheld_options& handheld);

}  // namespace tools
}  // namespace kestrel

#endif  // KESTREL_TOOLS_RING_PATH_H
