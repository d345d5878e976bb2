// Hostile files through the companion tool, as a person or a script would give them: each
// must end with status 1 and a message saying what was refused, without a crash, a hang
// or memory far beyond start-up. The large inputs are made here (nesting, a fan-out of
// includes, a FIFO, sparse files the size the kernel reports), not stored.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A case that has not ended by then is hung; the real figures are a few milliseconds.
constexpr double kHangBound = 20.0;
// What a refusal may cost above the tool's own start-up.
constexpr long kMaxExtraKib = 100 * 1024;

// Outcome of one run in a case's folder. A crash and a hang both leave the status at -1, which
// keeps them apart from a refusal, whose status is 1.
struct ToolRun {
  int status = -1;  // exit status; -1 when killed or hung
  std::string err;
  // Peak resident memory, which Linux reports in KiB. It stays 0 for a run that hung.
  long max_rss_kib = 0;
};

// Forks by itself because wait4 returns the resource usage of exactly this child, which the memory
// check needs. The folder becomes the tool's working directory, so cases can use bare names such
// as "s.cg" and expect them back unchanged in the messages.
ToolRun run_tool(const std::vector<std::string>& args, const fs::path& dir) {
  const fs::path err_path = dir / "stderr.txt";
  std::vector<std::string> argv = {GLIMMERBOX_TOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> c_argv;
  // The pointers are taken only after argv is complete, as a growing vector could move its
  // strings. argv must then stay untouched until the child has called execv.
  for (std::string& a : argv) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Status 126 marks a failed set-up in the child and 127 a failed execv. Neither is a status
    // the tests accept.
    if (chdir(dir.c_str()) != 0) _exit(126);
    // Opening with "w" empties the file, so messages from the baseline run cannot show up in the
    // run after it.
    std::FILE* err = std::fopen(err_path.c_str(), "w");
    if (!err || !std::freopen("/dev/null", "w", stdout)) _exit(126);
    dup2(fileno(err), STDERR_FILENO);
    execv(c_argv[0], c_argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffered output that the
    // child inherited from the test process.
    _exit(127);
  }
  ToolRun run;
  int status = 0;
  rusage usage{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kHangBound);
  pid_t done = 0;
  // wait4 gives 0 while the child runs, its process id once it has ended and -1 on an error, and
  // both of the latter end the loop. It is called before the clock is read, so a child that has
  // just finished is still collected at the deadline.
  while ((done = wait4(pid, &status, WNOHANG, &usage)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // After the kill, a blocking wait reaps the child, so no process is left using the folder when
  // TearDown deletes it.
  if (done != pid) {
    kill(pid, SIGKILL);
    wait4(pid, &status, 0, &usage);
    run.err = "hung";
    return run;
  }
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.max_rss_kib = usage.ru_maxrss;
  std::ifstream in(err_path);
  std::stringstream text;
  text << in.rdbuf();
  run.err = text.str();
  return run;
}

// Binary mode and the string's own length keep each byte as given, NUL included. The file is
// closed when the statement ends, before the tool can be started.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Opens a shader's main and leaves its brace open; each user adds the body and the closing brace.
const std::string kHead = "float4 main(float4 c : TEXCOORD0) : COLOR { ";

// A file that claims `bytes` through a hole, so no disk is spent and only a reader that
// looks at the size first refuses it fast.
void sparse(const fs::path& path, const std::string& start, std::uintmax_t bytes) {
  // The file has to exist before resize_file can extend it. The given start stays in front and the
  // rest reads as zeros.
  write(path, start);
  fs::resize_file(path, bytes);
}

// Builds the 54 bytes ahead of the pixels: a 14-byte file header and a 40-byte info header. The
// sizes hold only while a row of side * 3 bytes is a multiple of 4, as BMP rows are padded to
// that, and while side * side * 3 fits 32 bits. For 16384 a row is 49,152 bytes and the pixels
// take 805,306,368.
std::string bmp_header(std::uint32_t side) {
  const std::uint32_t pixels = side * side * 3, size = 54 + pixels;
  std::string h(54, '\0');
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    // Lowest byte first, as the format asks, whatever the host's own order: 54 becomes 36 00 00 00
    // in hexadecimal.
    for (int i = 0; i < 4; ++i) h[at + i] = char(v >> (8 * i));
  };
  h[0] = 'B', h[1] = 'M';
  // In order: file size, offset of the pixels, size of the info header, width and height.
  put32(2, size), put32(10, 54), put32(14, 40), put32(18, side), put32(22, side);
  // One plane and 24 bits per pixel. Both are 16-bit fields whose upper bytes are already zero.
  h[26] = 1, h[28] = 24;
  put32(34, pixels);
  return h;
}

// The name is free text, since the instantiation below turns it into a legal test name.
struct HostileCase {
  std::string name;
  std::function<void(const fs::path&)> make;  // writes what the command reads into the folder
  std::vector<std::string> command;
  std::string refusal;  // a fragment of the message on stderr
};

// The file is taken relative to the case's folder unless it is absolute, as /dev/zero is.
std::vector<std::string> compile(const std::string& file) { return {"compile", file, "--profile", "ps_3_0", "--entry", "main"}; }

// The table is built on the first call and lives until the program ends, so the reference returned
// stays valid.
const std::vector<HostileCase>& cases() {
  static const std::vector<HostileCase> all = {
      {"saturate( nested 1,400 deep",
       [](const fs::path& d) { write(d / "s.cg", kHead + "return " + repeat("saturate(", 1400) + "c" + repeat(")", 1400) + "; }"); },
       compile("s.cg"), "nesting deeper than 128 levels"},
      {"float4( nested 4,800 deep",
       [](const fs::path& d) { write(d / "s.cg", kHead + "return " + repeat("float4(", 4800) + "c" + repeat(")", 4800) + "; }"); },
       compile("s.cg"), "nesting deeper than 128 levels"},
      {"parentheses 20,000 deep",
       [](const fs::path& d) { write(d / "s.cg", kHead + "return " + repeat("(", 20000) + "c" + repeat(")", 20000) + "; }"); },
       compile("s.cg"), "nesting deeper than 128 levels"},
      {"initialisers nested 5,000 deep",
       [](const fs::path& d) { write(d / "s.cg", kHead + "float a[1] = " + repeat("{", 5000) + "1" + repeat("}", 5000) + "; return c; }"); },
       compile("s.cg"), "nesting deeper than 128 levels"},
      {"calls each within the limit, too deep once inlined",
       [](const fs::path& d) {
         // Each function wraps 20 saturate calls around a call of the one before, well under the
         // limit of 128 on its own. Inlining f59 stacks 59 * 20 = 1,180 of them.
         std::string s = "float4 f0(float4 x) { return x; }\n";
         for (int i = 1; i < 60; ++i)
           s += "float4 f" + std::to_string(i) + "(float4 x) { return " + repeat("saturate(", 20) + "f" +
                std::to_string(i - 1) + "(x)" + repeat(")", 20) + "; }\n";
         write(d / "s.cg", s + kHead + "return f59(c); }");
       },
       compile("s.cg"), "once calls are inlined"},
      {"macros doubling a prefix",
       [](const fs::path& d) {
         // Each level repeats the one below twice, so P20 stands for 2^20 = 1,048,576 copies of
         // "saturate(" although the source has only 42 short #define lines.
         std::string s = "#define P0 saturate(\n#define Q0 )\n";
         for (int i = 1; i <= 20; ++i)
           s += "#define P" + std::to_string(i) + " P" + std::to_string(i - 1) + " P" + std::to_string(i - 1) + "\n#define Q" +
                std::to_string(i) + " Q" + std::to_string(i - 1) + " Q" + std::to_string(i - 1) + "\n";
         write(d / "s.cg", s + kHead + "return P20 c Q20; }");
       },
       compile("s.cg"), "macro expansion makes more than"},
      {"macro arguments nested 20,000 deep",
       [](const fs::path& d) { write(d / "s.cg", "#define F(x) x\n" + kHead + "return " + repeat("F(", 20000) + "c" + repeat(")", 20000) + "; }"); },
       compile("s.cg"), "arguments of macro 'F' nested more than 128 deep"},
      {"a shader that is /dev/zero", [](const fs::path&) {}, compile("/dev/zero"), "'/dev/zero' is a character device, not a regular file"},
      {"an include that is /dev/urandom",
       [](const fs::path& d) { write(d / "s.cg", "#include \"/dev/urandom\"\n" + kHead + "return c; }"); },
       compile("s.cg"), "'/dev/urandom' is a character device, not a regular file"},
      {"a shader that is a FIFO", [](const fs::path& d) { mkfifo((d / "s.cg").c_str(), 0600); }, compile("s.cg"),
       "'s.cg' is a FIFO, not a regular file"},
      {"an include that is a FIFO",
       [](const fs::path& d) {
         // Nothing ever writes to this pipe, so a plain blocking open for reading would wait
         // forever and the case would end as hung.
         mkfifo((d / "pipe.h").c_str(), 0600);
         write(d / "s.cg", "#include \"pipe.h\"\n" + kHead + "return c; }");
       },
       compile("s.cg"), "'pipe.h' is a FIFO, not a regular file"},
      {"a shader that is a directory", [](const fs::path& d) { fs::create_directory(d / "s.cg"); }, compile("s.cg"),
       "'s.cg' is a directory, not a regular file"},
      {"an include that is a directory",
       [](const fs::path& d) {
         fs::create_directory(d / "inc");
         write(d / "s.cg", "#include \"inc\"\n" + kHead + "return c; }");
       },
       compile("s.cg"), "'inc' is a directory, not a regular file"},
      {"an 805 MB shader", [](const fs::path& d) { sparse(d / "s.cg", kHead, 805u << 20); }, compile("s.cg"), "holds more than"},
      {"31 files, each including the next twice",
       [](const fs::path& d) {
         // f0 to f29 each include the next file twice and f30 is just a newline. Depth stays small
         // and there is no cycle, yet following each include would open f30 2^30 times, over a
         // billion.
         for (int i = 0; i < 31; ++i) {
           const std::string next = "f" + std::to_string(i + 1) + ".h";
           write(d / ("f" + std::to_string(i) + ".h"), i < 30 ? "#include \"" + next + "\"\n#include \"" + next + "\"\n" : "\n");
         }
         write(d / "s.cg", "#include \"f0.h\"\n" + kHead + "return c; }");
       },
       compile("s.cg"), "more than 256 #include in one compile"},
      {"includes that bring in more than a compile's bytes",
       [](const fs::path& d) {
         // Each include brings in 3 MiB of blanks and the shader asks for four, 12 MiB in all.
         // Blanks add bytes without adding code, so the total size is what gets refused.
         write(d / "big.h", std::string(3u << 20, ' ') + "\n");
         write(d / "s.cg", repeat("#include \"big.h\"\n", 4) + kHead + "return c; }");
       },
       compile("s.cg"), "the includes of one compile may bring in"},
      {"a semantic index past 255", [](const fs::path& d) { write(d / "s.cg", "float4 main(float4 c : TEXCOORD4294967295) : COLOR { return c; }"); },
       compile("s.cg"), "the index of semantic 'TEXCOORD4294967295' is past 255"},
      {"a NUL in the source, listed escaped",
       [](const fs::path& d) { write(d / "s.cg", kHead + "return c" + std::string(1, '\0') + "; }"); },
       compile("s.cg"), "  " + kHead + "return c\\x00; }\n"},
      {"a picture that is a FIFO", [](const fs::path& d) { mkfifo((d / "p.bmp").c_str(), 0600); }, {"texture", "p.bmp"},
       "'p.bmp' is a FIFO, not a regular file"},
      {"a cube map that is /dev/zero", [](const fs::path&) {}, {"texture", "/dev/zero", "--cube"},
       "'/dev/zero' is a character device, not a regular file"},
      {"a valid 16384 x 16384 BMP, refused unread", [](const fs::path& d) { sparse(d / "p.bmp", bmp_header(16384), 54 + 16384ull * 16384 * 3); },
       {"texture", "p.bmp"}, "'p.bmp' holds more than"},
  };
  return all;
}

class HostileInput : public ::testing::TestWithParam<HostileCase> {
 protected:
  // The process id alone is enough for the name, because the tests of one process run in turn and
  // each starts by clearing the folder.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("glimmerbox_hostile_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_P(HostileInput, EndsWithStatusOneAndSaysWhy) {
  // A harmless shader is compiled first. It must succeed, which shows that the tool works here and
  // that a later status 1 is due to the case, and its peak memory stands for the tool's normal
  // cost.
  write(dir_ / "plain.cg", kHead + "return c; }");
  const ToolRun baseline = run_tool(compile("plain.cg"), dir_);
  ASSERT_EQ(baseline.status, 0) << baseline.err;

  const HostileCase& c = GetParam();
  c.make(dir_);
  const ToolRun run = run_tool(c.command, dir_);
  // Only the first 2,000 characters are printed, since a message may quote a source line that is
  // itself enormous.
  EXPECT_EQ(run.status, 1) << run.err.substr(0, 2000);
  EXPECT_NE(run.err.find(c.refusal), std::string::npos) << run.err.substr(0, 2000);
  // Comparing with the baseline leaves out what any run needs. The allowance is 102,400 KiB, so
  // reading one of the roughly 805 MB files whole would exceed it several times over.
  EXPECT_LT(run.max_rss_kib - baseline.max_rss_kib, kMaxExtraKib) << run.max_rss_kib << " KiB at most";
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInput, ::testing::ValuesIn(cases()), [](const auto& param_info) {
  std::string name;
  // Turns "float4( nested 4,800 deep" into "float4__nested_4_800_deep". Names must still differ
  // afterwards, as gtest rejects duplicates, so two cases may not differ in punctuation alone. The
  // cast is needed because isalnum is undefined for negative values.
  for (char ch : param_info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

}  // namespace
