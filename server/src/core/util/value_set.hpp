#pragma once
// A closed set of stored words (a status, a kind, an audit action): the
// values a column or a field may hold, declared once under the name the
// page's types give it. A field that holds such a word is typed `Word<Set>`:
// the server checks its input against the set, and kernhalle_ts_types writes
// the set as a union type that types every reply field of that type and that
// the page's label tables are keyed by, so a word added here without a
// German label fails the page's type check.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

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

// A field that holds a word of `Set`. A literal is checked when the program
// is compiled, so code that writes or compares a word its set lacks does not
// build; a text from outside becomes a Word through `of`, which refuses
// anything else. What a reader takes as it comes (`as_read`: a stored row,
// or a body or message before the check that refuses it) may still be a text
// outside the set, kept as it stands: a row from an older version, which the
// page shows as an unknown word. A Word compares only with a Word of its own
// set (a literal becomes one); a text is compared through `text()`.
template <const ValueSet& Set>
class Word {
public:
    static constexpr const ValueSet& set = Set;

    // No text yet: a record's field before it is filled.
    constexpr Word() = default;
    consteval Word(const char* text) : text_(text) {
        if (!Set.contains(text_)) detail::word_is_not_in_its_value_set();
    }
    static constexpr std::optional<Word> of(std::string_view text) {
        const auto it = std::ranges::find(Set.values, text);
        if (it == Set.values.end()) return std::nullopt;
        Word w;
        w.text_ = *it;
        return w;
    }
    static Word as_read(std::string_view text) {
        if (auto word = of(text)) return *word;
        Word w;
        w.keep(text);
        return w;
    }

    constexpr Word(const Word& other) : text_(other.text_) {
        if (other.kept_ != nullptr) keep(other.text_);
    }
    constexpr Word(Word&& other) noexcept
        : text_(std::exchange(other.text_, {})), kept_(std::exchange(other.kept_, nullptr)) {}
    constexpr Word& operator=(Word other) noexcept {
        std::swap(text_, other.text_);
        std::swap(kept_, other.kept_);
        return *this;
    }
    constexpr ~Word() { delete[] kept_; }

    // Whether the text is one of the set's words.
    constexpr bool is_word() const { return kept_ == nullptr && Set.contains(text_); }
    constexpr std::string_view text() const { return text_; }
    std::string str() const { return std::string(text_); }

    friend constexpr bool operator==(const Word& a, const Word& b) { return a.text_ == b.text_; }

private:
    // A text outside the set, owned; an empty one needs no storage.
    constexpr void keep(std::string_view text) {
        if (text.empty()) return;
        kept_ = new char[text.size()];
        std::copy(text.begin(), text.end(), kept_);
        text_ = std::string_view(kept_, text.size());
    }

    std::string_view text_{};  // into the set's own words unless `kept_` holds it
    char* kept_ = nullptr;
};

// The text of an optional word, for a column or a text that takes it.
template <const ValueSet& Set>
std::optional<std::string> text_of(const std::optional<Word<Set>>& word) {
    if (!word) return std::nullopt;
    return word->str();
}

// Whether `T` is a Word of some set, or an optional one.
template <class T>
inline constexpr bool is_word_type = false;
template <const ValueSet& Set>
inline constexpr bool is_word_type<Word<Set>> = true;
template <class T>
inline constexpr bool is_optional_word_type = false;
template <const ValueSet& Set>
inline constexpr bool is_optional_word_type<std::optional<Word<Set>>> = true;

}  // namespace veltrano
