/*
 * Checks where per-user data goes: roaming_data_dir and local_data_dir must give the system's
 * folder for the user with the application's identifier at its end. Windows and the other systems
 * have a test each, chosen at compile time. The second drives the answers through environment
 * variables, which Variable sets for one case and then puts back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "quenmar/security/file_system.hpp"
#include "quenmar/shell/core.hpp"

namespace shell = quenmar::shell;
namespace fs = std::filesystem;
using quenmar::security::path_to_utf8;

namespace {

constexpr const char* kIdentifier = "es.quenmarworld.launcher";

#ifdef _WIN32

// Takes both strings by value, as it lowers them in place. The cast to unsigned char is needed
// because tolower is undefined for negative values.
bool ends_with_ignoring_case(std::string text, std::string tail) {
  for (auto* s : {&text, &tail}) {
    for (auto& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text.ends_with(tail);
}

// The known folders of the user's profile, whatever the variables of the other system say.
TEST(UserFolders, AreTheKnownFoldersOfTheProfile) {
  ::_putenv_s("XDG_CONFIG_HOME", "C:\\elsewhere");
  ::_putenv_s("XDG_DATA_HOME", "C:\\elsewhere");
  auto roaming = shell::roaming_data_dir(kIdentifier);
  auto local = shell::local_data_dir(kIdentifier);
  ASSERT_TRUE(roaming && local);
  EXPECT_TRUE(roaming->is_absolute());
  EXPECT_TRUE(ends_with_ignoring_case(path_to_utf8(*roaming), "\\AppData\\Roaming\\es.quenmarworld.launcher"))
      << path_to_utf8(*roaming);
  EXPECT_TRUE(ends_with_ignoring_case(path_to_utf8(*local), "\\AppData\\Local\\es.quenmarworld.launcher"))
      << path_to_utf8(*local);
  // Two steps up drop the identifier and then Roaming or Local, so both must arrive at the same
  // AppData.
  EXPECT_EQ(roaming->parent_path().parent_path(), local->parent_path().parent_path());
  // With an empty identifier the result would be the shared folder itself, so it is an error.
  EXPECT_FALSE(shell::roaming_data_dir(""));
}

#else

// Sets an environment variable for as long as the object lives. A null value removes the variable,
// which is not the same as setting it to "". The name is kept as a pointer and must outlive the
// object.
class Variable {
 public:
  Variable(const char* name, const char* value) : name_(name) {
    // Copied, because the text getenv points to may change once the variable is set.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~Variable() {
    // An empty old_ means the variable did not exist, so it is removed again and not left as "".
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The XDG variables when absolute, else the defaults below HOME; no HOME at all is an error.
TEST(UserFolders, FollowTheXdgVariablesAndHome) {
  struct Case {
    const char* value;  // of both variables
    const char* home;
    // Empty where an error is expected.
    std::optional<fs::path> roaming, local;
  };
  // An empty or relative XDG value counts as unset and HOME decides. A relative HOME is as bad as
  // none.
  const Case cases[] = {
      {"/x/data", "/home/juan", fs::path("/x/data/es.quenmarworld.launcher"),
       fs::path("/x/data/es.quenmarworld.launcher")},
      {nullptr, "/home/juan", fs::path("/home/juan/.config/es.quenmarworld.launcher"),
       fs::path("/home/juan/.local/share/es.quenmarworld.launcher")},
      {"", "/home/juan", fs::path("/home/juan/.config/es.quenmarworld.launcher"),
       fs::path("/home/juan/.local/share/es.quenmarworld.launcher")},
      {"relative", "/home/juan", fs::path("/home/juan/.config/es.quenmarworld.launcher"),
       fs::path("/home/juan/.local/share/es.quenmarworld.launcher")},
      {nullptr, nullptr, std::nullopt, std::nullopt},
      {nullptr, "relative", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // All three last until the end of this round, so each case starts from the original
    // environment.
    Variable config("XDG_CONFIG_HOME", c.value), data("XDG_DATA_HOME", c.value), home("HOME", c.home);
    auto roaming = shell::roaming_data_dir(kIdentifier);
    auto local = shell::local_data_dir(kIdentifier);
    const std::string label = std::string(c.value ? c.value : "(unset)") + " " + (c.home ? c.home : "(unset)");
    // Turns an error into an empty optional, so one comparison covers both outcomes.
    EXPECT_EQ(roaming ? std::optional(*roaming) : std::nullopt, c.roaming) << label;
    EXPECT_EQ(local ? std::optional(*local) : std::nullopt, c.local) << label;
  }
  EXPECT_FALSE(shell::roaming_data_dir(""));
}

#endif

}  // namespace
