#pragma once
// A closed set of stored words (a status, a kind, an audit action): the
// values a column or a field may hold, declared once under the name the
// page's types give it. The server checks its input against the set;
// kernhalle_ts_types writes it as a union type that the page's label tables
// are keyed by, so a word added here without a German label fails the
// page's type check.
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veltrano {

struct ValueSet {
    std::string_view name;                     // the page's type, e.g. "RequestStatus"
    std::span<const std::string_view> values;  // in the order the server lists them
    constexpr bool contains(std::string_view word) const { return std::ranges::find(values, word) != values.end(); }
};

namespace detail {
// Not constexpr: a Word made from a text outside its set calls it while being
// compiled, and the compiler names this function in its error.
void word_is_not_in_its_value_set();
}  // namespace detail

// One word of `Set`. A literal is checked when the program is compiled, so
// code that writes a word its set lacks does not build; a text from outside
// (a partner's message) becomes a Word only through `of`.
template <const ValueSet& Set>
class Word {
public:
    consteval Word(const char* text) : text_(text) {
        if (!Set.contains(text_)) detail::word_is_not_in_its_value_set();
    }
    static constexpr std::optional<Word> of(std::string_view text) {
        const auto it = std::ranges::find(Set.values, text);
        if (it == Set.values.end()) return std::nullopt;
        return Word(*it, 0);
    }
    constexpr std::string_view text() const { return text_; }
    std::string str() const { return std::string(text_); }

private:
    constexpr Word(std::string_view text, int) : text_(text) {}
    std::string_view text_;
};

}  // namespace veltrano
