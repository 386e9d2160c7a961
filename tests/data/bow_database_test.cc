#include "kestrel/data/bow_database.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrel/data/bow_vocabulary.h"
#include "kestrel/data/frame.h"
#include "kestrel/data/graph_node.h"
#include "kestrel/data/keyframe.h"
#include "tests/support/map_objects.h"

namespace kestrel {
namespace data {
namespace {

// The query holds words 0 to 9 with weight 1; with dot-product scoring a keyframe holding
// `num_common_words` of them, each with weight score / num_common_words, scores `score`.
bow_vector make_bow(const unsigned int num_common_words, const double score,
                    const unsigned int first_word = 0) {
    bow_vector bow_vec;
    for (unsigned int w = first_word; w < first_word + num_common_words; ++w) {
        bow_vec[w] = score / num_common_words;
    }
    return bow_vec;
}

std::set<keyframe*> as_set(const std::vector<keyframe*>& keyfrms) {
    return {keyfrms.begin(), keyfrms.end()};
}

class BowDatabase : public ::testing::Test {
protected:
    BowDatabase() {
        query_frame.bow_vec = make_bow(10, 10.0);
        query_keyfrm = make("query", make_bow(10, 10.0), false);
    }

    // A keyframe with the given vector, added to the database unless told otherwise.
    keyframe* make(const std::string& name, const bow_vector& bow_vec, const bool add = true) {
        keyfrms.push_back(testing::make_keyframe(static_cast<unsigned int>(keyfrms.size()),
                                                 camera.get(), 0, &vocab, &bow_db, nullptr));
        keyframe* keyfrm = keyfrms.back().get();
        keyfrm->bow_vector = bow_vec;
        names[keyfrm] = name;
        if (add) {
            bow_db.add_keyframe(keyfrm);
        }
        return keyfrm;
    }

    // Covisibility in both directions, as the keyframe graph keeps it.
    static void connect(keyframe* keyfrm_1, keyframe* keyfrm_2, const unsigned int weight) {
        keyfrm_1->graph_node->add_connection(keyfrm_2, weight);
        keyfrm_2->graph_node->add_connection(keyfrm_1, weight);
    }

    std::set<std::string> relocalization_names() {
        return to_names(bow_db.find_relocalization_candidates(query_frame));
    }
    std::set<std::string> loop_names(const float min_score) {
        return to_names(bow_db.find_loop_candidates(query_keyfrm, min_score));
    }
    std::set<std::string> to_names(const std::vector<keyframe*>& result) {
        EXPECT_EQ(as_set(result).size(), result.size()) << "a keyframe is returned twice";
        std::set<std::string> result_names;
        for (keyframe* keyfrm : result) {
            result_names.insert(names.at(keyfrm));
        }
        return result_names;
    }

