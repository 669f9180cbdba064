#pragma once
// One booth played through its room as the tent menu calls it: a started remote session with the
// player's record loaded, the visitor record found (VELMAR.DAT created), the host's news file in
// ./game, the caller's keys and every roll scripted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attractions/booth.hpp"
#include "platform/random.hpp"
#include "shell/module.hpp"
#include "shell/visitor_file.hpp"
#include "support/caller_text.hpp"
#include "support/scripted_random.hpp"
#include "support/session_fixture.hpp"

namespace vel::test {

// The texts every booth screen is made of, as the prompt and screen helpers are meant to show them.
inline const std::string separator_rule = [] {
  std::string rule = "`$  ";
  for (int i = 0; i < 36; ++i) rule += "-=";
  return rule + "-";
}();
inline const std::string news_rule = "`.                                `2-`0=`2-`0=`2-`0=`2-\r\n";
// One entry of news as the host's file holds it: its line, then the closing rule.
inline std::string news_entry(const std::string& line) {
  return line + "\r\n" + news_rule;
}
// The <MORE> prompt, on a line of its own.
inline const std::string more = "\r\n  `0<`2MORE`0>`2";

class BoothTest : public SessionTest {
 protected:
  // Starts the session for `player` (record 0 of the drop file below) with the configured
  // difficulty.
  void begin(const PlayerRecord& player, std::uint8_t difficulty = 2) {
    h.clock.local = LocalDateTime{1997, 3, 5, 9, 5};
    write_file(h.game_dir() / "LOGNOW.TXT", "");
    start(drop, {player});
    ConfigRecord config;
    config.set_host_dir(h.game_arg());
    config.set_logging_on(0);
    config.set_difficulty(difficulty);
    m.use_config(config);
    find_visitor(m);
    daily_reset(m);
    h.line.sent.clear();
  }

  // The caller's keys, there to be read from now on.
  void type(const std::string& keys) { h.line.incoming(keys, h.clock.now()); }
  void rolls(std::initializer_list<std::uint32_t> values) {
    for (auto v : values) random.push(v);
  }

  // Plays the booth; true when it ended the visit (the exit procedures have run then).
  bool play(void (*booth)(BoothRoom&)) {
    bool ended = true;
    h.run([&] {
      BoothRoom room{m};
      booth(room);
      ended = false;
    });
    return ended;
  }

  std::string sent() const { return h.line.sent; }
  // How often a colour-coded text appears, in its colours, in what the caller received.
  int shown(const std::string& text) const { return count_shown(sent(), text); }
  // What the caller received, without the colours.
  std::string plain_sent() const { return plain(sent()); }
  std::string news() const { return read_file(h.game_dir() / "LOGNOW.TXT"); }
  VisitorRecord stored_visitor() const {
    auto bytes = read_bytes(h.dir.path() / "VELMAR.DAT");
    VisitorRecord v;
    if (bytes.size() >= VisitorRecord::size) {
      std::copy_n(bytes.begin(), VisitorRecord::size, v.bytes.begin());
    }
    return v;
  }
  PlayerRecord stored_player() const {
    auto bytes = player_file();
    PlayerRecord p;
    if (bytes.size() >= PlayerRecord::size)
      std::copy_n(bytes.begin(), PlayerRecord::size, p.bytes.begin());
    return p;
  }

  DropLines drop;
  ScriptedRandom random;
  Module m{h.door, random};
};

}  // namespace vel::test
