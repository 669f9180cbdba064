#pragma once
// A whole visit of the module in process, recorded: the real booths and generator, a scripted
// caller who answers each prompt as a player would (a plan of menu keys, any key for <MORE>, yes
// to questions, a small amount, the first jar), a scripted sysop keyboard and a fake clock. And
// Debian's asciinema, to read back what the recording holds.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "attractions/booths.hpp"
#include "platform/random.hpp"
#include "record/recording.hpp"
#include "shell/program.hpp"
#include "shell/records.hpp"
#include "support/caller_text.hpp"
#include "support/door_harness.hpp"
#include "support/programs.hpp"
#include "support/prompts.hpp"
#include "support/run_tool.hpp"

namespace vel::test {

// `asciinema cat FILE` (it needs a terminal, so under script(1)); none without asciinema.
inline std::optional<std::string> asciinema_cat(const std::filesystem::path& cast) {
  auto asciinema = find_on_path("asciinema");
  auto script = find_on_path("script");
  auto env = find_on_path("env");
  if (!asciinema || !script || !env) return std::nullopt;
  std::filesystem::path out = cast.string() + ".cat";
  ToolRun run =
      run_tool(*env,
               {"LC_ALL=C.UTF-8", "LANG=C.UTF-8", *script, "-q", "-e", "-c",
                *asciinema + " cat '" + cast.string() + "' > '" + out.string() + "'", "/dev/null"},
               cast.parent_path());
  if (run.code != 0) return std::nullopt;
  std::string bytes = read_file(out);
  std::filesystem::remove(out);
  return bytes;
}

class RecordedVisit {
 public:
  // The plan holds the keys for the grounds' and the tents' menus, in order; a booth's own menu
  // gets its first choice.
  explicit RecordedVisit(std::string plan = "") : plan_(std::move(plan)) {
    h.clock.local = LocalDateTime{2026, 12, 24, 9, 30};
    drop.record_number = 1;
    write_file(h.game_dir() / "LOGNOW.TXT", "");
    PlayerRecord zed = sample_player("Zed", 5000);
    zed.set(player_field::class_id, 1);
    zed.set(player_field::level, 5);
    zed.set(player_field::max_hit_points, 110);
    zed.set(player_field::strength, 55);
    zed.set(player_field::defence, 40);
    h.write_players({sample_player("Al", 77), zed});
    ConfigRecord config;
    config.set_host_dir(h.game_arg());
    config.set_logging_on(1);
    config.set_gate_cost(100);
    config.set_difficulty(2);
    write_file(h.dir.path() / "VELCFG.DAT", std::string(config.bytes.begin(), config.bytes.end()));
    // The caller answers when the program waits for a key and nothing is on its way.
    auto scripted = h.clock.next_event;
    h.clock.next_event = [this, scripted]() -> std::optional<Millis> {
      if (answering && h.line.arrivals.empty() && h.line.buffered.empty() &&
          h.line.carrier_present())
        answer();
      return scripted();
    };
  }

  std::filesystem::path cast_path() const { return h.dir.path() / "visit.cast"; }

  // Runs the visit, recorded unless told otherwise; the exit code.
  int run(std::uint32_t seed, bool recorded = true) {
    h.write_drop(drop);
    LcgRandom random(seed);
    if (!recorded)
      return run_program(h.args(), ProgramEnv{h.clock, h.console, h.factory, random, booths()});
    VisitRecorder recorder(h.clock, cast_path().string(), seed, line);
    Recording drivers(recorder, h.factory);
    int code =
        run_program(h.args(), ProgramEnv{h.clock, h.console, drivers, random, booths(), &recorder});
    EXPECT_TRUE(recorder.finish(code)) << recorder.error();
    return code;
  }

  static std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  }
  // The state the visit left, in the form the replay prints it.
  std::string player_hex() const { return hex(record(h.game_dir() / "PLAYER.DAT", 1, 236)); }
  std::string visitor_hex() const { return hex(record(h.dir.path() / "VELMAR.DAT", 0, 524)); }

  DoorHarness h;
  DropLines drop;
  RecordedLine line;
  bool answering = true;
  Millis think{700};  // between a prompt and the caller's key
  int keys_sent = 0;
  std::size_t plan_used = 0;

 private:
  class Recording final : public DriverFactory {
   public:
    Recording(VisitRecorder& recorder, DriverFactory& line) : recorder_(recorder), line_(line) {}
    std::unique_ptr<PortDriver> make(DriverKind kind) override {
      return recorder_.wrap(line_.make(kind));
    }

   private:
    VisitRecorder& recorder_;
    DriverFactory& line_;
  };

  static std::string record(const std::filesystem::path& file, std::size_t index,
                            std::size_t size) {
    std::string bytes = read_file(file);
    return bytes.size() >= (index + 1) * size ? bytes.substr(index * size, size) : "";
  }

  void answer() {
    if (keys_sent >= 600) return;
    std::string text = plain(h.line.sent.substr(answered_at_));
    std::string key;
    Prompt prompt = last_prompt(text);
    if (prompt == Prompt::command) {
      // The grounds and the tents take the plan; a booth's own menu its first choice.
      bool menu = text.find("Staring at the freaks") != std::string::npos ||
                  text.find("Checking out the") != std::string::npos;
      auto first = text.find("  [", text.rfind("-=-"));
      if (menu && plan_used < plan_.size()) {
        key = std::string(1, plan_[plan_used++]);
      } else if (!menu && first != std::string::npos) {
        key = std::string(1, text[first + 3]);
      } else {
        key = "Q";
      }
    } else {
      key = prompt == Prompt::none ? "\r" : usual_answer(prompt);
    }
    h.line.incoming(key, h.clock.now() + think);
    answered_at_ = h.line.sent.size();
    ++keys_sent;
  }

  std::string plan_;
  std::size_t answered_at_ = 0;
};

}  // namespace vel::test
