/*
 * Reads the configuration record from the current directory into the module, or logs its absence,
 * tells the player and ends the run.
 */
#include "shell/config.hpp"

#include <filesystem>
#include <string>

#include "door/door.hpp"
#include "platform/files.hpp"
#include "shell/end_module.hpp"
#include "shell/helpers.hpp"
#include "shell/locks.hpp"
#include "shell/module.hpp"

namespace vel {

void log_no_config(Module& m) {
  std::error_code ec;
  // The error_code form does not throw, so a directory that cannot be read still gets its log
  // line, in general words.
  std::string dir = std::filesystem::current_path(ec).string();
  m.door().refuse_start(StartFailure::no_config,
                        "no " + std::string(config_file_name) + " in " +
                            (ec ? std::string("the current directory") : dir) +
                            " (run velcfg there, the module's directory)");
}

void load_config(Module& m) {
  if (!file_exists(config_file_name)) {
    // The file was there at start-up and has gone since.
    log_no_config(m);
    new_lines(m, 1);
    m.door().show("  `3Tell your Sysop to run `%VINST.EXE`3! Exiting ...");
    m.door().delay(Millis{3500});
    pause_more(m);
    // This throws, so the read below is reached only when the file was found.
    end_module();
  }
  ConfigRecord record;
  {
    // The inner block releases the lock before the record is put to use.
    FileLock lock(m, config_file_name, true);
    DosFile file = DosFile::open(config_file_name, DosFile::Mode::read);
    file.seek(0);
    file.read(record.bytes);
    file.seek(0);
    file.close();
  }
  m.use_config(record);
}

}  // namespace vel
