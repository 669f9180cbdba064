// The host player record: read once at the start, written back in place at the end.
#include "door/door.hpp"
#include "platform/files.hpp"

namespace vel {

void Door::load_player() {
  DosFile file = DosFile::open(session_.player_file_path, DosFile::Mode::read_write);
  file.seek(static_cast<std::uint64_t>(session_.drop.record_number) * PlayerRecord::size);
  file.read(player_.bytes);
  file.close();
  player_loaded_ = true;
}

void Door::save_player() {
  // Written in place: the host's file is never truncated or rewritten whole.
  DosFile file = DosFile::open(session_.player_file_path, DosFile::Mode::read_write);
  file.seek(static_cast<std::uint64_t>(session_.drop.record_number) * PlayerRecord::size);
  file.write(player_.bytes);
  file.close();
}

void Door::emergency_save() {
  if (!player_loaded_) load_player();
  player_.set(player_field::emergency_clear_2, 0);
  player_.set(player_field::emergency_clear_1, 0);
  save_player();
}

}  // namespace vel
