/*
 * Logs to a temporary file through two successive installs on the same stream and once more after
 * a reset, then reads everything back to check which lines arrived and whether they carry colour
 * codes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/util/log.hpp"

namespace veltrano::log {
namespace {

std::string written(std::FILE* f) {
    std::fflush(f);
    // Writing left the position at the end of the file, so without this the loop would read
    // nothing.
    std::rewind(f);
    std::string all;
    char buf[1024];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) all.append(buf, n);
    return all;
}

TEST(LogStream, FilterAndColourOnAStreamThatStaysOpen) {
    std::FILE* f = std::tmpfile();
    install_log_stream(f, "warn", true);
    info("hegewarte", "nicht sichtbar");
    warn("hegewarte", "[kernhalle] {}", "Zeile");
    install_log_stream(f, "info", false);
    info("hegewarte", "ohne Farbe");
    reset();
    info("hegewarte", "verworfen");
    // reset() left the stream open: it is the caller's.
    const std::string all = written(f);
    std::fclose(f);
    EXPECT_EQ(all.find("nicht sichtbar"), std::string::npos);
    EXPECT_EQ(all.find("verworfen"), std::string::npos);
    EXPECT_NE(all.find(" \x1b[33mWARN \x1b[0m hegewarte] [kernhalle] Zeile\n"), std::string::npos) << all;
    EXPECT_NE(all.find(" INFO  hegewarte] ohne Farbe\n"), std::string::npos) << all;
}

}  // namespace
}  // namespace veltrano::log
