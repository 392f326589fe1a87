/*
 * Splits URL text into scheme, authority, path, query and fragment, checks the characters of each
 * part, and puts the parts back together. Resolving a reference against a base first parses it
 * alone, then takes the missing parts from the base and clears the path of dot segments.
 * Components stay percent-encoded as written; path() decodes on the way out, while
 * appendingPathComponent and fileUrl encode on the way in. text_ holds the whole URL beside its
 * parts, so code that changes a part must call rebuildText before handing the URL out.
 */
#include "platform/net/Url.hpp"

#include <charconv>
#include <vector>

#include "platform/net/HttpHeaders.hpp"

namespace vernalo::platform {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}
// The characters a path segment may hold unescaped. '/' and '?' are missing, so callers add them
// where they are allowed; '%' is left to validComponent and percentEncode.
bool isPchar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }

// True when every character of `text` is allowed by `allowed` or is part of a valid "%HH".
template <typename Pred>
bool validComponent(std::string_view text, Pred allowed) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // The length test comes first, as it guards the two reads after it. At i = 0, "%4" (size 2)
      // fails and "%41" (size 3) passes.
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
    } else if (!allowed(c)) {
      return false;
    }
  }
  return true;
}

// Takes plain text, not text already encoded: '%' is escaped too, so "a%20" becomes "a%2520".
std::string percentEncode(std::string_view text, bool keepSlash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that the byte 0xC3 gives the table indexes 12 and 3 ("%C3") and not a negative
  // one.
  for (unsigned char c : text) {
    if (isPchar(static_cast<char>(c)) || (keepSlash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input) {
  std::string output;
  // Each pass shortens input, so the loop ends. "/a/b/../c" moves "/a" and "/b" to output, then
  // "/../c" drops "/b" and leaves "/c", giving "/a/c".
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./") || input.starts_with("/./")) {
      // For "/./" this leaves the second '/', which begins the next segment.
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      if (input == "/..") {
        input = "/";
      } else {
        input.remove_prefix(3);
      }
      // Drops the last segment with its slash. When output is empty nothing is dropped, so a
      // surplus ".." stops at the root: "/../a" becomes "/a".
      auto slash = output.rfind('/');
      output.erase(slash == std::string::npos ? 0 : slash);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // The search skips a leading '/', which belongs to this segment. From 0 it would find that
      // slash, take an empty segment and never shorten input.
      auto start = input.front() == '/' ? 1 : 0;
      auto next = input.find('/', start);
      auto segment = input.substr(0, next);
      output += segment;
      input.remove_prefix(segment.size());
    }
  }
  return output;
}

}  // namespace

// One malformed escape makes the whole result nullopt, which path() answers by using the raw path.
// The result is bytes: "%C3%A9" gives two.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
    unsigned value = 0;
    std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

