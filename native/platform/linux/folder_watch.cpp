/*
 * Turns inotify events into folder events and hands them to the handler on a thread of its own.
 * inotify watches single folders, so add_tree sets one watch per folder, and folders_ maps each
 * watch back to its path. watch_recursive and handle both change that map, so both hold mutex_.
 * Folders that appear later are added while their event is handled. The destructor wakes the
 * thread through an eventfd and joins it before closing the descriptors.
 */
#include "platform/linux/folder_watch.h"

#include <cerrno>
#include <deque>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/fs_open.h"

namespace zelk::linux_fs {

namespace {

// The last two flags refuse anything but a real folder: a file or a symbolic link at the end of
// the path fails with ENOTDIR.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

// Names the watcher never enters: hidden folders and office lock folders.
bool skipped_name(std::string_view name) { return name.starts_with('.') || name.starts_with("~$"); }

std::string join(const std::string& folder, std::string_view name) {
  return folder == "/" ? "/" + std::string(name) : folder + "/" + std::string(name);
}

// The first match wins. Both halves of a move give Rename, each as an event of its own.
FolderEvent::Kind kind_of(std::uint32_t mask) {
  if (mask & IN_CREATE) return FolderEvent::Kind::Create;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) return FolderEvent::Kind::Remove;
  if (mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) return FolderEvent::Kind::Rename;
  if (mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) return FolderEvent::Kind::Modify;
  return FolderEvent::Kind::Other;
}

}  // namespace

Result<std::unique_ptr<FolderWatcher>> FolderWatcher::create(FolderEventHandler handler) {
  int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (in < 0) return fail(os_error_text(errno));
  int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    int err = errno;
    ::close(in);
    return fail(os_error_text(err));
  }
  std::unique_ptr<FolderWatcher> w(new FolderWatcher(in, wake, std::move(handler)));
  w->thread_ = std::thread([raw = w.get()] { raw->run(); });
  return w;
}

FolderWatcher::FolderWatcher(int inotify_fd, int wake_fd, FolderEventHandler handler)
    : inotify_fd_(inotify_fd), wake_fd_(wake_fd), handler_(std::move(handler)) {}

// Must not run on the watcher thread, so the handler may not destroy the watcher: a thread cannot
// join itself.
FolderWatcher::~FolderWatcher() {
  std::uint64_t one = 1;
  (void)::write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(inotify_fd_);
  ::close(wake_fd_);
}

Status FolderWatcher::watch_recursive(const std::string& root) {
  std::lock_guard lock(mutex_);
  if (auto s = add_tree(root, nullptr); !s) return s;
  // Listed only once the whole tree is watched; roots_ is what gets reported when events are lost.
  roots_.push_back(root);
  return {};
}

// Goes breadth first; the caller holds mutex_. found receives the path of every entry read, files
// and skipped names included, but not top itself.
Status FolderWatcher::add_tree(const std::string& top, std::vector<std::string>* found) {
  std::deque<std::string> queue{top};
  while (!queue.empty()) {
    std::string folder = std::move(queue.front());
    queue.pop_front();
    // The watch comes before the listing: an entry made in between is then seen by at least one of
    // them, though perhaps by both.
    int wd = ::inotify_add_watch(inotify_fd_, folder.c_str(), kWatchMask);
    if (wd < 0) {
      // A folder gone again before its watch is no error; anything else is.
      if (folder != top && (errno == ENOENT || errno == ENOTDIR)) continue;
      return fail(os_error_text(errno));
    }
    // A folder already watched gives the same number again, so after a move within the tree this
    // replaces its old path.
    folders_[wd] = folder;
    auto dir = open_no_links(folder, O_RDONLY | O_DIRECTORY);
    if (!dir) continue;
    DIR* d = ::fdopendir(dir->get());
    if (!d) continue;
    // closedir closes the descriptor, so dir has to give it up.
    int dfd = dir->release();
    while (dirent* ent = ::readdir(d)) {
      std::string_view name = ent->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = join(folder, name);
      if (found) found->push_back(path);
      struct stat st {};
      // Links are not followed, so a link to a parent folder cannot make the walk endless.
      if (skipped_name(name) || ::fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        continue;
      queue.push_back(path);
    }
    ::closedir(d);
  }
  return {};
}

void FolderWatcher::run() {
  alignas(inotify_event) char buf[64 * 1024];
  pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      handler_(fail(os_error_text(errno)));
      return;
    }
    // Stopping comes first; events still waiting are dropped.
    if (fds[1].revents) return;
    for (;;) {
      ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) handler_(fail(os_error_text(errno)));
        break;
      }
      handle(buf, static_cast<std::size_t>(n));
    }
  }
}

void FolderWatcher::handle(const char* buf, std::size_t len) {
  std::vector<Result<FolderEvent>> out;
  {
    std::lock_guard lock(mutex_);
    for (std::size_t off = 0; off + sizeof(inotify_event) <= len;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      // len counts the zero padding after the name: for a.txt it is 16, so with the 16-byte header
      // the offset moves by 32.
      off += sizeof(inotify_event) + ev->len;
      if (ev->mask & IN_Q_OVERFLOW) {
        // Events were lost: every root may have changed.
        out.push_back(FolderEvent{FolderEvent::Kind::Other, roots_});
        continue;
      }
      auto it = folders_.find(ev->wd);
      if (it == folders_.end()) continue;
      // The kernel has removed this watch, as it does when the folder is deleted.
      if (ev->mask & IN_IGNORED) {
        folders_.erase(it);
        continue;
      }
      const std::string folder = it->second;
      const std::string_view name = ev->len ? std::string_view(ev->name) : std::string_view();
      // An event without a name concerns the watched folder itself.
      FolderEvent e{kind_of(ev->mask), {name.empty() ? folder : join(folder, name)}};
      if ((ev->mask & (IN_CREATE | IN_MOVED_TO)) && (ev->mask & IN_ISDIR) && !skipped_name(name)) {
        // A new folder: watched from now on, and what is already in it counts as created.
        std::vector<std::string> found;
        if (auto s = add_tree(e.paths[0], &found); !s) out.push_back(fail(s.error()));
        for (auto& f : found) e.paths.push_back(std::move(f));
      }
      out.push_back(std::move(e));
    }
  }
  // Called after the lock is released, so the handler may call watch_recursive without a deadlock.
  for (auto& e : out) handler_(std::move(e));
}

}  // namespace zelk::linux_fs
