#ifndef KESTREL_DATA_GRAVEYARD_H
#define KESTREL_DATA_GRAVEYARD_H

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <vector>

namespace kestrel {
namespace data {

class keyframe;
class landmark;

// Erased keyframes and landmarks wait here until no thread can reach them any more, and are then
// freed (quiescent-state based reclamation). Every thread that keeps map pointers outside
// `map_database::map_update_mutex` is a holder: tracking, mapping, global optimisation and the
// loop bundle adjustment. A holder passes a quiescent point by taking a token, dropping every
// pointer it keeps to an object flagged as erased, and publishing the token. An object buried with
// stamp s may be freed once every online holder has published a token t >= s.
//
// Why this is safe. (1) Erasing flags the object, unlinks it from every table and live object
// (keyframe slots, observations, covisibilities of every keyframe, spanning tree, bag-of-words
// index) and buries it last, so a live object never links to a buried one; erasures run one at a
// time (mapping erases, and loop correction only while mapping is paused). (2) Stamps and tokens
// come from one epoch counter under this class's mutex, and taking a token advances it: an object
// buried before a token was taken has a stamp <= the token, and its flag, set before the burial,
// is seen by the holder's drop step that follows; an object buried later has a larger stamp.
// (3) After its token a holder reaches an object only through a pointer it kept (dropped if the
// object was flagged), through a live object (1), or through an erased object it still keeps;
// such an object links only to objects that were live when it was erased, so they were buried
// after the token as well. (4) A keyframe queued from tracking to mapping is not yet an observer
// of the landmarks in its slots, so it carries the tracker's token until mapping registers it:
// the tracker publishes no token above that of a queued keyframe, and mapping holds that token
// back from the moment it takes the keyframe. (5) Objects are freed only under
// `map_update_mutex`, which the viewer's snapshot and the file writers hold while they read.
// A holder that keeps nothing is offline and delays nobody. A holder whose token has not moved
// for `hold_up_warning_after` while objects wait for it is named in a warning, once per token:
// memory then grows until it moves on.
class graveyard {
public:
    // The threads that keep map pointers across their own units of work.
    enum class holder : std::size_t { tracking, mapping, global_optimization, loop_BA };
    using token = std::uint64_t;
    static constexpr token offline = std::numeric_limits<token>::max();
    using clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds hold_up_warning_after{5};

    // `now` tells the time of the hold-up warning.
    explicit graveyard(std::function<clock::time_point()> now = &clock::now);
    // Frees what is still buried.
    ~graveyard();

    graveyard(const graveyard&) = delete;
    graveyard& operator=(const graveyard&) = delete;

    // Takes ownership of an erased object, stamped with the current epoch.
    void bury(keyframe* keyfrm);
    void bury(landmark* lm);

    // The first step of a quiescent point: a new token (the epoch, which then advances).
    token take_token();
    // The last step: the holder keeps no pointer to an object flagged before `tkn` was taken.
    void publish(holder who, token tkn);
    // Lowers the holder's published token to `tkn` (a consumer taking a keyframe from a queue,
    // whose slots are valid for the producer's token).
    void hold_back(holder who, token tkn);
    // The holder keeps no map pointer at all from now on (its thread is not running).
    void go_offline(holder who);
    // A holder that keeps nothing starts to read the map.
    void go_online(holder who) { publish(who, take_token()); }
    token published_token(holder who) const;

    // Hands the caller the objects that every holder has passed (the caller frees them), and
    // warns of a holder that keeps the others waiting.
    void exhume_unreachable(std::vector<keyframe*>& keyfrms, std::vector<landmark*>& lms);
    // Hands the caller every buried object (the map is cleared, no thread keeps a map pointer).
    void exhume_all(std::vector<keyframe*>& keyfrms, std::vector<landmark*>& lms);

    std::size_t get_num_buried() const;

    // The holder's name in log lines ("global optimization").
    static const char* to_string(holder who);

private:
    static constexpr std::size_t num_holders = 4;

    // The caller holds the mutex. Warns once per token of the holder that the objects still
    // buried wait for, when its token has not moved for too long.
    void warn_of_a_hold_up(token limit);

    template <typename T>
    struct grave {
        T* object;
        token stamp;
    };

    const std::function<clock::time_point()> now_;

    mutable std::mutex mtx_;
    token epoch_ = 0;
    std::array<token, num_holders> published_{offline, offline, offline, offline};
    // When each holder's published token last changed, and the token last warned of.
    std::array<clock::time_point, num_holders> published_at_{};
    std::array<token, num_holders> warned_of_{offline, offline, offline, offline};
    std::vector<grave<keyframe>> keyframes_;
    std::vector<grave<landmark>> landmarks_;
};

}  // namespace data
}  // namespace kestrel

#endif  // KESTREL_DATA_GRAVEYARD_H
