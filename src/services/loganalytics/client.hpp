#pragma once
// The query client: KQL over HTTPS against one workspace, the table metadata, and one
// readable message for every failure. Blocking; a client lives for one operation.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/loganalytics/response.hpp"
#include "services/loganalytics/time_range.hpp"
#include "support/http.hpp"
#include "support/json.hpp"
#include "support/settings.hpp"

namespace qor::loganalytics {

// Obtains access tokens through the signed-in Azure CLI and caches each until shortly
// before it expires. One instance is shared by every client of the process.
class Credential;
std::shared_ptr<Credential> shared_credential(const Settings& settings);

class Client {
 public:
  static std::expected<Client, std::string> connect(const Settings& settings);
  static std::expected<Client, std::string> connect(const Settings& settings,
                                                    std::shared_ptr<Credential> credential);

  std::expected<std::string, std::string> bearer();
  std::expected<std::vector<Row>, std::string> query(const std::string& workspace_id,
                                                     const std::string& kql, TimeRange range);
  std::expected<std::vector<TableMeta>, std::string> tables(const std::string& workspace_id);

 private:
  Client(Settings settings, std::shared_ptr<Credential> credential, support::http::Client http);
  Settings settings_;
  std::shared_ptr<Credential> credential_;
  support::http::Client http_;
};

}  // namespace qor::loganalytics
