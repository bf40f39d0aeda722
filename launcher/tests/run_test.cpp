// The components switch: only an exact first argument selects the helper mode, and the
// helper receives exactly the arguments after it.
#include <gtest/gtest.h>

#include "quenmar/launcher/lib/run.hpp"

namespace quenmar::launcher {
namespace {

using Args = std::vector<std::string>;

TEST(HelperSwitch, Table) {
  struct Case {
    Args argv;
    std::optional<Args> helper;
  };
  const std::vector<Case> cases = {
      {{"launcher"}, std::nullopt},
      {{"launcher", "--quenmar-componentes"}, Args{}},
      {{"launcher", "--quenmar-componentes", "C:\\work", "resultado.json"}, Args{"C:\\work", "resultado.json"}},
      {{"launcher", "--quenmar-componentes", "", "x y"}, Args{"", "x y"}},
      {{"launcher", "--QUENMAR-COMPONENTES"}, std::nullopt},
      {{"launcher", "--quenmar-componentes=work"}, std::nullopt},
      {{"launcher", " --quenmar-componentes"}, std::nullopt},
      {{"launcher", "--quenmar-componentes\t"}, std::nullopt},
      {{"launcher", "--quenmar-componente"}, std::nullopt},
      {{"launcher", "other", "--quenmar-componentes"}, std::nullopt},
      {{"launcher", std::string("--quenmar-componentes\0", 22)}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(helper_arguments(c.argv), c.helper) << (c.argv.size() > 1 ? c.argv[1] : "<none>");
  }
}

}  // namespace
}  // namespace quenmar::launcher
