// A test server written in Python (native/tests/servers/), started as a
// child process on loopback: it prints one line (its port, or whatever the
// script announces) when it is ready; the object kills it when it goes.
#pragma once
#include <string>
#include <vector>

#include <sys/types.h>

namespace zelk::testing {

class ScriptServer {
 public:
  // Runs /usr/bin/python3 native/tests/servers/<script> with the arguments.
  ScriptServer(const std::string& script, const std::vector<std::string>& args);
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;
  // The ready line without its line break; empty when the server failed to start.
  const std::string& ready_line() const { return line_; }
  int port() const;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string line_;
};

std::string servers_dir();

}  // namespace zelk::testing
