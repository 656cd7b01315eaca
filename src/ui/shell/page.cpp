// The page every window loads, its Content-Security-Policy and which links may leave it.
#include <glib.h>

#include "support/utf8.hpp"
#include "ui/shell/shell.hpp"

namespace qor::ui::shell {

const std::string& content_security_policy() {
  // Scripts come only from the program (user script and API calls, which CSP does not
  // govern); the page itself may run none and may load nothing from anywhere. Styles are
  // inline: the stylesheet is injected as a <style> element and a few elements carry a style
  // attribute. Images only as data: URIs.
  static const std::string csp =
      "default-src 'none'; script-src 'none'; style-src 'unsafe-inline'; img-src data:; "
      "font-src 'none'; connect-src 'none'; media-src 'none'; object-src 'none'; "
      "frame-src 'none'; worker-src 'none'; form-action 'none'; base-uri 'none'";
  return csp;
}

const std::string& page_html() {
  static const std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" + content_security_policy() +
      "\"></head><body></body></html>";
  return html;
}

bool may_open_externally(const std::string& uri) {
  if (uri.size() <= 8) return false;
  std::string scheme = support::utf8::lower_ascii(std::string_view(uri).substr(0, 8));
  if (scheme != "https://") return false;
  // Parsed by GLib as well: a string that only starts like a URI is not opened.
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const bool ok = g_uri_get_host(parsed) && *g_uri_get_host(parsed);
  g_uri_unref(parsed);
  return ok;
}

}  // namespace qor::ui::shell
