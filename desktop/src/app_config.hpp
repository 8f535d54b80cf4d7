#pragma once
// The desktop program's compiled-in configuration: identity, the one window
// and the page it loads. Read once at start; nothing here comes from disk.
//
// The version has one source, the project version in the top-level
// CMakeLists.txt, which the build passes in as HEGEWARTE_VERSION. The update
// feed and its signing key are build settings (empty by default: without
// both, the program counts itself up to date); the environment variables of
// the same names override them at run time.
namespace veltrano::desktop {

#ifndef HEGEWARTE_VERSION
#error "HEGEWARTE_VERSION must come from the build"
#endif
#ifndef HEGEWARTE_UPDATE_FEED
#define HEGEWARTE_UPDATE_FEED ""
#endif
#ifndef HEGEWARTE_UPDATE_PUBKEY
#define HEGEWARTE_UPDATE_PUBKEY ""
#endif

inline constexpr const char* kProductName = "Veltrano Pflegedienst";
inline constexpr const char* kVersion = HEGEWARTE_VERSION;
static_assert(sizeof(HEGEWARTE_VERSION) > 1, "the project version is missing");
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

inline constexpr const char* kUpdateFeedVariable = "VELTRANO_UPDATE_FEED";
inline constexpr const char* kUpdatePubkeyVariable = "VELTRANO_UPDATE_PUBKEY";
inline constexpr const char* kDefaultUpdateFeed = HEGEWARTE_UPDATE_FEED;
inline constexpr const char* kDefaultUpdatePubkey = HEGEWARTE_UPDATE_PUBKEY;
// The feed's name for this build's system and processor.
inline constexpr const char* kUpdateTarget = "linux-x86_64";

}  // namespace veltrano::desktop
