#include "tests/support/script_server.h"

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zelk::testing {

std::string servers_dir() { return std::string(ZELK_SOURCE_DIR) + "/native/tests/servers"; }

ScriptServer::ScriptServer(const std::string& script, const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return;
  std::vector<std::string> argv{"/usr/bin/python3", "-u", servers_dir() + "/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execv(cargv[0], cargv.data());
    _exit(127);
  }
  close(fds[1]);
  out_ = fds[0];
  // Wait up to 60 s for the ready line (certificates are made first).
  for (int waited = 0; waited < 600; ++waited) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    ssize_t n = read(out_, &c, 1);
    if (n <= 0) break;
    if (c == '\n') return;
    line_ += c;
    --waited;
  }
}

ScriptServer::~ScriptServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (out_ >= 0) close(out_);
}

int ScriptServer::port() const { return std::atoi(line_.c_str()); }

}  // namespace zelk::testing
