#pragma once
// What the program takes from a script message of the page, and the answer
// to it, however late that comes.
//
// The engine builds every message in a JavaScript context it shares between
// messages and drops after some idle seconds. Anything of that context held
// past the handler (the message, its context) tears the engine's VM down
// inside a later call when the last reference goes; a context of the
// program's own, a second VM beside the shared one, ends the program when
// the engine drops its shared one. So the program keeps of a message only
// its reply object, makes no JavaScript value at all, and answers with a
// text: the reply's error message, which the engine hands to the page as it
// comes. A marked text carries the JSON of a result, any other one is the
// German reason of a refusal; the injected scripts settle their promise
// accordingly (`kSettleAnswer`).
//
// Main thread only: make, answer and destroy a `PageReply` there (work on
// another thread hands its result back through the main loop). Once the view
// is gone (`page_gone`), answers are dropped and nothing of the engine's is
// released any more.
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace veltrano::desktop {

// A script expression for the injected scripts: the handler of a message's
// rejected promise. It returns the result of a marked answer and throws the
// text of any other one; `JSON.parse` is taken when the script starts, before
// the page can replace it.
inline constexpr const char* kSettleAnswer = R"JS(((parse) => (e) => {
  const text = e && e.message !== undefined ? String(e.message) : String(e);
  if (text.charCodeAt(0) === 0x1e) return parse(text.slice(1));
  throw text;
})(JSON.parse))JS";

class PageReply {
public:
    explicit PageReply(WebKitScriptMessageReply* reply);  // takes its own reference
    ~PageReply();
    PageReply(const PageReply&) = delete;
    PageReply& operator=(const PageReply&) = delete;

    // Each answers once; a later answer is ignored.
    // The page's promise resolves with the value `json` holds.
    void resolve_json(const std::string& json);
    // The page's promise rejects with `message`.
    void reject(const std::string& message);

private:
    void answer(const std::string& text);
    WebKitScriptMessageReply* reply_;
};

// A text member of a message value (read while its handler runs), or none
// when the value is no object or the member is no text.
std::optional<std::string> string_member(JSCValue* object, const char* name);

// The view that sends the messages has been destroyed.
void page_gone();

}  // namespace veltrano::desktop
