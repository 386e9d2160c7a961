#include "kestrel/data/bow_database.h"

#include <spdlog/spdlog.h>

namespace kestrel {
namespace data {

bow_database::bow_database(bow_vocabulary* bow_vocab) : bow_vocab(bow_vocab) {
    spdlog::debug("CONSTRUCT: data::bow_database");
}

bow_database::~bow_database() {
    clear();
    spdlog::debug("DESTRUCT: data::bow_database");
}

void bow_database::clear() {
    std::lock_guard<std::mutex> lock(index_mutex);
    spdlog::info("clear BoW database");
    inverted_index.clear();
}

}  // namespace data
}  // namespace kestrel