std::optional<Url> Url::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  Url url;
  std::string_view rest = text;

  // Scheme: letters first, then letters, digits, "+-.", ended by ":" before any "/?#".
  auto colon = rest.find(':');
  auto delimiter = rest.find_first_of("/?#");
  // Without a delimiter find_first_of gives npos, the largest value, so "mailto:x" passes the
  // comparison. In "a/b:c" the slash comes first and the colon is left to the path.
  if (colon != std::string_view::npos && colon > 0 && colon < delimiter && isAlpha(rest[0])) {
    auto candidate = rest.substr(0, colon);
    bool valid = true;
    for (char c : candidate) {
      if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') valid = false;
    }
    if (valid) {
      url.scheme_ = std::string(candidate);
      rest.remove_prefix(colon + 1);
    }
  }
  if (url.scheme_.empty() && colon != std::string_view::npos && colon < delimiter) {
    // A first segment holding ":" but no valid scheme cannot be a relative path (RFC 3986 4.2).
    return std::nullopt;
  }

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    url.hasAuthority_ = true;
    // As the authority ends at the first of these, the path after it is either empty or begins
    // with '/'.
    auto end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, end);
    rest.remove_prefix(authority.size());

    // The last '@' ends the userinfo. An earlier one falls inside it and is refused, since it has
    // to be written "%40" there.
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
      auto userinfo = authority.substr(0, at);
      if (!validComponent(userinfo,
                          [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; })) {
        return std::nullopt;
      }
      // The first ':' divides them: "u:a:b" gives the password "a:b". "u:" gives an empty password
      // and "u" none, a difference rebuildText keeps.
      auto userColon = userinfo.find(':');
      url.user_ = std::string(userinfo.substr(0, userColon));
      if (userColon != std::string_view::npos) {
        url.password_ = std::string(userinfo.substr(userColon + 1));
      }
      authority.remove_prefix(at + 1);
    }

    std::string_view hostPart = authority;
    std::string_view portPart;
    bool hasPort = false;
    if (authority.starts_with('[')) {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      // host_ keeps its brackets, so rebuildText can write it back unchanged. The check below
      // looks at characters, not at the form of the address.
      hostPart = authority.substr(0, close + 1);
      auto inner = hostPart.substr(1, hostPart.size() - 2);
      if (inner.empty() || !validComponent(inner, [](char c) {
            return isHex(c) || c == ':' || c == '.' || isUnreserved(c) || isSubDelim(c);
          })) {
        return std::nullopt;
      }
      auto after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return std::nullopt;
        portPart = after.substr(1);
        hasPort = true;
      }
    } else {
      // Host characters exclude ':', so "a:b:80" splits into "a:b" and "80" and is then refused.
      auto portColon = authority.rfind(':');
      if (portColon != std::string_view::npos) {
        hostPart = authority.substr(0, portColon);
        portPart = authority.substr(portColon + 1);
        hasPort = true;
      }
      if (!validComponent(hostPart, [](char c) { return isUnreserved(c) || isSubDelim(c); })) {
        return std::nullopt;
      }
    }
    // An empty port ("h:") is accepted and leaves port_ unset. from_chars takes no sign or space,
    // and the comparison with the end refuses "80x".
    if (hasPort && !portPart.empty()) {
      unsigned port = 0;
      auto [end2, ec] = std::from_chars(portPart.data(), portPart.data() + portPart.size(), port);
      if (ec != std::errc() || end2 != portPart.data() + portPart.size() || port > 65535) {
        return std::nullopt;
      }
      url.port_ = static_cast<std::uint16_t>(port);
    }
    if (!hostPart.empty()) url.host_ = std::string(hostPart);
  }

  auto queryStart = rest.find_first_of("?#");
  auto path = rest.substr(0, queryStart);
  if (!validComponent(path, [](char c) { return isPchar(c) || c == '/'; })) return std::nullopt;
  url.path_ = std::string(path);
  rest.remove_prefix(path.size());

  auto queryOrFragment = [](char c) { return isPchar(c) || c == '/' || c == '?'; };
  if (rest.starts_with('?')) {
    rest.remove_prefix(1);
    auto hash = rest.find('#');
    auto query = rest.substr(0, hash);
    if (!validComponent(query, queryOrFragment)) return std::nullopt;
    // A bare '?' stores an empty query, not an absent one, so "/a?" and "/a" compare unequal.
    url.query_ = std::string(query);
    rest.remove_prefix(query.size());
  }
  if (rest.starts_with('#')) {
    rest.remove_prefix(1);
    if (!validComponent(rest, queryOrFragment)) return std::nullopt;
    url.fragment_ = std::string(rest);
  }
  // The text is kept exactly as given, and path_ may still hold dot segments; the overload with a
  // base removes them.
  url.text_ = std::string(text);
  return url;
}

std::optional<Url> Url::parse(std::string_view text, const Url& base) {
  // An empty reference means the base without its fragment. It is handled first because
  // parse(text) refuses empty text.
  if (text.empty() && !base.isRelative()) {
    Url same = base;
    same.fragment_.reset();
    same.rebuildText();
    return same;
  }
  auto reference = parse(text);
  if (!reference) return std::nullopt;
  // A reference with its own scheme takes nothing from the base, so this comes before the test
  // that refuses a relative base.
  if (!reference->isRelative()) {
    reference->path_ = removeDotSegments(reference->path_);
    reference->rebuildText();
    return reference;
  }
  if (base.isRelative()) return std::nullopt;

  Url target;
  target.scheme_ = base.scheme_;
  // The fragment comes from the reference alone; the base's is not inherited.
  target.fragment_ = reference->fragment_;
  if (reference->hasAuthority_) {
    target.hasAuthority_ = true;
    target.user_ = reference->user_;
    target.password_ = reference->password_;
    target.host_ = reference->host_;
    target.port_ = reference->port_;
    target.path_ = removeDotSegments(reference->path_);
    target.query_ = reference->query_;
  } else {
    target.hasAuthority_ = base.hasAuthority_;
    target.user_ = base.user_;
    target.password_ = base.password_;
    target.host_ = base.host_;
    target.port_ = base.port_;
    if (reference->path_.empty()) {
      target.path_ = base.path_;
      target.query_ = reference->query_ ? reference->query_ : base.query_;
    } else {
      if (reference->path_.starts_with('/')) {
        target.path_ = removeDotSegments(reference->path_);
      } else {
        std::string merged;
        if (base.hasAuthority_ && base.path_.empty()) {
          merged = "/" + reference->path_;
        } else {
          auto slash = base.path_.rfind('/');
          // Keeps the base path up to and including its last '/': "/b/c/d" with "../g" merges to
          // "/b/c/../g", which becomes "/b/g".
          merged = (slash == std::string::npos ? std::string() : base.path_.substr(0, slash + 1)) +
                   reference->path_;
        }
        target.path_ = removeDotSegments(merged);
      }
      target.query_ = reference->query_;
    }
  }
  target.rebuildText();
  return target;
}

