#pragma once
// VELMAR.DAT: the visitor record of every player who ever came, found by name, and the daily
// reset of its day fields.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "platform/files.hpp"
#include "shell/file_names.hpp"
#include "shell/locks.hpp"
#include "shell/records.hpp"

namespace vel {

class Module;

// A record of the file and its position there.
struct PlacedVisitor {
  std::uint32_t position;
  VisitorRecord record;
};

// VELMAR.DAT open for one short burst of file work, under its lock as every node and tool takes
// it, so the file is only ever read and written under the lock. Only whole records are read: a
// torn last record (a crash in mid-append) is none, and a record written at the whole-record
// length overwrites it and makes the file whole again.
class VisitorFile {
 public:
  // Takes the lock, then opens the file, which exists (an error stop if it does not). A tool
  // waits for the lock its own way; a node as its door waits, timed for its figures.
  VisitorFile(const LockWaiter& waiter, DosFile::Mode mode);
  VisitorFile(Module& m, DosFile::Mode mode);
  // A node takes the lock, then opens the file for reading and writing, created empty where none
  // exists (a file another node has just created is opened as it is): a look-up's whole work
  // under one hold.
  struct OpenOrCreate {};
  VisitorFile(Module& m, OpenOrCreate);

  bool is_open() const { return file_.is_open(); }
  std::uint32_t records();
  // The records in file order until `stop` is true for one.
  using Scan = std::function<bool(std::uint32_t position, std::span<const std::uint8_t> record)>;
  void scan(const Scan& stop);
  // The first record of exactly that name.
  std::optional<PlacedVisitor> find(std::string_view name);
  void read(std::uint32_t position, VisitorRecord& record);
  void write(std::uint32_t position, const VisitorRecord& record);
  // Closes the file, then lets go of the lock.
  void close();

 private:
  FileLock lock_;
  DosFile file_;
};

void find_visitor(Module& m);
void load_visitor(Module& m);
void save_visitor(Module& m);
void daily_reset(Module& m);

}  // namespace vel
