#pragma once
// A locale whose numbers are written as German ones are ("3,14", thousands grouped by "."), made
// by the test itself: machines and CI may have no locale but C and POSIX. localedef (always there
// with the C library) compiles it from a source and a 7-bit character map written here into a
// folder of its own; LOCPATH=<folder> makes the C library (and with it the C++ one) find it by
// name, in this process as in a child given that variable.
//
//   const auto made = test::makeCommaLocale(dir);
//   ASSERT_TRUE(made) << made.error();
//   ::setenv("LOCPATH", made->c_str(), 1);
//   locale_t comma = ::newlocale(LC_ALL_MASK, test::kCommaLocale, locale_t{});

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>

namespace vernalo::test {

// The locale's name under its folder: the German locale's, without a character set (the C library
// holds a name's character set against the locale's own, and this one has 7-bit characters only);
// the folder shadows the machine's own where it has one.
inline constexpr const char* kCommaLocale = "de_DE";

// Makes the locale under `base` (created when missing); the folder to give as LOCPATH, or what
// failed. Runs localedef as a child process; any thread.
inline std::expected<std::filesystem::path, std::string> makeCommaLocale(
    const std::filesystem::path& base) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path folder = base / "locales";
  fs::create_directories(folder / kCommaLocale, error);
  if (error) return std::unexpected("cannot make " + folder.string() + ": " + error.message());
  {
    std::ofstream charmap(base / "ascii.charmap");
    charmap << "<code_set_name> ASCII_7\n<comment_char> %\n<escape_char> /\n"
               "<mb_cur_min> 1\n<mb_cur_max> 1\nCHARMAP\n";
    for (int c = 0; c < 128; ++c) {
      char line[32];
      std::snprintf(line, sizeof line, "<U%04X> /x%02x\n", c, c);
      charmap << line;
    }
    charmap << "END CHARMAP\n";
    std::ofstream source(base / "comma.source");
    source << "comment_char %\nescape_char /\nLC_NUMERIC\ndecimal_point \"<U002C>\"\n"
              "thousands_sep \"<U002E>\"\ngrouping 3;3\nEND LC_NUMERIC\n";
    if (!charmap || !source) return std::unexpected(std::string("cannot write the locale source"));
  }
  const std::string charmapPath = (base / "ascii.charmap").string();
  const std::string sourcePath = (base / "comma.source").string();
  const std::string outputPath = (folder / kCommaLocale).string();
  // The categories the source leaves out are the C locale's; localedef warns of each (and so ends
  // with status 1), so its output is dropped and the files it wrote are what counts.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* const arguments[] = {"localedef",         "-c",   "-f",
                                   charmapPath.c_str(), "-i",   sourcePath.c_str(),
                                   outputPath.c_str(),  nullptr};
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, "localedef", &actions, nullptr,
                                     const_cast<char* const*>(arguments), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::unexpected(std::string("cannot start localedef"));
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) return std::unexpected(std::string("localedef did not end"));
  if (!fs::exists(folder / kCommaLocale / "LC_NUMERIC") ||
      !fs::exists(folder / kCommaLocale / "LC_CTYPE")) {
    return std::unexpected("localedef wrote no locale into " + outputPath);
  }
  return folder;
}

}  // namespace vernalo::test
