#ifndef KESTREL_TOOLS_RING_TRACK_H
#define KESTREL_TOOLS_RING_TRACK_H

#include <Eigen/Core>

#include "tools/render_sequence/ring_scene.h"

namespace kestrel {
namespace tools {

// The closed curve at a fixed distance d from the block of a ring scene, on the floor plane: the
// block's four sides pushed out by d, joined by quarter circles of radius d round its corners.
// It is walked counter-clockwise seen from above by arc length s in [0, length()), starting in
// the middle of the side nearest the origin (y = block_min().y() - d).
class ring_track {
public:
    // Throws std::invalid_argument unless 0 < distance < the corridor width.
    ring_track(const ring_options& ring, double distance);

    double length() const;

    // A place on the track: its position on the floor, the unit normal pointing away from the
    // block and the unit direction of travel. s is taken modulo length().
    struct place {
        Eigen::Vector2d position;
        Eigen::Vector2d outwards;
        Eigen::Vector2d ahead;
    };
    place at(double s) const;

private:
    Eigen::Vector2d lo_;
    Eigen::Vector2d hi_;
    double distance_;
};

}  // namespace tools
}  // namespace kestrel

#endif  // KESTREL_TOOLS_RING_TRACK_H
