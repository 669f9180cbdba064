#include "shell/visitor_file.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "platform/files.hpp"
#include "shell/helpers.hpp"
#include "shell/locks.hpp"

namespace vel {

namespace {

constexpr std::uint32_t records_per_read = 128;

std::uint64_t record_offset(std::uint32_t position) {
  return static_cast<std::uint64_t>(position) * VisitorRecord::size;
}

// A first entry: open today, every day field 0, the bytes after the texts 0.
VisitorRecord new_visitor(Module& m, std::uint32_t position) {
  VisitorRecord record;
  record.set_name(m.door.player().name());
  record.set_last_date(date_text(m.door.clock()));
  record.set_record_index(static_cast<std::int16_t>(position & 0xFFFF));
  record.set(VisitorRecord::in_town, 1);
  return record;
}

// Creates the file with the player's record at position 0. False when another node has just
// created it; that file is left as it is.
bool create_visitor_file(Module& m) {
  {
    FileLock lock(m, visitor_file_name);
    DosFile file;
    if (!DosFile::create_new(visitor_file_name, file)) return false;
    m.visitor = new_visitor(m, 0);
    file.write(m.visitor.bytes);
    file.close();
  }
  m.current_record = 0;
  return true;
}

// Whole records only: a torn last record (a crash in mid-append) is never read.
std::uint32_t whole_records(DosFile& file) {
  return static_cast<std::uint32_t>(file.size() / VisitorRecord::size);
}

}  // namespace

void find_visitor(Module& m) {
  if (file_exists(visitor_file_name) || !create_visitor_file(m)) {
    std::string name = m.door.player().name();
    std::uint32_t position = 0;
    bool found = false;
    {
      FileLock lock(m, visitor_file_name);
      DosFile file = DosFile::open(visitor_file_name, DosFile::Mode::read_write);
      std::uint32_t records = whole_records(file);
      // Read in blocks of records, not one read a record: a file of thousands of visitors is
      // scanned in about the time it takes to read it.
      std::vector<std::uint8_t> block(records_per_read * VisitorRecord::size);
      while (position < records && !found) {
        std::uint32_t count = std::min(records_per_read, records - position);
        file.seek(record_offset(position));
        file.read(std::span(block).first(std::size_t{count} * VisitorRecord::size));
        for (std::uint32_t i = 0; i < count && !found; ++i) {
          auto record = block.begin() + static_cast<std::ptrdiff_t>(i * VisitorRecord::size);
          if (VisitorRecord::name_is(&*record, name)) {
            std::copy(record, record + VisitorRecord::size, m.visitor.bytes.begin());
            found = true;
          } else {
            ++position;
          }
        }
      }
      file.close();
    }
    m.current_record = position;

    if (found) {
      save_visitor(m);
    } else {
      // The position is taken afresh: another node may have appended since the scan. Writing at
      // the whole-record length overwrites a torn last record and makes the file whole again.
      FileLock lock(m, visitor_file_name);
      DosFile file = DosFile::open(visitor_file_name, DosFile::Mode::read_write);
      std::uint32_t n = whole_records(file);
      file.seek(record_offset(n));
      m.visitor = new_visitor(m, n);
      file.write(m.visitor.bytes);
      file.close();
      m.current_record = n;
    }
  }
  load_visitor(m);
  m.visitor_found = true;
}

void load_visitor(Module& m) {
  if (!file_exists(visitor_file_name)) return;
  FileLock lock(m, visitor_file_name);
  DosFile file = DosFile::open(visitor_file_name, DosFile::Mode::read);
  file.seek(record_offset(m.current_record));
  file.read(m.visitor.bytes);
  file.close();
}

void save_visitor(Module& m) {
  if (!file_exists(visitor_file_name)) return;
  FileLock lock(m, visitor_file_name);
  DosFile file = DosFile::open(visitor_file_name, DosFile::Mode::read_write);
  file.seek(record_offset(m.current_record));
  file.write(m.visitor.bytes);
  file.close();
}

void daily_reset(Module& m) {
  std::string today = date_text(m.door.clock());
  if (m.visitor.last_date() != today) m.visitor.start_day(today);
}

}  // namespace vel
