// The host player record: read once at the start, written back in place at the end.
#include "door/door.hpp"
#include "platform/files.hpp"

namespace vel {

void Door::load_player() {
  DosFile file = DosFile::open(player_file_path, DosFile::Mode::read_write);
  file.seek(static_cast<std::uint64_t>(drop.record_number) * PlayerRecord::size);
  file.read(player.bytes);
  file.close();
  player_loaded = true;
}

void Door::save_player() {
  // Written in place: the host's file is never truncated or rewritten whole.
  DosFile file = DosFile::open(player_file_path, DosFile::Mode::read_write);
  file.seek(static_cast<std::uint64_t>(drop.record_number) * PlayerRecord::size);
  file.write(player.bytes);
  file.close();
}

void Door::emergency_save() {
  if (!player_loaded) load_player();
  player.set(player_field::emergency_clear_2, 0);
  player.set(player_field::emergency_clear_1, 0);
  save_player();
}

}  // namespace vel
