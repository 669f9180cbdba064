#pragma once
// VELCFG.DAT, read once per run.
#include <cstdint>

#include "shell/file_names.hpp"

namespace vel {

class Module;

// The gate costs the sign knows, with the text it shows for each; any other cost is charged all
// the same, but the sign shows nothing for it.
struct SignGateCost {
  std::uint16_t cost;
  const char* text;
};
inline constexpr SignGateCost sign_gate_costs[] = {
    {0, "`%FREE!"},     {1, "1 Gold!"},     {50, "50 Gold!"},   {100, "100 Gold!"},
    {200, "200 Gold!"}, {300, "300 Gold!"}, {400, "400 Gold!"}, {500, "500 Gold!"},
};

void load_config(Module& m);
// The system log's line when VELCFG.DAT is not in the module's directory.
void log_no_config(Module& m);

}  // namespace vel
