#pragma once
// "Open in Log Analytics": the portal's link to a query, in the form the portal documents
// for sharing one — the query gzip-compressed, then base64-encoded, then URL-encoded; the
// workspace named by its resource id; the time span as an ISO 8601 start/end interval.
#include <expected>
#include <string>
#include <string_view>

#include "services/loganalytics/time_range.hpp"

namespace qor::link {

inline constexpr std::string_view kPortalBase = "https://portal.azure.com";

// {base}/#blade/Microsoft_Azure_Monitoring_Logs/LogsBlade/resourceId/{id}
//   /source/LogsBlade.AnalyticsShareLinkToQuery/q/{query}/timespan/{start/end}
// `resource_id`: the workspace's "/subscriptions/…/workspaces/NAME".
std::string portal_query_url(std::string_view resource_id, std::string_view query,
                             const loganalytics::TimeWindow& window,
                             std::string_view base = kPortalBase);

// "/subscriptions/{sub}/resourceGroups/{group}/providers/Microsoft.OperationalInsights/
// workspaces/{name}": a workspace's resource id from what discovery knows of it.
std::string workspace_resource_id(std::string_view subscription_id, std::string_view resource_group,
                                  std::string_view name);

// The query's form in the link, and back (gunzip of base64 of the URL-decoded text).
std::string encode_portal_query(std::string_view query);
std::expected<std::string, std::string> decode_portal_query(std::string_view encoded);

// Standard base64 with padding, and back (white space and other bytes are refused).
std::string base64_encode(std::string_view bytes);
std::expected<std::string, std::string> base64_decode(std::string_view text);

// gzip (RFC 1952) with no name and no time stamp, and back.
std::string gzip(std::string_view bytes);
std::expected<std::string, std::string> gunzip(std::string_view bytes, std::size_t limit);

}  // namespace qor::link
