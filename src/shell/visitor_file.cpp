#include "shell/visitor_file.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "platform/files.hpp"
#include "shell/helpers.hpp"
#include "shell/locks.hpp"

namespace vel {

namespace {

constexpr std::uint32_t records_per_read = 128;

// A record of the file and its position there.
struct PlacedVisitor {
  std::uint32_t position;
  VisitorRecord record;
};

std::uint64_t record_offset(std::uint32_t position) {
  return static_cast<std::uint64_t>(position) * VisitorRecord::size;
}

// A first entry: open today, every day field 0, the bytes after the texts 0.
VisitorRecord new_visitor(Module& m, std::uint32_t position) {
  VisitorRecord record;
  record.set_name(m.door().player().name());
  record.set_last_date(date_text(m.door().clock()));
  record.set_record_index(static_cast<std::int16_t>(position & 0xFFFF));
  record.set(VisitorRecord::in_town, 1);
  return record;
}

// Creates the file with the player's record at position 0. Nothing when another node has just
// created it; that file is left as it is.
std::optional<PlacedVisitor> create_visitor_file(Module& m) {
  FileLock lock(m, visitor_file_name);
  DosFile file;
  if (!DosFile::create_new(visitor_file_name, file)) return std::nullopt;
  PlacedVisitor first{0, new_visitor(m, 0)};
  file.write(first.record.bytes);
  file.close();
  return first;
}

// Whole records only: a torn last record (a crash in mid-append) is never read.
std::uint32_t whole_records(DosFile& file) {
  return static_cast<std::uint32_t>(file.size() / VisitorRecord::size);
}

// A file that disappeared during the run is neither read nor made again.
void read_visitor(Module& m, std::uint32_t position, VisitorRecord& record) {
  if (!file_exists(visitor_file_name)) return;
  FileLock lock(m, visitor_file_name);
  DosFile file = DosFile::open(visitor_file_name, DosFile::Mode::read);
  file.seek(record_offset(position));
  file.read(record.bytes);
  file.close();
}

void write_visitor(Module& m, std::uint32_t position, const VisitorRecord& record) {
  if (!file_exists(visitor_file_name)) return;
  FileLock lock(m, visitor_file_name);
  DosFile file = DosFile::open(visitor_file_name, DosFile::Mode::read_write);
  file.seek(record_offset(position));
  file.write(record.bytes);
  file.close();
}

}  // namespace

void find_visitor(Module& m) {
  std::optional<PlacedVisitor> visitor;
  if (!file_exists(visitor_file_name)) visitor = create_visitor_file(m);
  if (!visitor) {
    std::string name = m.door().player().name();
    {
      FileLock lock(m, visitor_file_name);
      DosFile file = DosFile::open(visitor_file_name, DosFile::Mode::read_write);
      std::uint32_t records = whole_records(file);
      // Read in blocks of records, not one read a record: a file of thousands of visitors is
      // scanned in about the time it takes to read it.
      std::vector<std::uint8_t> block(records_per_read * VisitorRecord::size);
      for (std::uint32_t position = 0; position < records && !visitor;) {
        std::uint32_t count = std::min(records_per_read, records - position);
        file.seek(record_offset(position));
        file.read(std::span(block).first(std::size_t{count} * VisitorRecord::size));
        for (std::uint32_t i = 0; i < count && !visitor; ++i, ++position) {
          auto record = block.begin() + static_cast<std::ptrdiff_t>(i * VisitorRecord::size);
          if (VisitorRecord::name_is(&*record, name)) {
            visitor.emplace(PlacedVisitor{position, {}});
            std::copy(record, record + VisitorRecord::size, visitor->record.bytes.begin());
          }
        }
      }
      file.close();
    }

    if (visitor) {
      write_visitor(m, visitor->position, visitor->record);
    } else {
      // The position is taken afresh: another node may have appended since the scan. Writing at
      // the whole-record length overwrites a torn last record and makes the file whole again.
      FileLock lock(m, visitor_file_name);
      DosFile file = DosFile::open(visitor_file_name, DosFile::Mode::read_write);
      std::uint32_t n = whole_records(file);
      file.seek(record_offset(n));
      visitor.emplace(PlacedVisitor{n, new_visitor(m, n)});
      file.write(visitor->record.bytes);
      file.close();
    }
  }
  read_visitor(m, visitor->position, visitor->record);
  m.hold_visitor(visitor->position, visitor->record);
}

void load_visitor(Module& m) {
  read_visitor(m, m.visitor_position(), m.visitor());
}

void save_visitor(Module& m) {
  write_visitor(m, m.visitor_position(), m.visitor());
}

void daily_reset(Module& m) {
  std::string today = date_text(m.door().clock());
  if (m.visitor().last_date() != today) m.visitor().start_day(today);
}

}  // namespace vel
