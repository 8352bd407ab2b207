// The euro reference rates as the central bank publishes them:
//   <gesmes:Envelope ...>
//     <Cube>
//       <Cube time="2003-03-05">
//         <Cube currency="USD" rate="1.0977"/> ...
// The daily file holds one day, the history file every day since 1999,
// newest first.
#include <pugixml.hpp>

#include <algorithm>
#include <cstring>

#include "SourceText.h"
#include "RateSources.h"

namespace RateService {

const char* const NotInPublishedShape = "not laid out as the published files are";

namespace {

// An element's name without its namespace prefix.
const char* LocalName(const pugi::xml_node& node) {
  const char* name = node.name();
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

bool Named(const pugi::xml_node& node, const char* local) {
  return node.type() == pugi::node_element && std::strcmp(LocalName(node), local) == 0;
}

TParseResult Failure(std::string error) {
  TParseResult result;
  result.Error = std::move(error);
  return result;
}

// One day's Cube element into day; an error line when it is not fit.
std::string ReadDay(const pugi::xml_node& dayNode, TDayRates& day) {
  const pugi::xml_attribute time = dayNode.attribute("time");
  if (!time) return "a day's Cube element has no time attribute";
  day.Date = time.value();
  day.Base = "EUR";
  for (pugi::xml_node rateNode : dayNode.children()) {
    if (!Named(rateNode, "Cube")) continue;
    const pugi::xml_attribute currency = rateNode.attribute("currency");
    const pugi::xml_attribute rate = rateNode.attribute("rate");
    if (!currency) return "a rate without a currency on " + QuotedForError(day.Date);
    const std::string code = currency.value();
    if (!rate) return QuotedForError(code) + " on " + QuotedForError(day.Date) + " has no rate";
    const std::string_view text = rate.value();
    if (text == "N/A") continue;  // not published that day
    const std::optional<double> value = ParseDecimal(text);
    if (!value)
      return "the rate of " + QuotedForError(code) + " on " + QuotedForError(day.Date) +
             " is not a number: " + QuotedForError(text);
    if (!day.Rates.emplace(code, *value).second)
      return QuotedForError(code) + " appears twice on " + QuotedForError(day.Date);
  }
  return {};
}

constexpr unsigned ParseOptions = pugi::parse_default & ~pugi::parse_doctype;

// The element of the document that holds the days, or an error line.
pugi::xml_node OuterCube(const pugi::xml_document& xml, std::string& error) {
  const pugi::xml_node envelope = xml.document_element();
  if (!Named(envelope, "Envelope")) {
    error = "not the reference rates' XML: the root element is not an Envelope";
    return {};
  }
  for (pugi::xml_node child : envelope.children())
    if (Named(child, "Cube")) return child;
  error = "no Cube element in the document";
  return {};
}

}  // namespace

// The whole document as one tree: any well-formed shape, with the exact
// error for a broken one.
TParseResult ParseEcbXmlWhole(std::string_view body) {
  pugi::xml_document xml;
  const pugi::xml_parse_result parsed = xml.load_buffer(body.data(), body.size(), ParseOptions, pugi::encoding_utf8);
  if (!parsed)
    return Failure(std::string("not well-formed XML: ") + parsed.description() + " at byte " +
                   std::to_string(parsed.offset));
  std::string error;
  const pugi::xml_node outer = OuterCube(xml, error);
  if (!outer) return Failure(error);
  TRateDocument document;
  for (pugi::xml_node dayNode : outer.children()) {
    if (!Named(dayNode, "Cube")) continue;
    TDayRates day;
    if (std::string dayError = ReadDay(dayNode, day); !dayError.empty()) return Failure(std::move(dayError));
    document.Days.push_back(std::move(day));
  }
  TParseResult result;
  result.Document = std::move(document);
  return result;
}

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The published files' own shape, one day at a time: the history file as
// one tree would take several times its size in memory. The envelope
// (everything but the days) and each day's element are parsed on their
// own; together they are the whole document. Anything out of the ordinary
// (comments between the days, an empty day element, an error) gives
// NotInPublishedShape, and the whole document is parsed as one tree instead.
std::string WalkDays(std::string_view body, const std::function<std::string(TDayRates&)>& onDay) {
  const std::size_t open = body.find("<Cube>");
  const std::size_t close = body.rfind("</Cube>");
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return NotInPublishedShape;
  const std::size_t daysBegin = open + 6;

  std::string skeleton(body.substr(0, daysBegin));
  skeleton.append(body.substr(close));
  pugi::xml_document envelope;
  if (!envelope.load_buffer(skeleton.data(), skeleton.size(), ParseOptions, pugi::encoding_utf8))
    return NotInPublishedShape;
  std::string error;
  const pugi::xml_node outer = OuterCube(envelope, error);
  // The Cube found must be the one the days were cut from: the envelope's
  // first, empty now.
  if (!outer || outer.first_child()) return NotInPublishedShape;

  std::size_t at = daysBegin;
  while (true) {
    while (at < close && IsSpace(body[at])) ++at;
    if (at == close) break;
    if (body.compare(at, 6, "<Cube ") != 0) return NotInPublishedShape;
    const std::size_t end = body.find("</Cube>", at);
    if (end == std::string_view::npos || end >= close) return NotInPublishedShape;
    const std::string_view element = body.substr(at, end + 7 - at);
    pugi::xml_document dayXml;
    if (!dayXml.load_buffer(element.data(), element.size(), ParseOptions, pugi::encoding_utf8))
      return NotInPublishedShape;
    const pugi::xml_node dayNode = dayXml.document_element();
    if (!Named(dayNode, "Cube") || dayNode.next_sibling()) return NotInPublishedShape;
    TDayRates day;
    if (!ReadDay(dayNode, day).empty()) return NotInPublishedShape;
    if (std::string stop = onDay(day); !stop.empty()) return stop;
    at = end + 7;
  }
  return {};
}

std::optional<TRateDocument> ParseByDay(std::string_view body) {
  TRateDocument document;
  const std::string walked = WalkDays(body, [&document](TDayRates& day) {
    document.Days.push_back(std::move(day));
    return std::string();
  });
  if (!walked.empty()) return std::nullopt;
  return document;
}

}  // namespace

std::string ReadEcbXmlDays(std::string_view body, const std::function<std::string(TDayRates&)>& onDay) {
  return WalkDays(body, onDay);
}

TParseResult ParseEcbXml(std::string_view body) {
  TParseResult result;
  if (std::optional<TRateDocument> byDay = ParseByDay(body)) result.Document = std::move(byDay);
  else result = ParseEcbXmlWhole(body);
  if (!result.Document) return result;
  if (result.Document->Days.empty()) return Failure("the document holds no day of rates");
  std::stable_sort(result.Document->Days.begin(), result.Document->Days.end(),
                   [](const TDayRates& a, const TDayRates& b) { return a.Date < b.Date; });
  return result;
}

}  // namespace RateService
