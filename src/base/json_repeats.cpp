#include "base/json_repeats.h"

#include <utility>
#include <vector>

namespace krt::base {
namespace {

// Builds the document's value and notes the first member given twice in an object that
// counts. Only the counting objects keep their member names, and the pointer to the object
// is made once, for the repeat noted.
class RepeatNotingBuilder final : public JsonValueBuilder {
 public:
  explicit RepeatNotingBuilder(const CountingObjects& counting) : m_counting(counting) {}

  std::optional<RepeatedMember> take_first_repeat() { return std::move(m_first_repeat); }

 private:
  struct Open {
    bool counts;       // only objects count
    std::string name;  // the member name in the object around it, kept where it counts
  };

  void opened(const Json& container, const std::string& name) override {
    const bool counts =
        container.is_object() &&
        (m_open.empty() || (m_open.back().counts && m_counting(m_open.size() + 1, name)));
    m_open.push_back({counts, counts ? name : std::string()});
  }

  void closed() override { m_open.pop_back(); }

  void member_named(const Json& object, const std::string& name) override {
    if (m_first_repeat || !m_open.back().counts || !object.contains(name)) {
      return;
    }
    // The objects around a counting one count as well, so each has its name.
    Json::json_pointer pointer;
    for (std::size_t i = 1; i < m_open.size(); ++i) {
      pointer.push_back(m_open[i].name);
    }
    m_first_repeat = RepeatedMember{std::move(pointer), name};
  }

  const CountingObjects& m_counting;
  std::vector<Open> m_open;
  std::optional<RepeatedMember> m_first_repeat;
};

}  // namespace

std::expected<JsonWithRepeats, std::string> parse_json_noting_repeats(
    std::string_view text, const CountingObjects& counting) {
  RepeatNotingBuilder builder(counting);
  if (auto read = read_json(text, builder); !read) {
    return std::unexpected(describe(read.error()));
  }
  return JsonWithRepeats{builder.take_value(), builder.take_first_repeat()};
}

}  // namespace krt::base
