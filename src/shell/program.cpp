// The module's own program: start-up to the paid gate, the single exit step, and the entry that
// ties the door runtime, the menus and the exit procedures together.
#include "shell/program.hpp"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

#include "door/number.hpp"
#include "platform/files.hpp"
#include "shell/config.hpp"
#include "shell/helpers.hpp"
#include "shell/log_news.hpp"
#include "shell/menus.hpp"
#include "shell/visitor_file.hpp"
#include "version.hpp"

namespace vel {

namespace {

// The serial layer's own exit procedure: installed before anything else, so it runs last.
constexpr const char* serial_exit_name = "serial_exit";

constexpr const char* credit_lines[] = {
    "  `2A fairground add-on for a BBS door game, built as a native `0Linux `2program.",
    "  `2Programmed in `0C++20 `2by its contributors; its source history dates it.",
    "  `2Sysops: set-up, configuration and help are in the `0README `2that comes with it.",
};

// The title line and the credit lines, shared by the title screen and the sign.
void show_title_lines(Module& m) {
  m.door().show(" `0Velmarro IGM ");
  m.door().show_line(m.door().session().program_version +
                     "`3, free software. `2Share and change it freely.");
  for (const char* line : credit_lines) m.door().show_line(line);
}

void ask_about_sign(Module& m) {
  m.door().show("  `2Look at the sign first before entering? `2[`0Y`2,`0N`2] ");
  if (choose_key(m, "YN") == 'Y') {
    sign_screen(m);
  } else {
    new_lines(m, 2);
  }
}

// Declining to quit means paying: both answers to the pay question end up here.
void ask_to_quit(Module& m) {
  Door& d = m.door();
  d.show_line("`0N");
  d.clear_screen();
  new_lines(m, 4);
  d.show_line("   `%Leaving already?");
  new_lines(m, 1);
  separator_line(m, '$');
  new_lines(m, 1);
  new_lines(m, 2);
  d.show("   `2Really quit? [`0Y`2,`0N`2] ");
  if (choose_key(m, "YN") == 'Y') end_module();
}

void pay_gate_fee(Module& m) {
  Door& d = m.door();
  // The fee is unsigned 16-bit, the gold signed 32-bit: compared and subtracted in 32 bits.
  std::int32_t fee = m.config().gate_cost();
  std::int32_t gold = d.player().get(player_field::gold);
  if (fee > gold) {
    new_lines(m, 2);
    d.show_line("  `#Get lost, bum, before I murderize ya!");
    new_lines(m, 2);
    d.show("  `0(`2Come back when you have ");
    d.show_number(fee);
    d.show_line(" `2Gold`0)");
    pause_more(m);
    end_module();
  }
  d.player().set(player_field::gold, gold - fee);
}

void paid_gate(Module& m) {
  Door& d = m.door();
  ask_about_sign(m);
  d.show_line("    `#You walk out to the edge of town where the `$Velmarro");
  d.show("    `#are at, this will cost you `#");
  d.show_number(m.config().gate_cost());
  d.show_line(" Gold to enter.");
  new_lines(m, 2);
  d.show("    `2Pay it`0? [`2Y`0,`2N`0]`2 ");
  if (choose_key(m, "YN") == 'N') ask_to_quit(m);
  pay_gate_fee(m);
}

const char* logging_text(std::uint8_t logging_on) {
  switch (logging_on) {
    case 0:
      return "Off!";
    case 1:
      return "On!";
    default:
      return nullptr;
  }
}

const char* difficulty_text(std::uint8_t difficulty) {
  switch (difficulty) {
    case 1:
      return "Easy!";
    case 2:
      return "Normal!";
    case 3:
      return "Hard!";
    default:
      return nullptr;
  }
}

void note_state_read(Module& m) {
  if (m.observer()) m.observer()->state_read(m);
}

// Adds this run to the node's figures file; empty when it worked or none is kept, else the line
// that tells the sysop why not. A run that ended before its node was known has no file.
std::string write_figures(const ProgramEnv& env, Module& m, const ExitChain& exits,
                          Millis started) {
  if (!env.add_figures) return {};
  auto node = parse_number_in(m.door().session().node_text, 0, 255);
  if (!node) return {};
  std::optional<int> runtime_error;
  if (const auto& error = exits.first_error()) runtime_error = error->code;
  m.close_figures(runtime_error, env.clock.now() - started);
  std::string error = env.add_figures(static_cast<int>(*node), m.figures());
  return error.empty() ? error : "velmarro: --metrics: " + error;
}

// A value the sign does not know ends nothing: the next label follows on the same line.
void show_line_if(Door& d, const char* text) {
  if (text) d.show_line(text);
}

}  // namespace

void main_sequence(Module& m, const std::vector<std::string>& args) {
  Door& d = m.door();
  d.set_program("VLM", program_version_text);
  d.start_session(args);
  note_state_read(m);
  d.load_player();
  note_state_read(m);

  if (!file_exists(config_file_name)) {
    log_no_config(m);
    d.show_line("  `!Tell your sysop to run VELCFG.EXE ! Exiting ...");
    d.delay(Millis{1000});
    pause_more(m);
    end_module();
  }

  find_visitor(m);
  note_state_read(m);

  d.clear_screen();
  new_lines(m, 3);
  separator_line(m, '$');
  show_title_lines(m);
  separator_line(m, '$');

  load_config(m);
  note_state_read(m);
  log_activity(m, d.player().name() + " went into the Velmarro.");
  pause_more(m);

  d.clear_screen();
  new_lines(m, 3);
  separator_line(m, '$');
  new_lines(m, 2);

  daily_reset(m);
  if (m.visitor().get(VisitorRecord::in_town) == 0) {
    d.show_line("  `3The Velmarro is currently not in town, you must look for it tomorrow.");
    pause_more(m);
    end_module();
  }

  if (m.config().gate_cost() == 0) {
    ask_about_sign(m);
    return;
  }
  paid_gate(m);
}

void sign_screen(Module& m) {
  Door& d = m.door();
  d.clear_screen();
  new_lines(m, 3);
  separator_line(m, '$');
  show_title_lines(m);
  separator_line(m, '$');

  d.show(" `0Logging is ");
  show_line_if(d, logging_text(m.config().logging_on()));
  d.show(" `0Game Play is set to ");
  show_line_if(d, difficulty_text(m.config().difficulty()));
  d.show(" `0Gate Cost is ");
  for (const auto& entry : sign_gate_costs) {
    if (entry.cost == m.config().gate_cost()) d.show_line(entry.text);
  }
  pause_more(m);
}

void exit_step(Module& m) {
  if (m.visitor_found() && m.visitor().trouble_count() >= 3)
    m.visitor().set(VisitorRecord::in_town, 0);
  // The test looks in the configured host directory; the record goes to the command line's.
  if (m.config_loaded() && file_exists(m.config().host_dir() + "\\" + player_file_name))
    m.door().save_player();
  if (m.visitor_found()) save_visitor(m);
  if (m.config_loaded() && m.config().logging_on() != 0) {
    log_activity(m, m.door().player().name() + " exited IGM.");
    log_separator(m);
  }
  // The records live in the Module and are released with it.
}

int run_program(const std::vector<std::string>& args, ProgramEnv env) {
  const Millis started = env.clock.now();
  ExitChain exits;
  Door door{DoorEnv{env.clock, env.console, env.drivers, exits, env.observer}};
  Module m{door, env.random, std::move(env.booths), env.observer};
  // Asked for only while the run lives: the console outlives the module.
  struct StatusSource {
    Console& console;
    ~StatusSource() { console.set_status(nullptr); }
  } status_source{env.console};
  if (env.status) env.console.set_status([&m, status = env.status] { return status(m); });

  int stop_code = 0;
  try {
    exits.install(serial_exit_name, [&door] {
      if (door.port().is_open()) door.port().close();
    });
    exits.install(exit_step_name, [&m] { exit_step(m); });
    main_sequence(m, args);
    grounds_menu(m);
    // Called directly, it takes the runtime's exit procedure off the chain.
    door.end_session();
  } catch (const ProgramEnd& end) {
    stop_code = end.code;
    m.count_end(end.kind);
    // Where no screen shows it (a headless node), the sysop's end is worth a line of the log.
    if (end.kind == EndKind::sysop) env.console.notice(sysop_end_notice);
    if (end.kind == EndKind::terminated) env.console.notice(terminated_notice);
  } catch (const IoErrorStop& error) {
    exits.note_error(error);
  } catch (const std::exception& error) {
    // Whatever went wrong, the records are still written back by the exit procedures.
    exits.note_error(runtime_error_for(error));
  }
  // A start that stopped half-way has still read what it read, before the exit writes anything.
  note_state_read(m);
  // A start refused keeps its own code however its last screen ended (a hang-up at the <MORE>
  // after "no configuration" included); an I/O error stop still says more.
  const std::optional<RefusedStart>& refused = door.refused_start();
  int code = exits.run(refused ? static_cast<int>(refused->cause) : stop_code);
  std::string figures_error = write_figures(env, m, exits, started);

  std::string error_line;
  if (const auto& error = exits.first_error()) {
    error_line = "Runtime error " + std::to_string(error->code) + " at " + error->place + ".";
    door.screen_line(error_line);
    env.console.log_end(error_line);
    env.console.present();
  }
  env.console.restore();
  // With the terminal given back the drawn screen is gone; the sysop still needs the line.
  ConsoleMode mode = env.console.mode();
  bool terminal = mode == ConsoleMode::local || mode == ConsoleMode::serial_device;
  // Standard error is the caller's connection only when standard input and output are.
  bool callers_stderr = mode == ConsoleMode::stdio && env.line_kind.rfind("stdio", 0) == 0;
  if (!error_line.empty() && !callers_stderr) std::fprintf(stderr, "%s\n", error_line.c_str());
  if (refused && !callers_stderr) std::fprintf(stderr, "velmarro: %s\n", refused->reason.c_str());
  if (!figures_error.empty() && terminal) std::fprintf(stderr, "%s\n", figures_error.c_str());
  if (!figures_error.empty() && !terminal) env.console.notice(figures_error);
  return code;
}

}  // namespace vel
