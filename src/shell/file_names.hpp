#pragma once
// The names of the module's files and of the host's news file, as every node and tool opens them.

namespace vel {

inline constexpr const char* config_file_name = "VELCFG.DAT";
inline constexpr const char* visitor_file_name = "VELMAR.DAT";
inline constexpr const char* log_file_name = "VELMAR.LOG";
// The host game's news file, in its directory.
inline constexpr const char* news_file_name = "LOGNOW.TXT";

}  // namespace vel
