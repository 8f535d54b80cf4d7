#pragma once
// The desktop program's compiled-in configuration: identity, the one window
// and the page it loads. Read once at start; nothing here comes from disk.
namespace veltrano::desktop {

inline constexpr const char* kProductName = "Veltrano Pflegedienst";
inline constexpr const char* kVersion = "0.2.11";
// Names the per-user data folder as well.
inline constexpr const char* kIdentifier = "de.veltrano.pflegedienst";
inline constexpr const char* kPublisher = "ZELB";
inline constexpr const char* kShortDescription = "Veltrano Desktop Application";

inline constexpr const char* kWindowLabel = "main";
inline constexpr const char* kWindowPage = "index.html";
inline constexpr int kWindowWidth = 1200;
inline constexpr int kWindowHeight = 900;
inline constexpr int kWindowMinWidth = 800;
inline constexpr int kWindowMinHeight = 600;

// Log target of every line the desktop program writes.
inline constexpr const char* kLogTarget = "hegewarte";

}  // namespace veltrano::desktop
