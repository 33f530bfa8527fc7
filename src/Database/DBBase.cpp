#include "Database/DBBase.h"

std::string StandardEscapeStringLiteral(std::string_view text) {
  std::string r;
  r.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '\'') r.push_back('\'');
    r.push_back(c);
  }
  return r;
}

std::string TDBConnectionBase::EscapeStringLiteral(std::string_view text) {
  return StandardEscapeStringLiteral(text);
}

// The factory's body belongs to the drivers' unit set; until the drivers exist no
// type is known.
IDBConnection TDBFactory::CreateConnection(const std::string&, const std::string&, int32_t,
                                           const std::string&, const std::string&,
                                           const std::string&, const std::string&) {
  return nullptr;
}
