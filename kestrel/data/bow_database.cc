#include "kestrel/data/bow_database.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "kestrel/data/bow_vocabulary.h"
#include "kestrel/data/frame.h"
#include "kestrel/data/graph_node.h"
#include "kestrel/data/keyframe.h"

namespace kestrel {
namespace data {

namespace {

// Share of the largest number of common words that a candidate must exceed to be scored.
constexpr float common_words_ratio = 0.8f;
// Share of the best group total that a group must exceed to be returned.
constexpr float total_score_ratio = 0.75f;
// Number of ordered covisibilities that form a candidate's group.
constexpr unsigned int num_group_covisibilities = 10;

}  // namespace

bow_database::bow_database(bow_vocabulary* bow_vocab) : bow_vocab(bow_vocab) {
    spdlog::debug("CONSTRUCT: data::bow_database");
}

bow_database::~bow_database() {
    clear();
    spdlog::debug("DESTRUCT: data::bow_database");
}

void bow_database::add_keyframe(keyframe* keyfrm) {
    std::lock_guard<std::mutex> lock(index_mutex);
    for (const auto& word_weight : keyfrm->bow_vector) {
        inverted_index[word_weight.first].push_back(keyfrm);
    }
}

void bow_database::erase_keyframe(keyframe* keyfrm) {
    std::lock_guard<std::mutex> lock(index_mutex);
    for (const auto& word_weight : keyfrm->bow_vector) {
        const auto list_it = inverted_index.find(word_weight.first);
        if (list_it == inverted_index.end()) {
            continue;
        }
        auto& keyfrms_in_word = list_it->second;
        const auto it = std::find_if(keyfrms_in_word.begin(), keyfrms_in_word.end(),
                                     [keyfrm](const keyframe* k) { return k->id == keyfrm->id; });
        if (it != keyfrms_in_word.end()) {
            keyfrms_in_word.erase(it);
        }
    }
}

void bow_database::clear() {
    std::lock_guard<std::mutex> lock(index_mutex);
    spdlog::info("clear BoW database");
    inverted_index.clear();
}

std::vector<keyframe*> bow_database::find_loop_candidates(keyframe* qry_keyfrm,
                                                          const float min_score) {
    // The query and every keyframe covisible with it, whatever the weight, show the same place
    // already and cannot close a loop with it.
    std::set<keyframe*> keyfrms_to_reject = qry_keyfrm->graph_node->get_connected_keyframes();
    keyfrms_to_reject.insert(qry_keyfrm);
    return find_candidates(qry_keyfrm->bow_vector, keyfrms_to_reject, min_score);
}

std::vector<keyframe*> bow_database::find_relocalization_candidates(const frame& qry_frm) {
    return find_candidates(qry_frm.bow_vec, {}, 0.0f);
}

std::vector<keyframe*> bow_database::find_candidates(const bow_vector& bow_vec,
                                                     const std::set<keyframe*>& keyfrms_to_reject,
                                                     const float min_score) {
    std::lock_guard<std::mutex> lock(search_mutex);
    initialize();

    if (!collect_candidates_sharing_words(bow_vec, keyfrms_to_reject)) {
        return {};
    }

    unsigned int max_num_common_words = 0;
    for (keyframe* candidate : initial_candidates) {
        max_num_common_words = std::max(max_num_common_words, num_common_words.at(candidate));
    }
    // Computed in float and truncated, as the counts are compared with it as integers.
    const auto num_common_words_thr =
        static_cast<unsigned int>(static_cast<float>(max_num_common_words) * common_words_ratio);

    if (!collect_scored_candidates(bow_vec, num_common_words_thr, min_score)) {
        return {};
    }

    const float best_total_score = accumulate_covisibility_scores(num_common_words_thr, min_score);
    const float min_total_score = total_score_ratio * best_total_score;

    // Several groups may share their best keyframe; each is returned once.
    std::unordered_set<keyframe*> final_candidates;
    for (const auto& total_score_keyfrm : total_score_keyframe_pairs) {
        if (total_score_keyfrm.first > min_total_score) {
            final_candidates.insert(total_score_keyfrm.second);
        }
    }
    return std::vector<keyframe*>(final_candidates.begin(), final_candidates.end());
}

void bow_database::initialize() {
    initial_candidates.clear();
    num_common_words.clear();
    scores.clear();
    score_keyframe_pairs.clear();
    total_score_keyframe_pairs.clear();
}

bool bow_database::collect_candidates_sharing_words(const bow_vector& bow_vec,
                                                    const std::set<keyframe*>& keyfrms_to_reject) {
    std::lock_guard<std::mutex> lock(index_mutex);
    for (const auto& word_weight : bow_vec) {
        const auto list_it = inverted_index.find(word_weight.first);
        if (list_it == inverted_index.end()) {
            continue;
        }
        for (keyframe* keyfrm : list_it->second) {
            // A rejected keyframe is counted but never becomes a candidate.
            const auto inserted = num_common_words.emplace(keyfrm, 0);
            if (inserted.second && !keyfrms_to_reject.count(keyfrm)) {
                initial_candidates.insert(keyfrm);
            }
            ++inserted.first->second;
        }
    }
    // A keyframe with more words than the query shares more of them by chance alone: the
    // initial keyframes, made with twice the keypoints, would otherwise set the threshold of
    // every query and leave no other candidate. Its count is scaled to the query's size.
    const auto num_query_words = static_cast<double>(bow_vec.size());
    for (keyframe* candidate : initial_candidates) {
        const auto num_candidate_words = static_cast<double>(candidate->bow_vector.size());
        if (num_query_words < num_candidate_words) {
            unsigned int& count = num_common_words.at(candidate);
            count = static_cast<unsigned int>(count * num_query_words / num_candidate_words);
        }
    }
    return !initial_candidates.empty();
}

bool bow_database::collect_scored_candidates(const bow_vector& bow_vec,
                                             const unsigned int num_common_words_thr,
                                             const float min_score) {
    for (keyframe* candidate : initial_candidates) {
        if (num_common_words.at(candidate) > num_common_words_thr) {
            scores[candidate] =
                static_cast<float>(bow_vocab->score(bow_vec, candidate->bow_vector));
        }
    }
    for (const auto& keyfrm_score : scores) {
        if (keyfrm_score.second >= min_score) {
            score_keyframe_pairs.emplace_back(keyfrm_score.second, keyfrm_score.first);
        }
    }
    return !score_keyframe_pairs.empty();
}

float bow_database::accumulate_covisibility_scores(const unsigned int num_common_words_thr,
                                                   const float min_score) {
    float best_total_score = min_score;
    for (const auto& score_keyfrm : score_keyframe_pairs) {
        keyframe* candidate = score_keyfrm.second;
        float total_score = score_keyfrm.first;
        float best_score = score_keyfrm.first;
        keyframe* best_keyfrm = candidate;

        // Neighbours join the group with their score whether or not it reaches min_score.
        for (keyframe* neighbor :
             candidate->graph_node->get_top_n_covisibilities(num_group_covisibilities)) {
            if (!initial_candidates.count(neighbor) ||
                num_common_words.at(neighbor) <= num_common_words_thr) {
                continue;
            }
            const float neighbor_score = scores.at(neighbor);
            total_score += neighbor_score;
            if (neighbor_score > best_score) {
                best_score = neighbor_score;
                best_keyfrm = neighbor;
            }
        }

        total_score_keyframe_pairs.emplace_back(total_score, best_keyfrm);
        best_total_score = std::max(best_total_score, total_score);
    }
    return best_total_score;
}

}  // namespace data
}  // namespace kestrel
