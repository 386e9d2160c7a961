#ifndef KESTREL_UTIL_YAML_DOCUMENT_CHECK_H
#define KESTREL_UTIL_YAML_DOCUMENT_CHECK_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <yaml-cpp/eventhandler.h>

namespace kestrel {
namespace util {

// Follows the parser's events of one YAML document before it is loaded, and refuses a mapping
// that gives the same key twice (yaml-cpp would resolve it silently to the first) and a document
// of more than a given number of nodes (a loaded node takes a few hundred bytes, whatever the
// few bytes of text it came from). Keys are compared as their scalar texts; aliases are not
// expanded, so the work stays linear in the document's size. Throws std::runtime_error.
class yaml_document_check : public YAML::EventHandler {
public:
    explicit yaml_document_check(std::size_t max_num_nodes) : max_num_nodes_(max_num_nodes) {}

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}

    void OnNull(const YAML::Mark& mark, YAML::anchor_t) override;
    void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override;
    void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                  const std::string& value) override;

    void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                         YAML::EmitterStyle::value) override;
    void OnSequenceEnd() override;

    void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                    YAML::EmitterStyle::value) override;
    void OnMapEnd() override;

private:
    // An open sequence or mapping; a mapping alternates between a key and its value.
    struct collection {
        bool is_map = false;
        bool expects_key = true;
        // Each key given so far with its line (1-based).
        std::map<std::string, int> key_lines;
    };

    // A node starts: in a mapping it is a key or a value in turn. Only scalar keys are recorded.
    void on_node(const YAML::Mark& mark, const std::string* scalar_key);

    const std::size_t max_num_nodes_;
    std::size_t num_nodes_ = 0;
    std::vector<collection> open_collections_;
};

}  // namespace util
}  // namespace kestrel

#endif  // KESTREL_UTIL_YAML_DOCUMENT_CHECK_H
