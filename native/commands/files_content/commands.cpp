// file_extract_text: the text of a granted file through the extraction
// worker, with file_extract_text's own two permits.
#include <algorithm>

#include "commands/common/module.h"
#include "commands/files_content/extract_text.h"
#include "commands/grants.h"
#include "framework/app.h"
#include "framework/command.h"

namespace zelk {

namespace {

constexpr std::uint64_t kDefaultMaxChars = 200000;
constexpr std::uint64_t kMaxMaxChars = 1000000;

Reply cmd_file_extract_text(CommandCall& c) {
  auto path = c.arg<std::string>("path");
  if (!path) return fail(path.error());
  auto max_chars = c.opt<std::uint64_t>("maxChars");
  if (!max_chars) return fail(max_chars.error());
  // Registered when the app is built; every permit also keeps its semaphore
  // alive, so a worker that outlives the app never touches a destroyed one.
  auto semaphores = c.state<files_content::ExtractSemaphores>();
  if (!semaphores) return fail("text extraction is not set up");
  auto pool = command_pool(c);
  if (!pool) return fail(pool.error());
  auto canonical = guard_granted_path(**pool, *path);
  if (!canonical) return fail(canonical.error());
  const std::uint64_t limit = std::clamp<std::uint64_t>(max_chars->value_or(kDefaultMaxChars), 1, kMaxMaxChars);
  auto result = files_content::extract_with_timeout(*canonical, semaphores->file, nullptr, limit,
                                                    files_content::kPdfSizeLimit);
  if (!result) return fail(result.error());
  return Answer(files_content::to_json(*result));
}

}  // namespace

const Module& files_content_extract_module() {
  static const Module module{
      "files_content_extract",
      {{"file_extract_text", RunMode::Blocking, cmd_file_extract_text}},
      [](AppBuilder& b, const AppContext&) { b.manage(std::make_shared<files_content::ExtractSemaphores>()); },
      {}};
  return module;
}

}  // namespace zelk
