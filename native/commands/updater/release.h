// The release information the update endpoint answers, and what decides
// whether it is an update: versions compared by semantic-version precedence
// (a version that is not newer than the running one is no update), the
// platform entry of this system ("linux-<arch>"), and the endpoint's
// {{target}} and {{arch}} placeholders.
#pragma once
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace zelk::updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty: a release
};

// "1.2.3", "v1.2.3", "1.2.3-beta.1", "1.2.3+build" (build metadata ignored).
std::optional<Version> parse_version(std::string_view text);
// Precedence: numbers, then a release above its pre-releases, then the
// pre-release identifiers one by one (numeric below alphanumeric).
std::strong_ordering compare_versions(const Version& a, const Version& b);

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;        // the package of this platform
  std::string signature;  // its minisign signature (file text or base64)
};

// The platform key of this system: "linux-" and the processor architecture.
std::string platform_key();
// The endpoint with {{target}} ("linux") and {{arch}} put in.
std::string expand_endpoint(std::string_view endpoint);

// Reads the endpoint's JSON: {version, notes, pub_date, platforms: {key:
// {url, signature}}}; a missing platform entry fails with the text that
// names the platforms looked for.
Result<Release> parse_release(const nlohmann::json& body, std::string_view platform);

}  // namespace zelk::updater
