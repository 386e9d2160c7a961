#ifndef KESTREL_DATA_BOW_DATABASE_H
#define KESTREL_DATA_BOW_DATABASE_H

#include <list>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kestrel/data/bow_vector.h"

namespace kestrel {
namespace data {

class bow_vocabulary;
class frame;
class keyframe;

// An inverted index from visual words to the keyframes whose bag-of-words vectors hold them,
// and the candidate queries of relocalisation and loop detection: keyframes sharing more than
// 0.8 x the most shared words (a keyframe with more words than the query counted at the query's
// size) are scored by the vocabulary, and each one's score is summed with those of its top-10
// covisible candidates; groups above 0.75 x the best total win.
// Lock order: `search_mutex` (a whole query) before `index_mutex` (the index only).
class bow_database {
public:
    explicit bow_database(bow_vocabulary* bow_vocab);
    ~bow_database();

    bow_database(const bow_database&) = delete;
    bow_database& operator=(const bow_database&) = delete;

    // Appends the keyframe to the list of each of its words (no test for a duplicate).
    void add_keyframe(keyframe* keyfrm);
    // Removes the keyframe's first entry (by id) from the list of each of its words.
    void erase_keyframe(keyframe* keyfrm);
    void clear();

    // Keyframes that may close a loop with `qry_keyfrm`; it and its covisibilities are excluded
    // and a group must start from a score of at least `min_score`. No particular order.
    std::vector<keyframe*> find_loop_candidates(keyframe* qry_keyfrm, float min_score);
    // Keyframes that may show the place of `qry_frm`, whose bag-of-words vector is computed.
    // No particular order.
    std::vector<keyframe*> find_relocalization_candidates(const frame& qry_frm);

private:
    // One query, under `search_mutex`.
    std::vector<keyframe*> find_candidates(const bow_vector& bow_vec,
                                           const std::set<keyframe*>& keyfrms_to_reject,
                                           float min_score);
    void initialize();
    // Counts the query's words per keyframe, scaled down to the query's size for a keyframe with
    // more words, and collects the keyframes not rejected; false when there is none.
    bool collect_candidates_sharing_words(const bow_vector& bow_vec,
                                          const std::set<keyframe*>& keyfrms_to_reject);
    // Scores the candidates sharing more than `num_common_words_thr` words; false when none
    // reaches `min_score`.
    bool collect_scored_candidates(const bow_vector& bow_vec, unsigned int num_common_words_thr,
                                   float min_score);
    // Sums each scored candidate with its top-10 covisible candidates; returns the best total.
    float accumulate_covisibility_scores(unsigned int num_common_words_thr, float min_score);

    mutable std::mutex index_mutex;
    std::unordered_map<unsigned int, std::list<keyframe*>> inverted_index;

    bow_vocabulary* const bow_vocab;

    // Per-query scratch tables, kept to reuse their storage; guarded by `search_mutex`.
    std::mutex search_mutex;
    std::unordered_set<keyframe*> initial_candidates;
    std::unordered_map<keyframe*, unsigned int> num_common_words;
    std::unordered_map<keyframe*, float> scores;
    std::vector<std::pair<float, keyframe*>> score_keyframe_pairs;
    std::vector<std::pair<float, keyframe*>> total_score_keyframe_pairs;
};

}  // namespace data
}  // namespace kestrel

#endif  // KESTREL_DATA_BOW_DATABASE_H
