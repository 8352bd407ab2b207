#include "service/sources/DocumentLimits.h"

#include <string>
#include <utility>
#include <vector>

namespace RateService {

namespace {

using nlohmann::json;

TError DeeperThan(const TDocumentLimits& limits) {
  return Failure("the document is nested deeper than " + std::to_string(limits.MaxDepth) + " levels");
}

TError MoreItemsThan(const TDocumentLimits& limits, const char* what) {
  return Failure("the document holds more than " + std::to_string(limits.MaxItems) + " " + what);
}

// The library reads a string or a number whole before it hands it over,
// so a token as long as the document would be held twice: the text is
// scanned for long tokens, and for its nesting, before it is parsed.
TResult<void> ScanJson(std::string_view body, const TDocumentLimits& limits) {
  std::size_t depth = 0, token = 0;
  bool inString = false, escaped = false;
  for (const char c : body) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      if (inString && ++token > limits.MaxToken)
        return Failure("the document holds a text longer than " + std::to_string(limits.MaxToken) + " bytes");
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        token = 0;
        break;
      case '[':
      case '{':
        if (++depth > limits.MaxDepth) return DeeperThan(limits);
        token = 0;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        token = 0;
        break;
      case ',': case ':': case ' ': case '\t': case '\r': case '\n':
        token = 0;
        break;
      default:  // a number, true, false, null, or text that is none of them
        if (++token > limits.MaxToken)
          return Failure("the document holds a number or word longer than " + std::to_string(limits.MaxToken) + " bytes");
    }
  }
  return {};
}

// The library's message, e.g. "[json.exception.parse_error.101] parse
// error at line 1, column 7: ...", without its tag and kept printable.
std::string ParseErrorLine(const std::string& what) {
  std::string text = what;
  if (const std::size_t tag = text.find("] "); tag != std::string::npos) text.erase(0, tag + 2);
  std::string line;
  for (char c : text.substr(0, 160)) line += static_cast<unsigned char>(c) >= 0x20 && c != 0x7F ? c : '?';
  return line;
}

// Builds the tree from the parser's events (the SAX interface of
// nlohmann::json), refusing any that would pass the limits.
class TBoundedTreeBuilder {
 public:
  TBoundedTreeBuilder(json& root, const TDocumentLimits& limits) : m_root(root), m_limits(limits) {}

  bool null() { return Add(nullptr) != nullptr; }
  bool boolean(bool value) { return Add(value) != nullptr; }
  bool number_integer(json::number_integer_t value) { return Add(value) != nullptr; }
  bool number_unsigned(json::number_unsigned_t value) { return Add(value) != nullptr; }
  bool number_float(json::number_float_t value, const std::string&) { return Add(value) != nullptr; }
  bool string(std::string& value) { return Add(std::move(value)) != nullptr; }
  bool binary(json::binary_t&) { return Refuse(Failure("binary data, which JSON text cannot hold")); }
  bool start_object(std::size_t) { return Open(json::object()); }
  bool start_array(std::size_t) { return Open(json::array()); }
  bool key(std::string& name) {
    m_member = &(*m_open.back())[name];
    return true;
  }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const json::exception& e) {
    return Refuse(Failure("not well-formed JSON: " + ParseErrorLine(e.what())));
  }

  // Why the parse stopped, once it did.
  const TError& Error() const { return m_error; }

 private:
  json* Add(json value) {
    if (++m_items > m_limits.MaxItems) {
      Refuse(MoreItemsThan(m_limits, "values"));
      return nullptr;
    }
    if (m_open.empty()) {
      m_root = std::move(value);
      return &m_root;
    }
    json& parent = *m_open.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    *m_member = std::move(value);
    return m_member;
  }
  bool Open(json container) {
    if (m_open.size() >= m_limits.MaxDepth) return Refuse(DeeperThan(m_limits));
    json* made = Add(std::move(container));
    if (!made) return false;
    m_open.push_back(made);
    return true;
  }
  bool Close() {
    m_open.pop_back();
    return true;
  }
  bool Refuse(TError error) {
    m_error = std::move(error);
    return false;
  }

  json& m_root;
  const TDocumentLimits& m_limits;
  std::vector<json*> m_open;  // the arrays and objects being filled, innermost last
  json* m_member = nullptr;   // the member of the innermost object its last key named
  std::size_t m_items = 0;
  TError m_error;
};

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The position just past the first end after at, or npos.
std::size_t After(std::string_view body, std::size_t at, std::string_view end) {
  const std::size_t found = body.find(end, at);
  return found == std::string_view::npos ? found : found + end.size();
}

// The position just past the ">" that closes the markup opened at at,
// quoted values skipped, and in a declaration its "[...]" too; npos when
// none does. Counts the attributes on the way.
std::size_t PastMarkup(std::string_view body, std::size_t at, bool declaration, std::size_t& attributes) {
  char quote = 0;
  int brackets = 0;
  for (std::size_t i = at; i < body.size(); ++i) {
    const char c = body[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '=') {
      ++attributes;
    } else if (c == '[' && declaration) {
      ++brackets;
    } else if (c == ']' && declaration) {
      if (brackets > 0) --brackets;
    } else if (c == '>' && brackets == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

TResult<nlohmann::json> ReadJson(std::string_view body, const TDocumentLimits& limits) {
  TARVO_TRY(ScanJson(body, limits));
  json root;
  TBoundedTreeBuilder builder(root, limits);
  if (!json::sax_parse(body.begin(), body.end(), &builder)) return builder.Error();
  return root;
}

TResult<void> CheckXmlLimits(std::string_view body, const TDocumentLimits& limits) {
  std::size_t depth = 0, items = 0;
  const auto tooMany = [&] { return items > limits.MaxItems; };
  std::size_t at = 0;
  while (at < body.size()) {
    if (body[at] != '<') {  // a text: a node of its own unless it is blanks only
      const std::size_t next = std::min(body.find('<', at), body.size());
      bool blank = true;
      for (std::size_t i = at; i < next && blank; ++i) blank = IsXmlSpace(body[i]);
      if (!blank) ++items;
      at = next;
    } else if (body.compare(at, 4, "<!--") == 0) {
      at = After(body, at + 4, "-->");
    } else if (body.compare(at, 9, "<![CDATA[") == 0) {
      ++items;
      at = After(body, at + 9, "]]>");
    } else if (body.compare(at, 2, "<?") == 0) {
      at = After(body, at + 2, "?>");
    } else if (body.compare(at, 2, "<!") == 0) {  // a document type declaration
      std::size_t ignored = 0;
      at = PastMarkup(body, at + 2, true, ignored);
    } else if (body.compare(at, 2, "</") == 0) {
      if (depth > 0) --depth;
      at = After(body, at + 2, ">");
    } else {
      ++items;
      if (++depth > limits.MaxDepth) return DeeperThan(limits);
      const std::size_t end = PastMarkup(body, at + 1, false, items);
      if (end != std::string_view::npos && body[end - 2] == '/') --depth;  // <name ... />
      at = end;
    }
    if (tooMany()) return MoreItemsThan(limits, "elements, attributes and texts");
  }
  return {};
}

}  // namespace RateService
