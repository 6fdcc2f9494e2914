// Running a helper program as a child process with an argument vector
// (never a shell): standard input from /dev/null (or a descriptor the
// caller opened), standard output kept up to a cap, standard error's first
// 64 KiB kept (the rest drained so the child never stalls), in a process
// group of its own that is killed on overflow or when the time limit passes.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace zelk::linux_fs {

struct ChildOutput {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> err;
  bool success = false;  // exit code 0
  int exit_code = -1;     // -1 when a signal ended it
};

struct ChildRunOptions {
  std::size_t out_cap = 0;
  std::size_t err_keep = 65536;
  std::chrono::milliseconds time_limit{20000};
  std::chrono::milliseconds poll{10};
  // Added to (or replacing in) the program's environment, "NAME=value".
  std::vector<std::string> env;
  // The child's standard input: this open descriptor (a file the caller
  // checked), or /dev/null when negative.
  int stdin_fd = -1;
};

struct ChildMissing {};
struct ChildTooLarge {};
struct ChildFailed {
  std::string text;  // the system's text, or "timeout"
};
using ChildResult = std::variant<ChildOutput, ChildMissing, ChildTooLarge, ChildFailed>;

ChildResult run_child(const std::string& program, const std::vector<std::string>& args, const ChildRunOptions& options);

// A helper program of ours in the folder of the running one ("name" alone
// when that folder cannot be read).
std::string helper_program_path(const std::string& name);

}  // namespace zelk::linux_fs
