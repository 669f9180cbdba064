/*
 * Checks the platform layer in this process: the seeded number generator, DOS-style file access
 * and the chain of exit procedures. The file tests work on real files in a temporary directory and
 * name them relatively, so each makes its TempDir before the first lookup. File failures surface
 * as IoErrorStop, carrying a DOS error number and a place, and the exit chain turns that same type
 * into the program's exit code.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/exit_chain.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

TEST(Random, SeedZeroGivesTheReferenceSequence) {
  LcgRandom r(0);
  const std::uint32_t expected[] = {0, 3, 86, 20, 27, 67, 31, 16};
  for (std::uint32_t e : expected) EXPECT_EQ(r.below(100), e);
}

TEST(Random, Seed12345GivesTheReferenceSequenceOverMixedRanges) {
  LcgRandom r(12345);
  EXPECT_EQ(r.below(6), 2u);
  EXPECT_EQ(r.below(11), 3u);
  EXPECT_EQ(r.below(3), 0u);
  EXPECT_EQ(r.below(40), 22u);
  EXPECT_EQ(r.below(2), 1u);
}

TEST(FileLayer, DosNamesBecomeLinuxPaths) {
  // The drive prefix goes and backslashes turn into slashes; a name without a root, such as
  // C:PLAYER.DAT, stays relative.
  EXPECT_EQ(dos_to_linux("C:\\GAME\\PLAYER.DAT"), "/GAME/PLAYER.DAT");
  EXPECT_EQ(dos_to_linux("C:PLAYER.DAT"), "PLAYER.DAT");
  EXPECT_EQ(dos_to_linux("game\\INFO.1"), "game/INFO.1");
  EXPECT_EQ(dos_to_linux("/srv/game\\LOGNOW.TXT"), "/srv/game/LOGNOW.TXT");
  EXPECT_EQ(dos_to_linux("VELMAR.DAT"), "VELMAR.DAT");
}

TEST(FileLayer, FindsExistingFilesWhateverTheirCase) {
  test::TempDir dir;
  test::write_file(dir.path() / "Game" / "player.dat", "x");
  EXPECT_TRUE(file_exists("GAME\\PLAYER.DAT"));
  // The result carries the spelling found on disk, not the one asked for, since Linux would not
  // open the other.
  EXPECT_EQ(resolve_path("GAME\\PLAYER.DAT"), std::filesystem::path("Game/player.dat"));
  // A new file is spelled exactly as asked, in the directory found.
  EXPECT_EQ(resolve_path("GAME\\INFO.1"), std::filesystem::path("GAME/INFO.1"));
  EXPECT_FALSE(file_exists("GAME\\NOPE.DAT"));
  EXPECT_FALSE(file_exists("GAME")) << "a directory is not a file";
  EXPECT_FALSE(file_exists(""));
  test::write_file(dir.path() / ".hidden", "");
  EXPECT_TRUE(file_exists(".hidden"));
}

// Gives the code of the IoErrorStop that f throws, or 0 if f returns normally; an exception of
// another type passes through and fails the test.
int error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const IoErrorStop& e) {
    return e.code;
  }
  return 0;
}

TEST(FileLayer, FailuresAreIoErrorStopsWithDosNumbers) {
  test::TempDir dir;
  test::write_file(dir.path() / "SHORT.DAT", "abc");
  EXPECT_EQ(error_of([] { DosFile::open("MISSING.DAT", DosFile::Mode::read); }), 2);
  EXPECT_EQ(error_of([] { DosFile::open("NODIR\\X.DAT", DosFile::Mode::read); }), 3);
  // Three bytes cannot fill a buffer of ten, and a short read is an error rather than a partial
  // result.
  EXPECT_EQ(error_of([] {
              DosFile f = DosFile::open("SHORT.DAT", DosFile::Mode::read);
              std::uint8_t buf[10];
              f.read(buf);
            }),
            100);
  // Root ignores permission bits, so the read-only file would open and no error 5 would come.
  if (::geteuid() != 0) {
    test::write_file(dir.path() / "RO.DAT", "abc");
    ::chmod("RO.DAT", 0444);
    EXPECT_EQ(error_of([] { DosFile::open("RO.DAT", DosFile::Mode::read_write); }), 5);
  }
  try {
    DosFile f = DosFile::open("SHORT.DAT", DosFile::Mode::read);
    std::uint8_t buf[10];
    f.read(buf);
    FAIL();
  } catch (const IoErrorStop& e) {
    EXPECT_EQ(e.place, "read SHORT.DAT");
  }
}

TEST(FileLayer, TextLinesEndInLfOrCrLfAndAreCut) {
  test::TempDir dir;
  // The last line has no line end and still counts; its 300 characters are cut to 255 and the
  // other 45 do not become a fifth line.
  test::write_file(dir.path() / "T.TXT", "one\r\ntwo\nthree\r\n" + std::string(300, 'x'));
  auto lines = read_text_lines("T.TXT", 255, 8192);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "one");
  EXPECT_EQ(lines[1], "two");
  EXPECT_EQ(lines[2], "three");
  EXPECT_EQ(lines[3], std::string(255, 'x'));
}

TEST(ExitChain, RunsMostRecentFirstAndEachStopEndsOnlyItsProcedure) {
  ExitChain chain;
  std::vector<std::string> ran;
  chain.install("first", [&] { ran.push_back("first"); });
  chain.install("second", [&] {
    ran.push_back("second");
    throw IoErrorStop{101, "write VELMAR.DAT"};
  });
  chain.install("third", [&] {
    ran.push_back("third");
    throw ProgramEnd{0};
  });
  // Installed last, it would run first, but it is removed before the run and so leaves no trace in
  // the order.
  chain.install("gone", [&] { ran.push_back("gone"); });
  EXPECT_TRUE(chain.remove("gone"));
  EXPECT_FALSE(chain.remove("gone"));
  // The 101 thrown by "second" replaces the 0 passed in; the ProgramEnd from "third" ends that
  // procedure alone.
  EXPECT_EQ(chain.run(0), 101);
  EXPECT_EQ(ran, (std::vector<std::string>{"third", "second", "first"}));
  ASSERT_TRUE(chain.first_error().has_value());
  EXPECT_EQ(chain.first_error()->place, "write VELMAR.DAT");
}

TEST(ExitChain, FirstIoErrorDecidesTheExitCode) {
  ExitChain chain;
  // An error noted before the run counts as the first, so the later 5 does not displace 100.
  chain.note_error(IoErrorStop{100, "read PLAYER.DAT"});
  chain.install("p", [] { throw IoErrorStop{5, "open VELMAR.DAT"}; });
  EXPECT_EQ(chain.run(0), 100);
}

}  // namespace
}  // namespace vel

namespace vel {
namespace {

TEST(ExitChain, AnyOtherFailureIsARuntimeErrorAndTheChainGoesOn) {
  ExitChain chain;
  bool later_ran = false;
  chain.install("later", [&] { later_ran = true; });
  // Installed after "later", so it runs before it and shows that the chain survives the throw.
  chain.install("throws", [] { throw std::bad_alloc(); });
  EXPECT_EQ(chain.run(0), 203);
  EXPECT_TRUE(later_ran);
  EXPECT_EQ(runtime_error_for(std::runtime_error("x")).code, 217);
}

}  // namespace
}  // namespace vel
