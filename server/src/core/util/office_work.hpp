#pragma once
// Work the server does for the office that a stop must not cut short (a
// backup, a restore), as the program that started the server hears of it:
// the desktop program reads the server's standard output, asks before its
// window closes while such work runs, and gives a server that was told to
// stop as long as its work goes on advancing.
//
// Only with ORG_REPORT_WORK=1 (the desktop program sets it for its child)
// does the work write its lines, each one whole line on standard output:
//   "Arbeit begonnen: <Art>"  as it begins,
//   "Arbeit läuft: <Art>"     at most once a second, and only while it
//                             advances (a piece copied, a step of the
//                             database's export),
//   "Arbeit beendet: <Art>"   when it is over, done or failed.
// <Art> is "Datensicherung" or "Wiederherstellung". Such work holds the
// state lock, so one runs at a time. A reader that went away must not end
// the server in the middle of its work: the server ignores SIGPIPE.
#include <optional>
#include <string>
#include <string_view>

namespace veltrano::office_work {

inline constexpr const char* kReportVariable = "ORG_REPORT_WORK";

inline constexpr std::string_view kBackup = "Datensicherung";
inline constexpr std::string_view kRestore = "Wiederherstellung";

// The work `what` (one of the two above) from construction to destruction.
class Running {
public:
    explicit Running(std::string_view what);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
};

// Called where the running work advances; says so at most once a second.
// Cheap enough for a database's progress callback; nothing without work.
void advanced();

// A line as the desktop program reads it.
struct Report {
    enum class Kind { Begun, Advancing, Ended };
    Kind kind;
    std::string what;
};
// None for any other line.
std::optional<Report> read_report(std::string_view line);

}  // namespace veltrano::office_work
