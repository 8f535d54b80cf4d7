#pragma once
// The server's start-up: configuration from the environment (and a `.env`
// file), the log file, the shared state with the key store, the relay address,
// the TLS certificate, the background loops and the HTTP server.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/http/server.hpp"
#include "core/util/error.hpp"
#include "keystore/state.hpp"

namespace veltrano {

// Creates the data directory (mode 0700 when new), rotates a log above 5 MiB
// to kernhalle.log.old and installs kernhalle.log as the one log output with
// the filter from ORG_LOG (default "info").
Result<void> init_log_file(const std::filesystem::path& data_dir);

Result<ServerState> build_server_state(const std::filesystem::path& data_dir);

// The application of one worker: CORS policy and route table.
http::App build_app(std::shared_ptr<SharedState> shared);

// The whole start sequence; returns when the HTTP server has stopped.
Result<void> run_server();

}  // namespace veltrano
