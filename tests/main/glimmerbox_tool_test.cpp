// The companion tool as a person runs it: help and usage errors, what compile and eval
// say beyond their results, the frame commands' statuses with broken data and when a
// signal stops them, and check on good and broken data directories.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "support/row_names.h"
#include "support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

// What one run of the tool left behind, with the two output streams kept apart so that a test can
// say which of them a message must be on.
struct ToolRun {
  // Starts at the value command_output also gives for a run that timed out or died by a signal, so
  // it matches none of the statuses 0, 1 and 2 that the tests expect.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the tool to its end with this process's environment unchanged. command_output returns
// standard output only and sends standard error to /dev/null, so a shell in between redirects
// standard error to a file, which is read back and removed.
ToolRun run_tool(const std::vector<std::string>& args) {
  // The process id keeps test processes running side by side apart. Runs within one process follow
  // each other, so they can reuse the name.
  const fs::path err_path = fs::temp_directory_path() / ("glimmerbox_tool_err_" + std::to_string(getpid()));
  // After -c, the word following the script becomes $0, which is why "sh" stands there; "$@" then
  // starts at the tool's path and passes each argument on without further quoting. With exec the
  // tool takes over the shell's process, so the status, and the kill after a time-out, are the
  // tool's own.
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 2>'" + err_path.string() + "'", "sh",
                                   GLIMMERBOX_TOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  ToolRun run;
  run.out = command_output(argv, environment_with({}), &run.status);
  std::ifstream in(err_path);
  std::ostringstream text;
  text << in.rdbuf();
  run.err = text.str();
  fs::remove(err_path);
  return run;
}

// Counts newline characters, so a last line without one is not counted.
std::size_t lines(const std::string& text) { return std::size_t(std::count(text.begin(), text.end(), '\n')); }

// Moves on by one character after each match, so overlapping matches count too: "aa" occurs twice
// in "aaa".
std::size_t occurrences(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

// Ends in a slash so that file names can be appended directly. It must stay above kUsageRows,
// whose rows are built from it during start-up in the order of definition.
const std::string kData = std::string(GLIMMER_SOURCE_DIR) + "/data/";

// One command line with the status it must end with and a piece of the text it must print.
struct UsageRow {
  const char* name;
  std::vector<std::string> args;
  // Also selects the stream that is searched, see the test below.
  int status;
  const char* fragment;  // in standard output for status 0, standard error otherwise
};

class ToolUsage : public ::testing::TestWithParam<UsageRow> {};

// Only a fragment has to match, so the text around it can change without touching the table.
TEST_P(ToolUsage, SaysWhatItDoesOrWhatWasWrong) {
  const UsageRow& row = GetParam();
  const ToolRun run = run_tool(row.args);
  EXPECT_EQ(run.status, row.status) << run.err;
  // The expected status picks the stream, not the actual one, so a run that ends wrongly is still
  // searched where its message belongs.
  const std::string& text = row.status == 0 ? run.out : run.err;
  EXPECT_NE(text.find(row.fragment), std::string::npos) << text;
}

// Rows with status 0 are help texts and successful runs; those with status 2 are command lines or
// values the tool must refuse. The matrix rows sit on both sides of the 16 values a float4x4
// takes: one gives 3, the other 17.
const UsageRow kUsageRows[] = {
    {"help_command", {"help", "compile"}, 0, "glimmerbox-tool compile FILE --profile P"},
    {"long_help_flag", {"eval", "--help"}, 0, "exactly as many values as its type holds"},
    {"short_help_flag", {"check", "-h"}, 0, "glimmerbox-tool check [--dir DIR]"},
    {"help_documents_dump", {"help", "compile"}, 0, "--dump tokens|preprocessed|tree|lowered|optimised|scheduled|fast|jit]"},
    {"texture_without_file", {"texture"}, 2, "usage: glimmerbox-tool texture FILE"},
    {"unknown_dump", {"compile", kData + "pixel_shader.cg", "--profile", "ps_3_0", "--dump", "tokenz"}, 2,
     "--dump takes tokens, preprocessed, tree, lowered, optimised, scheduled, fast or jit, not 'tokenz'"},
    {"snapshot_without_out", {"snapshot"}, 2, "usage: glimmerbox-tool snapshot"},
    {"check_unknown_option", {"check", "--frames", "3"}, 2, "usage: glimmerbox-tool check"},
    {"too_few_matrix_values",
     {"eval", kData + "vertex_shader.cg", "--profile", "vs_3_0", "--uniform", "worldViewProj=1,2,3"}, 2,
     "'worldViewProj' is float4x4 and takes 16 values, not 3"},
    {"too_many_matrix_values",
     {"eval", kData + "vertex_shader.cg", "--profile", "vs_3_0", "--uniform",
      "worldViewProj=1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1,9"},
     2, "takes 16 values, not 17"},
    {"cube_map_for_a_flat_sampler",
     {"eval", kData + "pixel_shader.cg", "--profile", "ps_3_0", "--texture",
      "testTexture=" + kData + "INCloudsCubemap.dds"},
     2, "'testTexture' is a sampler2D and"},
    {"flat_picture_for_a_cube_sampler",
     {"eval", kData + "pixel_shader.cg", "--profile", "ps_3_0", "--texture", "environmentMap=" + kData + "image.bmp"},
     2, "is a flat picture"},
    {"unknown_uniform", {"eval", kData + "vertex_shader.cg", "--profile", "vs_3_0", "--uniform", "wvp=1"}, 2,
     "the program has no uniform 'wvp'"},
    {"unknown_sampler",
     {"eval", kData + "pixel_shader.cg", "--profile", "ps_3_0", "--texture", "diffuseMap=" + kData + "image.bmp"}, 2,
     "the program has no sampler 'diffuseMap'"},
    {"sampler_given_as_a_uniform",
     {"eval", kData + "pixel_shader.cg", "--profile", "ps_3_0", "--uniform", "testTexture=1"}, 2,
     "--uniform testTexture: 'testTexture' is a sampler2D; give it a picture with --texture"},
    {"inputs_left_out_are_named", {"eval", kData + "pixel_shader.cg", "--profile", "ps_3_0"}, 0, "COLOR = "},
    {"help_help", {"help", "help"}, 0, "glimmerbox-tool help [COMMAND]"},
    {"help_of_an_unknown_command", {"help", "snap"}, 2, "unknown command 'snap'"},
    // One wording for a missing value, whichever command's parser meets it.
    {"frame_option_without_value", {"snapshot", "--out"}, 2, "error: --out needs a file name\n"},
    {"check_option_without_value", {"check", "--dir"}, 2, "error: --dir needs a directory\n"},
    {"texture_option_without_value", {"texture", "x.png", "--png"}, 2, "error: --png needs a file name\n"},
    {"shader_option_without_value", {"compile", "x.cg", "--profile"}, 2, "error: --profile needs a profile\n"},
    {"stray_word", {"check", "data"}, 2, "error: unexpected argument 'data'"},
    {"snapshot_to_a_jpeg_name", {"snapshot", "--out", "s.jpg"}, 2,
     "--out takes a .png name (pictures are written as PNG only), not 's.jpg'"},
    {"bench_size_without_height", {"bench", "--size", "640"}, 2,
     "--size wants WIDTHxHEIGHT, each from 1 to 16384, not '640'"},
    {"bench_size_past_the_window_layer", {"bench", "--size", "16385x8"}, 2, "not '16385x8'"},
    {"bench_size_signed", {"bench", "--size", "+64x-8"}, 2, "not '+64x-8'"},
    {"size_is_for_bench_only", {"snapshot", "--size", "64x64", "--out", "s.png"}, 2, "--size"},
    {"texture_to_a_jpeg_name", {"texture", kData + "image.bmp", "--png", "s.jpg"}, 2, "--png takes a .png name"},
    {"compile_summary_against_the_limits", {"compile", kData + "pixel_shader.cg", "--profile", "ps_3_0"}, 0,
     "ps_3_0 main: instructions "},
};

// gtest takes only letters, digits and underscores in the names of parameterised cases, and wants
// them unique, so new rows should keep to that.
INSTANTIATE_TEST_SUITE_P(Table, ToolUsage, ::testing::ValuesIn(kUsageRows), RowName());

// The run gives two inputs and one of the shader's two samplers, then looks for warnings about the
// rest and for none about what was given.
TEST(ToolEval, WarnsOnceForEachInputUniformAndSamplerLeftOut) {
  // An input given under another spelling of its semantic counts as given.
  const ToolRun run = run_tool({"eval", kData + "pixel_shader.cg", "--profile", "ps_3_0", "--in", "COLOR0=1,1,1,1",
                                "--in", "tex1=0,0,1", "--texture", "testTexture=" + kData + "image.bmp"});
  // Leaving something out is a warning, not an error: the program is still evaluated.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("no --in for COLOR0"), std::string::npos) << run.err;
  // This input was given as tex1, so a warning here would mean the two spellings were not matched
  // up.
  EXPECT_EQ(run.err.find("no --in for TEXCOORD1"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("warning: no --in for TEXCOORD4 ('reflection')"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("warning: no --texture for 'environmentMap' (samplerCUBE)"), std::string::npos) << run.err;
  // Warnings put a sampler's name in quotes, as the one for environmentMap shows, so the quoted
  // name is what must be missing.
  EXPECT_EQ(run.err.find("'testTexture'"), std::string::npos) << run.err;
}

// One wrong name of each kind in a single run, while the shader's real inputs are left out as
// well.
TEST(ToolEval, NamesTheProgramLacksAreUsageErrorsBeforeAnyWarning) {
  const ToolRun run = run_tool({"eval", kData + "pixel_shader.cg", "--profile", "ps_3_0", "--in", "TEXCOORD9=1",
                                "--uniform", "nosuch=1", "--texture", "nomap=" + kData + "image.bmp"});
  EXPECT_EQ(run.status, 2) << run.err;
  // Comparing the whole text proves three things at once: all three mistakes are reported instead
  // of just the first, they come in this order, and no warning about left-out inputs is mixed in.
  EXPECT_EQ(run.err,
            "error: --in TEXCOORD9: the program has no input 'TEXCOORD9'\n"
            "error: --uniform nosuch: the program has no uniform 'nosuch'\n"
            "error: --texture nomap: the program has no sampler 'nomap'\n");
}

// The sum tells the two readings of the values apart. Row by row it is (4, 8, 12, 16) + (5, 6, 7,
// 8) = 9 14 19 24; read column by column, the same sixteen numbers would give (13, 14, 15, 16) +
// (2, 6, 10, 14) = 15 20 25 30.
TEST(ToolEval, MatrixValuesGoRowByRowAsTheHelpSays) {
  const fs::path file = fs::temp_directory_path() / ("glimmerbox_tool_matrix_" + std::to_string(getpid()) + ".cg");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the tool opens it.
  std::ofstream(file) << "float4 main(uniform float4x4 M) : POSITION { return mul(M, float4(0, 0, 0, 1)) + M[1]; }\n";
  const ToolRun run = run_tool({"eval", file.string(), "--profile", "vs_3_0", "--uniform",
                                "M=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"});
  fs::remove(file);
  EXPECT_EQ(run.status, 0) << run.err;
  // mul(M, v) dots the rows with v, so its w column (4, 8, 12, 16); M[1] is the second four.
  EXPECT_EQ(run.out, "POSITION = 9 14 19 24\n");
}

TEST(ToolCompile, SummaryCountsAreTheProgramsAndTheProfilesLimits) {
  const ToolRun run = run_tool({"compile", kData + "pixel_shader.cg", "--profile", "ps_3_0"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The summary is the first line; the limits are looked for there alone, so that numbers in the
  // listing below cannot match.
  const std::string first = run.out.substr(0, run.out.find('\n'));
  // Both samplers, and the pixel profile's 224 constants and 16 samplers.
  EXPECT_NE(first.find("constants "), std::string::npos) << first;
  // Only the limit is fixed here; the count before the slash may change with the shader.
  EXPECT_NE(first.find("/224"), std::string::npos) << first;
  EXPECT_NE(first.find("samplers 2/16"), std::string::npos) << first;
  // The leading newline makes the heading start a line of its own.
  EXPECT_NE(run.out.find("\n# parameters"), std::string::npos);
  EXPECT_NE(run.out.find("\n# device program\nps_3_0"), std::string::npos) << run.out;
}

// A scratch copy of the shipped data to break.
class DataCopy : public ::testing::Test {
 protected:
  // Each test gets fresh copies, so an edit reaches neither the source tree nor the next test.
  void SetUp() override {
    dir_ = make_scratch_folder("glimmerbox_tool");
    for (const char* name : {"image.bmp", "background.jpg", "INCloudsCubemap.dds", "vertex_shader.cg",
                             "pixel_shader.cg"})
      fs::copy_file(kData + name, dir_ / name);
  }
  void TearDown() override { remove_scratch_folder(dir_); }

  // Replaces every occurrence of a text in one of the copied files. The text must be there:
  // otherwise the file would stay whole and the test would run on undamaged data. A failed ASSERT
  // leaves only this helper, not the test that called it.
  void replace_in(const std::string& name, const std::string& from, const std::string& to) {
    std::ifstream in(dir_ / name);
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    ASSERT_NE(s.find(from), std::string::npos) << from;
    // The search resumes after the inserted text because that may contain the text sought: "float3
    // N" becomes "float3 N N", and looking again from the same place would never end.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
    std::ofstream(dir_ / name, std::ios::trunc) << s;
  }

  fs::path dir_;
};

TEST_F(DataCopy, FrameCommandsSucceedOnGoodDataAndFailOnceSummarisedOnBrokenData) {
  // The undamaged copy goes first, so a failure in the second loop can be put down to the edit
  // between them.
  for (const char* command : {"snapshot", "bench"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command, "--dir", dir_.string(), "--frames", "10"};
    if (std::string(command) == "snapshot") args.insert(args.end(), {"--out", (dir_ / "frame.png").string()});
    const ToolRun good = run_tool(args);
    EXPECT_EQ(good.status, 0) << good.err;
  }
  // Breaks the pixel shader alone; the vertex shader and the pictures stay as shipped.
  replace_in("pixel_shader.cg", "float3 N", "float3 N N");
  for (const char* command : {"snapshot", "bench"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command, "--dir", dir_.string(), "--frames", "10"};
    if (std::string(command) == "snapshot") args.insert(args.end(), {"--out", (dir_ / "frame.png").string()});
    const ToolRun broken = run_tool(args);
    EXPECT_EQ(broken.status, 1) << broken.err;
    // Three boxes a frame (bench adds its warm-up frame), each kind listed once with its
    // count, not a line per box.
    const std::string frames = std::string(command) == "bench" ? "11" : "10";
    // Two samplers fail to bind in each frame: 2 x 10 for snapshot, 2 x 11 for bench.
    const std::string samplers = std::string(command) == "bench" ? "22" : "20";
    EXPECT_EQ(occurrences(broken.err, "message box \"Shader Error: Error Compiling Pixel Shader\""), 1u) << broken.err;
    EXPECT_NE(broken.err.find(frames + " x message box \"Shader Error: Error Compiling Pixel Shader\""),
              std::string::npos)
        << broken.err;
    EXPECT_NE(broken.err.find(samplers + " x message box \"cgD3DSetTexture: Error cgD3D9SetTexture\""),
              std::string::npos)
        << broken.err;
    // A line per box would come to at least 30 for ten frames, so this bound fails if the summary
    // is lost.
    EXPECT_LT(lines(broken.err), 15u) << broken.err;
  }
}

// Whether the process has a handler of its own for the signal: the window layer installs
// one as the program's window is made, and from then on the signal is a close request.
bool catches(pid_t pid, int signal_number) {
  // SigCgt is a hexadecimal mask in which signal n has bit n - 1: SIGTERM, 15, is 0x4000. The
  // label is 7 characters long, hence the offset when the number is read.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("SigCgt:", 0) == 0) return (std::strtoull(line.c_str() + 7, nullptr, 16) >> (signal_number - 1)) & 1;
  // Also the answer once the process is gone, so a caller that polls goes on until its own time
  // limit.
  return false;
}

// A stopped command first reports its progress, then dies by the same signal instead of exiting,
// so whoever started it can see why it ended. This needs the process id while the tool runs, hence
// ChildProcess and not run_tool.
TEST_F(DataCopy, FrameCommandsStopOnASignalSayHowFarTheyCameAndEndByIt) {
  const struct {
    const char* command;
    int signal_number;
    const char* said;
  } cases[] = {{"bench", SIGINT, "bench: stopped by Ctrl-C (SIGINT) after "},
               {"snapshot", SIGTERM, "snapshot: stopped by SIGTERM after "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const fs::path out = dir_ / "out.txt";
    const fs::path picture = dir_ / "frame.png";
    // ChildProcess discards standard output, so the shell sends it to a file. Because of exec, the
    // id that is watched and signalled below belongs to the tool and not to a shell around it.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" >'" + out.string() + "'", "sh",
                                     GLIMMERBOX_TOOL_PATH, c.command, "--dir", dir_.string(), "--frames", "100000000"};
    if (std::string(c.command) == "snapshot") argv.insert(argv.end(), {"--out", picture.string()});
    // The frame count is far too high to finish, so only the signal ends the run; if an ASSERT
    // leaves the loop early, the destructor kills the tool.
    ChildProcess tool(argv, environment_with({}));
    // Before its handler is in place, the signal would end the tool by default, with no report to
    // check.
    ASSERT_TRUE(eventually(60, [&] { return catches(tool.pid(), c.signal_number); }));
    // Some frames first, most often; a signal in start-up is taken by the first frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(tool.pid(), c.signal_number);
    int status = 0;
    ASSERT_TRUE(tool.wait_for_exit(60, &status));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << status;
    const std::string err = tool.stderr_text();
    const std::size_t at = err.find(c.said);
    ASSERT_NE(at, std::string::npos) << err;
    // The frame count follows the expected words directly, and strtol stops at the space after it:
    // "after 42 of 100000000 frames" gives 42.
    const long done = std::strtol(err.c_str() + at + std::strlen(c.said), nullptr, 10);
    EXPECT_NE(err.find(" of 100000000 frames", at), std::string::npos) << err;
    std::ifstream in(out);
    std::ostringstream printed;
    printed << in.rdbuf();
    if (std::string(c.command) == "bench") {
      // The figures are the frames done, and printed only when there are some.
      EXPECT_EQ(printed.str().find("frames=" + std::to_string(done) + " "), done > 0 ? 0u : std::string::npos)
          << printed.str() << err;
    } else {
      // A stopped snapshot must both say that there is no picture and leave none behind.
      EXPECT_NE(err.find("'" + picture.string() + "' was not written"), std::string::npos) << err;
      EXPECT_FALSE(fs::exists(picture));
    }
  }
}

// One edit to one data file, and what check must say about it.
struct CheckRow {
  const char* name;
  const char* file;
  // When empty, the whole file is overwritten with the next field instead of being searched.
  const char* from;
  const char* to;
  std::vector<std::string> said;
};

// WithParamInterface adds only the parameter, since DataCopy already derives from Test; each row
// therefore starts from its own fresh copy.
class Check : public DataCopy, public ::testing::WithParamInterface<CheckRow> {};

// The baseline for the rows below: without an edit, check finds nothing to report.
TEST_F(DataCopy, CheckPassesTheShippedData) {
  const ToolRun run = run_tool({"check", "--dir", dir_.string()});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("all is well"), std::string::npos) << run.out;
}

TEST_P(Check, NamesEachProblemAndFails) {
  const CheckRow& row = GetParam();
  // An empty text cannot go through replace_in: it matches at every position, so the replacing
  // loop would insert without end.
  if (std::string(row.from).empty())
    std::ofstream(dir_ / row.file, std::ios::trunc) << row.to;
  else
    replace_in(row.file, row.from, row.to);
  const ToolRun run = run_tool({"check", "--dir", dir_.string()});
  // The problems found are check's result and are looked for on standard output, unlike usage
  // errors, which go to standard error with status 2.
  EXPECT_EQ(run.status, 1) << run.out;
  for (const std::string& s : row.said) EXPECT_NE(run.out.find(s), std::string::npos) << s << "\n" << run.out;
}

const CheckRow kCheckRows[] = {
    {"compile_error_with_its_line", "pixel_shader.cg", "float3 N", "float3 N N",
     {"pixel_shader.cg(23) : error", "testTexture cannot be bound: pixel_shader.cg did not compile"}},
    {"renamed_sampler", "pixel_shader.cg", "testTexture", "diffuseMap",
     {"testTexture cannot be bound: pixel_shader.cg has no parameter of that name (it declares sampler2D "
      "'diffuseMap', samplerCUBE 'environmentMap')\n1 problem\n"}},
    {"renamed_uniform", "vertex_shader.cg", "worldViewProj", "wvp",
     {"vertex_shader.cg has no uniform 'worldViewProj'"}},
    {"uniform_of_the_wrong_size", "vertex_shader.cg", "uniform float4 eyePosition", "uniform float3 eyePosition",
     {"vertex_shader.cg's 'eyePosition' is float3 (3 floats); the frame sets a float4 (4 floats)"}},
    {"input_the_layout_lacks", "vertex_shader.cg", "texcoord : TEXCOORD0;\n};", "texcoord : TEXCOORD6;\n};",
     {"vertex_shader.cg reads TEXCOORD6 ('IN.texcoord'), which the frame's vertex layout does not supply"}},
    {"output_the_pixel_program_reads", "vertex_shader.cg", "reflection : TEXCOORD4;", "reflection : TEXCOORD7;",
     {"pixel_shader.cg reads TEXCOORD4 ('reflection'), which vertex_shader.cg does not write"}},
    {"undecodable_picture", "image.bmp", "", "BM but not a bitmap", {"image.bmp cannot be loaded: "}},
};

INSTANTIATE_TEST_SUITE_P(Table, Check, ::testing::ValuesIn(kCheckRows), RowName());

}  // namespace
