// The `path` plugin: the application's folders by their code and path
// arithmetic on texts (no file is touched).
#include <filesystem>

#include "framework/plugins/command_plugin.h"
#include "framework/plugins/plugins.h"

namespace zelk::plugins {

namespace {

namespace fs = std::filesystem;

// Folder codes of resolve_directory, as the page names them.
struct DirRow {
  int code;
  // A pointer to member, so a row picks a field of the running app's paths and the table itself
  // can stay constant.
  fs::path AppPaths::*member;
};
constexpr DirRow kDirs[] = {
    {16, &AppPaths::cache_dir},  // the application cache folder, the only one the interface asks for
};

// Answers the path as a JSON text.
Reply text(const fs::path& p) { return Answer(json(p.string())); }

// The commands keep no state. They work on the text with the library's lexical operations, so
// links are not resolved and a path need not exist.
class PathPlugin : public CommandPlugin {
 public:
  PathPlugin() : CommandPlugin("path") {
    add_sync("resolve_directory", [](App& app, const json& args) -> Reply {
      ZELK_TRY(code, read_arg<std::int32_t>(args, "plugin:path|resolve_directory", "directory"));
      ZELK_TRY(sub, read_opt_arg<std::string>(args, "plugin:path|resolve_directory", "path"));
      for (const auto& row : kDirs) {
        if (row.code != *code) continue;
        // A copy, because the optional sub-path is appended to it below.
        fs::path base = app.paths().*(row.member);
        // A known code whose folder is not set gives the same error as an unknown code.
        if (base.empty()) return fail("unknown path");
        if (*sub && !(*sub)->empty()) {
          fs::path rel(**sub);
          // Appending an absolute path would replace the base: "/c" joined with "/etc" is "/etc".
          if (rel.is_absolute()) return fail("path must be relative");
          base /= rel;
        }
        return text(base.lexically_normal());
      }
      return fail("unknown path");
    });
    add_sync("join", [](App&, const json& args) -> Reply {
      ZELK_TRY(parts, read_arg<std::vector<std::string>>(args, "plugin:path|join", "paths"));
      fs::path out;
      // Follows the library's rule that a later absolute part discards what came before: ["/a",
      // "b", "/c"] gives "/c". An empty list gives an empty text.
      for (const auto& p : *parts) out /= p;
      return text(out.lexically_normal());
    });
    // Folds "." and ".." in the text alone: "a/../b" gives "b", and "a/.." gives ".".
    add_sync("normalize", [](App&, const json& args) { return one(args, "normalize", [](const fs::path& p) {
                 return json(p.lexically_normal().string());
               }); });
    // A trailing slash leaves no last name, so "/a/b/" gives an empty text.
    add_sync("basename", [](App&, const json& args) { return one(args, "basename", [](const fs::path& p) {
                 return json(p.filename().string());
               }); });
    // "/a/b" gives "/a", but "/a/b/" gives "/a/b"; a bare name gives an empty text.
    add_sync("dirname", [](App&, const json& args) { return one(args, "dirname", [](const fs::path& p) {
                 return json(p.parent_path().string());
               }); });
    add_sync("extname", [](App&, const json& args) { return one(args, "extname", [](const fs::path& p) {
                 auto e = p.extension().string();
                 // Drops the leading dot: "a.tar.gz" gives "gz". The empty case is kept apart
                 // because substr(1) throws on an empty text.
                 return json(e.empty() ? e : e.substr(1));
               }); });
    add_sync("is_absolute", [](App&, const json& args) { return one(args, "is_absolute", [](const fs::path& p) {
                 return json(p.is_absolute());
               }); });
  }

 private:
  // Shared by the commands that take one path: reads "path", reports a bad argument under the
  // command's full name, and wraps the JSON that f returns.
  template <class F>
  static Reply one(const json& args, std::string_view cmd, F f) {
    ZELK_TRY(p, read_arg<std::string>(args, full_name("path", cmd), "path"));
    return Answer(f(fs::path(*p)));
  }
};

}  // namespace

std::unique_ptr<Plugin> make_path_plugin() { return std::make_unique<PathPlugin>(); }

}  // namespace zelk::plugins
