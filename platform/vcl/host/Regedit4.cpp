/*
 * Turns registry text into a tree of keys and values and back again, working in memory on what the
 * caller passes in. Parse first has LogicalLines join continued hex lists, then reads line by
 * line, with one current key that a key line sets and that later value lines and access markers
 * apply to. Format walks the tree depth first, and FormatValue picks a form that ParseValueLine
 * reads back to the same type and bytes. The tree's vectors hold the order and its two maps hold
 * positions by folded name, so both must change together; the Add functions expect a failed lookup
 * first.
 */
#ifdef _WIN32
#error "The registry file is the host registry backend's; win32 builds use advapi32"
#endif

#include "platform/vcl/host/Regedit4.h"

#include <algorithm>
#include <cstdio>

#include "platform/base/Bytes.h"
#include "platform/base/Text.h"

namespace Regedit4 {
namespace {

using namespace RegistryApi;
using Text::Trim;

constexpr std::string_view Header = "REGEDIT4";
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view CurrentUserName = "HKEY_CURRENT_USER";
constexpr std::string_view LocalMachineName = "HKEY_LOCAL_MACHINE";
constexpr std::string_view DeniedMarker = ";access=denied";
// Where a written hex list goes on on the next line.
constexpr std::size_t HexLineWidth = 74;

// ---- reading ----

bool ParseHexNumber(std::string_view s, uint32_t& out) {
  // Eight digits are the most that fit 32 bits, so v cannot overflow. "1f90" runs 1, 31, 505,
  // 8080. On failure out is left as it was.
  if (s.empty() || s.size() > 8) return false;
  uint32_t v = 0;
  for (char c : s) {
    int d = Text::HexDigitValue(c);
    if (d < 0) return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  out = v;
  return true;
}

// Appends to out, so the caller clears it first. An empty list is valid and means no data, but an
// empty item is not: "01,02," fails on what follows its last comma. On failure the bytes read so
// far stay in out.
bool ParseHexBytes(std::string_view s, std::vector<uint8_t>& out) {
  s = Trim(s);
  if (s.empty()) return true;
  std::size_t start = 0;
  while (true) {
    std::size_t end = s.find(',', start);
    std::string_view item = Trim(s.substr(start, end == std::string_view::npos ? s.npos : end - start));
    if (item.size() != 2 || Text::HexDigitValue(item[0]) < 0 || Text::HexDigitValue(item[1]) < 0) return false;
    out.push_back(static_cast<uint8_t>(Text::HexDigitValue(item[0]) * 16 + Text::HexDigitValue(item[1])));
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// A quoted text at the start of s; rest is what follows the closing quote.
bool ParseQuoted(std::string_view s, std::string& text, std::string_view& rest) {
  if (s.empty() || s.front() != '"') return false;
  text.clear();
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      rest = s.substr(i + 1);
      return true;
    }
    if (c == '\\') {
      // A backslash must be followed by a backslash or a quote, the two characters that Quote
      // escapes. A single backslash before another character, or at the end, makes the whole text
      // invalid.
      if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) return false;
      c = s[++i];
    }
    text.push_back(c);
  }
  return false;
}

// The value's name ("@" for the default value) and what follows its "=";
// false when the line does not begin so.
bool SplitValueLine(std::string_view line, std::string& name, std::string_view& data) {
  std::string_view rest;
  if (line.empty()) return false;
  // The default value is held under an empty name, which is how FormatValue knows to write "@". A
  // quoted name is read to its closing quote before "=" is looked for, so a name may itself
  // contain "=".
  if (line.front() == '@') {
    name.clear();
    rest = line.substr(1);
  } else if (!ParseQuoted(line, name, rest)) {
    return false;
  }
  rest = Trim(rest);
  if (rest.empty() || rest.front() != '=') return false;
  data = Trim(rest.substr(1));
  return true;
}

bool ParseValueLine(std::string_view line, TValue& value) {
  std::string_view rest;
  if (!SplitValueLine(line, value.Name, rest)) return false;
  // ParseHexBytes appends, so data left in value would otherwise come before the new bytes.
  value.Data.clear();
  if (!rest.empty() && rest.front() == '"') {
    std::string text;
    std::string_view after;
    if (!ParseQuoted(rest, text, after) || !Trim(after).empty()) return false;
    value.Type = RegSz;
    value.Data.assign(text.begin(), text.end());
    // The quoted form leaves out the terminating zero, so it is put back here: "ab" becomes the
    // bytes 61 62 00, and an empty text becomes a single zero byte.
    value.Data.push_back(0);
    return true;
  }
  if (rest.substr(0, 6) == "dword:") {
    uint32_t v;
    if (!ParseHexNumber(rest.substr(6), v)) return false;
    value.Type = RegDword;
    // The digits are written most significant first but the data is little endian: dword:00001f90
    // is held as 90 1f 00 00.
    const auto bytes = Bytes::LittleEndian32(v);
    value.Data.assign(bytes.begin(), bytes.end());
    return true;
  }
  if (rest.substr(0, 4) == "hex:") {
    value.Type = RegBinary;
    return ParseHexBytes(rest.substr(4), value.Data);
  }
  if (rest.substr(0, 4) == "hex(") {
    // In "hex(2):25,41" close is 5, so the type is the one character at 4 and the bytes start at
    // 7.
    std::size_t close = rest.find("):");
    if (close == std::string_view::npos || !ParseHexNumber(rest.substr(4, close - 4), value.Type)) return false;
    return ParseHexBytes(rest.substr(close + 2), value.Data);
  }
  return false;
}

// Whether a line is a value whose data is a hex list, the only data that
// may continue on the next line.
bool IsHexValueLine(std::string_view line) {
  // The line must split as a value first, so a comment or key line that happens to end in a
  // backslash does not swallow the line after it. The prefix "hex" covers both "hex:" and
  // "hex(N):".
  std::string name;
  std::string_view data;
  return SplitValueLine(line, name, data) && data.substr(0, 3) == "hex";
}

// A logical line and the number (from 1) of the line of the text it starts on.
struct TLine {
  std::size_t Number;
  std::string Text;
};

// Splits the text into logical lines: a hex list that ends in a backslash
// continues on the next line.
std::vector<TLine> LogicalLines(std::string_view text) {
  std::vector<TLine> lines;
  std::string pending;
  bool continuing = false;
  std::size_t start = 0, number = 0, first = 1;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = Trim(text.substr(start, end - start));
    start = end + 1;
    ++number;
    if (!continuing) first = number;
    // A middle piece of a list, such as "04,05,\", is no value line by itself, so once a list is
    // continuing the backslash alone decides.
    bool continues = !line.empty() && line.back() == '\\' && (continuing || IsHexValueLine(line));
    if (continues) line.remove_suffix(1);
    pending.append(line);
    continuing = continues;
    if (!continues) {
      lines.push_back({first, std::move(pending)});
      // A moved-from string has no specified content, so it is emptied before the next line is
      // appended.
      pending.clear();
    }
  }
  // The text ended right after a continuation backslash; what was gathered is still handed on, so
  // that Parse judges it rather than losing it.
  if (continuing) lines.push_back({first, std::move(pending)});
  return lines;
}

// ---- writing ----

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

bool WritableAsText(const TValue& value) {
  // The empty check must come before back(). A zero byte or line break inside the text could not
  // be read back from a quoted line, so such data goes out as a hex list instead.
  if (value.Type != RegSz || value.Data.empty() || value.Data.back() != 0) return false;
  return std::none_of(value.Data.begin(), value.Data.end() - 1,
                      [](uint8_t b) { return b == 0 || b == '\n' || b == '\r'; });
}

// column is the width already used on the line. After `"Blob"=hex:` it is 11 and a byte with its
// comma adds 3, so 22 bytes fit before 77 passes the limit of 74; a continuation line starts at 2
// and takes 25. The break falls after a comma, so joining the lines restores the list.
void AppendHexBytes(std::string& out, const std::vector<uint8_t>& data, std::size_t column) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i > 0) {
      out.push_back(',');
      ++column;
      if (column > HexLineWidth) {
        out.append("\\\n  ");
        column = 2;
      }
    }
    out.push_back(Text::LowerHexDigit(data[i] >> 4));
    out.push_back(Text::LowerHexDigit(data[i]));
    column += 2;
  }
}

