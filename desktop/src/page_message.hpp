#pragma once
// What the program takes from a script message of the page, and the answer
// to it, however late that comes.
//
// Of a script message only its reply object outlives the handler: the engine
// builds every message in a context it shares between messages and drops
// after some idle seconds, and a value made in that context later, or the
// last reference to it let go later, tears down the engine's VM inside our
// call. So a `PageReply` keeps the reply object alone, and every value it
// hands back is built in one context of the program's own, made once and
// kept for the program's life.
//
// Main thread only: make, answer and destroy a `PageReply` there (work on
// another thread hands its result back through the main loop). Once the view
// is gone (`page_gone`), answers are dropped and nothing of the engine's is
// released any more.
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace veltrano::desktop {

class PageReply {
public:
    explicit PageReply(WebKitScriptMessageReply* reply);  // takes its own reference
    ~PageReply();
    PageReply(const PageReply&) = delete;
    PageReply& operator=(const PageReply&) = delete;

    // Each answers once; a second answer is ignored.
    void resolve_text(const std::string& text);
    void resolve_undefined();
    void reject(const std::string& message);

private:
    void resolve(JSCValue* value);  // takes the value
    WebKitScriptMessageReply* reply_;
};

// A text member of a message value (read while its handler runs), or none
// when the value is no object or the member is no text.
std::optional<std::string> string_member(JSCValue* object, const char* name);

// The view that sends the messages has been destroyed.
void page_gone();

}  // namespace veltrano::desktop
