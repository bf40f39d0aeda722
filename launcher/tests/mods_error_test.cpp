#include "quenmar/launcher/mods/error.hpp"

#include <gtest/gtest.h>

namespace quenmar::launcher::mods {
namespace {

TEST(ModsError, TextIsTheCodeWithTheDetailOnlyForKindsThatCarryOne) {
  struct Case {
    ModsError error;
    std::string text;
  };
  const Case cases[] = {
      {{ModsErrorKind::Busy, "ignored"}, "MODS_BUSY"},
      {{ModsErrorKind::ConfigurationInvalid, ""}, "MODS_CONFIGURATION_INVALID"},
      {{ModsErrorKind::WriteFailed, ""}, "MODS_WRITE_FAILED:"},
      {{ModsErrorKind::WriteFailed, "mods-instalados.json"}, "MODS_WRITE_FAILED:mods-instalados.json"},
      {{ModsErrorKind::Conflict, "ENB DirectX 3.0, ReShade 4.9"}, "MODS_CONFLICT:ENB DirectX 3.0, ReShade 4.9"},
      {{ModsErrorKind::FileInUse, "models/fronten1.txd"}, "MODS_FILE_IN_USE:models/fronten1.txd"},
      {{ModsErrorKind::IntegrityFailed, ""}, "MODS_INTEGRITY_FAILED"},
  };
  for (const Case& c : cases) EXPECT_EQ(mods_error_text(c.error), c.text);
}

}  // namespace
}  // namespace quenmar::launcher::mods
