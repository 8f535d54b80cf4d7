#pragma once
// Why the operating system refused a file operation, in German words for the
// people who read it (a backup's failure on the home screen, a file the
// window could not save): never the system's own (English) message. Covers
// the error numbers a full, read-only, missing or wrongly set up disk or
// folder gives; any other is named by its number.
#include <string>

namespace veltrano {

// `code` is an error number (errno).
std::string os_error_reason(int code);

}  // namespace veltrano