    std::unique_ptr<camera::perspective> camera = testing::make_map_camera();
    bow_vocabulary vocab{10, 5, bow_vocabulary::weighting_type::tf_idf,
                         bow_vocabulary::scoring_type::dot_product};
    bow_database bow_db{&vocab};
    std::vector<std::unique_ptr<keyframe>> keyfrms;
    std::map<keyframe*, std::string> names;
    frame query_frame;
    keyframe* query_keyfrm = nullptr;
};

TEST_F(BowDatabase, NothingToFindGivesNoCandidate) {
    EXPECT_TRUE(relocalization_names().empty());
    EXPECT_TRUE(loop_names(0.0f).empty());

    make("elsewhere", make_bow(5, 1.0, 100));
    EXPECT_TRUE(relocalization_names().empty());
    EXPECT_TRUE(loop_names(0.0f).empty());
}

TEST_F(BowDatabase, LoopQueryExcludesItselfAndItsCovisibilities) {
    bow_db.add_keyframe(query_keyfrm);
    keyframe* weak = make("weak", make_bow(10, 1.0));
    keyframe* strong = make("strong", make_bow(10, 1.0));
    connect(query_keyfrm, weak, 1);
    connect(query_keyfrm, strong, 40);
    EXPECT_TRUE(loop_names(0.0f).empty());
    // Relocalisation excludes nothing: the query itself leads the group of all three.
    EXPECT_EQ(relocalization_names(), (std::set<std::string>{"query"}));

    // Excluded keyframes do not raise the most shared words: 8 alone are enough, and with 9
    // the threshold is 7.
    make("eight", make_bow(8, 1.0));
    EXPECT_EQ(loop_names(0.0f), (std::set<std::string>{"eight"}));
    make("nine", make_bow(9, 1.0));
    EXPECT_EQ(loop_names(0.0f), (std::set<std::string>{"eight", "nine"}));
}

TEST_F(BowDatabase, OnlyKeyframesSharingMoreThanEightTenthsOfTheMostWordsAreScored) {
    struct test_case {
        std::vector<unsigned int> counts;
        std::set<std::string> expected;
    };
    // Equal scores, so every scored keyframe is returned; 10 x 0.8f truncates to 8.
    const std::vector<test_case> cases = {
        {{10, 8, 7}, {"0"}},     {{10, 9}, {"0", "1"}}, {{5, 4, 3}, {"0"}},
        {{6, 5, 4}, {"0", "1"}}, {{1, 1}, {"0", "1"}},
    };
    for (const auto& c : cases) {
        bow_db.clear();
        for (std::size_t i = 0; i < c.counts.size(); ++i) {
            make(std::to_string(i), make_bow(c.counts[i], 1.0));
        }
        EXPECT_EQ(relocalization_names(), c.expected) << c.counts.size() << " keyframes";
        EXPECT_EQ(loop_names(0.0f), c.expected) << c.counts.size() << " keyframes";
    }
}

// A keyframe with twice the query's words (the map's initial keyframes are made with twice the
// keypoints) shares more of them by chance; its count is taken at the query's size, 8 of 20 as 4
// of 10, so that it does not set the threshold and shut out the keyframe that shares 6 of 10.
TEST_F(BowDatabase, AKeyframeWithMoreWordsSharesThemAtTheQuerysSize) {
    bow_vector initial = make_bow(8, 0.4);
    for (const auto& word : make_bow(12, 1.0, 100)) {
        initial.insert(word);
    }
    make("initial", initial);
    make("revisit", make_bow(6, 1.0));
    make("other", make_bow(5, 0.5));
    EXPECT_EQ(relocalization_names(), (std::set<std::string>{"revisit"}));
    EXPECT_EQ(loop_names(0.0f), (std::set<std::string>{"revisit"}));

    // Sharing every query word it still leads: 10 of 20 are 5 of 10, above 0.8 x 6.
    bow_vector overlapping = make_bow(10, 2.0);
    for (const auto& word : make_bow(10, 1.0, 100)) {
        overlapping.insert(word);
    }
    make("overlapping", overlapping);
    EXPECT_EQ(loop_names(0.0f), (std::set<std::string>{"overlapping"}));
}

TEST_F(BowDatabase, GroupsAboveThreeQuartersOfTheBestTotalAreReturned) {
    // Totals 1.0, 0.8 and 0.75: strictly above 0.75 x 1.0 in single precision.
    make("a", make_bow(10, 1.0));
    make("b", make_bow(10, 0.8));
    make("c", make_bow(10, 0.75));
    EXPECT_EQ(relocalization_names(), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(loop_names(0.0f), (std::set<std::string>{"a", "b"}));
}

TEST_F(BowDatabase, AGroupIsRepresentedByItsBestScoringMember) {
    keyframe* a = make("a", make_bow(10, 0.6));
    keyframe* b = make("b", make_bow(10, 0.4));
    connect(a, b, 20);
    make("alone", make_bow(10, 0.5));
    // Both groups total 1.0 and are led by a, which is returned once; alone (0.5) is below 0.75.
    EXPECT_EQ(relocalization_names(), (std::set<std::string>{"a"}));
}

TEST_F(BowDatabase, ALowScoringNeighbourJoinsAGroupWithoutStartingOne) {
    keyframe* a = make("a", make_bow(10, 0.5));
    keyframe* low = make("low", make_bow(10, 0.3));
    connect(a, low, 20);
    make("c", make_bow(10, 0.7));
    // min_score 0.4: low starts no group but lifts a's to 0.8; c's 0.7 passes 0.75 x 0.8.
    EXPECT_EQ(loop_names(0.4f), (std::set<std::string>{"a", "c"}));
    // Without a minimum, low's own group (0.8, led by a) changes nothing.
    EXPECT_EQ(loop_names(0.0f), (std::set<std::string>{"a", "c"}));
    // A minimum above every score leaves nothing.
    EXPECT_TRUE(loop_names(0.71f).empty());
}

TEST_F(BowDatabase, AGroupIsTheCandidateAndItsTopTenCovisibilities) {
    keyframe* a = make("a", make_bow(10, 0.3));
    for (unsigned int i = 0; i < 10; ++i) {
        connect(a, make("n" + std::to_string(i), make_bow(10, 0.01)), 30 + i);
    }
    // The eleventh, weakest neighbour scores high but is not part of a's group.
    connect(a, make("eleventh", make_bow(10, 0.2)), 5);
    make("c", make_bow(10, 0.31));
    // Groups from min_score 0.25: a = 0.3 + 10 x 0.01 = 0.4 and c = 0.31 > 0.75 x 0.4.
    EXPECT_EQ(loop_names(0.25f), (std::set<std::string>{"a", "c"}));
}

TEST_F(BowDatabase, NeighboursThatAreNotScoredDoNotJoinAGroup) {
    keyframe* a = make("a", make_bow(10, 0.5));
    // Shares too few words to be scored, however high its score would be.
    connect(a, make("few words", make_bow(8, 5.0)), 20);
    // And a covisible keyframe that shares no word at all.
    connect(a, make("no words", make_bow(3, 5.0, 50)), 25);
    make("c", make_bow(10, 0.4));
    EXPECT_EQ(relocalization_names(), (std::set<std::string>{"a", "c"}));
}

TEST_F(BowDatabase, ErasedKeyframesAreNoLongerFound) {
    keyframe* a = make("a", make_bow(10, 1.0));
    make("b", make_bow(10, 1.0));
    keyframe* never_added = make("never added", make_bow(10, 1.0), false);

    bow_db.erase_keyframe(never_added);
    EXPECT_EQ(relocalization_names(), (std::set<std::string>{"a", "b"}));

    bow_db.erase_keyframe(a);
    EXPECT_EQ(relocalization_names(), (std::set<std::string>{"b"}));
    bow_db.erase_keyframe(a);
    EXPECT_EQ(relocalization_names(), (std::set<std::string>{"b"}));

    bow_db.clear();
    EXPECT_TRUE(relocalization_names().empty());
}

TEST_F(BowDatabase, AKeyframeAddedTwiceCountsItsWordsTwice) {
    keyframe* twice = make("twice", make_bow(5, 1.0));
    bow_db.add_keyframe(twice);
    // 2 x 5 shared words against 9: both are above 0.8 x 10.
    make("nine", make_bow(9, 1.0));
    EXPECT_EQ(relocalization_names(), (std::set<std::string>{"twice", "nine"}));
    // One erasure removes one entry per word.
    bow_db.erase_keyframe(twice);
    EXPECT_EQ(relocalization_names(), (std::set<std::string>{"nine"}));
}

}  // namespace
}  // namespace data
}  // namespace kestrel