// The order of the cases matters: the readable forms are used where they lose nothing, and the hex
// list takes the rest. A RegDword of 3 bytes, for example, is written as hex(N) with its own type
// number and keeps its length.
std::string FormatValue(const TValue& value) {
  std::string line = value.Name.empty() ? "@=" : Quote(value.Name) + "=";
  if (WritableAsText(value)) {
    line += Quote(std::string_view(reinterpret_cast<const char*>(value.Data.data()), value.Data.size() - 1));
  } else if (value.Type == RegDword && value.Data.size() == 4) {
    char buffer[16];
    const uint32_t v = Bytes::ReadLittleEndian32(value.Data.data());
    std::snprintf(buffer, sizeof buffer, "dword:%08x", v);
    line += buffer;
  } else {
    if (value.Type == RegBinary) {
      line += "hex:";
    } else {
      char buffer[24];
      std::snprintf(buffer, sizeof buffer, "hex(%x):", value.Type);
      line += buffer;
    }
    AppendHexBytes(line, value.Data, line.size());
  }
  return line + "\n";
}

void FormatKey(const TKey& key, const std::string& path, bool isRoot, std::string& out) {
  // A subkey is written even when it has no values, since its key line is the sole record that it
  // exists. The roots exist in a TRegistryFile anyway and can be left out.
  if (!isRoot || key.Denied || !key.Values.empty()) {
    out += "\n[" + path + "]\n";
    if (key.Denied) out += std::string(DeniedMarker) + "\n";
    for (const TValue& value : key.Values) out += FormatValue(value);
  }
  for (const auto& sub : key.SubKeys) FormatKey(*sub, path + "\\" + sub->Name, false, out);
}

}  // namespace

