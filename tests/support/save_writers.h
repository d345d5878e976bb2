// The ways editors and shells save a file, for tests that save while frames or compiles
// run: each writes `text` to `path` whole, with pauses inside the save where a slow editor
// or a busy disk would leave them, so a reader does land in the middle. `cp` and `cat >`
// are the programs themselves, copying from a file beside `path`.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace save_writers {

using namespace std::chrono_literals;

inline void write_part(int fd, const std::string& text, std::size_t from, std::size_t to) {
  ASSERT_EQ(::pwrite(fd, text.data() + from, to - from, off_t(from)), ssize_t(to - from));
}

inline void run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ), 0) << argv[0];
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << argv[0];
}

using Save = void (*)(const std::string& path, const std::string& text);

// A new file renamed over the old one.
inline void rename_over(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  write_part(fd, text, 0, text.size() / 2);
  std::this_thread::sleep_for(1ms);
  write_part(fd, text, text.size() / 2, text.size());
  ::close(fd);
  ASSERT_EQ(std::rename(temporary.c_str(), path.c_str()), 0);
}

// vim's default where it may: the old file renamed to a backup, a new one written, the
// backup removed.
inline void backup_and_write(const std::string& path, const std::string& text) {
  const std::string backup = path + "~";
  ASSERT_EQ(std::rename(path.c_str(), backup.c_str()), 0);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  write_part(fd, text, 0, text.size() / 2);
  std::this_thread::sleep_for(1ms);
  write_part(fd, text, text.size() / 2, text.size());
  ::close(fd);
  std::remove(backup.c_str());
}

// Over the old bytes, then cut to length.
inline void in_place(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  write_part(fd, text, 0, text.size() / 2);
  std::this_thread::sleep_for(1ms);
  write_part(fd, text, text.size() / 2, text.size());
  ASSERT_EQ(::ftruncate(fd, off_t(text.size())), 0);
  ::close(fd);
}

inline void truncate_then_write(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  std::this_thread::sleep_for(1ms);
  write_part(fd, text, 0, text.size() / 2);
  std::this_thread::sleep_for(1ms);
  write_part(fd, text, text.size() / 2, text.size());
  ::close(fd);
}

// Three chunks 2 ms apart, the file open throughout.
inline void chunked(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  const std::size_t third = text.size() / 3;
  write_part(fd, text, 0, third);
  std::this_thread::sleep_for(2ms);
  write_part(fd, text, third, 2 * third);
  std::this_thread::sleep_for(2ms);
  write_part(fd, text, 2 * third, text.size());
  ::close(fd);
}

// The text first goes to a file of its own, named for it, beside `path`.
inline std::string source_beside(const std::string& path, const std::string& text) {
  const std::string source = path + ".source" + std::to_string(std::hash<std::string>{}(text));
  if (!std::ifstream(source)) std::ofstream(source, std::ios::binary) << text;
  return source;
}

inline void with_cp(const std::string& path, const std::string& text) { run({"cp", source_beside(path, text), path}); }

inline void with_cat_redirect(const std::string& path, const std::string& text) {
  run({"sh", "-c", "cat \"$0\" > \"$1\"", source_beside(path, text), path});
}

struct Row {
  const char* name;
  Save save;
};

inline constexpr Row kEveryWay[] = {
    {"rename_over", rename_over}, {"backup_and_write", backup_and_write}, {"in_place", in_place},
    {"truncate_then_write", truncate_then_write}, {"chunked", chunked}, {"cp", with_cp},
    {"cat_redirect", with_cat_redirect},
};

}  // namespace save_writers
