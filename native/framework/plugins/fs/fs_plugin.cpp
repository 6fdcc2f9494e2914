// The `fs` plugin: file access from the page within its scope (the
// application cache folder and the paths picked in dialogs). Every path is
// checked by the scope before anything is read or written; writes go through
// a temporary file that is renamed into place.
#include <fstream>
#include <sstream>

#include "base/atomic_file.h"
#include "framework/plugins/command_plugin.h"
#include "framework/plugins/plugins.h"

namespace zelk::plugins {

namespace {

namespace fs = std::filesystem;

// 256 shifted left by 20 bits is 268,435,456 bytes (256 MiB). A file of exactly this size is still
// read. The limit matters because a read holds the whole file in memory.
constexpr std::uintmax_t kMaxRead = 256u << 20;

// Each command first turns its "path" argument into a checked path through path() and returns that
// error if it fails, so the file operations below work on the canonical path the scope returned,
// not on the page's text. A new command must keep this order.
class FsPlugin : public CommandPlugin {
 public:
  explicit FsPlugin(std::shared_ptr<FsScope> scope) : CommandPlugin("fs"), scope_(std::move(scope)) {
    add_blocking("exists", [this](App& app, const json& args) -> Reply {
      ZELK_TRY(p, path(app, args, "exists"));
      std::error_code ec;
      // An error while looking, such as a folder that may not be searched, answers false, the same
      // as a missing file.
      return Answer(json(fs::exists(*p, ec)));
    });
    add_blocking("mkdir", [this](App& app, const json& args) -> Reply {
      ZELK_TRY(p, path(app, args, "mkdir"));
      std::error_code ec;
      // Without "recursive" the parent must already exist. A folder that is already there is no
      // error in either form, since the library reports none.
      if (option(args, "recursive"))
        fs::create_directories(*p, ec);
      else
        fs::create_directory(*p, ec);
      if (ec) return fail(fmt_error("create directory", *p, ec));
      return Answer(json(nullptr));
    });
    add_blocking("remove", [this](App& app, const json& args) -> Reply {
      ZELK_TRY(p, path(app, args, "remove"));
      std::error_code ec;
      // The two forms differ on a missing path: remove_all counts zero removals and succeeds,
      // while remove returns false with no error code, so the error is made here.
      if (option(args, "recursive"))
        fs::remove_all(*p, ec);
      else if (!fs::remove(*p, ec) && !ec)
        return fail(fmt_error("remove", *p, std::make_error_code(std::errc::no_such_file_or_directory)));
      // Catches real failures of both forms, such as a plain remove of a folder that is not empty.
      if (ec) return fail(fmt_error("remove", *p, ec));
      return Answer(json(nullptr));
    });
    add_blocking("read_dir", [this](App& app, const json& args) -> Reply {
      ZELK_TRY(p, path(app, args, "read_dir"));
      std::error_code ec;
      json out = json::array();
      // The error-code forms keep the iterator from throwing. An error midway ends the loop and
      // fails the call, so a partial list is never answered.
      for (fs::directory_iterator it(*p, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        // Does not follow links: a link to a folder has isSymlink true and isDirectory false. If
        // the status can't be read, the entry is still listed with all three flags false.
        auto st = it->symlink_status(e2);
        out.push_back({{"name", it->path().filename().string()},
                       {"isDirectory", fs::is_directory(st)},
                       {"isFile", fs::is_regular_file(st)},
                       {"isSymlink", fs::is_symlink(st)}});
      }
      if (ec) return fail(fmt_error("read directory", *p, ec));
      return Answer(std::move(out));
    });
    add_blocking("read_text_file", [this](App& app, const json& args) -> Reply {
      ZELK_TRY(p, path(app, args, "read_text_file"));
      ZELK_TRY(bytes, read(*p));
      return Answer(json(std::move(*bytes)));
    });
    add_blocking("read_file", [this](App& app, const json& args) -> Reply {
      ZELK_TRY(p, path(app, args, "read_file"));
      ZELK_TRY(bytes, read(*p));
      // Answered as raw bytes, not as a JSON list of numbers.
      return Answer::binary(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
    });
    add_blocking("write_text_file", [this](App& app, const json& args) -> Reply {
      ZELK_TRY(p, path(app, args, "write_text_file"));
      ZELK_TRY(data, read_arg<std::string>(args, "plugin:fs|write_text_file", "data"));
      return write(*p, *data);
    });
    add_blocking("write_file", [this](App& app, const json& args) -> Reply {
      ZELK_TRY(p, path(app, args, "write_file"));
      // Read wider than a byte so that too large a value can be seen and refused; narrowed at
      // once, 256 would turn into 0.
      ZELK_TRY(data, read_arg<std::vector<std::uint32_t>>(args, "plugin:fs|write_file", "data"));
      std::string bytes;
      bytes.reserve(data->size());
      for (auto b : *data) {
        // The whole list is converted before the write starts, so a bad value leaves the file on
        // disk untouched.
        if (b > 255) return fail(invalid_args_error("plugin:fs|write_file", "data", "a byte is larger than 255"));
        bytes.push_back(static_cast<char>(b));
      }
      return write(*p, bytes);
    });
  }

 private:
  // The checked, canonical path of the call's "path" argument. A relative
  // path is taken below the folder that the "baseDir" option names (only
  // the application cache folder, code 16).
  Result<fs::path> path(App& app, const json& args, std::string_view cmd) {
    ZELK_TRY(p, read_arg<std::string>(args, full_name("fs", cmd), "path"));
    std::string given = *p;
    if (!fs::path(given).is_absolute()) {
      const json* opts = args.contains("options") && args["options"].is_object() ? &args["options"] : nullptr;
      // With a cache folder of /c, "a/b.txt" and baseDir 16 become "/c/a/b.txt". An absolute path
      // never looks at baseDir, and without a cache folder a relative path is refused.
      if (opts && opts->contains("baseDir") && (*opts)["baseDir"] == 16 && !app.paths().cache_dir.empty())
        given = (app.paths().cache_dir / given).string();
      else
        return fail("forbidden path: " + *p);
    }
    // Joined paths are checked as well: "../x" below the cache folder is folded first and then
    // matched like other paths.
    return scope_->check(given);
  }

  // A missing option and one that is not a boolean both count as false, so "recursive": 1 does not
  // remove a tree.
  static bool option(const json& args, const char* key) {
    if (!args.contains("options") || !args["options"].is_object()) return false;
    const json& o = args["options"];
    return o.contains(key) && o[key].is_boolean() && o[key].get<bool>();
  }

  static std::string fmt_error(std::string_view what, const fs::path& p, std::error_code ec) {
    return "failed to " + std::string(what) + " at path: " + p.string() + " with error: " + ec.message();
  }

  static Result<std::string> read(const fs::path& p) {
    std::error_code ec;
    // The size is checked before the file is opened, so an oversized file is refused without
    // reading it.
    auto size = fs::file_size(p, ec);
    if (ec) return fail(fmt_error("open file", p, ec));
    if (size > kMaxRead) return fail("file is too large: " + p.string());
    std::ifstream in(p, std::ios::binary);
    // The stream gives no error code of its own, so a failed open is reported as permission
    // denied.
    if (!in) return fail(fmt_error("open file", p, std::make_error_code(std::errc::permission_denied)));
    std::ostringstream ss;
    // For an empty file this inserts nothing and sets the fail bit of ss, but str() still gives
    // the empty text.
    ss << in.rdbuf();
    return ss.str();
  }

  static Reply write(const fs::path& p, std::string_view bytes) {
    if (auto ok = write_file_atomic(p, bytes); !ok)
      return fail("failed to write file at path: " + p.string() + " with error: " + ok.error());
    return Answer(json(nullptr));
  }

  std::shared_ptr<FsScope> scope_;
};

}  // namespace

std::unique_ptr<Plugin> make_fs_plugin(std::shared_ptr<FsScope> scope) { return std::make_unique<FsPlugin>(std::move(scope)); }

}  // namespace zelk::plugins
