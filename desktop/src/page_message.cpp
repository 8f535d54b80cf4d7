#include "page_message.hpp"

namespace veltrano::desktop {

namespace {

bool g_page_gone = false;

JSCContext* answer_context() {
    static JSCContext* const context = jsc_context_new();  // never released
    return context;
}

}  // namespace

PageReply::PageReply(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}

PageReply::~PageReply() {
    // After the view is gone the reply is left alone: its release would reach
    // into an engine that is shutting down.
    if (reply_ != nullptr && !g_page_gone) webkit_script_message_reply_unref(reply_);
}

void PageReply::resolve(JSCValue* value) {
    if (reply_ != nullptr && !g_page_gone) {
        webkit_script_message_reply_return_value(reply_, value);
        webkit_script_message_reply_unref(reply_);
        reply_ = nullptr;
    }
    g_object_unref(value);
}

void PageReply::resolve_text(const std::string& text) { resolve(jsc_value_new_string(answer_context(), text.c_str())); }

void PageReply::resolve_undefined() { resolve(jsc_value_new_undefined(answer_context())); }

void PageReply::reject(const std::string& message) {
    if (reply_ == nullptr || g_page_gone) return;
    webkit_script_message_reply_return_error_message(reply_, message.c_str());
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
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
