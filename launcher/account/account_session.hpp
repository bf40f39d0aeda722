// The signed-in account, kept in memory only.
#pragma once

#include <string>

namespace quenmar::launcher::account {

struct AccountSession {
  std::string username;
  std::string identity_token;
  std::string expires_at;  // RFC 3339
};

}  // namespace quenmar::launcher::account