Url Url::fileUrl(std::string_view absolutePath) {
  Url url;
  url.scheme_ = "file";
  url.hasAuthority_ = true;
  url.path_ = percentEncode(absolutePath, true);
  if (!url.path_.starts_with('/')) {
    std::string rooted(1, '/');
    rooted += url.path_;
    url.path_ = std::move(rooted);
  }
  url.rebuildText();
  return url;
}

void Url::rebuildText() {
  std::string text;
  if (!scheme_.empty()) text += scheme_ + ":";
  if (hasAuthority_) {
    text += "//";
    // The password is written only together with a user, and each delimiter only when its
    // component is set, even if that component is empty.
    if (user_) {
      text += *user_;
      if (password_) {
        text += ':';
        text += *password_;
      }
      text += "@";
    }
    if (host_) text += *host_;
    if (port_) {
      text += ':';
      text += std::to_string(*port_);
    }
  }
  text += path_;
  if (query_) {
    text += '?';
    text += *query_;
  }
  if (fragment_) {
    text += '#';
    text += *fragment_;
  }
  text_ = std::move(text);
}

std::optional<std::uint16_t> Url::effectivePort() const {
  if (port_) return port_;
  if (equalsIgnoringCase(scheme_, "http")) return 80;
  if (equalsIgnoringCase(scheme_, "https")) return 443;
  return std::nullopt;
}

// Drops one trailing '/' but keeps the root: "/a%20b/" gives "/a b", "/" stays "/".
std::string Url::path() const {
  auto decoded = percentDecode(path_).value_or(path_);
  if (decoded.size() > 1 && decoded.ends_with('/')) decoded.pop_back();
  return decoded;
}

bool Url::isFileUrl() const { return equalsIgnoringCase(scheme_, "file"); }

bool Url::isHttp() const {
  return equalsIgnoringCase(scheme_, "http") || equalsIgnoringCase(scheme_, "https");
}

std::optional<std::string> Url::normalizedHost() const {
  if (!host_) return std::nullopt;
  return toLowerAscii(*host_);
}

bool Url::hostEquals(std::string_view otherHost) const {
  return host_ && equalsIgnoringCase(*host_, otherHost);
}

Url Url::appendingPathComponent(std::string_view component) const {
  Url url = *this;
  // The three steps leave one '/' at the joint: "/a" or "/a/" with "b" or "/b" gives "/a/b".
  // Slashes inside the component stay separators, and an existing query or fragment stays behind
  // the longer path.
  if (url.path_.empty() && url.hasAuthority_) url.path_.assign(1, '/');
  if (!url.path_.empty() && !url.path_.ends_with('/') && !component.starts_with('/')) {
    url.path_ += '/';
  }
  if (url.path_.ends_with('/') && component.starts_with('/')) component.remove_prefix(1);
  url.path_ += percentEncode(component, true);
  url.rebuildText();
  return url;
}

// Writes the port only when the URL has one of its own; the defaults known to effectivePort are
// not added.
std::string Url::origin() const {
  if (isRelative()) return {};
  std::string text = toLowerAscii(scheme_);
  text += "://";
  text += normalizedHost().value_or("");
  if (port_) {
    text += ':';
    text += std::to_string(*port_);
  }
  return text;
}

bool Url::operator==(const Url& other) const {
  return equalsIgnoringCase(scheme_, other.scheme_) && hasAuthority_ == other.hasAuthority_ &&
         user_ == other.user_ && password_ == other.password_ &&
         normalizedHost() == other.normalizedHost() && port_ == other.port_ &&
         path_ == other.path_ && query_ == other.query_ && fragment_ == other.fragment_;
}

}  // namespace vernalo::platform