std::string FoldedName(std::string_view name) { return Text::UpperAscii(name); }

bool LessName(const std::string& a, const std::string& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Bytes compare as unsigned, so those above 127 sort after ASCII. Folding to upper case also
    // settles where "_" goes: "AB" comes before "A_", which lower case would reverse. When one
    // name is the beginning of the other, the shorter comes first.
    const auto x = static_cast<unsigned char>(Text::UpperAscii(a[i]));
    const auto y = static_cast<unsigned char>(Text::UpperAscii(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// A path that is empty or holds nothing but backslashes gives an empty list, which Parse reports
// as a key without a name.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Subkeys are held through unique_ptr, so the pointer stays good when siblings are added and ends
// with the removal of the key itself.
TKey* FindSubKey(TKey& key, std::string_view name) {
  auto it = key.SubKeyIndex.find(FoldedName(name));
  return it == key.SubKeyIndex.end() ? nullptr : key.SubKeys[it->second].get();
}

// Values lie directly in the vector, so adding another value to the same key can move them and
// leave this pointer dangling.
TValue* FindValue(TKey& key, std::string_view name) {
  auto it = key.ValueIndex.find(FoldedName(name));
  return it == key.ValueIndex.end() ? nullptr : &key.Values[it->second];
}

TKey& AddSubKey(TKey& key, std::string_view name) {
  // The position is taken before push_back, while the size is still the index the new key will
  // get.
  key.SubKeyIndex[FoldedName(name)] = key.SubKeys.size();
  key.SubKeys.push_back(std::make_unique<TKey>());
  key.SubKeys.back()->Name = std::string(name);
  return *key.SubKeys.back();
}

TValue& AddValue(TKey& key, TValue value) {
  // Must come before the push_back, which moves the name out of value. Adding a name already
  // present would redirect the index and leave the older entry in Values, still to be written.
  key.ValueIndex[FoldedName(value.Name)] = key.Values.size();
  key.Values.push_back(std::move(value));
  return key.Values.back();
}

void RemoveSubKey(TKey& key, std::string_view name) {
  // at() throws when there is no such subkey. Erasing moves the later subkeys down one place, so
  // the index is rebuilt: without the first of three, the others go from 1 and 2 to 0 and 1.
  const std::size_t at = key.SubKeyIndex.at(FoldedName(name));
  key.SubKeys.erase(key.SubKeys.begin() + static_cast<std::ptrdiff_t>(at));
  key.SubKeyIndex.clear();
  for (std::size_t i = 0; i < key.SubKeys.size(); ++i) key.SubKeyIndex[FoldedName(key.SubKeys[i]->Name)] = i;
}

bool HoldsDeniedKey(const TKey& key) {
  if (key.Denied) return true;
  return std::any_of(key.SubKeys.begin(), key.SubKeys.end(), [](const auto& sub) { return HoldsDeniedKey(*sub); });
}

TResult<TRegistryFile, TParseError> Parse(std::string_view text) {
  TRegistryFile file;
  bool sawHeader = false;
  TKey* current = nullptr;
  for (const TLine& raw : LogicalLines(text)) {
    auto fault = [&](const char* what) {
      TParseError error;
      error.Message = what;
      error.Line = raw.Number;
      return error;
    };
    std::string_view line = raw.Text;
    // Done before the empty check, so a line with nothing but the mark counts as blank. Blank
    // lines may precede the header, but a comment there is refused, because the header is tested
    // first.
    if (!sawHeader && line.substr(0, ByteOrderMark.size()) == ByteOrderMark) line.remove_prefix(ByteOrderMark.size());
    if (line.empty()) continue;
    if (!sawHeader) {
      if (line != Header) return fault("the file does not begin with the line REGEDIT4");
      sawHeader = true;
      continue;
    }
    if (line.front() == ';') {
      // The marker must match the whole trimmed line, case included; anything else after ";" is an
      // ordinary comment. It applies to the current key even when values stand between them.
      if (line == DeniedMarker) {
        if (!current) return fault("\";access=denied\" before the first key");
        current->Denied = true;
      }
      continue;
    }
    if (line.front() == '[') {
      if (line.back() != ']') return fault("a key line without its closing \"]\"");
      // A lone "[" has already failed the test for the closing bracket, so the line has at least
      // two characters and the subtraction cannot wrap.
      std::vector<std::string> parts = SplitPath(line.substr(1, line.size() - 2));
      if (parts.empty()) return fault("a key without a name");
      if (Text::EqualNoCase(parts[0], CurrentUserName)) current = &file.CurrentUser;
      else if (Text::EqualNoCase(parts[0], LocalMachineName)) current = &file.LocalMachine;
      else return fault("a key under neither HKEY_LOCAL_MACHINE nor HKEY_CURRENT_USER");
      // Starts below the root and creates what is missing on the way, so a line for A\B also makes
      // A, which Format then writes as a key of its own. A key named twice is continued, not
      // replaced.
      for (std::size_t i = 1; i < parts.size(); ++i) {
        TKey* sub = FindSubKey(*current, parts[i]);
        current = sub ? sub : &AddSubKey(*current, parts[i]);
      }
      continue;
    }
    if (!current) return fault("a value before the first key");
    TValue value;
    if (!ParseValueLine(line, value)) return fault("neither a key, a value nor a comment");
    // For a repeated name the last data wins, while the first spelling and position stay.
    if (TValue* existing = FindValue(*current, value.Name)) existing->Type = value.Type, existing->Data = value.Data;
    else AddValue(*current, std::move(value));
  }
  return file;
}

std::string Format(const TRegistryFile& file) {
  std::string text = std::string(Header) + "\n";
  FormatKey(file.LocalMachine, std::string(LocalMachineName), true, text);
  FormatKey(file.CurrentUser, std::string(CurrentUserName), true, text);
  return text;
}

}  // namespace Regedit4
