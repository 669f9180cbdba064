#include "shell/visitor_file.hpp"

#include <algorithm>
#include <vector>

#include "door/door.hpp"
#include "shell/helpers.hpp"
#include "shell/module.hpp"

namespace vel {

namespace {

// A scan reads 256 KiB at a time: a file of thousands of visitors is read in a few dozen reads,
// and a small one costs no more memory than its own size.
constexpr std::uint32_t records_per_read = 500;

// Widened before the multiplication, so the product does not wrap at 32 bits.
std::uint64_t record_offset(std::uint32_t position) {
  return static_cast<std::uint64_t>(position) * VisitorRecord::size;
}

}  // namespace

// lock_ is declared before file_, so it is initialised first and destroyed last, also when opening
// throws.
VisitorFile::VisitorFile(const LockWaiter& waiter, DosFile::Mode mode)
    : lock_(waiter, visitor_file_name), file_(DosFile::open(visitor_file_name, mode)) {}

VisitorFile::VisitorFile(Module& m, DosFile::Mode mode)
    : lock_(m, visitor_file_name), file_(DosFile::open(visitor_file_name, mode)) {}

VisitorFile::VisitorFile(Module& m, OpenOrCreate) : lock_(m, visitor_file_name) {
  // Another node may have created it since the look: that file is opened, never truncated.
  if (!file_exists(visitor_file_name) && DosFile::create_new(visitor_file_name, file_)) return;
  file_ = DosFile::open(visitor_file_name, DosFile::Mode::read_write);
}

std::uint32_t VisitorFile::records() {
  return static_cast<std::uint32_t>(file_.size() / VisitorRecord::size);
}

void VisitorFile::scan(const Scan& stop) {
  std::uint32_t records = this->records();
  if (records == 0) return;
  // Read in large blocks from the start, one after the other, not one read a record: a file of
  // thousands of visitors is scanned in about the time it takes to read it.
  std::vector<std::uint8_t> block(std::size_t{std::min(records_per_read, records)} *
                                  VisitorRecord::size);
  file_.seek(0);
  for (std::uint32_t position = 0; position < records;) {
    std::uint32_t count = std::min(records_per_read, records - position);
    file_.read(std::span(block).first(std::size_t{count} * VisitorRecord::size));
    for (std::uint32_t i = 0; i < count; ++i, ++position) {
      auto record =
          std::span(block).subspan(std::size_t{i} * VisitorRecord::size, VisitorRecord::size);
      if (stop(position, record)) return;
    }
  }
}

std::optional<PlacedVisitor> VisitorFile::find(std::string_view name) {
  std::optional<PlacedVisitor> found;
  scan([&](std::uint32_t position, std::span<const std::uint8_t> record) {
    if (!VisitorRecord::name_is(record.data(), name)) return false;
    found.emplace(PlacedVisitor{position, {}});
    std::copy(record.begin(), record.end(), found->record.bytes.begin());
    return true;
  });
  return found;
}

void VisitorFile::read(std::uint32_t position, VisitorRecord& record) {
  file_.seek(record_offset(position));
  file_.read(record.bytes);
}

void VisitorFile::write(std::uint32_t position, const VisitorRecord& record) {
  file_.seek(record_offset(position));
  file_.write(record.bytes);
}

void VisitorFile::close() {
  file_.close();
  lock_.release();
}

namespace {

// A first entry: open today, every day field 0, the bytes after the texts 0.
VisitorRecord new_visitor(Module& m, std::uint32_t position) {
  VisitorRecord record;
  record.set_name(m.door().player().name());
  record.set_last_date(date_text(m.door().clock()));
  // Only the low 16 bits fit the field: position 40000 is stored as -25536. PlacedVisitor keeps
  // the full position.
  record.set_record_index(static_cast<std::int16_t>(position & 0xFFFF));
  record.set(VisitorRecord::in_town, 1);
  return record;
}

// A file that disappeared during the run is neither read nor made again.
void read_visitor(Module& m, std::uint32_t position, VisitorRecord& record) {
  if (!file_exists(visitor_file_name)) return;
  VisitorFile file(m, DosFile::Mode::read);
  file.read(position, record);
  file.close();
}

void write_visitor(Module& m, std::uint32_t position, const VisitorRecord& record) {
  if (!file_exists(visitor_file_name)) return;
  VisitorFile file(m, DosFile::Mode::read_write);
  file.write(position, record);
  file.close();
}

}  // namespace

// The whole look-up under one hold: the scan, the found record written back unchanged or a new
// one appended at the file's length (no other node can append meanwhile), and the record read
// again.
void find_visitor(Module& m) {
  std::string name = m.door().player().name();
  VisitorFile file(m, VisitorFile::OpenOrCreate{});
  std::optional<PlacedVisitor> visitor = file.find(name);
  if (!visitor) {
    std::uint32_t n = file.records();
    visitor.emplace(PlacedVisitor{n, new_visitor(m, n)});
  }
  file.write(visitor->position, visitor->record);
  file.read(visitor->position, visitor->record);
  file.close();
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
  // Any other date starts a new day, an earlier one too; on the same date nothing changes.
  if (m.visitor().last_date() != today) m.visitor().start_day(today);
}

}  // namespace vel
