/*
 * Counts the nodes of a YAML document and keeps a stack of open collections to know whether a
 * mapping's next node is a key or a value. Each node event goes through on_node first, and a
 * starting sequence or mapping is pushed only afterwards, so it counts as one node of its parent.
 * The end events pop it, and the parent carries on with the turn it had reached.
 */
#include "kestrel/util/yaml_document_check.h"

#include <stdexcept>

#include <yaml-cpp/mark.h>

namespace kestrel {
namespace util {

void yaml_document_check::on_node(const YAML::Mark& mark, const std::string* scalar_key) {
    // The count rises before the test: with a limit of 3, the fourth node throws.
    if (++num_nodes_ > max_num_nodes_) {
        throw std::runtime_error("the document has more than " + std::to_string(max_num_nodes_) +
                                 " values (line " + std::to_string(mark.line + 1) + ")");
    }
    if (open_collections_.empty() || !open_collections_.back().is_map) {
        return;
    }
    collection& map = open_collections_.back();
    // Nulls, aliases and collections used as keys arrive without a text; they still take their
    // turn below, or keys and values would swap roles.
    if (map.expects_key && scalar_key) {
        const int line = mark.line + 1;
        // emplace leaves an existing entry alone, so on a duplicate known->second is still the
        // line of the first occurrence.
        const auto [known, inserted] = map.key_lines.emplace(*scalar_key, line);
        if (!inserted) {
            throw std::runtime_error("duplicate key " + *scalar_key + " (lines " +
                                     std::to_string(known->second) + " and " +
                                     std::to_string(line) + ")");
        }
    }
    map.expects_key = !map.expects_key;
}

void yaml_document_check::OnNull(const YAML::Mark& mark, YAML::anchor_t) { on_node(mark, nullptr); }

void yaml_document_check::OnAlias(const YAML::Mark& mark, YAML::anchor_t) {
    on_node(mark, nullptr);
}

void yaml_document_check::OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                                   const std::string& value) {
    on_node(mark, &value);
}

void yaml_document_check::OnSequenceStart(const YAML::Mark& mark, const std::string&,
                                          YAML::anchor_t, YAML::EmitterStyle::value) {
    on_node(mark, nullptr);
    open_collections_.push_back(collection{});
}

void yaml_document_check::OnSequenceEnd() { open_collections_.pop_back(); }

void yaml_document_check::OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                                     YAML::EmitterStyle::value) {
    on_node(mark, nullptr);
    collection map;
    map.is_map = true;
    open_collections_.push_back(std::move(map));
}

void yaml_document_check::OnMapEnd() { open_collections_.pop_back(); }

}  // namespace util
}  // namespace kestrel
