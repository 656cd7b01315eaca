/*
 * Builds a Logs-blade URL under `base` that opens a query: the query is gzip-compressed,
 * base64-encoded and percent-encoded into the path, beside the workspace's percent-encoded
 * resource id and the window as an ISO interval. decode_portal_query runs the same steps
 * backwards, stops at the first that fails, and caps the decompressed query at kMaxQueryBytes.
 * Base64 is written by hand over the standard alphabet with '=' padding; gzip and gunzip wrap
 * zlib's deflate and inflate with a gzip wrapper.
 */
#include "services/link/portal.hpp"

#include <zlib.h>

#include "services/link/link.hpp"

namespace qor::link {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a base64 character to its 6-bit value. '=' gives -1 like any other stranger, so the decoder
// must handle padding before calling this.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// A decoded query may be at most this long: the portal takes far less.
constexpr std::size_t kMaxQueryBytes = 1 << 20;

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Every 3 input bytes, or part of 3, become 4 characters: 4 bytes reserve (6 / 3) * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Packs three bytes into 24 bits and emits four 6-bit indexes from the top down.
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(n >> shift) & 63];
  }
  // One leftover byte gives two characters and "==", two give three characters and "=": "fo"
  // becomes "Zm8=".
  if (const std::size_t left = bytes.size() - i; left > 0) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (left == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += left == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  // Padded base64 is always a multiple of four characters, so any other length is cut short.
  if (text.size() % 4 != 0) return std::unexpected("the base64 text is cut short");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // '=' is taken only in the last group and only in its third or fourth position.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // Once padding has begun, any later character is refused, so "Zm=v" fails here.
      if (pad > 0 || (v[k] = sextet(c)) < 0) return std::unexpected("the text is not base64");
    }
    // Padding positions count as zero bits; the pad count then drops one or two of the three
    // bytes.
    const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((n >> 16) & 255);
    if (pad < 2) out += static_cast<char>((n >> 8) & 255);
    if (pad < 1) out += static_cast<char>(n & 255);
  }
  return out;
}

std::string gzip(std::string_view bytes) {
  z_stream z{};
  // 15 + 16: a gzip wrapper; deflateInit2 leaves the header's name and time empty.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives room for the whole compressed output, so one deflate call with Z_FINISH
  // completes it.
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // Shrinks the buffer to the bytes deflate actually wrote.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::expected<std::string, std::string> gunzip(std::string_view bytes, std::size_t limit) {
  z_stream z{};
  // 15 + 16 accepts only a gzip wrapper, so raw or zlib-wrapped data is refused.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::unexpected("cannot decompress");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buffer[16384];
  int rc = Z_OK;
  // Inflates into a 16 KiB buffer, appending each chunk, until the stream ends or a step fails.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
    // Stops as soon as the output passes the limit, before the rest is inflated.
    if (out.size() > limit) rc = Z_BUF_ERROR;
    // All input used while the buffer still had room, yet no stream end: the input is truncated,
    // and this ends the loop with an error.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) rc = Z_BUF_ERROR;
  }
  inflateEnd(&z);
  // Only a complete stream counts; a short, damaged or overlong one is refused.
  if (rc != Z_STREAM_END) return std::unexpected("the compressed text is damaged or too long");
  return out;
}

std::string encode_portal_query(std::string_view query) {
  return percent_encode(base64_encode(gzip(query)));
}

std::expected<std::string, std::string> decode_portal_query(std::string_view encoded) {
  auto text = percent_decode(encoded);
  // Prefixes "the query " to percent_decode's reason, so the message says what failed to decode.
  if (!text) return std::unexpected("the query " + text.error());
  auto compressed = base64_decode(*text);
  if (!compressed) return std::unexpected(compressed.error());
  return gunzip(*compressed, kMaxQueryBytes);
}

std::string workspace_resource_id(std::string_view subscription_id, std::string_view resource_group,
                                  std::string_view name) {
  std::string id = "/subscriptions/";
  id += subscription_id;
  id += "/resourceGroups/";
  id += resource_group;
  id += "/providers/Microsoft.OperationalInsights/workspaces/";
  id += name;
  return id;
}

std::string portal_query_url(std::string_view resource_id, std::string_view query,
                             const loganalytics::TimeWindow& window, std::string_view base) {
  std::string url(base);
  url += "/#blade/Microsoft_Azure_Monitoring_Logs/LogsBlade/resourceId/";
  url += percent_encode(resource_id);
  url += "/source/LogsBlade.AnalyticsShareLinkToQuery/q/";
  url += encode_portal_query(query);
  url += "/timespan/";
  url += percent_encode(loganalytics::iso_interval(window));
  return url;
}

}  // namespace qor::link
