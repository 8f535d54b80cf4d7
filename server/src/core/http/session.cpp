/*
 * Queues a reply's follow-up action on an executor, so that it runs after the call returns, never
 * inside it.
 */
#include "core/http/session.hpp"

#include <boost/asio/post.hpp>
#include <exception>

#include "core/util/log.hpp"

namespace veltrano::http {

void post_after_send(const boost::asio::any_io_executor& ex, std::function<void()> fn) {
    // Calling an empty function would throw std::bad_function_call, so nothing is queued.
    if (!fn) return;
    boost::asio::post(ex, [fn = std::move(fn)]() mutable {
        try {
            fn();
        } catch (const std::exception& e) {
            log::error(log::kHttp, "Nacharbeit nach einer Antwort fehlgeschlagen: {}", e.what());
        } catch (...) {
            log::error(log::kHttp, "Nacharbeit nach einer Antwort fehlgeschlagen");
        }
    });
}

}  // namespace veltrano::http
