#include "page_message.hpp"

namespace veltrano::desktop {

namespace {

bool g_page_gone = false;

// Starts a text that carries a result; no refusal text begins with it.
constexpr char kResultMark = '\x1e';

}  // namespace

PageReply::PageReply(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}

PageReply::~PageReply() {
    // After the view is gone the reply is left alone: its release would reach
    // into an engine that is shutting down.
    if (reply_ != nullptr && !g_page_gone) webkit_script_message_reply_unref(reply_);
}

void PageReply::answer(const std::string& text) {
    if (reply_ == nullptr || g_page_gone) return;
    webkit_script_message_reply_return_error_message(reply_, text.c_str());
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
}

void PageReply::resolve_json(const std::string& json) { answer(kResultMark + json); }

void PageReply::reject(const std::string& message) {
    answer(!message.empty() && message.front() == kResultMark ? message.substr(1) : message);
}

std::optional<std::string> string_member(JSCValue* object, const char* name) {
    if (!jsc_value_is_object(object)) return std::nullopt;
    std::optional<std::string> out;
    JSCValue* v = jsc_value_object_get_property(object, name);
    if (jsc_value_is_string(v)) {
        char* text = jsc_value_to_string(v);
        out = text;
        g_free(text);
    }
    g_object_unref(v);
    return out;
}

void page_gone() { g_page_gone = true; }

}  // namespace veltrano::desktop
