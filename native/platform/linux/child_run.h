// Running a helper program as a child process with an argument vector
// (never a shell): standard input from /dev/null, standard output kept up
// to a cap, standard error's first 64 KiB kept (the rest drained so the
// child never stalls), in a process group of its own that is killed on
// overflow or when the time limit passes.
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
};

struct ChildRunOptions {
  std::size_t out_cap = 0;
  std::size_t err_keep = 65536;
  std::chrono::milliseconds time_limit{20000};
  std::chrono::milliseconds poll{10};
  // Added to (or replacing in) the program's environment, "NAME=value".
  std::vector<std::string> env;
};

struct ChildMissing {};
struct ChildTooLarge {};
struct ChildFailed {
  std::string text;  // the system's text, or "timeout"
};
using ChildResult = std::variant<ChildOutput, ChildMissing, ChildTooLarge, ChildFailed>;

ChildResult run_child(const std::string& program, const std::vector<std::string>& args, const ChildRunOptions& options);

}  // namespace zelk::linux_fs
