// Which game folder a start settles on.
#include <gtest/gtest.h>

#include <set>

#include "quenmar/launcher/state/app_state.hpp"

namespace quenmar::launcher::state {
namespace {

namespace fs = std::filesystem;

struct World {
  std::set<std::string> game_folders;  // pass the check; the resolved form is upper-cased
  std::set<std::string> directories;
  std::set<std::string> listed;  // in paquete-juego.json
  std::optional<std::string> detected;
  std::set<std::string> unfinished;  // hold the download folder of a run that did not finish

  InstallationInputs inputs() const {
    return InstallationInputs{
        .validate = [this](const fs::path& p) -> std::expected<fs::path, std::string> {
          if (!game_folders.contains(p.string())) return std::unexpected(std::string("not a game folder"));
          return fs::path("/resolved" + p.string());
        },
        .is_existing_directory =
            [this](const fs::path& p) { return directories.contains(p.string()) || game_folders.contains(p.string()); },
        .is_listed_by_package_state = [this](const fs::path& p) { return listed.contains(p.string()); },
        .detect_community_game_folder = [this]() -> std::optional<fs::path> {
          if (!detected) return std::nullopt;
          return fs::path(*detected);
        },
        .holds_unfinished_package_run = [this](const fs::path& p) { return unfinished.contains(p.string()); },
    };
  }
};

TEST(InstallationResolution, Table) {
  struct Case {
    const char* name;
    std::optional<std::string> configured;
    World world;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"valid configured folder is held resolved", "/g", {{"/g"}, {}, {}, "/d", {}}, "/resolved/g"},
      {"no folder configured uses detection", std::nullopt, {{"/d"}, {}, {}, "/d", {}}, "/resolved/d"},
      {"no folder and nothing detected", std::nullopt, {{}, {}, {}, std::nullopt, {}}, std::nullopt},
      {"detected candidate failing the check", std::nullopt, {{}, {"/d"}, {}, "/d", {}}, std::nullopt},
      {"missing configured folder falls back to detection", "/gone", {{"/d"}, {}, {}, "/d", {}}, "/resolved/d"},
      {"broken folder the launcher installed stays as configured",
       "/mine",
       {{"/d"}, {"/mine"}, {"/mine"}, "/d", {}},
       "/mine"},
      {"broken folder not installed by the launcher gives none",
       "/other",
       {{"/d"}, {"/other"}, {}, "/d", {}},
       std::nullopt},
      {"a missing folder is not kept even when listed", "/gone", {{}, {}, {"/gone"}, std::nullopt, {}}, std::nullopt},
      {"broken folder a run of ours did not finish stays as configured",
       "/adopting",
       {{"/d"}, {"/adopting"}, {}, "/d", {"/adopting"}},
       "/adopting"},
  };
  for (const auto& c : cases) {
    std::optional<fs::path> configured;
    if (c.configured) configured = fs::path(*c.configured);
    auto result = resolve_installation(configured, c.world.inputs());
    std::optional<std::string> got;
    if (result) got = result->string();
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quenmar::launcher::state
